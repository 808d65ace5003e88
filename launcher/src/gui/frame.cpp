// The main window's frame: LauncherApp::draw_frame draws the launcher's one screen from a copy of the model
// and acts on the player's clicks.

#include <imgui.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/log.hpp"
#include "engine/self_update.hpp"
#include "gui/dialogs.hpp"
#include "gui/fit_text.hpp"
#include "gui/gui.hpp"
#include "gui/layout.hpp"
#include "gui/paint.hpp"
#include "gui/panels.hpp"
#include "gui/scope.hpp"
#include "gui/screenshot.hpp"
#include "gui/theme.hpp"
#include "gui/widgets.hpp"
#include "platform/fs.hpp"
#include "startup/launch.hpp"
#include "texts/i18n.hpp"
#include "texts/progress.hpp"
#include "texts/texts.hpp"

namespace launcher::gui {

namespace {

using paint::Rect;
using ui_model::Stage;
using ui_model::UiModel;
using widgets::tooltip;
using Kind = ui_model::Stage::Kind;

// A box and a point of the layout as the painter takes them.
Rect rect(layout::Box box) { return {box.x0, box.y0, box.x1, box.y1}; }
ImVec2 at(layout::Point point) { return {point.x, point.y}; }

float seconds_since(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration<float>(elapsed).count();
}

// The background picture, cropped to cover the area without distortion.
void paint_background(ImDrawList* dl, const layout::Layout& lay, const std::optional<Texture>& picture) {
  const Rect area = rect(lay.area);
  paint::fill(dl, area, palette::kBackdrop, 0);
  if (picture && picture->height > 0 && area.height() > 0) {
    const float a = area.width() / area.height();
    const float b = static_cast<float>(picture->width) / static_cast<float>(picture->height);
    ImVec2 uv0(0, 0);
    ImVec2 uv1(1, 1);
    if (a > b) {
      const float band = b / a;
      uv0.y = (1 - band) * 0.35f;
      uv1.y = uv0.y + band;
    } else {
      const float band = a / b;
      uv0.x = (1 - band) * 0.75f;
      uv1.x = uv0.x + band;
    }
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture->id)), area.min(), area.max(), uv0,
                 uv1);
  }
  using palette::kTransparent;
  paint::gradient(dl, rect(lay.shade.left), palette::kShadeLeft, kTransparent, palette::kShadeLeft, kTransparent);
  paint::gradient(dl, rect(lay.shade.top), palette::kShadeTop, palette::kShadeTop, kTransparent, kTransparent);
  paint::gradient(dl, rect(lay.shade.bottom), kTransparent, kTransparent, palette::kShadeBottom, palette::kShadeBottom);
}

// The notice as one row: a settings problem of several lines (a TOML error with its source line) is
// cut at its first line break before it is worded, so the row still says that the defaults are used.
std::string notice_line(const updater::Notice& notice) {
  if (const auto* problem = std::get_if<updater::Notice::ConfigProblem>(&notice.value)) {
    return ui_model::one_line(
        texts::notice_message(updater::Notice{updater::Notice::ConfigProblem{ui_model::one_line(problem->problem)}}));
  }
  return ui_model::one_line(texts::notice_message(notice));
}

// The full-window toolkit window that the main screen is drawn in: no margin, border or rounding.
void begin_main_window(const ImGuiIO& io) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  scope::Style style;
  style.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0))
      .var(ImGuiStyleVar_WindowBorderSize, 0.0f)
      .var(ImGuiStyleVar_WindowRounding, 0.0f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  (void)ImGui::Begin("launcher-main", nullptr, kFlags);
}

// The header's clicks in this frame.
struct HeaderClicks {
  bool settings = false;
  bool badge = false;
};

// The title, the version line, the Settings button and the server badge with its tooltip.
HeaderClicks paint_header(ImDrawList* dl, const layout::Header& header, const UiModel& m, const std::string& server,
                          float t) {
  widgets::paint_text(dl, at(header.title), widgets::kTopLeft, "Tesmir Online", fonts::kTitle, palette::kGold);
  const std::string subtitle =
      m.release ? i18n::translate_args("launcher.header.subtitle",
                                       {{"version", m.release->version}, {"channel", m.release->channel}})
                : i18n::translate("launcher.header.town");
  widgets::paint_text(dl, at(header.subtitle), widgets::kTopLeft, subtitle, fonts::kBody, palette::kSubtitle);
  HeaderClicks clicks;
  clicks.settings = widgets::header_button("launcher-settings-button", rect(header.settings), widgets::Icon::Gear,
                                           i18n::translate("launcher.settings.button"), true)
                        .clicked;
  const widgets::Response badge = panels::server_badge(header.badge_right, header.badge_top, header.badge_room, server,
                                                       m.server, m.checking_server, t);
  if (badge.hovered) tooltip({badge.hover_text, i18n::translate("launcher.server.tooltip")});
  clicks.badge = badge.clicked;
  return clicks;
}

bool is_ready(Kind kind) { return kind == Kind::Ready || kind == Kind::ReadyOffline; }

// The status row: a dot for a settled stage, a spinner for a running one, and the stage's text.
void paint_status_row(ImDrawList* dl, const layout::Status& st, const UiModel& m, float t) {
  const Kind kind = m.stage.kind();
  const Font stage_font = fonts::kStage;
  const std::string stage_text = m.stage_text();
  if (is_ready(kind) || kind == Kind::Failed) {
    const Rgba dot = kind == Kind::Ready          ? palette::kGreen
                     : kind == Kind::ReadyOffline ? palette::kOrange
                                                  : palette::kRed;
    const Rgba text = kind == Kind::Ready ? palette::kGold : dot;
    dl->AddCircleFilled(at(st.dot), 5.5f, paint::to_imgui(dot), 24);
    paint::text(dl, at(st.dot_text), stage_font, text, stage_text);
    return;
  }
  widgets::spinner(dl, at(st.spinner), 7, t);
  paint::text(dl, at(st.spinner_text), stage_font, palette::kLightText, stage_text);
}

// The detail line keeps its end (a failed download's cause) and gives up the middle of an address.
void paint_detail_line(ImDrawList* dl, const layout::Status& st, const UiModel& m,
                       const std::optional<PlayError>& play_error) {
  const Font detail_font = fonts::kDetail;
  const auto detail_line = [&](const std::string& line, Rgba colour) {
    paint::text(dl, {st.left, st.detail_y}, detail_font, colour,
                fit_text::fit_line(line, st.width(), paint::measure(detail_font)));
  };
  if (play_error) {
    detail_line(play_error_text(*play_error), palette::kRed);
  } else {
    detail_line(m.detail_text(), palette::kSubtitle);
  }
}

// A measurable stage: the percentage, the bars, the transfer line and the notice.
void paint_progress(ImDrawList* dl, const layout::Status& st, const UiModel& m, const ui_model::Fractions& fractions,
                    const std::string& notice) {
  widgets::paint_text(dl, {st.right, st.percent_y}, widgets::kBottomRight, progress::percent_text(fractions.main),
                      fonts::kStrong, palette::kGold);
  widgets::progress_bar(dl, rect(st.main_bar), fractions.main, true);
  const Kind kind = m.stage.kind();
  if (kind == Kind::SelfUpdating || kind == Kind::Downloading) {
    widgets::progress_bar(dl, rect(st.secondary_bar), fractions.secondary, false);
  }
  if (const std::optional<std::string> transfer = m.transfer_text()) {
    widgets::paint_text_elided(dl, {st.left, st.transfer_y}, st.width(), *transfer, fonts::kLine, palette::kMuted);
  }
  widgets::paint_text_elided(dl, {st.left, st.progress_notice_y}, st.width(), notice, fonts::kSmall, palette::kOrange);
}

// Ready, offline or failed: Retry (returns whether it was clicked) and the notice or the offline
// reason beside it.
bool paint_retry_row(ImDrawList* dl, const layout::Status& st, const UiModel& m, const std::string& notice) {
  const Font line_font = fonts::kLine;
  const widgets::Response retry = widgets::header_button("launcher-retry", rect(st.retry), widgets::Icon::Retry,
                                                         i18n::translate("launcher.retry"), m.can_start_run());
  const float beside = st.right - st.beside_retry;
  if (!notice.empty()) {
    widgets::paint_text_elided(dl, {st.beside_retry, st.row_y}, beside, notice, line_font, palette::kOrange);
  } else if (const Stage::ReadyOffline* offline = m.stage.get<Stage::ReadyOffline>()) {
    widgets::paint_text_elided(dl, {st.beside_retry, st.row_y}, beside, ui_model::one_line(offline->reason), line_font,
                               palette::kMuted);
  }
  return retry.clicked;
}

// The area under the detail line, by stage. Returns whether Retry was clicked.
bool paint_progress_area(ImDrawList* dl, const layout::Status& st, const UiModel& m, float t) {
  const std::string notice = m.notice ? notice_line(*m.notice) : std::string();
  const Font line_font = fonts::kLine;
  const Kind kind = m.stage.kind();
  if (const std::optional<ui_model::Fractions> fractions = m.progress_fractions()) {
    paint_progress(dl, st, m, *fractions, notice);
  } else if (m.is_indeterminate()) {
    widgets::busy_bar(dl, rect(st.main_bar), t);
  } else if (kind == Kind::Ready) {
    widgets::progress_bar(dl, rect(st.main_bar), 1.0f, true);
    const std::string line = notice.empty() ? i18n::translate("launcher.ready.verified") : notice;
    widgets::paint_text_elided(dl, {st.left, st.ready_line_y}, st.width(), line, line_font,
                               notice.empty() ? palette::kMuted : palette::kOrange);
  } else if (kind == Kind::ReadyOffline || kind == Kind::Failed) {
    return paint_retry_row(dl, st, m, notice);
  } else {
    widgets::paint_text_elided(dl, {st.left, st.row_y}, st.width(), notice, line_font, palette::kOrange);
  }
  return false;
}

}  // namespace

void LauncherApp::draw_frame(FrameContext& context) {
  housekeeping(context);
  // The frame's copy of the model; nothing below takes the lock except a click's action.
  const UiModel m = model_->snapshot();
  main_screen(m, context);
  // The Settings dialog, else the public-server offer, over the frame. A language made current there
  // (a preview, or the one in force again) is drawn behind the dialog and in the title by the next
  // frame, at once rather than on the next input.
  show_dialogs(context);
  if (i18n::current_locale() != title_language_) context.repainter->request();
  schedule_repaints(m, context);
  screenshot_step(m, context);
}

void LauncherApp::housekeeping(FrameContext& context) {
  ++frame_count_;
  // A deferred run starts once none is active.
  if (pending_run_ && model_->read([](const UiModel& m) { return m.can_start_run(); })) {
    const updater::UpdateMode mode = *pending_run_;
    pending_run_.reset();
    start_update_thread(context.repainter, mode);
  }
  relaunch_once(context);
  // The title follows the language in force.
  if (const std::string code = i18n::current_locale(); code != title_language_) {
    context.commands.title = i18n::translate("launcher.window_title");
    title_language_ = code;
  }
}

void LauncherApp::relaunch_once(FrameContext& context) {
  const auto [restarting, new_launcher] =
      model_->read([](const UiModel& m) { return std::pair(m.stage.kind() == Kind::Restarting, m.new_launcher); });
  if (!restarting || relaunched_) return;
  relaunched_ = true;
  if (!env_.launcher || !new_launcher) return;
  if (auto started_new = self_update::start_new_launcher(env_.launcher->path, *new_launcher, env_.args,
                                                         self_update::RelaunchFolder::ExecutableFolder);
      started_new) {
    context.commands.close = true;
  } else {
    const std::string detail = started_new.error().message();
    (void)model_->with([&](UiModel& m) { m.stage = Stage::Failed{texts::UpdateFailure::restart_failed(detail)}; });
  }
}

void LauncherApp::main_screen(const UiModel& m, FrameContext& context) {
  const float t = seconds_since(started_);
  const ImGuiIO& io = ImGui::GetIO();
  const layout::Layout lay = layout::of(io.DisplaySize.x, io.DisplaySize.y);
  begin_main_window(io);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  {
    const Rect area = rect(lay.area);
    const scope::Clip clip(dl, area.min(), area.max());
    paint_background(dl, lay, background_);
  }

  const HeaderClicks header = paint_header(dl, lay.header, m, config_.server, t);
  if (header.settings) open_settings();
  if (header.badge && !demo_ && status_tx_) status_tx_->send(config_.server);
  panels::news_panel(rect(lay.news), m.release);
  const Rect bottom = rect(lay.panel);
  widgets::paint_panel(dl, bottom, 242);
  play_button(lay.play, m, context);

  // The status row, the detail line and the progress area, clipped to the bottom panel.
  {
    const scope::Clip clip(dl, bottom.min(), bottom.max());
    paint_status_row(dl, lay.status, m, t);
    paint_detail_line(dl, lay.status, m, play_error_);
    if (paint_progress_area(dl, lay.status, m, t)) start_update_thread(context.repainter, updater::UpdateMode::Update);
  }
  ImGui::End();
}

void LauncherApp::play_button(layout::Box box, const UiModel& m, FrameContext& context) {
  const Kind kind = m.stage.kind();
  const bool play_enabled = !m.running && is_ready(kind) && m.release != nullptr;
  const widgets::Response play = widgets::play_button("launcher-play", rect(box), m.play_label(), play_enabled);
  if (play.clicked && play_enabled) start_game(context);
  if (play.hovered && !play_enabled) {
    tooltip({i18n::translate(kind == Kind::Failed ? "launcher.play.tip_failed" : "launcher.play.tip_wait")});
  }
}

void LauncherApp::show_dialogs(FrameContext& context) {
  const auto context_now = [this] {
    return DialogContext{env_, Settings{config_, env_.loaded_config}, *model_, demo_};
  };
  apply(settings_dialog(settings_form_, context_now()), context.repainter);
  if (settings_form_) return;
  apply(offer_dialog(public_offer_, offer_error_, context_now()), context.repainter);
}

void LauncherApp::apply(const DialogOutcome& outcome, const RepainterPtr& repainter) {
  if (outcome.settings) {
    config_ = outcome.settings->in_force;
    env_.loaded_config = outcome.settings->file;
  }
  if (outcome.recheck_server) recheck_server();
  if (outcome.restart_run) {
    cancel_->store(true);
    pending_run_ = updater::UpdateMode::Update;
  }
  if (outcome.verify) start_update_thread(repainter, updater::UpdateMode::Verify);
}

void LauncherApp::schedule_repaints(const UiModel& m, FrameContext& context) const {
  if (m.running) {
    context.repainter->request_after(m.is_indeterminate() ? std::chrono::milliseconds(33)
                                                          : std::chrono::milliseconds(250));
  } else if (m.checking_server) {
    context.repainter->request_after(std::chrono::milliseconds(250));
  }
}

void LauncherApp::screenshot_step(const UiModel& m, FrameContext& context) {
  if (!screenshot_) return;
  const DrawnFrame frame{.count = frame_count_, .model = m, .now = std::chrono::steady_clock::now()};
  switch (screenshot_action(*screenshot_, frame, demo_, started_)) {
    case ScreenshotAction::Close: context.commands.close = true; return;
    case ScreenshotAction::Capture:
      context.commands.screenshot = Capture{screenshot_->path, screenshot_->done, screenshot_->failed,
                                            [repainter = context.repainter] { repainter->request(); }};
      break;
    case ScreenshotAction::Wait: break;
  }
  context.repainter->request();
}

void LauncherApp::start_game(FrameContext& context) {
  // A second click of a double-click, or any click soon after a start, starts no second game.
  const auto now = std::chrono::steady_clock::now();
  if (last_game_start_ && now - *last_game_start_ < kPlayRepeatGuard) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_game_start_);
    log::info(kLogTarget, "game start skipped", {{"since_ms", since.count()}});
    return;
  }
  const updater::SharedManifest release = model_->read([](const UiModel& m) { return m.release; });
  if (!release) return;
  // A demo shows a made-up release that describes no file on disk: it starts nothing.
  if (demo_) {
    log::info(kLogTarget, "demo mode: no game is started");
  } else if (!start_checked_game(*release)) {
    return;
  }
  last_game_start_ = now;
  play_error_.reset();
  switch (config_.after_play) {
    case config::AfterPlay::Minimize: context.commands.minimize = true; break;
    case config::AfterPlay::Close: context.commands.close = true; break;
    case config::AfterPlay::Keep: break;
  }
}

bool LauncherApp::start_checked_game(const release_manifest::manifest::Manifest& release) {
  auto command = launch::game_command(env_.install_dir, release, config_, {});
  if (!command) {
    play_error_ = PlayError{release.client_exe, command.error().message(), std::nullopt};
    return false;
  }
  log::info(kLogTarget, "starting the game",
            {{"exe", command->program}, {"server", config_.server}, {"language", config_.language.value_or("auto")}});
  auto child = launch::start_checked(env_.install_dir, release, *command);
  if (child) return true;
  if (const auto* corrupt = std::get_if<updater::UpdateError>(&child.error())) {
    log::error(kLogTarget, "game not started", {{"error", corrupt->fmt()}});
    play_error_ = PlayError{release.client_exe, corrupt->fmt(), std::nullopt};
    return false;
  }
  if (const auto* changed = std::get_if<launch::ClientChanged>(&child.error())) {
    log::error(kLogTarget, "game not started", {{"error", launch::english_client_changed(*changed)}});
    play_error_ = PlayError{release.client_exe, launch::english_client_changed(*changed), *changed};
    return false;
  }
  const std::string reason = std::get<platform::IoError>(child.error()).message();
  log::error(kLogTarget, "cannot start the game", {{"error", reason}});
  play_error_ = PlayError{platform::display(command->program), reason, std::nullopt};
  return false;
}

std::string play_error_text(const PlayError& error) {
  if (error.changed) return ui_model::one_line(launch::client_changed_message(*error.changed));
  return ui_model::one_line(
      i18n::translate_args("launcher.play.cannot_start", {{"path", error.path}, {"error", error.error}}));
}

}  // namespace launcher::gui
