#pragma once
// dialogs: the window's two modal dialogs, drawn over a darkened backdrop after the main frame: the
// Settings dialog and the public-server offer. At most one is shown per frame; the Settings dialog
// hides the offer, which shows again once Settings closes. A click on the backdrop or Escape asks a
// dialog to close; while a drop-down list of the dialog is open, either only closes the list. What
// their answers change is settings_form's; this module draws them and returns the outcome, which the
// app applies.
// Main thread only, inside a frame, outside any other ImGui window.

#include <optional>
#include <string>
#include <string_view>

#include "gui/settings_form.hpp"
#include "gui/ui_model.hpp"
#include "startup/env.hpp"

namespace launcher::gui {

// What the dialogs read in a frame.
struct DialogContext {
  const env::Env& env;  // the install folder, the settings file
  Settings current;     // the records in force
  const ui_model::SharedModel& model;
  bool demo = false;  // a save writes nothing
};

// What a frame's dialogs decided; the app carries it out, in this order.
struct DialogOutcome {
  std::optional<Settings> settings;  // put these records in force
  bool recheck_server = false;       // probe the game server in force at once
  bool restart_run = false;          // the patch source changed: cancel the run and run again
  bool verify = false;               // start a verification run
};

// The Settings dialog over the frame, for an open `form`: the preview, the modal, then a Save, a Verify
// and the close, in this order. The form is reset once the dialog has closed.
[[nodiscard]] DialogOutcome settings_dialog(std::optional<SettingsForm>& form, const DialogContext& context);

// The public-server offer over the frame. An answer that was written, or a close, resets `offer` and
// `offer_error`; an answer that could not be written sets `offer_error` and keeps the dialog open.
[[nodiscard]] DialogOutcome offer_dialog(std::optional<config::PublicOffer>& offer,
                                         std::optional<std::string>& offer_error, const DialogContext& context);

// For the tests: the Settings dialog's language picker alone (automatic first, then every shipped
// language under its own name), drawn in the current toolkit window.
void language_combo_for_testing(std::optional<std::string>& language);

}  // namespace launcher::gui
