/*
 * Turns the updater's variant-based records into text and small numbers: mode names,
 * per-alternative tags, notice message keys and fields, outcome labels and user-facing error
 * messages. Most methods run std::visit over a `value` variant, reading each alternative's own
 * static `kTag`, `kKey` or `kLabel`, so a new alternative must define the constant its visitor
 * reads. release_fetch_error() maps an HTTP failure from fetching a release onto the UpdateError
 * cases that fmt() later words.
 */
#include "engine/update_types.hpp"

#include <type_traits>
#include <variant>

#include "common/overloaded.hpp"
#include "platform/fs.hpp"

namespace launcher::updater {
namespace {

// Dotted major.minor.patch in decimal, e.g. 1.4.0 gives "1.4.0"; used only by the too-old message.
std::string version_text(const release_manifest::Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

}  // namespace

std::string_view mode_name(UpdateMode mode) {
  switch (mode) {
    case UpdateMode::Check: return "check";
    case UpdateMode::Update: return "update";
    case UpdateMode::Verify: return "verify";
  }
  // Reached only for a value outside the three named enumerators, which then reads as "update".
  return "update";
}

namespace {

// The kTag of the alternative that `value` holds.
template <typename Variant>
std::uint8_t own_tag(const Variant& value) {
  // remove_cvref_t strips the const reference the visitor receives, so the alternative's static
  // kTag can be named.
  return std::visit([](const auto& alternative) { return std::remove_cvref_t<decltype(alternative)>::kTag; }, value);
}

}  // namespace

std::uint8_t Notice::tag() const { return own_tag(value); }

// The key comes from the held notice type's static kKey, so every notice type of one kind shares
// one key.
std::string_view Notice::message_key() const {
  return std::visit([](const auto& notice) { return std::remove_cvref_t<decltype(notice)>::kKey; }, value);
}

// The names are the fixed field keys a message key's text can refer to, in a fixed order;
// StartingOver carries no fields and gives an empty list.
std::vector<NamedText> Notice::fields() const {
  return std::visit(common::Overloaded{
                        [](const StartingOver&) { return std::vector<NamedText>{}; },
                        [](const RolledBack& n) {
                          return std::vector<NamedText>{{"from", n.from}, {"to", n.to}};
                        },
                        [](const LauncherUpdated& n) {
                          return std::vector<NamedText>{{"version", n.version}};
                        },
                        [](const CannotRemove& n) {
                          return std::vector<NamedText>{{"path", n.path}, {"error", n.error}};
                        },
                        [](const Damaged& n) {
                          return std::vector<NamedText>{{"path", n.path}};
                        },
                        [](const ConfigProblem& n) {
                          return std::vector<NamedText>{{"problem", n.problem}};
                        },
                    },
                    value);
}

// The Notice lambda is an exact non-template match and wins over the generic one, so a notice
// event reports its inner notice's tag rather than any tag of Notice itself.
std::uint8_t UpdateEvent::tag() const {
  return std::visit(common::Overloaded{
                        [](const Notice& notice) { return notice.tag(); },
                        [](const auto& event) { return std::remove_cvref_t<decltype(event)>::kTag; },
                    },
                    value);
}

std::uint8_t UpdateOutcome::tag() const { return own_tag(value); }

std::string_view UpdateOutcome::label() const {
  return std::visit([](const auto& outcome) { return std::remove_cvref_t<decltype(outcome)>::kLabel; }, value);
}

std::uint8_t UpdateError::tag() const { return own_tag(value); }

// Only the error's message text is kept in SelfUpdate, not the IoError value.
UpdateError UpdateError::self_update_io(const platform::IoError& error) {
  return UpdateError{SelfUpdate{error.message()}};
}

// The error is taken by value and moved into State, keeping the path and the full I/O error for
// fmt().
UpdateError UpdateError::state_io(const std::filesystem::path& path, platform::IoError error) {
  return UpdateError{State{path, std::move(error)}};
}

// Each case yields one sentence; the fixed ones are built as std::string so every lambda returns
// the same type.
std::string UpdateError::fmt() const {
  return std::visit(
      common::Overloaded{
          [](const Unreachable& e) { return "Can't reach the patch server: " + e.detail; },
          [](const NoRelease& e) {
            return "The patch server has no release for channel \"" + e.channel + "\" (" + e.url + ": HTTP " +
                   std::to_string(e.status) + ")";
          },
          [](const NoKeys&) {
            return std::string("This launcher build has no trusted release keys (built without TSM_RELEASE_PUBKEYS)");
          },
          [](const Untrusted& e) {
            return "Update rejected \xE2\x80\x94 the release is not authentic: " + e.error.message();
          },
          [](const Invalid& e) { return "Update rejected: " + e.detail; },
          [](const Stale& e) { return "Not updating: " + e.detail; },
          [](const LauncherTooOld& e) {
            return "This launcher (" + version_text(e.have) + ") is too old for release " + version_text(e.release) +
                   " (needs " + version_text(e.need) + "). Download the new launcher from " + e.url;
          },
          [](const Download& e) { return "Download failed: " + e.error.message(); },
          [](const Corrupt& e) { return "Downloaded " + e.path + " is corrupt (SHA-256 mismatch twice)"; },
          [](const Files& e) { return "Can't write game files: " + e.error.message(); },
          [](const State& e) {
            return "Can't write the launcher's state in " + platform::display(e.path) + ": " + e.source.message();
          },
          [](const SelfUpdate& e) { return "Self-update failed: " + e.detail; },
          [](const Busy&) { return std::string("Another launcher is already updating this folder"); },
          [](const Cancelled&) { return std::string("Cancelled"); },
      },
      value);
}

// The tests run in order: a 404 first, then throttling or a server error, then the alternatives.
// For example a 503 becomes Unreachable with "the patch server answered HTTP 503", while a 403
// falls through to Download.
UpdateError release_fetch_error(std::string_view channel, http::HttpError error) {
  const std::uint16_t status = error.status();
  if (status == 404) {
    auto& failed = std::get<http::HttpError::Status>(error.value);
    return UpdateError{UpdateError::NoRelease{std::string(channel), std::move(failed.url), 404}};
  }
  // 429 and 5xx answers are treated as the server being unreachable rather than as a download
  // failure.
  if (status == 429 || status >= 500) {
    return UpdateError{UpdateError::Unreachable{"the patch server answered HTTP " + std::to_string(status)}};
  }
  if (auto* transport = std::get_if<http::HttpError::Transport>(&error.value)) {
    return UpdateError{UpdateError::Unreachable{std::move(transport->detail)}};
  }
  // The patch server sent the request somewhere the launcher does not go: named with both addresses.
  if (std::holds_alternative<http::HttpError::InsecureRedirect>(error.value)) {
    return UpdateError{UpdateError::Unreachable{error.message()}};
  }
  // Any remaining failure keeps the whole HttpError so its own message is shown.
  return UpdateError{UpdateError::Download{std::move(error)}};
}

}  // namespace launcher::updater
