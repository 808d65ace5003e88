#pragma once
// gui: the launcher's window. run_window() opens it (Dear ImGui over GLFW and an OpenGL 3.3 core
// context), builds the application record LauncherApp, starts the "server-status" thread and the
// first update run on the "update" thread, and runs the event loop on the main thread until the
// window closes. Frames are drawn on input (two frames after each, and on until the buttons, keys and
// characters queued for the toolkit, one change of each per frame (gui/input_queue.hpp), have been
// handed over and the frame after them drawn), on the workers' repaint requests and at the frame's own
// repaint deadlines; nothing is drawn otherwise.
//
// Only the main thread touches LauncherApp; the workers change the SharedModel under its lock and
// then ask for a repaint.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/closable_queue.hpp"
#include "engine/update_types.hpp"
#include "engine/updater.hpp"
#include "gui/dialogs.hpp"
#include "gui/layout.hpp"
#include "gui/screenshot.hpp"
#include "gui/settings_form.hpp"
#include "gui/ui_model.hpp"
#include "startup/config.hpp"
#include "startup/env.hpp"
#include "startup/launch.hpp"

namespace launcher::gui {

inline constexpr std::string_view kLogTarget = "launcher::gui";
inline constexpr std::string_view kAppId = "tsm_game-launcher";
// How long after a start of the game PLAY starts nothing: a double-click starts one game.
inline constexpr std::chrono::seconds kPlayRepeatGuard{2};

// What this start asks of the window besides the settings: the hidden --demo and --screenshot.
struct WindowRequest {
  std::optional<std::string> demo;                  // the demo state to show instead of a live run
  std::optional<std::filesystem::path> screenshot;  // where to save a picture of the settled window
};

// Repaint requests. request() may be called from any thread and wakes the event loop at once;
// request_after() is for the main thread.
class Repainter {
 public:
  using Clock = std::chrono::steady_clock;

  // Asks for a frame at once and wakes the loop (glfwPostEmptyEvent).
  void request();
  // Asks for a frame no later than `delay` from now.
  void request_after(std::chrono::milliseconds delay);

  // The shell's side: whether a frame is due at `now`, and the time the loop may sleep until.
  [[nodiscard]] bool due(Clock::time_point now) const;
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  // Forgets every request; called as a frame starts.
  void clear();

 private:
  std::atomic<bool> now_{false};
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> deadline_;
};
using RepainterPtr = std::shared_ptr<Repainter>;

// The window commands a frame sends; the shell carries them out after the frame.
struct Commands {
  std::optional<std::string> title;
  bool close = false;
  bool minimize = false;
  std::optional<Capture> screenshot;
};

// What a frame is given: the repaint requests and the commands it sends.
struct FrameContext {
  RepainterPtr repainter;
  Commands commands;
};

// The unbounded, ordered queue of game-server addresses from the window to the "server-status" thread.
// Threads: send() and close() are the window's (main) thread's, receive_until() the status thread's.
class AddressQueue {
 public:
  struct Timeout {};
  struct Closed {};
  using Received = std::variant<std::string, Timeout, Closed>;

  // Queues `address`; dropped when the queue is closed.
  void send(std::string address) { (void)queue_.push(std::move(address)); }
  // The window's end is gone: the receiver sees Closed once the queue is empty.
  void close() { queue_.close_producer(); }
  // The next address, Timeout when none arrives before `deadline`, or Closed.
  [[nodiscard]] Received receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  common::ClosableQueue<std::string> queue_;
};

// The window's sending end of the address queue; closes the queue when it goes away.
class AddressSender {
 public:
  explicit AddressSender(std::shared_ptr<AddressQueue> queue) : queue_(std::move(queue)) {}
  AddressSender(AddressSender&&) noexcept = default;
  AddressSender& operator=(AddressSender&&) noexcept = default;
  AddressSender(const AddressSender&) = delete;
  AddressSender& operator=(const AddressSender&) = delete;
  ~AddressSender() {
    if (queue_) queue_->close();
  }
  void send(std::string address) const { queue_->send(std::move(address)); }

 private:
  std::shared_ptr<AddressQueue> queue_;
};

// The last failure to start the game: the program and the error's English text, or a client changed on
// disk, whose text follows the language in force.
struct PlayError {
  std::string path;
  std::string error;
  std::optional<launch::ClientChanged> changed;
};

// The detail line's text of a failed start in the language in force on the calling thread: the client
// changed on disk, else "launcher.play.cannot_start" with the path and the error, on one line.
[[nodiscard]] std::string play_error_text(const PlayError& error);

// The background picture as an OpenGL texture.
struct Texture {
  unsigned id = 0;
  int width = 0;
  int height = 0;
};

// The application record; one per window, owned by the shell. Its state is its own: the shell reaches
// it through the public methods only, and the dialogs return what they decided for apply().
class LauncherApp {
 public:
  // Builds the application once the window and its ImGui context exist: fonts and style, the background
  // texture, the model (the demo state or the first run), the "server-status" thread.
  [[nodiscard]] static std::unique_ptr<LauncherApp> create(const RepainterPtr& repainter, const WindowRequest& request,
                                                           env::Env env);
  // Draws one frame of the main window and acts on its input (frame.cpp).
  void draw_frame(FrameContext& context);
  // The window is closing: raises the cancel flag.
  void on_exit() const;
  // A requested screenshot could not be written.
  [[nodiscard]] bool screenshot_failed() const;

 private:
  LauncherApp() = default;
  // The start of a live window: the "server-status" thread and the first run (or the failed stage of
  // unusable keys).
  void start_live(const RepainterPtr& repainter);
  // The start of a demo window: the canned state `name`, its dialog and its offer.
  void start_demo(std::string_view name);

  // Starts one update run in `mode` on the thread "update", unless in demo mode, a run is active or the
  // stage is restarting. A thread that cannot be started leaves a failed stage that Retry can leave.
  void start_update_thread(const RepainterPtr& repainter, updater::UpdateMode mode);
  // Sends the game server of the settings in force to the "server-status" thread.
  void recheck_server() const;
  // Opens the Settings dialog with a form of the settings in force (an open one is replaced).
  void open_settings();
  // PLAY: starts the game of the release in the model, then the after-play action (frame.cpp). Within
  // kPlayRepeatGuard of a start it starts nothing; in demo mode it starts nothing but the after-play
  // action.
  void start_game(FrameContext& context);
  // Builds the game's command, checks the client and starts it; on failure sets play_error_.
  [[nodiscard]] bool start_checked_game(const release_manifest::manifest::Manifest& release);

  // The parts of draw_frame(), in the order it runs them (frame.cpp).
  // Counts the frame, starts a deferred run once none is active, relaunches after a self-update and
  // renames the window after a change of language.
  void housekeeping(FrameContext& context);
  // The relaunch after a self-update, tried once.
  void relaunch_once(FrameContext& context);
  // The main screen from the frame's copy of the model, and the clicks on it.
  void main_screen(const ui_model::UiModel& m, FrameContext& context);
  void play_button(layout::Box box, const ui_model::UiModel& m, FrameContext& context);
  // The Settings dialog, then the public-server offer once no form is open, each outcome applied at
  // once.
  void show_dialogs(FrameContext& context);
  // Carries out what a dialog decided: the records in force, a probe, a new run, a verification.
  void apply(const DialogOutcome& outcome, const RepainterPtr& repainter);
  // The repaint deadlines of a running update and of a server check.
  void schedule_repaints(const ui_model::UiModel& m, FrameContext& context) const;
  // --screenshot: the capture once the window drawn from `m`, the frame's copy of the model, has
  // settled, then the close once the picture is written (screenshot_action()).
  void screenshot_step(const ui_model::UiModel& m, FrameContext& context);

  std::optional<Texture> background_;
  std::optional<AddressSender> status_tx_;  // absent in demo mode
  env::Env env_;
  config::Config config_;
  std::string title_language_;
  std::optional<SettingsForm> settings_form_;  // while the Settings dialog is open
  std::optional<config::PublicOffer> public_offer_;
  std::optional<std::string> offer_error_;  // why saving the answer to the offer failed
  std::optional<PlayError> play_error_;
  std::optional<ScreenshotRequest> screenshot_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  ui_model::SharedModelPtr model_ = std::make_shared<ui_model::SharedModel>();
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t frame_count_ = 0;
  bool relaunched_ = false;
  bool demo_ = false;
  std::optional<updater::UpdateMode> pending_run_;
  std::optional<std::chrono::steady_clock::time_point> last_game_start_;  // the last start of the game by PLAY
};

// Opens the window and runs it. Returns 1 after "launcher: cannot open the window: {error}" on standard
// error when it cannot be opened. Once the window has closed it ends the process at once (standard
// streams flushed, no static destructors while workers may run) with exit code 0, or 1 when a requested
// screenshot could not be written.
[[nodiscard]] int run_window(const WindowRequest& request, env::Env env);

}  // namespace launcher::gui
