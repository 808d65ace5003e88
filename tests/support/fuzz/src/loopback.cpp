#include "fuzz_support/loopback.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "test_files/files.hpp"
#include "test_net/environment.hpp"

namespace tsm::fuzzing {
namespace {

namespace net = testing::net;

constexpr std::size_t kMaxHead = 65536;
constexpr std::chrono::milliseconds kConnectionLimit{200};
constexpr std::chrono::milliseconds kAcceptStep{1000};

// The folders to remove at exit; never destroyed, so that the exit handler may still read them.
std::vector<std::unique_ptr<testing::TempDir>>& folders_to_remove() {
  static auto* const folders = new std::vector<std::unique_ptr<testing::TempDir>>;
  return *folders;
}

std::mutex& folders_mutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

}  // namespace

net::Listener listen_on_loopback() {
  auto listener = net::listen_on_loopback();
  if (!listener) std::abort();
  return std::move(*listener);
}

net::Socket accept_connection(net::Handle listener) {
  for (;;) {
    net::Socket connection = net::accept_within(listener, kAcceptStep);
    if (connection.is_open()) return connection;
  }
}

void limit_connection(net::Handle connection) { net::limit_blocking_io(connection, kConnectionLimit); }

std::optional<std::string> read_request_head(net::Handle connection) {
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() >= kMaxHead) return std::nullopt;
    const net::Transfer got = net::receive_some(connection, buffer);
    if (got.status != net::Io::Done) return std::nullopt;
    head.append(buffer.data(), got.bytes);
  }
  return head;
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
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    net::set_environment(name, std::nullopt);
  }
  net::set_environment("no_proxy", "*");
}

std::filesystem::path temp_folder_until_exit(const std::string& name) {
  auto folder = std::make_unique<testing::TempDir>(name);
  std::filesystem::path path = folder->path();
  const std::lock_guard lock(folders_mutex());
  if (folders_to_remove().empty()) {
    std::atexit([] {
      const std::lock_guard held(folders_mutex());
      folders_to_remove().clear();
    });
  }
  folders_to_remove().push_back(std::move(folder));
  return path;
}

}  // namespace tsm::fuzzing
