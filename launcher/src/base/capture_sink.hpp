#pragma once
// A log sink that keeps every event in memory, and a scope that installs one, for tests that check
// what the code logged.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace launcher::log {

// An event as a CaptureSink keeps it.
struct CapturedEvent {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the named field, or nothing.
  [[nodiscard]] std::optional<std::string> field(std::string_view name) const;
};

// A sink that keeps every event in memory (for tests). Any thread may call any member; the mutex guards
// the events.
class CaptureSink : public Sink {
 public:
  void write(const Record& record) override;
  [[nodiscard]] std::vector<CapturedEvent> events() const;
  // The events with this message, in order.
  [[nodiscard]] std::vector<CapturedEvent> find(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

// Installs a CaptureSink for its lifetime and puts the previous sink back afterwards:
//
//   log::ScopedCapture capture;
//   ... run the code ...
//   EXPECT_EQ(capture->find("cannot remove file").size(), 1u);
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  CaptureSink* operator->() const { return sink_.get(); }
  CaptureSink& sink() const { return *sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace launcher::log
