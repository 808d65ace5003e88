#pragma once
// dialogs: the window's two modal dialogs, drawn over a darkened backdrop after the main frame: the
// Settings dialog and the public-server offer. At most one is shown per frame; the Settings dialog
// hides the offer, which shows again once Settings closes. A click on the backdrop or Escape asks a
// dialog to close; while a drop-down list of the dialog is open, either only closes the list. What
// their answers change is settings_form's; this module draws them and applies the outcome to the app.
// Main thread only, inside a frame, outside any other ImGui window.

#include <optional>
#include <string>
#include <string_view>

#include "gui/settings_form.hpp"
#include "gui/ui_model.hpp"
#include "startup/env.hpp"

namespace launcher::gui {

struct LauncherApp;
struct FrameContext;

// The frame's dialogs: the Settings dialog while the app has a form (preview, modal, then a Save, a
// Verify and the close applied in this order), then the offer while one waits and no form is open.
void show_dialogs(LauncherApp& app, FrameContext& context);

// The Settings dialog's contents; edits the form in place. `close` is set only by Cancel.
[[nodiscard]] SettingsFlags settings_window(SettingsForm& form, const env::Env& env, const ui_model::SharedModel& model,
                                            bool demo);

// The offer dialog's contents and the answer clicked in this frame.
[[nodiscard]] OfferAnswer public_offer_window(const std::string& server, const std::string& patch_url,
                                              const std::optional<std::string>& offer_error);

// A field label: bold 14 in the subtitle colour.
void field_label(std::string_view text);
// A label and a single-line text field as wide as the dialog, with `hint` while it is empty.
void text_field(const char* id, std::string_view label, const char* hint, std::string& text);
// The language picker: automatic first, then every shipped language under its own name.
void language_combo(std::optional<std::string>& language);

// The row of Open install folder and Verify game files, left to right, wrapping when too narrow.
// Returns whether Verify was clicked.
[[nodiscard]] bool settings_tools(const env::Env& env, bool verify_enabled);
// Save (accent, at the right end) and Cancel to its left.
void settings_buttons(SettingsFlags& flags);
// Use the public server (accent, at the right end) and Keep the local server to its left.
[[nodiscard]] OfferAnswer offer_buttons();

}  // namespace launcher::gui
