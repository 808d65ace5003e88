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
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "gui/assets.hpp"
#include "gui/demo.hpp"
#include "gui/screenshot.hpp"
#include "gui/theme.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "status/status.hpp"
#include "texts/i18n.hpp"

namespace launcher::gui {
namespace {

using Clock = std::chrono::steady_clock;
using ui_model::UiModel;

// "Check", "Update", "Verify": the field `mode` of the run's log events.
std::string_view mode_label(updater::UpdateMode mode) {
  switch (mode) {
    case updater::UpdateMode::Check:
      return "Check";
    case updater::UpdateMode::Update:
      return "Update";
    case updater::UpdateMode::Verify:
      return "Verify";
  }
  return "Update";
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

// The shell's state that GLFW's callbacks reach through the window's user pointer.
struct Shell {
  std::atomic<bool> input{false};
  LauncherApp* app = nullptr;
};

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
  shell_of(window)->input.store(true);
}

// Callbacks installed before ImGui's back end, which chains to them; each marks that input arrived.
void install_input_callbacks(GLFWwindow* window) {
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { mark_input(w, "key"); });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { mark_input(w, "char"); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { mark_input(w, "button"); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { mark_input(w, "scroll"); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { mark_input(w, "enter"); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { mark_input(w, "focus"); });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { mark_input(w, "cursor"); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { mark_input(w, "refresh"); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { mark_input(w, "size"); });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
    if (LauncherApp* app = shell_of(w)->app) app->on_exit();
  });
}

void draw_frame(GLFWwindow* window, LauncherApp& app, const RepainterPtr& repainter) {
  log::trace(kInputTarget, "frame");
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  FrameContext context{repainter, {}};
  app.update(context);
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(20 / 255.0f, 15 / 255.0f, 12 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (context.commands.screenshot) screenshot_done(*context.commands.screenshot, capture_back_buffer(width, height));
  glfwSwapBuffers(window);
  if (context.commands.title) glfwSetWindowTitle(window, context.commands.title->c_str());
  if (context.commands.minimize) glfwIconifyWindow(window);
  if (context.commands.close) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

// Draws frames until the window closes: one at once, then on input (two after each), on a worker's
// request and at the frame's repaint deadline, at most one frame every 16 ms; it sleeps in between.
// Every turn reaps the children that have ended (the game, the file manager: nobody waits for them);
// while one still runs, the loop wakes at least once a second to do so.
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
      draw_frame(window, app, repainter);
      if (owed > 0) --owed;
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
    if (shell.input.exchange(false)) owed = std::max(owed, 2);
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
    case common::ClosableQueue<std::string>::Pop::Got:
      return address;
    case common::ClosableQueue<std::string>::Pop::Timeout:
      return Timeout{};
    case common::ClosableQueue<std::string>::Pop::Closed:
      return Closed{};
  }
  return Closed{};
}

// --- Worker threads -------------------------------------------------------------------------------

void progress_sink(const updater::UpdateEvent& event, const ui_model::SharedModelPtr& model,
                   std::chrono::steady_clock::time_point started, const RepainterPtr& repainter) {
  model->apply_event(event, started);
  repainter->request();
}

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

// --- The application ------------------------------------------------------------------------------

void LauncherApp::start_update_thread(const RepainterPtr& repainter, updater::UpdateMode mode) {
  if (demo) return;
  if (!model->read([](const UiModel& m) { return m.can_start_run(); })) return;
  updater::UpdateOptions options = env.update_options(mode, config);
  model->reset_for_run();
  cancel->store(false);
  log::info(kLogTarget, "run started", {{"mode", mode_label(mode)}});
  try {
    std::thread thread(update_thread_main, std::move(options), model, started, repainter, cancel, mode);
    platform::name_thread(thread, "update");
    thread.detach();
  } catch (const std::system_error& error) {
    log::error(kLogTarget, "cannot start the update thread", {{"error", error.code().message()}});
    fail_run(model, "cannot start the update thread: " + error.code().message());
  }
}

void LauncherApp::recheck_server() const {
  if (status_tx) status_tx->send(config.server);
}

void LauncherApp::open_settings() { settings_form = SettingsForm::of(config); }

void LauncherApp::on_exit() const { cancel->store(true); }

std::unique_ptr<LauncherApp> create_app(const RepainterPtr& repainter, const WindowRequest& request, env::Env env) {
  (void)install_fonts();
  apply_style();
  auto app = std::make_unique<LauncherApp>();
  if (const std::optional<assets::Picture> picture = assets::decode(assets::background_jpg())) {
    app->background = upload_texture(*picture);
    app->background_width = picture->width;
    app->background_height = picture->height;
  }
  app->config = env.config;
  app->public_offer = env.public_offer;
  app->env = std::move(env);
  app->title_language = i18n::current_locale();
  app->started = Clock::now();
  if (request.screenshot) {
    app->screenshot.emplace();
    app->screenshot->path = *request.screenshot;
  }
  if (!request.demo) {
    auto queue = std::make_shared<AddressQueue>();
    try {
      std::thread thread(status_thread_main, queue, app->config.server, app->model, repainter);
      platform::name_thread(thread, "server-status");
      thread.detach();
    } catch (const std::system_error& error) {
      log::error(kLogTarget, "cannot start the status thread", {{"error", error.code().message()}});
    }
    app->status_tx.emplace(queue);
    if (!app->env.keys_problem) {
      app->start_update_thread(repainter, updater::UpdateMode::Update);
    } else {
      (void)app->model->with([&](UiModel& m) {
        m.stage = ui_model::Stage::Failed{texts::UpdateFailure::other(*app->env.keys_problem)};
      });
    }
  } else {
    app->demo = true;
    DemoState state = demo_state(*request.demo);
    app->model->replace(std::move(state.model));
    if (state.open_settings) app->open_settings();
    app->public_offer = demo_public_offer(*request.demo);
  }
  if (app->env.settings_problem) {
    (void)app->model->with([&](UiModel& m) {
      m.notice = updater::Notice{updater::Notice::ConfigProblem{*app->env.settings_problem}};
    });
  }
  return app;
}

int run_window(const WindowRequest& request, env::Env env) {
  i18n::set_locale(i18n::resolve_language(env.config.language));
  const std::string title = i18n::translate("launcher.window_title");
  const std::optional<assets::Picture> icon = assets::decode(assets::icon_png());

  const auto fail = [](const std::string& error) {
    log::error(kLogTarget, "window failed", {{"error", error}});
    const std::string line = "launcher: cannot open the window: " + error + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
    return 1;
  };
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() == 0) return fail(last_glfw_error().empty() ? "cannot start GLFW" : last_glfw_error());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  const std::string app_id(kAppId);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_id.c_str());
  GLFWwindow* window = glfwCreateWindow(1100, 660, title.c_str(), nullptr, nullptr);
  if (window == nullptr) return fail(last_glfw_error().empty() ? "cannot create the window" : last_glfw_error());
  glfwSetWindowSizeLimits(window, 900, 560, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (icon && icon->width == 256 && icon->height == 256) {
    GLFWimage image{icon->width, icon->height, const_cast<unsigned char*>(icon->rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);

  static Shell shell;
  glfwSetWindowUserPointer(window, &shell);
  install_input_callbacks(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 330 core")) {
    return fail("cannot set up OpenGL 3.3 drawing");
  }

  const auto repainter = std::make_shared<Repainter>();
  std::unique_ptr<LauncherApp> app = create_app(repainter, request, std::move(env));
  shell.app = app.get();
  event_loop(window, shell, *app, repainter);
  app->on_exit();
  const bool screenshot_failed = app->screenshot && app->screenshot->failed->load();
  // Nothing is torn down: worker threads may still run and use the model and the repaint requests.
  end_process(screenshot_failed ? 1 : 0);
}

}  // namespace launcher::gui
