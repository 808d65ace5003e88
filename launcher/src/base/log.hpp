#pragma once
// The structured log facade. Every module logs an event with a target named after itself
// ("launcher::updater", "launcher::http", ...), a level, a fixed English message and named fields:
//
//   log::info("launcher::updater", "manifest changed while fetching; fetching again");
//   log::warn("launcher::updater", "cannot remove file", {{"path", rel}, {"error", err.message()}});
//
// Events go to one process-wide sink. With no sink installed an event costs one relaxed atomic load
// (the fields are still built by the caller; guard expensive ones with log::enabled()).

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace launcher::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
[[nodiscard]] std::string_view level_name(Level level);

// One named field of an event; the value is held as its text. `quoted` asks a writer of text lines to
// put the value in double quotes whatever it holds (see field_text); make such a field with quoted().
struct Field {
  std::string_view name;
  std::string value;
  bool quoted = false;

  Field(std::string_view field_name, std::string_view text) : name(field_name), value(text) {}
  Field(std::string_view field_name, const std::string& text) : name(field_name), value(text) {}
  Field(std::string_view field_name, std::string&& text) : name(field_name), value(std::move(text)) {}
  Field(std::string_view field_name, const char* text) : name(field_name), value(text) {}
  Field(std::string_view field_name, const std::filesystem::path& path);
  Field(std::string_view field_name, bool flag) : name(field_name), value(flag ? "true" : "false") {}
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      Field(std::string_view field_name, T number)
      : name(field_name), value(std::to_string(number)) {}
  // Anything with a to_string() member (Version, ...).
  template <typename T>
  requires requires(const T& v) {
    { v.to_string() } -> std::convertible_to<std::string>;
  }
  Field(std::string_view field_name, const T& object) : name(field_name), value(object.to_string()) {}
};

// A field whose value a line of text always writes in double quotes (the fields that a log line's
// readers expect quoted, such as a version).
[[nodiscard]] Field quoted(std::string_view name, std::string_view text);

// One event as a sink sees it; valid only during Sink::write.
struct Record {
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

// A field's value as a line of text writes it: in the quoted form of text_util::quote_text when it
// holds a space, "=", a double quote or a backslash, else in the escaped form of
// text_util::escape_text. Either way the value ends at the next blank and adds no field of its own,
// whatever it holds.
[[nodiscard]] std::string field_text(std::string_view value);

// The field's value as a line of text writes it: always text_util::quote_text for a quoted field,
// else field_text(field.value).
[[nodiscard]] std::string field_text(const Field& field);

// Receives every event that passes enabled(). Called from any thread at once: implementations must be
// thread-safe.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether events of this level and target are wanted; the default takes all.
  [[nodiscard]] virtual bool enabled(Level /*level*/, std::string_view /*target*/) const { return true; }
  virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink (nullptr: none) and returns the one it replaces.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// True when a sink is installed and wants events of this level and target.
[[nodiscard]] bool enabled(Level level, std::string_view target);

// Hands one event to the sink, if any.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  write(Level::Error, target, message, fields);
}

}  // namespace launcher::log
