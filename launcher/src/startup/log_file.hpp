#pragma once
// The log file `.launcher/launcher.log`: a Sink of the log facade that appends one text line per event,
// and the level filter that the environment variable LAUNCHER_LOG chooses.
//
// Line form (UTC, six fractional digits; the level as a five-character word; then each field):
//
//   2025-03-01T12:00:00.000123Z  INFO launcher::env: launcher start version="0.4.0" install_dir=/games/tsm
//
// Target, message and field values never forge a line: line feeds, other control characters and
// unprintable characters are written as backslash escapes (text_util::escape_text). Nor does a value
// forge a field: one that holds a space, "=", a double quote or a backslash is written in double
// quotes, and so is every value of a field made with log::quoted (log::field_text).
//
// LAUNCHER_LOG: comma-separated directives, each a level (the default) or `target=level`. A level is
// trace, debug, info, warn, error or off (ASCII case ignored); a target is ASCII letters, digits and
// "_", "-", ".", ":". Blanks around directives, targets and levels are ignored, and so are empty
// directives. A target directive covers the target and every target below it ("launcher::http" covers
// "launcher::http::pool"); the longest matching target wins; a later directive for the same target
// replaces an earlier one; targets that no directive covers use the default level, or are off when no
// default is given. Any bad directive, or a value without any directive, makes the whole variable
// invalid, and the built-in filter holds: INFO and above, only WARN and above from the HTTP client
// library and the TLS library.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"

namespace launcher::log {

// The log targets of the libraries' own records.
inline constexpr std::string_view kHttpLibraryTarget = "curl";
inline constexpr std::string_view kTlsLibraryTarget = "openssl";

// The environment variable that holds the filter directives.
inline constexpr std::string_view kFilterVariable = "LAUNCHER_LOG";

// A log file larger than this at start-up is deleted before it is opened.
inline constexpr std::uint64_t kMaxLogBytes = 2'097'152;

// Which events pass: a default level and levels per target; nothing (off) lets no event pass.
class Filter {
 public:
  // INFO and above; WARN and above from kHttpLibraryTarget and kTlsLibraryTarget.
  [[nodiscard]] static Filter builtin();
  // The directives of the header comment; nothing when any directive is bad or there is none.
  [[nodiscard]] static std::optional<Filter> parse(std::string_view directives);
  // parse(value) when the variable is set (non-null) and valid, else builtin().
  [[nodiscard]] static Filter from_value(const char* value);
  // from_value() of LAUNCHER_LOG in this process's environment.
  [[nodiscard]] static Filter from_environment();

  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

  // The filter as directives, the default first, targets sorted: "info,curl=warn,openssl=warn".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Filter&, const Filter&) = default;

 private:
  std::optional<Level> default_;                                       // nothing: off
  std::vector<std::pair<std::string, std::optional<Level>>> targets_;  // sorted by target
};

// One log line without its line feed.
[[nodiscard]] std::string format_line(const Record& record, std::chrono::system_clock::time_point time);

// The level as the log file writes it: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
[[nodiscard]] std::string_view level_word(Level level);

// The log file writer. Each event passes the filter, then becomes one line written whole with one
// append under the writer's lock, so lines of different threads never interleave. Write errors are
// ignored. Any thread may call write() and enabled(); the mutex guards the file's writes, and the
// filter, set once when the sink is made, is only read.
class FileSink : public Sink {
 public:
  // Opens `path` for appending (created with platform::kPrivateMode when missing, never through a
  // link; close-on-exec); anything but a regular file at `path` is refused.
  [[nodiscard]] static std::expected<std::shared_ptr<FileSink>, platform::IoError> open(
      const std::filesystem::path& path, Filter filter);

  FileSink(platform::File file, Filter filter) : file_(std::move(file)), filter_(std::move(filter)) {}

  [[nodiscard]] bool enabled(Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }
  void write(const Record& record) override;

  [[nodiscard]] const Filter& filter() const { return filter_; }

 private:
  std::mutex mutex_;
  platform::File file_;
  Filter filter_;
};

// Start-up's log: deletes an oversized `path`, opens it and installs it as the process-wide sink with
// the filter of LAUNCHER_LOG. False (and nothing installed) when the file cannot be opened. `path` is a
// file of the state folder: that folder is reached as fsx::open_state_dir() does and the file opened
// relative to it, so a state folder or log file that is a link gives no log. The log is the user's
// alone: a new one is made with platform::kPrivateMode, an existing one of the user's that others may
// open is made private through its descriptor (platform::make_private()), and one that cannot be is
// replaced by a new log.
bool install_file_log(const std::filesystem::path& path);

}  // namespace launcher::log
