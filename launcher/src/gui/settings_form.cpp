/*
 * Holds what the Settings dialog and the public-server offer decide, apart from drawing. A form is
 * built from the settings in force, may make its chosen language current as a preview, and is
 * checked and saved into two records: the settings in force and the file's own record. Both
 * records are edited alike, but only the file's record is written, and only a written save (or one
 * with no target) yields new records. finish_settings_frame merges one frame's Save, Verify and
 * close flags and restores the in-force language on closing. Smaller helpers take the host out of
 * a server address and open the install folder in the file manager.
 */
#include "gui/settings_form.hpp"

#include "text_util/unicode.hpp"

#include <utility>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "release_manifest/manifest.hpp"
#include "texts/i18n.hpp"

namespace launcher::gui {
namespace {

// The log target of the messages written here.
constexpr std::string_view kTarget = "launcher::gui";

}  // namespace

std::string form_error_text(const FormError& error) {
  switch (error.kind) {
    case FormError::Kind::InvalidServer: return i18n::translate("launcher.settings.invalid_server");
    case FormError::Kind::InvalidPatchUrl: return i18n::translate("launcher.settings.invalid_patch_url");
    case FormError::Kind::InvalidChannel: return i18n::translate("launcher.settings.invalid_channel");
    case FormError::Kind::ServerTooLong: return i18n::translate("launcher.settings.server_too_long");
    case FormError::Kind::PatchUrlTooLong: return i18n::translate("launcher.settings.patch_url_too_long");
    case FormError::Kind::SaveFailed: return error.text;
  }
  // Reached only by a value outside the listed kinds.
  return error.text;
}

SettingsForm SettingsForm::of(const config::Config& config) {
  SettingsForm form;
  form.server = config.server;
  form.patch_url = config.patch_url;
  form.channel = config.channel;
  form.language = config.language;
  // Equal to the chosen language, so preview_language does nothing until the player picks another
  // one.
  form.previewed_language = config.language;
  form.after_play = config.after_play;
  return form;
}

bool preview_language(SettingsForm& form) {
  // Optionals compare absence too: automatic against a code counts as a change.
  if (form.language == form.previewed_language) return false;
  i18n::set_locale(i18n::resolve_language(form.language));
  form.previewed_language = form.language;
  return true;
}

void restore_language(const config::Config& config) { i18n::set_locale(i18n::resolve_language(config.language)); }

std::expected<SaveApplied, FormError> save_settings(const SettingsForm& form, const Settings& current,
                                                    const SaveTarget& target) {
  // Fields the form does not hold keep their values in force.
  config::Config edited = current.in_force;
  edited.server = std::string(text_util::trim(form.server));
  edited.patch_url = std::string(text_util::trim(form.patch_url));
  edited.channel = std::string(text_util::trim(form.channel));
  edited.language = form.language;
  edited.after_play = form.after_play;

  // For each field the length is checked before its form, and the fields are checked in the order
  // server, patch URL, channel.
  if (edited.server.size() > config::kMaxServerBytes) {
    return std::unexpected(FormError{FormError::Kind::ServerTooLong, {}});
  }
  // A result that tests true refuses the save.
  if (config::validate_server(edited.server)) return std::unexpected(FormError{FormError::Kind::InvalidServer, {}});
  if (edited.patch_url.size() > config::kMaxPatchUrlBytes) {
    return std::unexpected(FormError{FormError::Kind::PatchUrlTooLong, {}});
  }
  if (config::validate_patch_url(edited.patch_url)) {
    return std::unexpected(FormError{FormError::Kind::InvalidPatchUrl, {}});
  }
  // Unlike the two checks above, this one returns true for a valid name.
  if (!release_manifest::manifest::validate_channel_name(edited.channel)) {
    return std::unexpected(FormError{FormError::Kind::InvalidChannel, {}});
  }

  SaveApplied applied;
  applied.settings.in_force = edited;
  // The file's record is built from the current file record, the old record in force and the
  // edited one.
  applied.settings.file = config::record_to_save(current.file, current.in_force, edited);
  applied.server_changed = edited.server != current.in_force.server;
  // A change of either the patch URL or the channel counts as a change of source.
  applied.source_changed = edited.patch_url != current.in_force.patch_url || edited.channel != current.in_force.channel;
  // With no target (demo mode) nothing is written, and the save still counts as applied.
  if (target) {
    if (auto saved = applied.settings.file.save(target->path, target->change); !saved) {
      return std::unexpected(FormError{FormError::Kind::SaveFailed, saved.error().message()});
    }
  }
  return applied;
}

SettingsOutcome finish_settings_frame(SettingsForm& form, SettingsFlags flags, const Settings& current,
                                      const SaveTarget& target) {
  SettingsOutcome outcome;
  bool close = flags.close;
  if (flags.save) {
    if (auto saved = save_settings(form, current, target)) {
      outcome.saved = std::move(*saved);
      close = true;
    } else {
      // A refused save keeps the dialog open unless it was closed or verified in the same frame.
      form.error = std::move(saved.error());
    }
  }
  if (flags.verify) {
    outcome.verify = true;
    close = true;
  }
  if (!close) return outcome;
  outcome.closed = true;
  // This undoes any language preview: after a save, the saved language is used; else the one in
  // force.
  restore_language(outcome.saved ? outcome.saved->settings.in_force : current.in_force);
  return outcome;
}

std::expected<OfferApplied, std::string> answer_offer(OfferAnswer answer, const config::PublicOffer& offer,
                                                      const Settings& current, const SaveTarget& target) {
  OfferApplied applied;
  applied.settings = current;
  // Any answer other than Switch, None included, takes the keep branch below.
  applied.switched = answer == OfferAnswer::Switch;
  // Both records get the same change, so the override-free file record stays in step with the one
  // in force.
  for (config::Config* record : {&applied.settings.in_force, &applied.settings.file}) {
    if (applied.switched) {
      record->accept_public_offer(offer);
    } else {
      record->keep_local_server = true;
    }
  }
  if (target) {
    if (auto saved = applied.settings.file.save(target->path, target->change); !saved) {
      return std::unexpected(saved.error().message());
    }
  }
  const config::Config& now = applied.settings.in_force;
  log::info(kTarget, "public server offer answered",
            {{"switch", applied.switched}, {"server", now.server}, {"patch_url", now.patch_url}});
  return applied;
}

std::string host_of(std::string_view address) {
  std::string_view host = address;
  // Cut at the last colon, then brackets stripped: "[::1]:7777" becomes "::1" and
  // "example.org:7777" becomes "example.org".
  if (const std::size_t colon = address.rfind(':'); colon != std::string_view::npos) host = address.substr(0, colon);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

std::expected<void, std::string> open_install_folder(const std::filesystem::path& folder,
                                                     const std::optional<std::filesystem::path>& program) {
  std::filesystem::path shown = folder;
  // The canonical path is shown when it can be found; else a relative path is made absolute, and
  // an absolute one is kept as given.
  if (auto canonical = platform::final_path(folder)) {
    shown = std::move(*canonical);
  } else if (!shown.is_absolute()) {
    if (auto absolute = platform::absolute_path(shown)) shown = std::move(*absolute);
  }
  const platform::FolderCommand command = platform::show_folder_command(shown);
  // `program`, when given, replaces the file manager but keeps its argument.
  auto child = platform::spawn(program.value_or(command.program), {command.argument}, std::nullopt);
  if (!child) {
    const std::string error = child.error().message();
    log::warn(kTarget, "cannot open the install folder", {{"error", error}});
    return std::unexpected(error);
  }
  return {};
}

}  // namespace launcher::gui
