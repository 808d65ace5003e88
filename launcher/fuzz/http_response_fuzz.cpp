// The patch-server client against any response: a small server on 127.0.0.1 answers every request of
// one input with the input's bytes and closes the connection, while the client fetches a document
// (get_bytes) and downloads a file into a partial file that may already hold some bytes
// (download_resumable). Short time limits end every input quickly.
//
// The first bytes are choices (document size limit, file size, bytes already in the partial file,
// whether the answer redirects to the server itself); the rest is the answer. "location" anywhere in
// the answer is spoilt, so that only the harness's own redirect, to the same server, is ever
// followed and nothing leaves the loopback interface.
//
// Checks, for any answer: no crash or hang; a document is never larger than its limit; a finished
// download leaves exactly the file's size on disk; every failure has a text; every reader thread ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/http.hpp"
#include "fuzz_support/fuzz_input.hpp"

namespace {

using namespace std::chrono_literals;
using tsm::fuzzing::FuzzInput;

void check(bool condition) {
  if (!condition) std::abort();
}

// Answers each connection with the current answer once its request head has arrived, then closes it.
// Runs for the life of the process.
class ReplayServer {
 public:
  ReplayServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void set_answer(std::string answer) {
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const timeval limit{.tv_sec = 0, .tv_usec = 200'000};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      read_request_head(connection);
      std::string answer;
      {
        const std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
    }
  }

  static void read_request_head(int connection) {
    std::string head;
    std::array<char, 4096> buffer{};
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

struct Harness {
  Harness() {
    // Nothing may go through a proxy of the environment.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    ::setenv("no_proxy", "*", 1);
    char pattern[] = "/tmp/http_response_fuzz.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
  }

  ReplayServer server;
  std::filesystem::path folder;
  // Each input gets an agent of its own, so that its reader threads end with the input.
  launcher::http::HttpSettings settings{
      .connect_timeout = 500ms,
      .response_timeout = 300ms,
      .block_time = 300ms,
      .stall_timeout = 200ms,
      .retry_step = 0ms,
      .max_retries = 2,
      .ca_pem = {},
  };
};

// Made once and never destroyed: the server thread runs until the process ends.
Harness& harness() {
  static Harness* const instance = [] {
    auto* made = new Harness;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(harness().folder, ignored);
    });
    return made;
  }();
  return *instance;
}

// The answer with every "location" spoilt, so that the answer itself cannot redirect anywhere.
std::string without_location(std::span<const std::uint8_t> bytes) {
  std::string answer(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  static constexpr std::string_view kWord = "location";
  for (std::size_t i = 0; i + kWord.size() <= answer.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && std::tolower(static_cast<unsigned char>(answer[i + k])) == kWord[k]) ++k;
    if (k == kWord.size()) answer[i + 1] = '0';
  }
  return answer;
}

// The answer with the harness's redirect to the same server after its first line.
std::string with_redirect(std::string answer) {
  const std::size_t line_end = answer.find('\n');
  if (line_end == std::string::npos) return answer;
  answer.insert(line_end + 1, "Location: /again\r\n");
  return answer;
}

constexpr std::array<std::uint64_t, 6> kLimits = {0, 1, 16, 100, 4096, 1 << 20};
constexpr std::array<std::uint64_t, 7> kSizes = {0, 1, 5, 100, 4096, 65536 + 7, (8u << 20) + 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  FuzzInput in({data, size});
  const std::uint64_t limit = in.pick(kLimits);
  const std::uint64_t file_size = in.pick(kSizes);
  const std::uint64_t already = std::min<std::uint64_t>(in.number(file_size + 1), 70000);
  const bool redirect = in.one_in(8);
  std::string answer = without_location(in.rest());
  if (redirect) answer = with_redirect(std::move(answer));
  h.server.set_answer(std::move(answer));

  std::optional<launcher::http::HttpAgent> agent(launcher::http::build_agent(h.settings));
  auto document = launcher::http::get_bytes(*agent, h.server.url("/channel.json"), limit);
  if (document) {
    check(document->size() <= limit);
  } else {
    check(!document.error().message().empty());
  }

  const std::filesystem::path part = h.folder / "file.part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << std::string(already, 'p');
  }
  const std::atomic<bool> cancel{false};
  std::uint64_t reported = 0;
  auto downloaded = launcher::http::download_resumable(
      *agent, h.server.url("/files/data.pak"), part, file_size, [&](std::uint64_t n) { reported = n; }, cancel);
  if (downloaded) {
    struct stat info {};
    check(::stat(part.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == file_size);
  } else {
    check(!downloaded.error().message().empty());
  }
  (void)reported;
  agent.reset();

  // Readers given up on end by themselves within about a second. Waiting for them keeps every input's
  // allocations inside the input (the leak check runs between inputs) and checks that they do end.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (launcher::http::live_body_readers() > 0) {
    check(std::chrono::steady_clock::now() < until);
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}
