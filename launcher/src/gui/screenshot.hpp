#pragma once
// The window's screenshot (--screenshot): when the frame asks for it, reading the back buffer after a
// frame has been drawn, and writing it as a PNG file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/assets.hpp"
#include "gui/ui_model.hpp"

namespace launcher::gui {

// The capture asked for by --screenshot: the shell reads the back buffer after drawing the frame that
// asked for it and hands the picture to screenshot_done().
struct Capture {
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<std::atomic<bool>> failed;  // raised when the picture could not be written
  std::function<void()> repaint;              // asks the window for a frame
};

// The state of --screenshot: where the picture goes, whether it was written (or could not be), and
// whether the capture was asked for.
struct ScreenshotRequest {
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  bool requested = false;
};

// The frame that the screenshot step runs at the end of: its number (the first frame counts 1), the
// copy of the model it was drawn from, and the time.
struct DrawnFrame {
  std::uint64_t count = 0;
  const ui_model::UiModel& model;
  std::chrono::steady_clock::time_point now;
};

// How long a live window that never settles waits before it is captured as it is.
inline constexpr std::chrono::seconds kSettleFallback{30};
// The frames a live window is drawn before it may settle, and a demo window before it is captured.
inline constexpr std::uint64_t kLiveFramesBeforeSettled = 29;
inline constexpr std::uint64_t kDemoFramesBeforeSettled = 7;

// Whether the window drawn in `frame` has settled. Demo: from the 8th frame. Live: never before the
// 30th frame; from then on when the model the frame was drawn from has no run active, a server state
// and no server check running, else once more than kSettleFallback has passed since `started` (a clock
// that reads earlier than `started` has not). The frame's own copy of the model is judged, never the
// live model, so that the picture of this frame shows the state that was judged settled.
[[nodiscard]] bool window_settled(const DrawnFrame& frame, bool demo, std::chrono::steady_clock::time_point started);

// What the screenshot step asks of the frame it ends.
enum class ScreenshotAction : std::uint8_t {
  Wait,     // nothing but the next frame
  Capture,  // take the picture of this frame
  Close,    // the picture was written, or could not be: close the window
};

// The screenshot step at the end of `frame`: Close once `request` is done (in every later frame too);
// else Capture in the first frame whose window has settled (window_settled()), which marks the request
// as requested, so that the capture is asked for once; else Wait. The caller asks for the next frame
// at once after Wait and Capture. Main thread.
[[nodiscard]] ScreenshotAction screenshot_action(ScreenshotRequest& request, const DrawnFrame& frame, bool demo,
                                                 std::chrono::steady_clock::time_point started);

// The back buffer of the current OpenGL context, `width` by `height` pixels, rows from the top and
// alpha 255 (the window's own pixels are opaque).
[[nodiscard]] assets::Picture capture_back_buffer(int width, int height);

// Writes `image` as an 8-bit RGBA PNG at `path` (relative to the current folder unless absolute; a
// bare file name lies in the current folder), creating its missing parent folders first. The error
// texts: "bad screenshot buffer" (the size does not match the pixels), the operating system's text for
// a folder that cannot be made, "cannot encode the PNG picture", "cannot write {path}: {error}" (also
// with the error "not a file name" for a path that ends in a folder).
[[nodiscard]] std::optional<std::string> save_screenshot(const std::filesystem::path& path,
                                                         const assets::Picture& image);

// The completion of a capture: saves the picture; on failure writes "launcher: screenshot failed:
// {error}" to standard error and raises `failed`; then raises `done` and calls `repaint`.
void screenshot_done(const Capture& capture, const assets::Picture& image);

}  // namespace launcher::gui
