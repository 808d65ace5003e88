#include "fuzz_support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace tsm::fuzzing {
namespace {

constexpr std::size_t kMaxHead = 65536;

// The folders to remove at exit; never destroyed, so that the exit handler may still read them.
std::vector<std::filesystem::path>& folders_to_remove() {
  static auto* const folders = new std::vector<std::filesystem::path>;
  return *folders;
}

std::mutex& folders_mutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

}  // namespace

int listen_on_loopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return listener;
}

void limit_connection(int connection) {
  const timeval limit{.tv_sec = 0, .tv_usec = 200'000};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<std::string> read_request_head(int connection) {
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() >= kMaxHead) return std::nullopt;
    const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    head.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return head;
}

void send_all(int connection, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string without_location(std::string answer) {
  static constexpr std::string_view kWord = "location";
  for (std::size_t i = 0; i + kWord.size() <= answer.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && std::tolower(static_cast<unsigned char>(answer[i + k])) == kWord[k]) ++k;
    if (k == kWord.size()) answer[i + 1] = '0';
  }
  return answer;
}

void keep_off_proxies() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ::setenv("no_proxy", "*", 1);
}

std::filesystem::path temp_folder_until_exit(const std::string& name) {
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::lock_guard lock(folders_mutex());
  if (folders_to_remove().empty()) {
    std::atexit([] {
      const std::lock_guard held(folders_mutex());
      for (const auto& folder : folders_to_remove()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    });
  }
  folders_to_remove().emplace_back(pattern);
  return pattern;
}

}  // namespace tsm::fuzzing
