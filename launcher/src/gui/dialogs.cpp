#include "gui/dialogs.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <optional>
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

// The next item goes at `point` of the window.
void place(layout::Point point) { ImGui::SetCursorScreenPos({point.x, point.y}); }

// One text in `font` and `colour`, wrapped at the dialog's width.
void label(std::string_view text, Font font, Rgba colour) {
  scope::Style style;
  style.font(font_of(font)).colour(ImGuiCol_Text, paint::to_imgui(colour)).wrap(ImGui::GetCursorPosX() + kContentWidth);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

// The height label() gives `text` in `font`.
float label_height(std::string_view text, Font font) {
  const ImFont* f = font_of(font);
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, kContentWidth, text.data(), text.data() + text.size()).y;
}

void title(std::string_view text) { label(text, fonts::kDialogTitle, palette::kGold); }

// A plain button of the dialogs: the style's button in bold 16.
bool plain_button(const std::string& text, ImVec2 size = {0, 0}) {
  scope::Style style;
  style.font(font_of(fonts::kStrong));
  return ImGui::Button(text.c_str(), size);
}

layout::Point plain_button_size(const std::string& text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 size = paint::text_size(fonts::kStrong, text);
  return {size.x + 2 * style.FramePadding.x, size.y + 2 * style.FramePadding.y};
}

// The width the toolkit gives a plain button of `text` drawn at its own size: the text in whole points
// and the padding.
float own_button_width(const std::string& text) {
  const ImFont* f = font_of(fonts::kStrong);
  const float width = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
  return IM_FLOOR(width + 0.99999f) + 2 * ImGui::GetStyle().FramePadding.x;
}

layout::Point accent_button_size(const std::string& text) {
  const ImVec2 size = widgets::accent_button_size(text);
  return {size.x, size.y};
}

// The accent button and the plain one at the boxes of `pair`. Returns (accent, plain) clicks.
std::pair<bool, bool> button_pair(const layout::ButtonPair& pair, const std::string& accent, const std::string& plain) {
  place({pair.accent.x0, pair.accent.y0});
  const bool accent_clicked = widgets::accent_button(accent);
  place({pair.plain.x0, pair.plain.y0});
  const bool plain_clicked = plain_button(plain, {pair.plain.width(), pair.plain.height()});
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

// The window's layout in this frame.
layout::Layout window_layout() {
  const ImGuiIO& io = ImGui::GetIO();
  return layout::of(io.DisplaySize.x, io.DisplaySize.y);
}

// The modal `id` for the scope in `frame` (the layout's: centred on the screen, 520 wide inside a margin
// of 28, as tall as its contents), opened when it is not open yet and begun, framed and shadowed by hand
// over the backdrop. It ends with the scope, closed when close_at_end() asked for it.
class Dialog {
 public:
  Dialog(const char* id, layout::Box frame) {
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({frame.x0, frame.y0}, ImGuiCond_Always);
    ImGui::SetNextWindowSize({frame.width(), frame.height()}, ImGuiCond_Always);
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
    const Rect shown{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    paint_dialog_frame(shown, io);
    dismissed_ = dismissal_asked(shown, io);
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

// A label and a single-line text field at `field`, with `hint` while it is empty.
void text_field(const layout::Field& field, const char* id, std::string_view label_text, const char* hint,
                std::string& text) {
  place(field.label);
  field_label(label_text);
  place({field.box.x0, field.box.y0});
  scope::Style style;
  style.var(ImGuiStyleVar_FramePadding, {layout::kTextFieldPadding.x, layout::kTextFieldPadding.y});
  ImGui::SetNextItemWidth(field.box.width());
  (void)ImGui::InputTextWithHint(id, hint, &text);
}

// The Settings dialog's texts in the language shown.
struct SettingsTexts {
  std::string title;
  std::array<std::string, 5> labels;  // server, patch URL, channel, after play, language
  std::optional<std::string> error;
  std::string open_folder;
  std::string verify;
  std::string save;
  std::string cancel;
  std::string about;
};

SettingsTexts settings_texts(const SettingsForm& form, const env::Env& env) {
  SettingsTexts t;
  t.title = i18n::translate("launcher.settings.title");
  t.labels = {i18n::translate("launcher.settings.server"), i18n::translate("launcher.settings.patch_url"),
              i18n::translate("launcher.settings.channel"), i18n::translate("launcher.settings.after_play"),
              i18n::translate("launcher.settings.language")};
  if (form.error) t.error = ui_model::one_line(form_error_text(*form.error));
  t.open_folder = i18n::translate("launcher.settings.open_folder");
  t.verify = i18n::translate("launcher.settings.verify");
  t.save = i18n::translate("launcher.settings.save");
  t.cancel = i18n::translate("launcher.settings.cancel");
  t.about = i18n::translate_args("launcher.settings.about",
                                 {{"path", platform::display(env.install_dir)}, {"version", TSM_LAUNCHER_VERSION}});
  return t;
}

// Where the Settings dialog puts the parts of `t` in this frame.
layout::SettingsDialog settings_layout(const SettingsTexts& t) {
  layout::SettingsMeasures m;
  m.title = label_height(t.title, fonts::kDialogTitle);
  for (std::size_t i = 0; i < t.labels.size(); ++i) m.labels[i] = label_height(t.labels[i], fonts::kLabel);
  if (t.error) m.error = label_height(*t.error, fonts::kBody);
  m.open_folder = own_button_width(t.open_folder);
  m.verify = own_button_width(t.verify);
  m.save = accent_button_size(t.save);
  m.cancel = plain_button_size(t.cancel);
  m.about = label_height(t.about, fonts::kSmall);
  return layout::settings_dialog(window_layout(), m);
}

// Open install folder and Verify game files. Returns whether Verify was clicked.
bool settings_tools(const layout::SettingsDialog& at, const SettingsTexts& t, const env::Env& env,
                    bool verify_enabled) {
  place({at.open_folder.x0, at.open_folder.y0});
  if (plain_button(t.open_folder)) (void)open_install_folder(env.install_dir);
  place({at.verify.x0, at.verify.y0});
  bool verify = false;
  {
    const scope::Disabled disabled(!verify_enabled);
    verify = plain_button(t.verify);
  }
  if (verify_enabled && ImGui::IsItemHovered()) widgets::tooltip({i18n::translate("launcher.settings.verify_tip")});
  return verify && verify_enabled;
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
  ImGui::SetNextItemWidth(layout::kListWidth);
  const ListCombo combo("##language", shown);
  if (!combo.open()) return;
  if (ImGui::Selectable(i18n::translate("launcher.settings.language_auto").c_str(), !language)) language.reset();
  for (const i18n::Language& entry : languages) {
    const scope::Id id(entry.code.c_str());
    if (ImGui::Selectable(entry.name.c_str(), language == entry.code)) language = entry.code;
  }
}

// The Settings dialog's fields: the three texts, the after-play list and the language list.
void settings_fields(const layout::SettingsDialog& at, const SettingsTexts& t, SettingsForm& form) {
  text_field(at.server, "##server", t.labels[0], "host:port", form.server);
  text_field(at.patch_url, "##patch_url", t.labels[1], "http://host:port", form.patch_url);
  text_field(at.channel, "##channel", t.labels[2], "stable", form.channel);

  place(at.after_play.label);
  field_label(t.labels[3]);
  place({at.after_play.box.x0, at.after_play.box.y0});
  ImGui::SetNextItemWidth(at.after_play.box.width());
  if (const ListCombo combo("##after_play", config::after_play_label(form.after_play)); combo.open()) {
    for (const config::AfterPlay value : config::kAfterPlayValues) {
      if (ImGui::Selectable(config::after_play_label(value).c_str(), value == form.after_play)) form.after_play = value;
    }
  }

  place(at.language.label);
  field_label(t.labels[4]);
  place({at.language.box.x0, at.language.box.y0});
  language_combo(form.language);
}

// The Settings dialog's contents at `at`; edits the form in place. `close` is set only by Cancel.
SettingsFlags settings_window(const layout::SettingsDialog& at, const SettingsTexts& t, SettingsForm& form,
                              const DialogContext& context) {
  SettingsFlags flags;
  place(at.title);
  title(t.title);
  settings_fields(at, t, form);
  if (t.error) {
    place(at.error);
    label(*t.error, fonts::kBody, palette::kRed);
  }
  const bool verify_enabled =
      !context.demo && context.model.read([](const ui_model::UiModel& m) { return m.can_start_run(); });
  flags.verify = settings_tools(at, t, context.env, verify_enabled);
  // Save (accent, at the right end) and Cancel to its left.
  const auto [save, cancel] = button_pair({at.save, at.cancel}, t.save, t.cancel);
  if (save) flags.save = true;
  if (cancel) flags.close = true;
  place(at.about);
  label(t.about, fonts::kSmall, palette::kMuted);
  return flags;
}

// The offer's texts in the language shown.
struct OfferTexts {
  std::string title;
  std::string body;
  std::string details;
  std::optional<std::string> error;
  std::string use_public;
  std::string keep_local;
};

OfferTexts offer_texts(const config::PublicOffer& offer, const std::optional<std::string>& offer_error) {
  OfferTexts t;
  t.title = i18n::translate("launcher.public_offer.title");
  t.body = i18n::translate_args("launcher.public_offer.body",
                                {{"server", host_of(offer.server)}, {"local", "127.0.0.1:7777"}});
  t.details =
      i18n::translate_args("launcher.public_offer.details", {{"server", offer.server}, {"patch_url", offer.patch_url}});
  if (offer_error) t.error = ui_model::one_line(*offer_error);
  t.use_public = i18n::translate("launcher.public_offer.switch");
  t.keep_local = i18n::translate("launcher.public_offer.keep");
  return t;
}

// Where the offer puts the parts of `t` in this frame.
layout::OfferDialog offer_layout(const OfferTexts& t) {
  layout::OfferMeasures m;
  m.title = label_height(t.title, fonts::kDialogTitle);
  m.body = label_height(t.body, fonts::kBody);
  m.details = label_height(t.details, fonts::kSmall);
  if (t.error) m.error = label_height(*t.error, fonts::kBody);
  m.use_public = accent_button_size(t.use_public);
  m.keep_local = plain_button_size(t.keep_local);
  return layout::offer_dialog(window_layout(), m);
}

// The offer dialog's contents at `at` and the answer clicked in this frame: Use the public server
// (accent, at the right end) or Keep the local server to its left.
OfferAnswer public_offer_window(const layout::OfferDialog& at, const OfferTexts& t) {
  place(at.title);
  title(t.title);
  place(at.body);
  label(t.body, fonts::kBody, palette::kLightText);
  place(at.details);
  label(t.details, fonts::kSmall, palette::kMuted);
  if (t.error) {
    place(at.error);
    label(*t.error, fonts::kBody, palette::kRed);
  }
  const auto [use_public, keep] = button_pair({at.use_public, at.keep_local}, t.use_public, t.keep_local);
  if (use_public) return OfferAnswer::Switch;
  if (keep) return OfferAnswer::Keep;
  return OfferAnswer::None;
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
    const SettingsTexts texts = settings_texts(form, context.env);
    const layout::SettingsDialog at = settings_layout(texts);
    Dialog dialog("launcher-settings", at.frame);
    SettingsFlags flags;
    if (dialog.shown()) flags = settings_window(at, texts, form, context);
    flags.close = flags.close || dialog.dismissed();
    const SaveTarget target =
        context.demo ? SaveTarget{} : SaveTarget{SaveFile{context.env.settings_path, context.env.settings_change}};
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
  const config::PublicOffer shown = *offer;
  const OfferTexts texts = offer_texts(shown, offer_error);
  const layout::OfferDialog at = offer_layout(texts);
  Dialog dialog("launcher-public-offer", at.frame);
  if (!dialog.shown()) return {};
  const OfferAnswer answer = public_offer_window(at, texts);
  const SaveTarget target =
      context.demo ? SaveTarget{} : SaveTarget{SaveFile{context.env.settings_path, context.env.settings_change}};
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
