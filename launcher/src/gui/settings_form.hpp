#pragma once
// settings_form: what the window's two dialogs decide, without the window. The Settings dialog's form
// (SettingsForm) with its language preview, the checks and the save of its record, the answers to the
// public-server offer, and the file manager that shows the install folder.
//
// The window keeps two records: the settings in force (the file's record with this run's command-line
// overrides) and the file's own record. A save or an answer changes both alike, field by field, but
// writes only the file's record, so an override is never written unless the player changed that very
// field. Nothing is applied unless the file was written: a refused or failed save changes no record.
// Main thread only (the preview changes the process-wide language).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/small_file.hpp"
#include "startup/config.hpp"

namespace launcher::gui {

// Why a Save was refused.
struct FormError {
  enum class Kind : std::uint8_t {
    InvalidServer,
    InvalidPatchUrl,
    InvalidChannel,
    SaveFailed,
    ServerTooLong,
    PatchUrlTooLong
  };
  Kind kind = Kind::InvalidServer;
  std::string text;  // SaveFailed: the settings error's English text, shown untranslated
  friend bool operator==(const FormError&, const FormError&) = default;
};

// "launcher.settings.invalid_server", "..invalid_patch_url", "..invalid_channel", "..server_too_long",
// "..patch_url_too_long" in the current language; the text itself for SaveFailed.
[[nodiscard]] std::string form_error_text(const FormError& error);

// The state of an open Settings dialog.
struct SettingsForm {
  std::string server;
  std::string patch_url;
  std::string channel;
  std::optional<std::string> language;            // absent: automatic
  std::optional<std::string> previewed_language;  // the language last made current for the preview
  std::optional<FormError> error;                 // why the last Save was refused
  config::AfterPlay after_play = config::AfterPlay::Minimize;

  // The form of `config`: its texts, after-play value and language (chosen and previewed), no error.
  [[nodiscard]] static SettingsForm of(const config::Config& config);
  friend bool operator==(const SettingsForm&, const SettingsForm&) = default;
};

// The two records the window keeps.
struct Settings {
  config::Config in_force;  // what runs, probes and PLAY use
  config::Config file;      // the settings file's own record, without this run's overrides
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings file a save writes, and what its reading does to its mode (config::Config::save()).
struct SaveFile {
  std::filesystem::path path;
  platform::ModeChange change = platform::ModeChange::Keep;
};
// Where a save goes: the settings file, or nowhere (demo mode, where a save counts as done).
using SaveTarget = std::optional<SaveFile>;

// Makes the form's chosen language current when it differs from the one last previewed (absent and a
// code differ), and records it as previewed. Returns whether it changed the language.
bool preview_language(SettingsForm& form);

// Makes the language of `config` current again (after the dialog closed).
void restore_language(const config::Config& config);

// A save that was written.
struct SaveApplied {
  Settings settings;
  bool server_changed = false;  // the game server in force changed: probe it at once
  bool source_changed = false;  // the patch server or channel in force changed: start a new run
};

// Saves the form: its texts trimmed of white space at both ends, checked in the order server, patch
// server, channel (the first failure refuses the save with its FormError), then the file's record with
// the fields the form changed against the settings in force written to `target`. A write that fails
// gives SaveFailed with the settings error's text. Only a save that was written (or has no target)
// gives the new records; `current` is never changed.
[[nodiscard]] std::expected<SaveApplied, FormError> save_settings(const SettingsForm& form, const Settings& current,
                                                                  const SaveTarget& target);

// What the Settings dialog produced in one frame.
struct SettingsFlags {
  bool save = false;
  bool close = false;  // Cancel, a click on the backdrop or Escape
  bool verify = false;
};

// What the frame does after the dialog was drawn.
struct SettingsOutcome {
  std::optional<SaveApplied> saved;  // put these records in force
  bool verify = false;               // start a verification run
  bool closed = false;               // drop the form; the language of the settings in force is current again
};

// The dialog's frame after its contents were drawn: a Save (save_settings; a refusal goes into the
// form's error), a Verify, then closing. A successful Save or Verify closes the dialog; a refused Save
// keeps it open unless it was closed in the same frame, which then drops the form with nothing
// applied. On closing, the language of the settings in force (the saved ones after a Save) is made
// current again.
[[nodiscard]] SettingsOutcome finish_settings_frame(SettingsForm& form, SettingsFlags flags, const Settings& current,
                                                    const SaveTarget& target);

// The public-server offer's answer in one frame.
enum class OfferAnswer : std::uint8_t { None, Switch, Keep };

// An answer that was written.
struct OfferApplied {
  Settings settings;
  bool switched = false;  // probe the new server and start a new run
};

// Applies an answer (Switch or Keep) to both records and writes the file's record to `target`. Switch
// takes the offer's server and patch server and clears keep_local_server; Keep sets keep_local_server;
// nothing else changes. On success logs INFO "public server offer answered" (target launcher::gui)
// with switch, server and patch_url of the new record in force. A failed write gives the settings
// error's English text and changes nothing.
[[nodiscard]] std::expected<OfferApplied, std::string> answer_offer(OfferAnswer answer,
                                                                    const config::PublicOffer& offer,
                                                                    const Settings& current, const SaveTarget& target);

// The text before the last ":" (all of it when it has none), without any leading "[" and trailing "]".
[[nodiscard]] std::string host_of(std::string_view address);

// Shows the folder (made canonical when it can be, else absolute) in the system's file manager, without
// waiting for it: platform::show_folder_command's program (on Linux xdg-open, on Windows "explorer.exe"
// of the Windows folder) with the folder as its only argument, on Linux its file:// URL, on Windows its
// path. `program`, when given, is started in place of the file manager with that same argument. A
// failure to start it is logged WARN "cannot open the install folder" with the field `error` (target
// launcher::gui) and returned; nothing else happens.
std::expected<void, std::string> open_install_folder(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace launcher::gui
