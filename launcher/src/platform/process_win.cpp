// Windows side of the process services: a placeholder until CreateProcessW is used; nothing starts.
#include "platform/process.hpp"

#include <cerrno>

namespace launcher::platform {

std::expected<int, IoError> Child::wait() { return std::unexpected(IoError::from_errno(ENOSYS)); }

std::expected<Child, IoError> spawn(const std::filesystem::path&, const std::vector<std::string>&,
                                    const std::optional<std::filesystem::path>&) {
  return std::unexpected(IoError::from_errno(ENOSYS));
}

bool reap_ended_children() { return false; }

std::expected<std::filesystem::path, IoError> current_exe() { return std::unexpected(IoError::from_errno(ENOSYS)); }

ProcessId current_pid() { return 0; }

void name_thread(std::thread&, const char*) {}

void name_this_thread(const char*) {}

UserId effective_uid() { return 0; }

}  // namespace launcher::platform
