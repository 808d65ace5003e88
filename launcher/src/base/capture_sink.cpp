#include "base/capture_sink.hpp"

namespace launcher::log {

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
