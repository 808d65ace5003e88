// When --screenshot takes its picture: the settle rule of demo and live windows, judged from the model
// that the frame was drawn from, the capture asked for once, and the close once the picture is done.

#include "gui/screenshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "gui/ui_model.hpp"
#include "status/status.hpp"

namespace {

namespace gui = launcher::gui;
namespace status = launcher::status;
using gui::DrawnFrame;
using gui::ScreenshotAction;
using launcher::ui_model::SharedModel;
using launcher::ui_model::Stage;
using launcher::ui_model::UiModel;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A live model as a run leaves it: no run active, the server's state known, no check running.
UiModel settled_model() {
  UiModel m;
  m.stage = Stage::ReadyOffline{"connection refused (patch server down?)"};
  m.server = status::Offline{"connection refused (server not running)"};
  return m;
}

// A run is still scanning the game files; the server's state is known already.
UiModel scanning_model() {
  UiModel m = settled_model();
  m.stage = Stage::Scanning{0, 2};
  m.running = true;
  return m;
}

// The run ends between the frame's copy of the model and the end of the frame: the frame shows the
// scan, so its picture is not taken; the next frame, drawn from the ended run, is captured.
TEST(ScreenshotStep, TheCaptureIsDecidedFromTheModelTheFrameWasDrawnFrom) {
  const Clock::time_point started = Clock::now();
  SharedModel live(scanning_model());
  gui::ScreenshotRequest request{.path = "out.png"};

  const UiModel drawn = live.snapshot();
  ASSERT_TRUE(live.with([](UiModel& m) { m = settled_model(); }));
  EXPECT_EQ(gui::screenshot_action(request, DrawnFrame{.count = 40, .model = drawn, .now = started}, false, started),
            ScreenshotAction::Wait);
  EXPECT_FALSE(request.requested);

  const UiModel next = live.snapshot();
  EXPECT_EQ(gui::screenshot_action(request, DrawnFrame{.count = 41, .model = next, .now = started}, false, started),
            ScreenshotAction::Capture);
  EXPECT_TRUE(request.requested);
  // Asked for once; then the window closes in every frame once the picture is done.
  EXPECT_EQ(gui::screenshot_action(request, DrawnFrame{.count = 42, .model = next, .now = started}, false, started),
            ScreenshotAction::Wait);
  request.done->store(true);
  for (const std::uint64_t count : {43, 44}) {
    EXPECT_EQ(
        gui::screenshot_action(request, DrawnFrame{.count = count, .model = next, .now = started}, false, started),
        ScreenshotAction::Close);
  }
}

TEST(ScreenshotStep, WhenDemoAndLiveWindowsHaveSettled) {
  const Clock::time_point started = Clock::now();
  const UiModel settled = settled_model();
  UiModel checking = settled_model();
  checking.checking_server = true;
  UiModel no_server = settled_model();
  no_server.server.reset();
  const UiModel scanning = scanning_model();
  const struct {
    std::string what;
    bool demo;
    const UiModel& model;
    std::uint64_t frame;
    Clock::duration since_start;
    bool settled;
  } cases[] = {
      {"demo, 7th frame", true, scanning, 7, {}, false},
      {"demo, 8th frame, whatever the model", true, scanning, 8, {}, true},
      {"live, settled before the 30th frame", false, settled, 29, {}, false},
      {"live, settled in the 30th frame", false, settled, 30, {}, true},
      {"live, a run active", false, scanning, 30, {}, false},
      {"live, a server check running", false, checking, 30, {}, false},
      {"live, no server state yet", false, no_server, 30, {}, false},
      {"live, unsettled at exactly 30 s", false, scanning, 30, std::chrono::seconds(30), false},
      {"live, unsettled after 30 s", false, scanning, 30, std::chrono::seconds(30) + milliseconds(1), true},
      {"live, unsettled after 30 s, before the 30th frame", false, scanning, 29, std::chrono::seconds(31), false},
      {"live, a clock that reads before the start", false, scanning, 30, -std::chrono::seconds(31), false},
  };
  for (const auto& c : cases) {
    const DrawnFrame frame{.count = c.frame, .model = c.model, .now = started + c.since_start};
    EXPECT_EQ(gui::window_settled(frame, c.demo, started), c.settled) << c.what;
    gui::ScreenshotRequest request{.path = "out.png"};
    EXPECT_EQ(gui::screenshot_action(request, frame, c.demo, started),
              c.settled ? ScreenshotAction::Capture : ScreenshotAction::Wait)
        << c.what;
  }
}

}  // namespace
