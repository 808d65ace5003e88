#include "startup/log_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "common/try.hpp"
#include "engine/fsx.hpp"
#include "platform/c_library.hpp"
#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"

namespace launcher::log {
namespace {

namespace fs = std::filesystem;

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A level word, or nothing (off) inside the outer optional; the outer optional is empty for a bad word.
std::optional<std::optional<Level>> parse_level(std::string_view word) {
  const std::string lower = text_util::to_lower(word);
  if (lower == "trace") return std::optional(Level::Trace);
  if (lower == "debug") return std::optional(Level::Debug);
  if (lower == "info") return std::optional(Level::Info);
  if (lower == "warn") return std::optional(Level::Warn);
  if (lower == "error") return std::optional(Level::Error);
  if (lower == "off") return std::optional<Level>();
  return std::nullopt;
}

bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  });
}

// `target` is `prefix` or lies below it ("prefix::...").
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::string_view lower_level_name(std::optional<Level> level) {
  if (!level) return "off";
  switch (*level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "info";
}

std::string timestamp(std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  const auto clock = static_cast<std::time_t>(seconds);
  const std::optional<std::tm> fields = platform::utc_fields(clock);
  if (!fields) return "0000-00-00T00:00:00.000000Z";
  const std::tm& parts = *fields;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(fraction));
  return buffer;
}

}  // namespace

// ---- Filter ----

Filter Filter::builtin() {
  Filter filter;
  filter.default_ = Level::Info;
  filter.targets_ = {{std::string(kHttpLibraryTarget), Level::Warn}, {std::string(kTlsLibraryTarget), Level::Warn}};
  std::sort(filter.targets_.begin(), filter.targets_.end());
  return filter;
}

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  bool any = false;
  while (true) {
    const std::size_t comma = directives.find(',');
    const std::string_view directive = trim_blanks(directives.substr(0, comma));
    if (!directive.empty()) {
      any = true;
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        auto level = parse_level(directive);
        if (!level) return std::nullopt;
        filter.default_ = *level;
      } else {
        const std::string_view target = trim_blanks(directive.substr(0, equals));
        auto level = parse_level(trim_blanks(directive.substr(equals + 1)));
        if (!is_target(target) || !level) return std::nullopt;
        auto found = std::find_if(filter.targets_.begin(), filter.targets_.end(),
                                  [&](const auto& entry) { return entry.first == target; });
        if (found != filter.targets_.end()) {
          found->second = *level;
        } else {
          filter.targets_.emplace_back(std::string(target), *level);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  std::sort(filter.targets_.begin(), filter.targets_.end());
  return filter;
}

Filter Filter::from_value(const char* value) {
  if (value == nullptr) return builtin();
  std::optional<Filter> parsed = parse(value);
  return parsed ? std::move(*parsed) : builtin();
}

Filter Filter::from_environment() { return from_value(std::getenv(std::string(kFilterVariable).c_str())); }

bool Filter::enabled(Level level, std::string_view target) const {
  const std::optional<Level>* threshold = &default_;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [prefix, target_level] : targets_) {
    if ((!matched || prefix.size() > best) && covers(prefix, target)) {
      threshold = &target_level;
      best = prefix.size();
      matched = true;
    }
  }
  return threshold->has_value() && level >= **threshold;
}

std::string Filter::to_string() const {
  std::string out;
  if (default_) out = lower_level_name(default_);
  for (const auto& [target, level] : targets_) {
    if (!out.empty()) out += ',';
    out += target;
    out += '=';
    out += lower_level_name(level);
  }
  return out.empty() ? std::string(lower_level_name(std::nullopt)) : out;
}

// ---- lines ----

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return " INFO";
}

std::string format_line(const Record& record, std::chrono::system_clock::time_point time) {
  using text_util::escape_text;
  std::string line = timestamp(time);
  line += ' ';
  line += level_word(record.level);
  line += ' ';
  line += escape_text(record.target);
  line += ": ";
  line += escape_text(record.message);
  for (const Field& field : record.fields) {
    line += ' ';
    line += escape_text(field.name);
    line += '=';
    line += field_text(field);
  }
  return line;
}

namespace {

// Deletes the file `name` of an open folder when it is larger than kMaxLogBytes; a file of exactly that
// size is kept. Every failure is ignored.
void remove_oversized_in(const platform::Dir& folder, std::string_view name) {
  auto attributes = folder.attributes(name);
  if (!attributes || !attributes->is_regular() || attributes->size <= kMaxLogBytes) return;
  (void)folder.remove_file(name);
}

}  // namespace

// ---- FileSink ----

std::expected<std::shared_ptr<FileSink>, platform::IoError> FileSink::open(const fs::path& path, Filter filter) {
  TSM_TRY_ASSIGN(auto folder, platform::Dir::open(path.has_parent_path() ? path.parent_path() : fs::path(".")));
  TSM_TRY_ASSIGN(auto file, folder.open_append(platform::path_text(path.filename()), platform::kPrivateMode));
  return std::make_shared<FileSink>(std::move(file), std::move(filter));
}

void FileSink::write(const Record& record) {
  if (!filter_.enabled(record.level, record.target)) return;
  std::string line = format_line(record, std::chrono::system_clock::now());
  line += '\n';
  std::lock_guard lock(mutex_);
  (void)file_.write_all(line);
}

bool install_file_log(const fs::path& path) {
  auto folder = fsx::open_state_dir(path.parent_path());
  if (!folder) return false;
  const std::string name = platform::path_text(path.filename());
  remove_oversized_in(*folder, name);
  const auto shared = [](const platform::File& f) {
    const auto attributes = f.attributes();
    return !attributes || attributes->links != 1 || attributes->owner != platform::current_user();
  };
  std::optional<platform::File> file;
  if (auto opened = folder->open_append(name, platform::kPrivateMode); opened && !shared(*opened)) {
    // An older build's log that others may read becomes the user's alone, through its descriptor.
    if (platform::make_private(*opened)) file = std::move(*opened);
  }
  // Any other file at the name is closed by now: Windows removes no file that is still open.
  if (!file) {
    // A link, a hard link or another user's file at the log's name: only the name goes, then a new log.
    if (auto removed = folder->remove_file(name); !removed && !platform::is_not_found(removed.error())) return false;
    if (!folder->create_new(name, platform::kPrivateMode)) return false;
    auto reopened = folder->open_append(name, platform::kPrivateMode);
    if (!reopened || shared(*reopened)) return false;
    file = std::move(*reopened);
  }
  auto sink = std::make_shared<FileSink>(std::move(*file), Filter::from_environment());
  (void)set_sink(std::move(sink));
  return true;
}

}  // namespace launcher::log
