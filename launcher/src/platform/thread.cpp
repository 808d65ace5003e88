/*
 * Starts a named thread, turning the std::system_error that std::thread throws when no thread can
 * start into a returned error code.
 */
#include "platform/thread.hpp"

#include <utility>

#include "platform/process.hpp"

namespace launcher::platform {

std::expected<std::thread, std::error_code> start_thread(const char* name, std::function<void()> body) {
  try {
    // Only the name pointer is captured, so it must outlive the thread, as a literal does.
    return std::thread([name, body = std::move(body)] {
      name_this_thread(name);
      body();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
}

}  // namespace launcher::platform
