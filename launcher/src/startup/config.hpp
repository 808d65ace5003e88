#pragma once
// config: the launcher's six settings (`Config`), the settings file `launcher.toml` that stores them,
// the checks that every value naming a place on the network passes, and the offer to switch from this
// PC's development servers to the build's public servers.
//
// Guarantees:
//  - Config::load never fails and never writes: a missing or faulty file yields the defaults and a
//    reason. A problem of any kind replaces all six settings by their defaults. Of the user's own
//    file it only takes away the permission bits of its group and of others (it may hold credentials).
//  - Config::save checks the record first and replaces the file as a whole through a sibling whose
//    extension is replaced by "toml.tmp"; a reader sees the old or the new file, never a part.
//  - Every check returns the English message of the first rule it breaks, the value quoted and
//    escaped; nothing here throws or logs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/small_file.hpp"

namespace launcher::config {

// What the window does once it has started the game.
enum class AfterPlay : std::uint8_t { Minimize = 0, Close = 1, Keep = 2 };

// The values in the order the Settings dialog lists them.
inline constexpr std::array<AfterPlay, 3> kAfterPlayValues = {AfterPlay::Minimize, AfterPlay::Close, AfterPlay::Keep};

// The value's spelling in the file: "minimize", "close", "keep".
[[nodiscard]] std::string_view after_play_name(AfterPlay value);
// The spelling's value, compared exactly (no case folding).
[[nodiscard]] std::optional<AfterPlay> after_play_from_name(std::string_view name);
// The message key of the value's label: "launcher.after_play.minimize", ...
[[nodiscard]] std::string_view after_play_label_key(AfterPlay value);
// The label in the current language.
[[nodiscard]] std::string after_play_label(AfterPlay value);

// The largest settings file that is read: a larger one is an unusable settings file.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
// The longest patch URL and game server address the checks accept (the server: a host of 255 bytes, ":"
// and a port, with a byte to spare): a longer value is refused, unquoted, before any other rule.
inline constexpr std::size_t kMaxPatchUrlBytes = 2048;
inline constexpr std::size_t kMaxServerBytes = 255 + 6;

// The development servers whose presence in the file triggers the public-server offer.
inline constexpr std::string_view kDevServer = "127.0.0.1:7777";
inline constexpr std::string_view kDevPatchUrl = "http://127.0.0.1:8088";

// The build's public game server (host:port) and patch server URL, fixed when the program is built.
[[nodiscard]] std::string_view public_server();
[[nodiscard]] std::string_view public_patch_url();
// The build's defaults marker as compiled into the program:
// "tsm_launcher_defaults=server=<server>;patch_url=<url>;".
[[nodiscard]] std::string_view defaults_marker();

// The build's public servers, proposed in place of the development servers.
struct PublicOffer {
  std::string server;
  std::string patch_url;
  friend bool operator==(const PublicOffer&, const PublicOffer&) = default;
};

// An error of the TOML reader, or of reading the record from the document: the reason and the
// position of the fault (line and column from 1), kept with the offending line of the file.
struct TomlError {
  std::string reason;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string source_line;  // the file's text of `line`, without its line end

  // "TOML parse error at line {line}, column {column}", then the offending line with a marker under
  // the column, then the reason, on lines of their own:
  //
  //   TOML parse error at line 3, column 14
  //     |
  //   3 | after_play = "Close"
  //     |              ^
  //   unknown variant `Close`, expected one of `minimize`, `close`, `keep`
  [[nodiscard]] std::string text() const;
  friend bool operator==(const TomlError&, const TomlError&) = default;
};

// The settings error.
struct ConfigError {
  // "cannot read {path}: {error}"
  struct Read {
    std::filesystem::path path;
    platform::IoError error;
    friend bool operator==(const Read&, const Read&) = default;
  };
  // "{path} is not valid: {error}"
  struct Invalid {
    std::filesystem::path path;
    TomlError error;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  // "cannot write {path}: {error}"
  struct Write {
    std::filesystem::path path;
    platform::IoError error;
    friend bool operator==(const Write&, const Write&) = default;
  };
  // The text itself: a check's message or the TOML writer's error.
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };

  std::variant<Read, Invalid, Write, Message> value;

  // The English text of the table above; paths in their display form, as the caller passed them.
  [[nodiscard]] std::string message() const;
  // The variant's number: 0 Read, 1 Invalid, 2 Write, 3 Message.
  [[nodiscard]] std::size_t tag() const { return value.index(); }
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

struct LoadedConfig;

struct Config {
  std::string patch_url;
  std::string channel;
  std::string server;  // host:port
  AfterPlay after_play = AfterPlay::Minimize;
  std::optional<std::string> language;  // two lower-case ASCII letters; absent: follow the system
  bool keep_local_server = false;

  // The build's public patch server, "stable", the build's public game server, minimize, automatic
  // language, false.
  [[nodiscard]] static Config defaults();

  // Reads the settings file. Not found: defaults, no problem, existed false. Unreadable or not UTF-8:
  // Read; so is anything but a regular file of at most kMaxFileBytes that belongs to the user or root
  // and that neither its group nor others may write (a link at the path is not followed, and a FIFO or
  // a device never blocks the call; see platform::read_private_file). Not TOML, a value of the wrong
  // type or form: Invalid. Failing validate(): that Message. Every problem gives the defaults and
  // existed true. With platform::ModeChange::PrivateIfOwn (the install folder's own launcher.toml), a
  // file read that belongs to the user, who is not root, loses every permission bit of its group and
  // others (made_private_from); with Keep (a file that --config names) the file keeps the mode its
  // owner gave it, whoever that is.
  [[nodiscard]] static LoadedConfig load(const std::filesystem::path& path,
                                         platform::ModeChange change = platform::ModeChange::Keep);

  // Checks the record, then replaces the file with the fixed header and to_toml()'s body, through the
  // temporary sibling of temp_path(): fsx::write_atomic() in the file's folder (opened by its path,
  // following links), with the mode that load() with `change` keeps (platform::replacement_mode(),
  // exactly, whatever the umask): a new file, and one that the read makes private, get
  // platform::kPrivateMode (the user's alone, since the patch URL may hold credentials); a file that
  // the read leaves with its owner's mode (root's, any file when the user is root, one that --config
  // names) keeps its permission bits, less the write bits of its group and others. On Windows a new file
  // is private whatever its mode. A failed check touches nothing on disk; a failed write leaves the
  // settings file unchanged (the temporary file may stay).
  [[nodiscard]] std::expected<void, ConfigError> save(const std::filesystem::path& path,
                                                      platform::ModeChange change = platform::ModeChange::Keep) const;

  // validate_patch_url(patch_url), validate_server(server), then the channel-name rule; the first
  // failure as a Message.
  [[nodiscard]] std::expected<void, ConfigError> validate() const;

  // The build's public servers exactly when server is "127.0.0.1:7777", patch_url is
  // "http://127.0.0.1:8088" (byte for byte) and keep_local_server is false.
  [[nodiscard]] std::optional<PublicOffer> public_offer() const;

  // Takes the offer's server and patch URL and clears keep_local_server; the rest is kept.
  void accept_public_offer(const PublicOffer& offer);

  friend bool operator==(const Config&, const Config&) = default;
};

// The result of reading the settings file.
struct LoadedConfig {
  std::optional<ConfigError> problem;  // why the defaults are in force
  Config config;
  bool existed = false;  // false only when the file was not found
  // The file's mode before it lost the permission bits of its group and others; absent when it kept
  // its mode, or was not read (platform::read_private_file).
  std::optional<platform::FileMode> made_private_from;
};

// A language setting as the rule reads it.
struct LanguageSetting {
  enum class Kind : std::uint8_t { Automatic, Code, Invalid };
  Kind kind = Kind::Automatic;
  std::string code;  // the lower-cased two-letter code when kind is Code

  friend bool operator==(const LanguageSetting&, const LanguageSetting&) = default;
};

// The language rule, shared with --language: Unicode white space trimmed; empty or "auto" in any case
// is automatic; otherwise the ASCII-lower-cased text when it is exactly two letters a to z; anything
// else is not valid. The form only: a code without a catalogue is accepted.
[[nodiscard]] LanguageSetting parse_language_setting(std::string_view text);

// This run's command-line settings. They replace the settings in force and are never saved.
struct Overrides {
  std::optional<std::string> patch_url;
  std::optional<std::string> channel;
  std::optional<std::string> server;
  // Outer: given; inner: the code, or nothing for automatic.
  std::optional<std::optional<std::string>> language;

  // `config` with every given override applied.
  [[nodiscard]] Config apply(Config config) const;
};

// The record to save when the settings in force (`in_force`, the file's record `loaded` plus this
// run's overrides) were edited into `edited`: each field that the edit changed takes the edited value,
// every other field keeps the file's value. So an override is never written, unless the player
// changed that very field.
[[nodiscard]] Config record_to_save(const Config& loaded, const Config& in_force, const Config& edited);

// The body of the settings file: one `key = value` line per setting in field order, each ended by a
// line feed; language "auto" when absent; keep_local_server only when true. Texts are TOML basic
// strings. Fails (with "an error occurred when writing a value") only for text that is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> to_toml(const Config& config);

// Parses a TOML document and reads the record from its top-level table: known keys compared exactly,
// unknown keys (and tables) skipped, missing keys from the defaults; no checks.
[[nodiscard]] std::expected<Config, TomlError> from_toml(std::string_view text);

// The fixed 533-byte comment that begins every saved settings file (seven lines and an empty one).
[[nodiscard]] std::string_view file_header();

// The sibling a save writes through: the path with its extension replaced by "toml.tmp" (a name
// without an extension gets ".toml.tmp" appended).
[[nodiscard]] std::filesystem::path temp_path(const std::filesystem::path& path);

// At most kMaxPatchUrlBytes; "http://" or "https://", a host part that is not empty and does not
// begin with "/", no white space or control character, no "?" or "#".
[[nodiscard]] std::optional<std::string> validate_patch_url(std::string_view text);

// At most kMaxServerBytes, then host:port split at the last colon: the port as text_util::parse_port
// reads it (1 to 65535 in plain digits: no sign, no leading zero), then the host: an IPv6 address in
// brackets (with an optional numeric scope), or 1 to 253 ASCII letters, digits, "-" and "." (an IPv4
// address among them), not beginning with "-". The port is judged before the host.
[[nodiscard]] std::optional<std::string> validate_server(std::string_view text);

}  // namespace launcher::config
