#pragma once
// The window driver of the Linux and the Wine window tests: the test process's Xvfb, a window's
// environment, finding the launcher's window and reading back what it
// shows, xdotool input in step with the window's frames (read from its log), the points where the
// window's controls are (from the frame's and the dialogs' own layout), and the demo pictures with
// their goldens. Test threads only.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_support.hpp"
#include "picture.hpp"

namespace tsm_e2e {

using Clock = std::chrono::steady_clock;

// The display of this test process's Xvfb (started on first use, on a display it picks itself, without
// auto-repeat: a key held across slow frames types nothing more); empty when it did not start.
[[nodiscard]] const std::string& display();

// The environment of a window on display(): Mesa's software OpenGL, and its log off, or with
// logging_window_env() its events and each input callback and frame (input_records()).
[[nodiscard]] Env window_env();
[[nodiscard]] Env logging_window_env();
inline constexpr std::string_view kInputLogFilter = "info,launcher::gui::input=trace";

// Running xdotool, xprop and xwininfo on display().
[[nodiscard]] RunOptions x_tool_options();
[[nodiscard]] RunResult x_tool(const std::string& tool, const std::vector<std::string>& args);

// Moves the pointer outside the 1100 by 660 window, so that no picture shows a hovered widget.
void park_pointer();

// The id of the launcher's top-level window, found by its title once it is shown, or "" when none
// appears within `limit`.
[[nodiscard]] std::string find_window(Clock::duration limit);

// The window's records of its input callbacks and frames in the log of `install`, in their order:
// "input kind=..." and "frame queued=N", N the input events the frame left for later frames
// (logging_window_env()).
[[nodiscard]] std::vector<std::string> input_records(const std::filesystem::path& install);

// What `window` shows now, read back from the X server; none when it is not shown.
[[nodiscard]] std::optional<Picture> window_picture(const std::string& window);

// The lines of the launcher's log in `install` that hold `text`.
[[nodiscard]] std::vector<std::string> log_lines(const std::filesystem::path& install, const std::string& text);

// A point of the window, in whole points from its top-left corner.
using Spot = std::array<int, 2>;

// xdotool in step with a window that logs its input (logging_window_env()): after each command it
// waits until the window's log shows the command's input taken: the frame that handed the last of it
// to the toolkit and the frame after it, which began once the first was drawn. So no command goes
// before the window has taken the last, however slow its frames are, and two clicks never land on one
// spot. A failed wait is a test failure; `limit` bounds each wait.
class Input {
 public:
  // Waits for the window's first frame: input that comes before it never reaches the toolkit.
  Input(std::string window, std::filesystem::path install, Clock::duration limit = std::chrono::seconds(120));
  void move(Spot where);
  void click(Spot where);
  // xdotool's own click and key (without a pause between the key's press and release): the press and
  // the release in one burst.
  void instant_click(Spot where);
  void instant_key(const std::string& name);
  // A click that ends the window: the release is sent but not waited for.
  void last_click(Spot where);
  // A key or a combination such as "ctrl+a", held across a frame.
  void key(const std::string& name);
  // Types ASCII text: one character callback each.
  void type(const std::string& text);
  // Gives the window the input focus (no window manager moves it here), clicks into a text field and
  // replaces its text.
  void replace_text(Spot field, const std::string& text);

 private:
  void run(const std::vector<std::string>& args, const std::string& kind, std::size_t count) const;
  std::string window_;
  std::filesystem::path install_;
  Clock::duration limit_;
  Spot pointer_{-1, -1};  // where this value last put the pointer
};

// Where the window puts its controls in a 1100 by 660 window in English: the main screen's parts and
// the dialogs' from the frame's own layout, each at the centre of its box. The dialogs' boxes follow
// from what their texts measure: the English ones at one line each (the about line two: the install
// folder, then the version), the buttons as wide as their English labels.
namespace at {
extern const Spot kPlay;
extern const Spot kSettingsButton;
extern const Spot kRetry;
extern const Spot kBackdrop;  // beside a dialog
// The Settings dialog.
extern const Spot kDialogTitle;
extern const Spot kServerField;
extern const Spot kPatchField;
extern const Spot kChannelField;
extern const Spot kAfterPlayCombo;
extern const Spot kLanguageCombo;
extern const Spot kEnglishEntry;  // the language list's second entry
extern const Spot kRussianEntry;  // the language list's third entry
extern const Spot kOpenFolder;
extern const Spot kVerify;
extern const Spot kSave;
extern const Spot kCancel;  // inside both "Cancel" and "Отмена"
// The public-server offer.
extern const Spot kKeepLocal;
extern const Spot kUsePublic;
// The two numbers of `where` as xdotool's arguments.
[[nodiscard]] std::array<std::string, 2> text(Spot where);
}  // namespace at

// --- Demo pictures -------------------------------------------------------------------------------

// A demo state (--demo) in a language: one golden picture each.
struct DemoShot {
  std::string state;
  std::string language;
};
void PrintTo(const DemoShot& shot, std::ostream* out);

// Every demo state, English and Russian.
[[nodiscard]] std::vector<DemoShot> every_demo_shot();
// "ready_en", a parameterised test's name.
[[nodiscard]] std::string demo_test_name(const ::testing::TestParamInfo<DemoShot>& info);
// "ready-en.png" in the golden pictures' folder.
[[nodiscard]] std::filesystem::path golden_path(const DemoShot& shot);

// The pixels of `shot` that differ from `golden` by more than 40 in a channel, outside the areas left
// out: what moves with time (the status row's spinner, the busy bar, the badge's spinner) and, in the
// settings state, the Settings dialog's about line, which names the test's install folder.
[[nodiscard]] std::size_t differing_pixels(const Picture& shot, const Picture& golden, const std::string& state);
// Whether `differing` pixels are few enough to match `golden`: at most one in a thousand.
[[nodiscard]] bool few_enough(std::size_t differing, const Picture& golden);

}  // namespace tsm_e2e
