#include "base/log.hpp"

#include <atomic>
#include <mutex>

#include "platform/fs.hpp"
#include "text_util/escape.hpp"

namespace launcher::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Sink> sink;
  std::atomic<bool> active{false};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::shared_ptr<Sink> current_sink() {
  Registry& reg = registry();
  if (!reg.active.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard lock(reg.mutex);
  return reg.sink;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string field_text(std::string_view value) {
  if (value.find_first_of(" =\"\\") != std::string_view::npos) return text_util::quote_text(value);
  return text_util::escape_text(value);
}

std::string field_text(const Field& field) {
  return field.quoted ? text_util::quote_text(field.value) : field_text(field.value);
}

Field quoted(std::string_view name, std::string_view text) {
  Field field(name, text);
  field.quoted = true;
  return field;
}

Field::Field(std::string_view field_name, const std::filesystem::path& path)
    : name(field_name), value(platform::display(path)) {}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.active.store(sink != nullptr, std::memory_order_relaxed);
  std::swap(reg.sink, sink);
  return sink;
}

bool enabled(Level level, std::string_view target) {
  const std::shared_ptr<Sink> sink = current_sink();
  return sink && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const std::shared_ptr<Sink> sink = current_sink();
  if (!sink || !sink->enabled(level, target)) return;
  sink->write(Record{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
}

}  // namespace launcher::log
