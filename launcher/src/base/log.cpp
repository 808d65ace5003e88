#include "base/log.hpp"

#include <atomic>

#include "platform/fs.hpp"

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

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

void CaptureSink::write(const Record& record) {
  CapturedEvent event{record.level, std::string(record.target), std::string(record.message), {}};
  event.fields.reserve(record.fields.size());
  for (const Field& field : record.fields) event.fields.emplace_back(std::string(field.name), field.value);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<CapturedEvent> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<CapturedEvent> CaptureSink::find(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedEvent> found;
  for (const CapturedEvent& event : events_) {
    if (event.message == message) found.push_back(event);
  }
  return found;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()), previous_(set_sink(sink_)) {}

ScopedCapture::~ScopedCapture() { (void)set_sink(std::move(previous_)); }

}  // namespace launcher::log
