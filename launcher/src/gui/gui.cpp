#include "gui/gui.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <expected>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "gui/assets.hpp"
#include "gui/demo.hpp"
#include "gui/input_queue.hpp"
#include "gui/layout.hpp"
#include "gui/screenshot.hpp"
#include "gui/theme.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "platform/thread.hpp"
#include "status/status.hpp"
#include "texts/i18n.hpp"
#include "text_util/ascii.hpp"

namespace launcher::gui {
namespace {

using Clock = std::chrono::steady_clock;
using ui_model::UiModel;

// The field `mode` of the run's log events: the mode's name with a capital ("Check", "Update", "Verify").
std::string mode_label(updater::UpdateMode mode) {
  std::string label(updater::mode_name(mode));
  if (!label.empty()) label.front() = text_util::to_upper(label.front());
  return label;
}

void fail_run(const ui_model::SharedModelPtr& model, std::string text) {
  (void)model->with([&](UiModel& m) {
    m.running = false;
    m.stage = ui_model::Stage::Failed{texts::UpdateFailure::other(std::move(text))};
  });
}

std::optional<unsigned> upload_texture(const assets::Picture& picture) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return std::nullopt;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               picture.rgba.data());
  return texture;
}

// The shell's state that GLFW's callbacks reach through the window's user pointer. Main thread only.
struct Shell {
  bool input = false;
  LauncherApp* app = nullptr;
  // The buttons, keys and characters on their way to the toolkit, and where GLFW last reported the
  // pointer (none before its first report).
  InputQueue queue;
  std::optional<InputQueue::Point> cursor;
  // The toolkit's GLFW back end's callbacks, to which the shell's own chain.
  GLFWmousebuttonfun toolkit_button = nullptr;
  GLFWkeyfun toolkit_key = nullptr;
  GLFWcharfun toolkit_char = nullptr;
};
static_assert(sizeof(ImGuiIO::MouseDown) / sizeof(bool) == InputQueue::kButtons);
static_assert(sizeof(ImGuiIO::KeysDown) / sizeof(bool) == InputQueue::kKeys);

std::string& last_glfw_error() {
  static std::string text;
  return text;
}

void on_glfw_error(int /*code*/, const char* description) {
  last_glfw_error() = description != nullptr ? description : "unknown GLFW error";
}

// Every input callback and every frame, at trace level under a target of their own (off unless
// LAUNCHER_LOG asks for it): a program that drives the window can wait for the frame that follows the
// input it sent, however long frames take on its machine.
constexpr std::string_view kInputTarget = "launcher::gui::input";

Shell* shell_of(GLFWwindow* window) { return static_cast<Shell*>(glfwGetWindowUserPointer(window)); }
void mark_input(GLFWwindow* window, std::string_view kind) {
  log::trace(kInputTarget, "input", {{"kind", kind}});
  shell_of(window)->input = true;
}

// Where the pointer was when GLFW reported a button: its last reported position, which comes in the
// order of the window system's events (asking GLFW now would tell where the pointer is now).
InputQueue::Point pointer_at(GLFWwindow* window, const Shell& shell) {
  if (shell.cursor) return *shell.cursor;
  InputQueue::Point at;
  glfwGetCursorPos(window, &at.x, &at.y);
  return at;
}

// Callbacks installed before ImGui's back end, which chains to them; each marks that input arrived.
void install_input_callbacks(GLFWwindow* window) {
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { mark_input(w, "scroll"); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { mark_input(w, "enter"); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { mark_input(w, "focus"); });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    mark_input(w, "cursor");
    shell_of(w)->cursor = InputQueue::Point{x, y};
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { mark_input(w, "refresh"); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { mark_input(w, "size"); });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
    if (LauncherApp* app = shell_of(w)->app) app->on_exit();
  });
}

// The shell's callbacks for buttons, keys and characters, installed over ImGui's back end: each marks
// that input arrived and queues the event for the frames to hand over. Buttons and keys also go on to
// the back end at once (what it makes of them is replaced as each frame starts); characters reach it
// through its own callback only when a frame takes them.
void install_queueing_callbacks(GLFWwindow* window, Shell& shell) {
  shell.toolkit_button = glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    mark_input(w, "button");
    Shell& s = *shell_of(w);
    s.queue.button(button, action == GLFW_PRESS, pointer_at(w, s));
    if (s.toolkit_button != nullptr) s.toolkit_button(w, button, action, mods);
  });
  shell.toolkit_key = glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    mark_input(w, "key");
    Shell& s = *shell_of(w);
    if (action != GLFW_REPEAT) s.queue.key(key, action == GLFW_PRESS);  // the toolkit repeats a held key
    if (s.toolkit_key != nullptr) s.toolkit_key(w, key, scancode, action, mods);
  });
  shell.toolkit_char = glfwSetCharCallback(window, [](GLFWwindow* w, unsigned c) {
    mark_input(w, "char");
    shell_of(w)->queue.character(static_cast<char32_t>(c));
  });
}

// Hands the toolkit this frame's share of the queued input, after the back end has read GLFW's state
// and before the toolkit's frame starts: every button and key as the queue has them, the pointer where
// this frame's button changes happened, and this frame's characters. Returns whether anything changed.
bool hand_input(GLFWwindow* window, Shell& shell) {
  const InputQueue::Frame frame = shell.queue.next_frame();
  ImGuiIO& io = ImGui::GetIO();
  for (std::size_t b = 0; b < InputQueue::kButtons; ++b) io.MouseDown[b] = shell.queue.button_down(b);
  for (std::size_t k = 0; k < InputQueue::kKeys; ++k) io.KeysDown[k] = shell.queue.key_down(k);
  const auto either = [&](int left, int right) {
    return shell.queue.key_down(static_cast<std::size_t>(left)) ||
           shell.queue.key_down(static_cast<std::size_t>(right));
  };
  io.KeyCtrl = either(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  io.KeyShift = either(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  io.KeyAlt = either(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  io.KeySuper = either(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
  if (frame.pointer) io.MousePos = ImVec2(static_cast<float>(frame.pointer->x), static_cast<float>(frame.pointer->y));
  if (shell.toolkit_char != nullptr) {
    for (const char32_t c : frame.text) shell.toolkit_char(window, static_cast<unsigned>(c));
  }
  return frame.changed;
}

// Draws one frame; returns whether it handed the toolkit any input.
bool present_frame(GLFWwindow* window, Shell& shell, LauncherApp& app, const RepainterPtr& repainter) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  const bool handed = hand_input(window, shell);
  log::trace(kInputTarget, "frame", {{"queued", shell.queue.queued()}});
  ImGui::NewFrame();
  FrameContext context{repainter, {}};
  app.draw_frame(context);
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(palette::kBackdrop.r / 255.0f, palette::kBackdrop.g / 255.0f, palette::kBackdrop.b / 255.0f,
               palette::kBackdrop.a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (context.commands.screenshot) screenshot_done(*context.commands.screenshot, capture_back_buffer(width, height));
  glfwSwapBuffers(window);
  if (context.commands.title) glfwSetWindowTitle(window, context.commands.title->c_str());
  if (context.commands.minimize) glfwIconifyWindow(window);
  if (context.commands.close) glfwSetWindowShouldClose(window, GLFW_TRUE);
  return handed;
}

// The frames still owed after one was drawn: one fewer, but at least one while input waits in the
// queue, and one after a frame that handed input over, to draw what it changed.
int owed_after_frame(int owed, bool handed, const Shell& shell) {
  owed = std::max(owed - 1, 0);
  return handed || shell.queue.queued() > 0 ? std::max(owed, 1) : owed;
}

// Draws frames until the window closes: one at once, then on input (two after each, and on until the
// queued input has been handed over and the frame after it drawn), on a worker's request and at the
// frame's repaint deadline, at most one frame every 16 ms; it sleeps in between. Every turn reaps the
// children that have ended (the game, the file manager: nobody waits for them); while one still runs,
// the loop wakes at least once a second to do so.
void event_loop(GLFWwindow* window, Shell& shell, LauncherApp& app, const RepainterPtr& repainter) {
  constexpr auto kMinFrameInterval = std::chrono::milliseconds(16);
  constexpr auto kReapInterval = std::chrono::seconds(1);
  int owed = 1;
  Clock::time_point last_frame{};
  while (glfwWindowShouldClose(window) == 0) {
    const Clock::time_point now = Clock::now();
    if ((owed > 0 || repainter->due(now)) && now >= last_frame + kMinFrameInterval) {
      repainter->clear();
      last_frame = now;
      owed = owed_after_frame(owed, present_frame(window, shell, app, repainter), shell);
      if (glfwWindowShouldClose(window) != 0) break;
    }
    const bool children_run = platform::reap_ended_children();  // a frame may have started one
    std::optional<Clock::time_point> wake;
    if (owed > 0 || repainter->due(Clock::now())) {
      wake = last_frame + kMinFrameInterval;
    } else if (const std::optional<Clock::time_point> deadline = repainter->deadline()) {
      wake = std::max(*deadline, last_frame + kMinFrameInterval);
    }
    if (children_run) wake = std::min(wake.value_or(Clock::time_point::max()), Clock::now() + kReapInterval);
    if (!wake) {
      glfwWaitEvents();
    } else if (const double seconds = std::chrono::duration<double>(*wake - Clock::now()).count(); seconds > 0) {
      glfwWaitEventsTimeout(seconds);
    } else {
      glfwPollEvents();
    }
    if (std::exchange(shell.input, false)) owed = std::max(owed, 2);
  }
}

[[noreturn]] void end_process(int code) {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  platform::exit_now(code);
}

}  // namespace

// --- Repaints and the address queue ---------------------------------------------------------------

void Repainter::request() {
  now_.store(true);
  glfwPostEmptyEvent();
}

void Repainter::request_after(std::chrono::milliseconds delay) {
  const Clock::time_point at = Clock::now() + delay;
  const std::lock_guard lock(mutex_);
  if (!deadline_ || at < *deadline_) deadline_ = at;
}

bool Repainter::due(Clock::time_point now) const {
  if (now_.load()) return true;
  const std::lock_guard lock(mutex_);
  return deadline_ && *deadline_ <= now;
}

std::optional<Repainter::Clock::time_point> Repainter::deadline() const {
  const std::lock_guard lock(mutex_);
  return deadline_;
}

void Repainter::clear() {
  now_.store(false);
  const std::lock_guard lock(mutex_);
  deadline_.reset();
}

AddressQueue::Received AddressQueue::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::string address;
  switch (queue_.pop_until(address, deadline)) {
    case common::ClosableQueue<std::string>::Pop::Got: return address;
    case common::ClosableQueue<std::string>::Pop::Timeout: return Timeout{};
    case common::ClosableQueue<std::string>::Pop::Closed: return Closed{};
  }
  return Closed{};
}

// --- Worker threads -------------------------------------------------------------------------------

namespace {

// The progress callback of a run: the event into the model, then a repaint.
void progress_sink(const updater::UpdateEvent& event, const ui_model::SharedModelPtr& model,
                   std::chrono::steady_clock::time_point started, const RepainterPtr& repainter) {
  model->apply_event(event, started);
  repainter->request();
}

// The body of the thread "update": one run, its log event, its result in the model, a repaint. An
// exception becomes a failed stage.
void update_thread_main(const updater::UpdateOptions& options, const ui_model::SharedModelPtr& model,
                        std::chrono::steady_clock::time_point started, const RepainterPtr& repainter,
                        const std::shared_ptr<std::atomic<bool>>& cancel, updater::UpdateMode mode) {
  try {
    const updater::ProgressSink sink = [&](updater::UpdateEvent event) {
      progress_sink(event, model, started, repainter);
    };
    const ui_model::RunResult result = updater::start_update(options, sink, *cancel);
    if (result) {
      log::info(kLogTarget, "update run done", {{"mode", mode_label(mode)}, {"outcome", result->label()}});
    } else {
      log::error(kLogTarget, "update run failed", {{"mode", mode_label(mode)}, {"error", result.error().fmt()}});
    }
    model->apply_result(result);
  } catch (const std::exception& error) {
    log::error(kLogTarget, "update run failed", {{"mode", mode_label(mode)}, {"error", error.what()}});
    fail_run(model, std::string("the update stopped on an internal error: ") + error.what());
  } catch (...) {
    fail_run(model, "the update stopped on an internal error");
  }
  repainter->request();
}

// The body of the thread "server-status": probes `address` at once, again 20 s after each probe, and
// whenever an address arrives; ends when the queue is closed. A probe that throws counts as offline.
void status_thread_main(const std::shared_ptr<AddressQueue>& queue, std::string address,
                        const ui_model::SharedModelPtr& model, const RepainterPtr& repainter) {
  for (;;) {
    (void)model->with([](UiModel& m) { m.checking_server = true; });
    repainter->request();
    status::ServerStatus result = status::Offline{"the status check failed"};
    try {
      result = status::probe_server(address, status::PROTOCOL_FINGERPRINT, status::PROTOCOL_VERSION,
                                    status::ProbeTimeouts{std::chrono::seconds(3), std::chrono::seconds(3)});
    } catch (const std::exception& error) {
      result = status::Offline{std::string("the status check failed: ") + error.what()};
    } catch (...) {
    }
    (void)model->with([&](UiModel& m) {
      m.server = result;
      m.checking_server = false;
    });
    repainter->request();
    AddressQueue::Received next = queue->receive_until(Clock::now() + std::chrono::seconds(20));
    if (std::holds_alternative<AddressQueue::Closed>(next)) return;
    if (std::string* sent = std::get_if<std::string>(&next)) address = std::move(*sent);
  }
}

}  // namespace

// --- The application ------------------------------------------------------------------------------

void LauncherApp::start_update_thread(const RepainterPtr& repainter, updater::UpdateMode mode) {
  if (demo_) return;
  if (!model_->read([](const UiModel& m) { return m.can_start_run(); })) return;
  updater::UpdateOptions options = env_.update_options(mode, config_);
  model_->reset_for_run();
  cancel_->store(false);
  log::info(kLogTarget, "run started", {{"mode", mode_label(mode)}});
  auto thread = platform::start_thread(
      "update", [options = std::move(options), model = model_, started = started_, repainter, cancel = cancel_, mode] {
        update_thread_main(options, model, started, repainter, cancel, mode);
      });
  if (!thread) {
    log::error(kLogTarget, "cannot start the update thread", {{"error", thread.error().message()}});
    fail_run(model_, "cannot start the update thread: " + thread.error().message());
    return;
  }
  thread->detach();
}

void LauncherApp::recheck_server() const {
  if (status_tx_) status_tx_->send(config_.server);
}

void LauncherApp::open_settings() { settings_form_ = SettingsForm::of(config_); }

void LauncherApp::on_exit() const { cancel_->store(true); }

bool LauncherApp::screenshot_failed() const { return screenshot_ && screenshot_->failed->load(); }

std::unique_ptr<LauncherApp> LauncherApp::create(const RepainterPtr& repainter, const WindowRequest& request,
                                                 env::Env env) {
  (void)install_fonts();
  apply_style();
  std::unique_ptr<LauncherApp> app(new LauncherApp());
  if (const std::optional<assets::Picture> picture = assets::decode(assets::background_jpg())) {
    if (const std::optional<unsigned> texture = upload_texture(*picture)) {
      app->background_ = Texture{*texture, picture->width, picture->height};
    }
  }
  app->config_ = env.config;
  app->public_offer_ = env.public_offer;
  app->env_ = std::move(env);
  app->title_language_ = i18n::current_locale();
  app->started_ = Clock::now();
  if (request.screenshot) {
    app->screenshot_.emplace();
    app->screenshot_->path = *request.screenshot;
  }
  if (request.demo) {
    app->start_demo(*request.demo);
  } else {
    app->start_live(repainter);
  }
  if (app->env_.settings_problem) {
    (void)app->model_->with(
        [&](UiModel& m) { m.notice = updater::Notice{updater::Notice::ConfigProblem{*app->env_.settings_problem}}; });
  }
  return app;
}

void LauncherApp::start_live(const RepainterPtr& repainter) {
  auto queue = std::make_shared<AddressQueue>();
  auto thread = platform::start_thread("server-status", [queue, address = config_.server, model = model_, repainter] {
    status_thread_main(queue, address, model, repainter);
  });
  if (thread) {
    thread->detach();
  } else {
    log::error(kLogTarget, "cannot start the status thread", {{"error", thread.error().message()}});
  }
  status_tx_.emplace(queue);
  if (!env_.keys_problem) {
    start_update_thread(repainter, updater::UpdateMode::Update);
    return;
  }
  (void)model_->with(
      [&](UiModel& m) { m.stage = ui_model::Stage::Failed{texts::UpdateFailure::other(*env_.keys_problem)}; });
}

void LauncherApp::start_demo(std::string_view name) {
  demo_ = true;
  DemoState state = demo_state(name);
  model_->replace(std::move(state.model));
  if (state.open_settings) open_settings();
  public_offer_ = demo_public_offer(name);
}

namespace {

// Logs and reports a window that cannot be opened; the exit code 1.
int window_failed(const std::string& error) {
  log::error(kLogTarget, "window failed", {{"error", error}});
  const std::string line = "launcher: cannot open the window: " + error + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
  return 1;
}

std::string glfw_error_or(const char* otherwise) { return last_glfw_error().empty() ? otherwise : last_glfw_error(); }

// GLFW, then the window titled `title` with an OpenGL 3.3 core context made current, its class, its
// size limits and its icon; the error's text when GLFW or the window cannot be had.
std::expected<GLFWwindow*, std::string> create_glfw_window(const std::string& title) {
  const std::optional<assets::Picture> icon = assets::decode(assets::icon_png());
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() == 0) return std::unexpected(glfw_error_or("cannot start GLFW"));
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  const std::string app_id(kAppId);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_id.c_str());
  GLFWwindow* window = glfwCreateWindow(layout::kWindowWidth, layout::kWindowHeight, title.c_str(), nullptr, nullptr);
  if (window == nullptr) return std::unexpected(glfw_error_or("cannot create the window"));
  glfwSetWindowSizeLimits(window, layout::kMinWidth, layout::kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (icon && icon->width == 256 && icon->height == 256) {
    GLFWimage image{icon->width, icon->height, const_cast<unsigned char*>(icon->rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  return window;
}

// The toolkit's context over `window`, without its settings and log files; false when its GLFW or
// OpenGL back end cannot start.
bool start_toolkit(GLFWwindow* window) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  return ImGui_ImplGlfw_InitForOpenGL(window, true) && ImGui_ImplOpenGL3_Init("#version 330 core");
}

}  // namespace

int run_window(const WindowRequest& request, env::Env env) {
  i18n::set_locale(i18n::resolve_language(env.config.language));
  const std::expected<GLFWwindow*, std::string> created = create_glfw_window(i18n::translate("launcher.window_title"));
  if (!created) return window_failed(created.error());
  GLFWwindow* window = *created;

  static Shell shell;
  glfwSetWindowUserPointer(window, &shell);
  install_input_callbacks(window);
  if (!start_toolkit(window)) return window_failed("cannot set up OpenGL 3.3 drawing");
  install_queueing_callbacks(window, shell);

  const auto repainter = std::make_shared<Repainter>();
  std::unique_ptr<LauncherApp> app = LauncherApp::create(repainter, request, std::move(env));
  shell.app = app.get();
  event_loop(window, shell, *app, repainter);
  app->on_exit();
  const bool screenshot_failed = app->screenshot_failed();
  // Nothing is torn down: worker threads may still run and use the model and the repaint requests.
  end_process(screenshot_failed ? 1 : 0);
}

}  // namespace launcher::gui
