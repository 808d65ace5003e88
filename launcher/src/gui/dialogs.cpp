#include "gui/dialogs.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gui/layout.hpp"
#include "gui/paint.hpp"
#include "gui/scope.hpp"
#include "gui/theme.hpp"
#include "gui/widgets.hpp"
#include "platform/fs.hpp"
#include "texts/i18n.hpp"

namespace launcher::gui {
namespace {

using paint::Rect;

constexpr float kContentWidth = layout::kDialogContentWidth;
constexpr float kMargin = layout::kDialogMargin;

// Closes the pop-ups open over the dialog being drawn (an open combo box's list), keeping the dialog.
void close_lists_over_dialog() {
  const int dialog_level = GImGui->BeginPopupStack.Size;
  ImGui::ClosePopupToLevel(dialog_level, true);
}

void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

// One text in `font` and `colour`, wrapped at the dialog's width.
void label(std::string_view text, Font font, Rgba colour) {
  scope::Style style;
  style.font(font_of(font)).colour(ImGuiCol_Text, paint::to_imgui(colour)).wrap(ImGui::GetCursorPosX() + kContentWidth);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void title(std::string_view key) { label(i18n::translate(key), fonts::kDialogTitle, palette::kGold); }

// A plain button of the dialogs: the style's button in bold 16.
bool plain_button(const std::string& text, ImVec2 size = {0, 0}) {
  scope::Style style;
  style.font(font_of(fonts::kStrong));
  return ImGui::Button(text.c_str(), size);
}

ImVec2 plain_button_size(const std::string& text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 size = paint::text_size(fonts::kStrong, text);
  return {size.x + 2 * style.FramePadding.x, size.y + 2 * style.FramePadding.y};
}

// A row laid out right to left from the dialog's right edge, its items centred on the tallest: the
// accent button at the right end, a plain button to its left. Returns (accent, plain) clicks.
std::pair<bool, bool> right_to_left_row(const std::string& accent, const std::string& plain) {
  const ImVec2 accent_size = widgets::accent_button_size(accent);
  const ImVec2 plain_size = plain_button_size(plain);
  const float height = std::max(accent_size.y, plain_size.y);
  const float top = ImGui::GetCursorPosY();
  const float right = ImGui::GetCursorPosX() + kContentWidth;
  ImGui::SetCursorPos({right - accent_size.x, top + (height - accent_size.y) * 0.5f});
  const bool accent_clicked = widgets::accent_button(accent);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPos({right - accent_size.x - spacing - plain_size.x, top + (height - plain_size.y) * 0.5f});
  const bool plain_clicked = plain_button(plain, plain_size);
  ImGui::SetCursorPos({right - kContentWidth, top + height + ImGui::GetStyle().ItemSpacing.y});
  return {accent_clicked, plain_clicked};
}

// The frame of a dialog, drawn by hand over a backdrop of black at alpha 150 that covers the screen.
void paint_dialog_frame(Rect frame, const ImGuiIO& io) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const scope::Clip clip(dl);
  paint::fill(dl, Rect{0, 0, io.DisplaySize.x, io.DisplaySize.y}, palette::kDim, 0);
  paint::shadow(dl, frame, 12, {0, 4}, 18, 0, palette::kShadowLight);
  paint::fill(dl, frame, palette::kDialog, 12);
  paint::stroke(dl, frame, palette::kPanelBorder, 12, 1, paint::Side::Inside);
}

// Whether this frame's input asks the dialog framed by `frame` to close: a click on the backdrop or
// Escape. A combo box's list open over the dialog takes the click or the Escape that closes it; only
// what comes while no pop-up of the dialog is open reaches the dialog.
bool dismissal_asked(Rect frame, const ImGuiIO& io) {
  const bool list_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const bool backdrop = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !list_open &&
                        !frame.contains(io.MouseClickedPos[ImGuiMouseButton_Left]);
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  if (escape && list_open) close_lists_over_dialog();
  return backdrop || (escape && !list_open);
}

// The modal `id` for the scope: opened when it is not open yet and begun, centred on the screen, 520
// wide inside a margin of 28, auto-sized in height (at most the screen's height less 3 above and below;
// a taller content runs into the bottom margin), framed and shadowed by hand over the backdrop. It ends
// with the scope, closed when close_at_end() asked for it.
class Dialog {
 public:
  explicit Dialog(const char* id) {
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiIO& io = ImGui::GetIO();
    const layout::Point centre = layout::of(io.DisplaySize.x, io.DisplaySize.y).dialog_centre;
    ImGui::SetNextWindowPos({centre.x, centre.y}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({layout::kDialogWidth, 0}, ImGuiCond_Always);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse;
    {
      scope::Style style;
      style.var(ImGuiStyleVar_WindowPadding, {kMargin, kMargin})
          .var(ImGuiStyleVar_WindowBorderSize, 0.0f)
          .var(ImGuiStyleVar_WindowRounding, 12.0f);
      shown_ = ImGui::BeginPopupModal(id, nullptr, kFlags);
    }
    if (!shown_) return;
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const Rect frame{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    paint_dialog_frame(frame, io);
    dismissed_ = dismissal_asked(frame, io);
  }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  ~Dialog() {
    if (!shown_) return;
    if (close_) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  // The dialog is drawn in this frame: its contents go in the scope.
  [[nodiscard]] bool shown() const { return shown_; }
  // The backdrop was clicked or Escape pressed.
  [[nodiscard]] bool dismissed() const { return dismissed_; }
  void close_at_end(bool close) { close_ = close; }

 private:
  bool shown_ = false;
  bool dismissed_ = false;
  bool close_ = false;
};

// A combo box for the scope whose list has the inner margin of a list (the style's frame padding), not
// the window margin that ImGui gives a combo's pop-up; the list's entries go in the scope while open().
class ListCombo {
 public:
  ListCombo(const char* id, const std::string& shown) {
    scope::Style style;
    style.var(ImGuiStyleVar_WindowPadding, ImGui::GetStyle().FramePadding);
    open_ = ImGui::BeginCombo(id, shown.c_str());
  }
  ListCombo(const ListCombo&) = delete;
  ListCombo& operator=(const ListCombo&) = delete;
  ~ListCombo() {
    if (open_) ImGui::EndCombo();
  }
  [[nodiscard]] bool open() const { return open_; }

 private:
  bool open_ = false;
};

// A field label: bold 14 in the subtitle colour.
void field_label(std::string_view text) { label(text, fonts::kLabel, palette::kSubtitle); }

// A label and a single-line text field as wide as the dialog, with `hint` while it is empty.
void text_field(const char* id, std::string_view label_text, const char* hint, std::string& text) {
  field_label(label_text);
  scope::Style style;
  style.var(ImGuiStyleVar_FramePadding, {12, 8});
  ImGui::SetNextItemWidth(kContentWidth);
  (void)ImGui::InputTextWithHint(id, hint, &text);
}

// The row of Open install folder and Verify game files, left to right, wrapping when too narrow.
// Returns whether Verify was clicked.
bool settings_tools(const env::Env& env, bool verify_enabled) {
  const std::string open_text = i18n::translate("launcher.settings.open_folder");
  const std::string verify_text = i18n::translate("launcher.settings.verify");
  const float left = ImGui::GetCursorPosX();
  if (plain_button(open_text)) (void)open_install_folder(env.install_dir);
  const float used = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (used + spacing + plain_button_size(verify_text).x <= left + kContentWidth) ImGui::SameLine();
  bool verify = false;
  {
    const scope::Disabled disabled(!verify_enabled);
    verify = plain_button(verify_text);
  }
  if (verify_enabled && ImGui::IsItemHovered()) widgets::tooltip({i18n::translate("launcher.settings.verify_tip")});
  return verify && verify_enabled;
}

// Save (accent, at the right end) and Cancel to its left.
void settings_buttons(SettingsFlags& flags) {
  const auto [save, cancel] =
      right_to_left_row(i18n::translate("launcher.settings.save"), i18n::translate("launcher.settings.cancel"));
  if (save) flags.save = true;
  if (cancel) flags.close = true;
}

// Use the public server (accent, at the right end) and Keep the local server to its left.
OfferAnswer offer_buttons() {
  const auto [use_public, keep] =
      right_to_left_row(i18n::translate("launcher.public_offer.switch"), i18n::translate("launcher.public_offer.keep"));
  if (use_public) return OfferAnswer::Switch;
  if (keep) return OfferAnswer::Keep;
  return OfferAnswer::None;
}

// The language picker: automatic first, then every shipped language under its own name.
void language_combo(std::optional<std::string>& language) {
  const std::vector<i18n::Language> languages = i18n::languages();
  std::string shown = i18n::translate("launcher.settings.language_auto");
  if (language) {
    shown = *language;
    for (const i18n::Language& entry : languages) {
      if (entry.code == *language) shown = entry.name;
    }
  }
  ImGui::SetNextItemWidth(300);
  const ListCombo combo("##language", shown);
  if (!combo.open()) return;
  if (ImGui::Selectable(i18n::translate("launcher.settings.language_auto").c_str(), !language)) language.reset();
  for (const i18n::Language& entry : languages) {
    const scope::Id id(entry.code.c_str());
    if (ImGui::Selectable(entry.name.c_str(), language == entry.code)) language = entry.code;
  }
}

// The Settings dialog's fields: the three texts, the after-play list and the language list.
void settings_fields(SettingsForm& form) {
  text_field("##server", i18n::translate("launcher.settings.server"), "host:port", form.server);
  space(4);
  text_field("##patch_url", i18n::translate("launcher.settings.patch_url"), "http://host:port", form.patch_url);
  space(4);
  text_field("##channel", i18n::translate("launcher.settings.channel"), "stable", form.channel);
  space(4);

  field_label(i18n::translate("launcher.settings.after_play"));
  ImGui::SetNextItemWidth(300);
  if (const ListCombo combo("##after_play", config::after_play_label(form.after_play)); combo.open()) {
    for (const config::AfterPlay value : config::kAfterPlayValues) {
      if (ImGui::Selectable(config::after_play_label(value).c_str(), value == form.after_play)) form.after_play = value;
    }
  }
  space(4);

  field_label(i18n::translate("launcher.settings.language"));
  language_combo(form.language);
}

// The Settings dialog's contents; edits the form in place. `close` is set only by Cancel.
SettingsFlags settings_window(SettingsForm& form, const env::Env& env, const ui_model::SharedModel& model, bool demo) {
  SettingsFlags flags;
  title("launcher.settings.title");
  space(6);
  settings_fields(form);
  if (form.error) {
    space(4);
    label(ui_model::one_line(form_error_text(*form.error)), fonts::kBody, palette::kRed);
  }
  space(14);

  const bool verify_enabled = !demo && model.read([](const ui_model::UiModel& m) { return m.can_start_run(); });
  flags.verify = settings_tools(env, verify_enabled);
  space(6);
  settings_buttons(flags);
  space(10);

  label(i18n::translate_args("launcher.settings.about",
                             {{"path", platform::display(env.install_dir)}, {"version", TSM_LAUNCHER_VERSION}}),
        fonts::kSmall, palette::kMuted);
  return flags;
}

// The offer dialog's contents and the answer clicked in this frame.
OfferAnswer public_offer_window(const std::string& server, const std::string& patch_url,
                                const std::optional<std::string>& offer_error) {
  title("launcher.public_offer.title");
  space(8);
  label(i18n::translate_args("launcher.public_offer.body", {{"server", host_of(server)}, {"local", "127.0.0.1:7777"}}),
        fonts::kBody, palette::kLightText);
  space(8);
  label(i18n::translate_args("launcher.public_offer.details", {{"server", server}, {"patch_url", patch_url}}),
        fonts::kSmall, palette::kMuted);
  if (offer_error) {
    space(4);
    label(ui_model::one_line(*offer_error), fonts::kBody, palette::kRed);
  }
  space(16);
  return offer_buttons();
}

}  // namespace

void language_combo_for_testing(std::optional<std::string>& language) { language_combo(language); }

DialogOutcome settings_dialog(std::optional<SettingsForm>& form_slot, const DialogContext& context) {
  if (!form_slot) return {};
  SettingsForm form = std::move(*form_slot);
  form_slot.reset();
  (void)preview_language(form);
  SettingsOutcome finished;
  {
    Dialog dialog("launcher-settings");
    SettingsFlags flags;
    if (dialog.shown()) flags = settings_window(form, context.env, context.model, context.demo);
    flags.close = flags.close || dialog.dismissed();
    const SaveTarget target = context.demo ? SaveTarget{} : SaveTarget{context.env.settings_path};
    finished = finish_settings_frame(form, flags, context.current, target);
    dialog.close_at_end(finished.closed);
  }
  if (!finished.closed) form_slot = std::move(form);
  DialogOutcome outcome;
  if (finished.saved) {
    outcome.settings = finished.saved->settings;
    outcome.recheck_server = finished.saved->server_changed;
    outcome.restart_run = finished.saved->source_changed;
  }
  outcome.verify = finished.verify;
  return outcome;
}

DialogOutcome offer_dialog(std::optional<config::PublicOffer>& offer, std::optional<std::string>& offer_error,
                           const DialogContext& context) {
  if (!offer) return {};
  Dialog dialog("launcher-public-offer");
  if (!dialog.shown()) return {};
  const config::PublicOffer shown = *offer;
  const OfferAnswer answer = public_offer_window(shown.server, shown.patch_url, offer_error);
  const SaveTarget target = context.demo ? SaveTarget{} : SaveTarget{context.env.settings_path};
  DialogOutcome outcome;
  bool closed = false;
  if (answer == OfferAnswer::None) {
    closed = dialog.dismissed();
  } else if (auto answered = answer_offer(answer, shown, context.current, target)) {
    outcome.settings = answered->settings;
    outcome.recheck_server = answered->switched;
    outcome.restart_run = answered->switched;
    closed = true;
  } else {
    offer_error = std::move(answered.error());
  }
  dialog.close_at_end(closed);
  if (closed) {
    offer.reset();
    offer_error.reset();
  }
  return outcome;
}

}  // namespace launcher::gui
