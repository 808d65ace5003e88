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
  ImGui::PushFont(font_of(font));
  ImGui::PushStyleColor(ImGuiCol_Text, paint::to_imgui(colour));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void title(std::string_view key) { label(i18n::translate(key), fonts::kDialogTitle, palette::kGold); }

// A plain button of the dialogs: the style's button in bold 16.
bool plain_button(const std::string& text, ImVec2 size = {0, 0}) {
  ImGui::PushFont(font_of(fonts::kStrong));
  const bool clicked = ImGui::Button(text.c_str(), size);
  ImGui::PopFont();
  return clicked;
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

// Opens the modal `id` when it is not open yet and begins it, centred on the screen, 520 wide inside
// a margin of 28, auto-sized in height (at most the screen's height less 3 above and below; a taller
// content runs into the bottom margin), over a backdrop of black at alpha 150 that covers the screen,
// framed and shadowed by hand.
// `close` is set when the backdrop was clicked or Escape pressed. When it returns true, end_dialog()
// must follow.
bool begin_dialog(const char* id, bool& close) {
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiIO& io = ImGui::GetIO();
  const layout::Point centre = layout::of(io.DisplaySize.x, io.DisplaySize.y).dialog_centre;
  ImGui::SetNextWindowPos({centre.x, centre.y}, ImGuiCond_Always, {0.5f, 0.5f});
  ImGui::SetNextWindowSize({layout::kDialogWidth, 0}, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMargin, kMargin});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse;
  const bool open = ImGui::BeginPopupModal(id, nullptr, kFlags);
  ImGui::PopStyleVar(3);
  if (!open) return false;

  const Rect frame{ImGui::GetWindowPos().x, ImGui::GetWindowPos().y,
                   ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + ImGui::GetWindowSize().y};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRectFullScreen();
  paint::fill(dl, Rect{0, 0, io.DisplaySize.x, io.DisplaySize.y}, palette::kDim, 0);
  paint::shadow(dl, frame, 12, {0, 4}, 18, 0, palette::kShadowLight);
  paint::fill(dl, frame, palette::kDialog, 12);
  paint::stroke(dl, frame, palette::kPanelBorder, 12, 1, paint::Side::Inside);
  dl->PopClipRect();

  // A combo box's list open over the dialog takes the click or the Escape that closes it; only what
  // comes while no pop-up of the dialog is open reaches the dialog.
  const bool list_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const bool backdrop = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !list_open &&
                        !frame.contains(io.MouseClickedPos[ImGuiMouseButton_Left]);
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  if (escape && list_open) close_lists_over_dialog();
  if (backdrop || (escape && !list_open)) close = true;
  return true;
}

void end_dialog(bool close) {
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Begins a combo box whose list has the inner margin of a list (the style's frame padding), not the
// window margin that ImGui gives a combo's pop-up. When it returns true, ImGui::EndCombo() must follow.
bool begin_list_combo(const char* id, const std::string& shown) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGui::GetStyle().FramePadding);
  const bool open = ImGui::BeginCombo(id, shown.c_str());
  ImGui::PopStyleVar();
  return open;
}

// A field label: bold 14 in the subtitle colour.
void field_label(std::string_view text) { label(text, fonts::kLabel, palette::kSubtitle); }

// A label and a single-line text field as wide as the dialog, with `hint` while it is empty.
void text_field(const char* id, std::string_view label_text, const char* hint, std::string& text) {
  field_label(label_text);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {12, 8});
  ImGui::SetNextItemWidth(kContentWidth);
  (void)ImGui::InputTextWithHint(id, hint, &text);
  ImGui::PopStyleVar();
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
  if (!verify_enabled) ImGui::BeginDisabled();
  const bool verify = plain_button(verify_text);
  if (!verify_enabled) ImGui::EndDisabled();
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
  const auto [use_public, keep] = right_to_left_row(i18n::translate("launcher.public_offer.switch"),
                                                    i18n::translate("launcher.public_offer.keep"));
  if (use_public) return OfferAnswer::Switch;
  if (keep) return OfferAnswer::Keep;
  return OfferAnswer::None;
}

// The Settings dialog's contents; edits the form in place. `close` is set only by Cancel.
SettingsFlags settings_window(SettingsForm& form, const env::Env& env, const ui_model::SharedModel& model, bool demo) {
  SettingsFlags flags;
  title("launcher.settings.title");
  space(6);
  text_field("##server", i18n::translate("launcher.settings.server"), "host:port", form.server);
  space(4);
  text_field("##patch_url", i18n::translate("launcher.settings.patch_url"), "http://host:port", form.patch_url);
  space(4);
  text_field("##channel", i18n::translate("launcher.settings.channel"), "stable", form.channel);
  space(4);

  field_label(i18n::translate("launcher.settings.after_play"));
  ImGui::SetNextItemWidth(300);
  if (begin_list_combo("##after_play", config::after_play_label(form.after_play))) {
    for (const config::AfterPlay value : config::kAfterPlayValues) {
      if (ImGui::Selectable(config::after_play_label(value).c_str(), value == form.after_play)) form.after_play = value;
    }
    ImGui::EndCombo();
  }
  space(4);

  field_label(i18n::translate("launcher.settings.language"));
  language_combo(form.language);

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
  if (!begin_list_combo("##language", shown)) return;
  if (ImGui::Selectable(i18n::translate("launcher.settings.language_auto").c_str(), !language)) language.reset();
  for (const i18n::Language& entry : languages) {
    ImGui::PushID(entry.code.c_str());
    if (ImGui::Selectable(entry.name.c_str(), language == entry.code)) language = entry.code;
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

DialogOutcome settings_dialog(std::optional<SettingsForm>& form_slot, const DialogContext& context) {
  if (!form_slot) return {};
  SettingsForm form = std::move(*form_slot);
  form_slot.reset();
  (void)preview_language(form);
  SettingsFlags flags;
  bool close = false;
  const bool shown = begin_dialog("launcher-settings", close);
  if (shown) flags = settings_window(form, context.env, context.model, context.demo);
  flags.close = flags.close || close;
  const SaveTarget target = context.demo ? SaveTarget{} : SaveTarget{context.env.settings_path};
  SettingsOutcome finished = finish_settings_frame(form, flags, context.current, target);
  if (shown) end_dialog(finished.closed);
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
  bool close = false;
  if (!begin_dialog("launcher-public-offer", close)) return {};
  const config::PublicOffer shown = *offer;
  const OfferAnswer answer = public_offer_window(shown.server, shown.patch_url, offer_error);
  const SaveTarget target = context.demo ? SaveTarget{} : SaveTarget{context.env.settings_path};
  DialogOutcome outcome;
  bool closed = false;
  if (answer == OfferAnswer::None) {
    closed = close;
  } else if (auto answered = answer_offer(answer, shown, context.current, target)) {
    outcome.settings = answered->settings;
    outcome.recheck_server = answered->switched;
    outcome.restart_run = answered->switched;
    closed = true;
  } else {
    offer_error = std::move(answered.error());
  }
  end_dialog(closed);
  if (closed) {
    offer.reset();
    offer_error.reset();
  }
  return outcome;
}

}  // namespace launcher::gui
