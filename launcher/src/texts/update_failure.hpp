#pragma once
// update_failure: the text-only form of an update error that the window keeps and the texts render.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update_types.hpp"

namespace launcher::texts {

// The text-only form of UpdateError that the window keeps and renders under message_key()
// ("launcher.error." + the snake-case variant name) with fields() as named arguments.
struct UpdateFailure {
  enum class Kind : std::uint8_t {
    Unreachable,
    NoRelease,
    NoKeys,
    Untrusted,
    Invalid,
    Stale,
    LauncherTooOld,
    Download,
    Corrupt,
    Files,
    State,
    SelfUpdate,
    Busy,
    Cancelled,
    RestartFailed,  // built by the window: starting the replaced launcher failed
    Other,          // built by the window: `detail` is shown as it is, untranslated
  };

  Kind kind = Kind::Other;
  // The variant's texts, by name: detail (Unreachable, Untrusted, Invalid, Stale, Download, Files,
  // SelfUpdate, RestartFailed, and the ready-made text of Other), channel and url (NoRelease), have, need,
  // release and url (LauncherTooOld), path (Corrupt, State), source (State).
  std::string detail;
  std::string channel;
  std::string url;
  std::uint16_t status = 0;  // NoRelease
  std::string have;
  std::string need;
  std::string release;
  std::string path;
  std::string source;

  [[nodiscard]] static UpdateFailure from_error(const updater::UpdateError& error);
  [[nodiscard]] static UpdateFailure restart_failed(std::string detail);
  [[nodiscard]] static UpdateFailure other(std::string text);

  [[nodiscard]] std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
  // "launcher.error.unreachable", ..., "launcher.error.restart_failed", "launcher.error.other".
  [[nodiscard]] std::string_view message_key() const;
  // The variant's fields by name in declaration order; status in decimal. Empty for NoKeys, Busy,
  // Cancelled; Other gives its text as "detail".
  [[nodiscard]] std::vector<updater::NamedText> fields() const;
  friend bool operator==(const UpdateFailure&, const UpdateFailure&) = default;
};

}  // namespace launcher::texts
