#include "window_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "gui/layout.hpp"

namespace tsm_e2e {
namespace {

namespace fs = std::filesystem;
namespace layout = launcher::gui::layout;

// Reads the display number that Xvfb writes to `fd`, ended by a newline, within 60 s.
std::string display_number(int fd) {
  std::string number;
  bool ended = false;
  (void)wait_until(
      [&] {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
          char buffer[32];
          const ssize_t got = ::read(fd, buffer, sizeof buffer);
          ended = got <= 0;
          if (!ended) number.append(buffer, static_cast<std::size_t>(got));
        }
        return ended || number.find('\n') != std::string::npos;
      },
      std::chrono::seconds(60));
  const std::size_t end = number.find('\n');
  return end == std::string::npos ? "" : number.substr(0, end);
}

// The test process's Xvfb, on the display it picks itself (-displayfd).
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    server_.emplace("Xvfb",
                    std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-noreset", "-r"},
                    Start{.keep_fd = fds[1]});
    ::close(fds[1]);
    const std::string number = display_number(fds[0]);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  std::optional<Background> server_;
  std::string display_;
};

Env window_env_logging(std::string_view filter) {
  return {{"DISPLAY", display()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"LAUNCHER_LOG", std::string(filter)}};
}

// Whether the records after the first `from` hold `count` input callbacks of `kind` and, after the last
// of them, a frame that left no input queued and one more frame.
bool input_taken(const std::vector<std::string>& records, std::size_t from, const std::string& kind,
                 std::size_t count) {
  std::size_t seen = 0;
  bool handed = false;
  for (std::size_t i = from; i < records.size(); ++i) {
    if (seen < count) {
      if (records[i] == "input kind=" + kind) ++seen;
    } else if (handed && records[i].starts_with("frame")) {
      return true;
    } else if (records[i] == "frame queued=0") {
      handed = true;
    }
  }
  return false;
}

// The keys of a key name or combination such as "ctrl+a".
std::size_t keys_of(const std::string& name) {
  return 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '+'));
}

}  // namespace

// --- The X server and its tools ------------------------------------------------------------------

const std::string& display() {
  static const XServer server;
  return server.display();
}

Env window_env() { return window_env_logging("off"); }

Env logging_window_env() { return window_env_logging(kInputLogFilter); }

RunOptions x_tool_options() {
  RunOptions options;
  options.env = {{"DISPLAY", display()}};
  options.timeout = std::chrono::seconds(60);
  return options;
}

RunResult x_tool(const std::string& tool, const std::vector<std::string>& args) {
  return run_program("/usr/bin/" + tool, args, x_tool_options());
}

void park_pointer() { (void)x_tool("xdotool", {"mousemove", "1270", "790"}); }

std::string find_window(Clock::duration limit) {
  std::string id;
  (void)wait_until(
      [&] {
        const RunResult found = x_tool("xdotool", {"search", "--onlyvisible", "--name", "^Tesmir Online"});
        if (found.code == 0 && !found.out.empty()) id = found.out.substr(0, found.out.find('\n'));
        return !id.empty();
      },
      limit);
  return id;
}

// --- The window's log ----------------------------------------------------------------------------

std::vector<std::string> input_records(const fs::path& install) {
  constexpr std::string_view kTag = "launcher::gui::input: ";
  std::vector<std::string> found;
  std::istringstream in(read_file(install / ".launcher" / "launcher.log"));
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t at = line.find(kTag); at != std::string::npos) found.push_back(line.substr(at + kTag.size()));
  }
  return found;
}

std::vector<std::string> log_lines(const fs::path& install, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(read_file(install / ".launcher" / "launcher.log"));
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// --- Input ---------------------------------------------------------------------------------------

Input::Input(std::string window, fs::path install, Clock::duration limit)
    : window_(std::move(window)), install_(std::move(install)), limit_(limit) {
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<std::string> records = input_records(install_);
        return std::any_of(records.begin(), records.end(), [](const std::string& r) { return r.starts_with("frame"); });
      },
      limit_))
      << "the window drew no frame";
}

void Input::move(Spot where) {
  if (where == pointer_) return;  // no motion, no callback
  run({"mousemove", "--window", window_, std::to_string(where[0]), std::to_string(where[1])}, "cursor", 1);
  pointer_ = where;
}

void Input::click(Spot where) {
  move(where);
  run({"mousedown", "1"}, "button", 1);
  run({"mouseup", "1"}, "button", 1);
}

void Input::last_click(Spot where) {
  move(where);
  run({"mousedown", "1"}, "button", 1);
  (void)x_tool("xdotool", {"mouseup", "1"});
}

void Input::key(const std::string& name) {
  run({"keydown", name}, "key", keys_of(name));
  run({"keyup", name}, "key", keys_of(name));
}

void Input::instant_click(Spot where) {
  move(where);
  run({"click", "1"}, "button", 2);
}

void Input::instant_key(const std::string& name) { run({"key", "--delay", "0", name}, "key", 2 * keys_of(name)); }

void Input::type(const std::string& text) { run({"type", "--delay", "30", text}, "char", text.size()); }

void Input::replace_text(Spot field, const std::string& text) {
  (void)x_tool("xdotool", {"windowfocus", "--sync", window_});
  click(field);
  key("ctrl+a");
  type(text);
}

void Input::run(const std::vector<std::string>& args, const std::string& kind, std::size_t count) const {
  const std::size_t from = input_records(install_).size();
  (void)x_tool("xdotool", args);
  EXPECT_TRUE(wait_until([&] { return input_taken(input_records(install_), from, kind, count); }, limit_))
      << "the window did not take xdotool " << args.front();
}

// --- Where the controls are ----------------------------------------------------------------------

namespace at {
namespace {

const layout::Layout kWindow = layout::of(layout::kWindowWidth, layout::kWindowHeight);

// How wide the dialogs' English button texts are in the buttons' font (fonts::kStrong): "Open install
// folder", "Verify game files", "Cancel", and each of the offer's two answers with the build's public
// servers.
constexpr float kOpenFolderText = 110;
constexpr float kVerifyText = 100;
constexpr float kCancelText = 40;
constexpr float kOfferAnswerText = 125;

// The width of a button whose text is `text` wide: the style's frame padding on either side of it.
constexpr float button_width(float text) { return text + 2 * layout::kFramePadding.x; }

// What the Settings dialog's English texts measure: one line each but the about line's two, the
// buttons as wide as their texts make them, Save the smallest accent button.
layout::SettingsMeasures english_settings() {
  layout::SettingsMeasures m;
  m.title = launcher::gui::fonts::kDialogTitle.size;
  m.labels.fill(launcher::gui::fonts::kLabel.size);
  m.open_folder = button_width(kOpenFolderText);
  m.verify = button_width(kVerifyText);
  m.save = layout::kAccentMinSize;
  m.cancel = {button_width(kCancelText), layout::kButtonHeight};
  m.about = 2 * launcher::gui::fonts::kSmall.size;
  return m;
}

// What the offer's English texts measure with the build's public servers: the body and the details two
// lines each, both buttons as wide as their texts make them.
layout::OfferMeasures english_offer() {
  layout::OfferMeasures m;
  m.title = launcher::gui::fonts::kDialogTitle.size;
  m.body = 2 * launcher::gui::fonts::kBody.size;
  m.details = 2 * launcher::gui::fonts::kSmall.size;
  m.use_public = {button_width(kOfferAnswerText), layout::kAccentMinSize.y};
  m.keep_local = {button_width(kOfferAnswerText), layout::kButtonHeight};
  return m;
}

const layout::SettingsDialog kSettings = layout::settings_dialog(kWindow, english_settings());
const layout::OfferDialog kOffer = layout::offer_dialog(kWindow, english_offer());

Spot spot(layout::Point point) { return {static_cast<int>(point.x), static_cast<int>(point.y)}; }
Spot centre_of(layout::Box box) { return spot(box.centre()); }

}  // namespace

const Spot kPlay = centre_of(kWindow.play);
const Spot kSettingsButton = centre_of(kWindow.header.settings);
const Spot kRetry = centre_of(kWindow.status.retry);
const Spot kBackdrop = spot({(kSettings.frame.x1 + kWindow.area.x1) * 0.5f, kWindow.dialog_centre.y});
const Spot kDialogTitle =
    spot({kWindow.dialog_centre.x, kSettings.title.y + launcher::gui::fonts::kDialogTitle.size * 0.5f});
const Spot kServerField = centre_of(kSettings.server.box);
const Spot kPatchField = centre_of(kSettings.patch_url.box);
const Spot kChannelField = centre_of(kSettings.channel.box);
const Spot kAfterPlayCombo = centre_of(kSettings.after_play.box);
const Spot kLanguageCombo = centre_of(kSettings.language.box);
const Spot kEnglishEntry = spot(layout::list_entry(kSettings.language.box, 1));
const Spot kRussianEntry = spot(layout::list_entry(kSettings.language.box, 2));
const Spot kOpenFolder = centre_of(kSettings.open_folder);
const Spot kVerify = centre_of(kSettings.verify);
const Spot kSave = centre_of(kSettings.save);
const Spot kCancel = centre_of(kSettings.cancel);
const Spot kKeepLocal = centre_of(kOffer.keep_local);
const Spot kUsePublic = centre_of(kOffer.use_public);

std::array<std::string, 2> text(Spot where) { return {std::to_string(where[0]), std::to_string(where[1])}; }

}  // namespace at

// --- Demo pictures -------------------------------------------------------------------------------

namespace {

// A rectangle of pixels, (x0, y0) inclusive to (x1, y1) exclusive.
struct PixelBox {
  int x0, y0, x1, y1;
  [[nodiscard]] bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// How far past a part's place in the layout what the part draws may reach, in pixels on each side.
struct Reach {
  int left, top, right, bottom;
};

// The pixels of `box` of the layout and `reach` around it.
PixelBox around(layout::Box box, Reach reach) {
  return {static_cast<int>(box.x0) - reach.left, static_cast<int>(box.y0) - reach.top,
          static_cast<int>(box.x1) + reach.right, static_cast<int>(box.y1) + reach.bottom};
}
PixelBox around(layout::Point point, Reach reach) {
  return around(layout::Box{point.x, point.y, point.x, point.y}, reach);
}

// How far the server badge's spinner sits from the badge's right edge and below its top.
constexpr float kBadgeSpinnerFarthest = 180;  // from the badge's right edge, the widest text's spinner
constexpr float kBadgeSpinnerNearest = 130;   // and the narrowest text's
constexpr float kBadgeSpinnerTop = 4;         // below the badge's top
constexpr float kBadgeSpinnerBottom = 32;
// Where the server badge's spinner may be: near the left end of the badge whose right edge and top
// `header` gives, as far from that edge as the English or the Russian text of the checking state
// makes the badge wide.
layout::Box badge_spinner(const layout::Header& header) {
  return {header.badge_right - kBadgeSpinnerFarthest, header.badge_top + kBadgeSpinnerTop,
          header.badge_right - kBadgeSpinnerNearest, header.badge_top + kBadgeSpinnerBottom};
}

// The about line of the Settings dialog `dialog`, `height` tall across the dialog's contents.
layout::Box about_line(const layout::SettingsDialog& dialog, float height) {
  return {dialog.about.x, dialog.about.y, dialog.about.x + layout::kDialogContentWidth, dialog.about.y + height};
}

// What moves with time: the status row's spinner (around its centre), the busy bar and the server
// badge's spinner.
const std::array<PixelBox, 3> kMoving = {
    around(at::kWindow.status.spinner, {17, 15, 19, 17}),
    around(at::kWindow.status.main_bar, {6, 4, 6, 4}),
    around(badge_spinner(at::kWindow.header), {0, 0, 0, 0}),
};
// The Settings dialog's about line, which names the test's install folder.
const PixelBox kSettingsAbout = around(about_line(at::kSettings, at::english_settings().about), {2, 6, 2, 4});
constexpr int kTolerance = 40;

}  // namespace

void PrintTo(const DemoShot& shot, std::ostream* out) { *out << shot.state << "-" << shot.language; }

std::vector<DemoShot> every_demo_shot() {
  std::vector<DemoShot> shots;
  for (const std::string language : {"en", "ru"}) {
    for (const std::string state :
         {"checking", "downloading", "ready", "offline", "error", "settings", "public_offer", "Ready"}) {
      shots.push_back({state, language});
    }
  }
  return shots;
}

std::string demo_test_name(const ::testing::TestParamInfo<DemoShot>& info) {
  return info.param.state + "_" + info.param.language;
}

fs::path golden_path(const DemoShot& shot) {
  return fs::path(TSM_WINDOW_GOLDEN_DIR) / (shot.state + "-" + shot.language + ".png");
}

std::size_t differing_pixels(const Picture& shot, const Picture& golden, const std::string& state) {
  const bool settings = state == "settings";
  std::size_t differing = 0;
  for (int y = 0; y < golden.height; ++y) {
    for (int x = 0; x < golden.width; ++x) {
      const bool left_out =
          std::any_of(kMoving.begin(), kMoving.end(), [&](const PixelBox& b) { return b.holds(x, y); }) ||
          (settings && kSettingsAbout.holds(x, y));
      if (!left_out && !near(golden.at(x, y), shot.at(x, y), kTolerance)) ++differing;
    }
  }
  return differing;
}

bool few_enough(std::size_t differing, const Picture& golden) {
  return differing <= static_cast<std::size_t>(golden.width) * static_cast<std::size_t>(golden.height) / 1000;
}

}  // namespace tsm_e2e
