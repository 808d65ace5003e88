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
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/http.hpp"
#include "fuzz_support/fuzz_input.hpp"
#include "fuzz_support/loopback.hpp"

namespace {

namespace net = tsm::testing::net;
using namespace std::chrono_literals;
using tsm::fuzzing::FuzzInput;

void check(bool condition) {
  if (!condition) std::abort();
}

// Answers each connection with the current answer once its request head has arrived, then closes it.
// Runs for the life of the process.
class ReplayServer {
 public:
  ReplayServer() : listener_(tsm::fuzzing::listen_on_loopback()) {
    std::thread([this] { serve(); }).detach();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port) + std::string(path);
  }

  void set_answer(std::string answer) {
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      const net::Socket connection = tsm::fuzzing::accept_connection(listener_.socket.handle());
      tsm::fuzzing::limit_connection(connection.handle());
      (void)tsm::fuzzing::read_request_head(connection.handle());
      std::string answer;
      {
        const std::lock_guard lock(mutex_);
        answer = answer_;
      }
      (void)net::send_all(connection.handle(), answer);
      net::shutdown_send(connection.handle());
    }
  }

  net::Listener listener_;
  std::mutex mutex_;
  std::string answer_;
};

struct Harness {
  Harness() { tsm::fuzzing::keep_off_proxies(); }

  ReplayServer server;
  std::filesystem::path folder = tsm::fuzzing::temp_folder_until_exit("http_response_fuzz");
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
  static Harness* const instance = new Harness;
  return *instance;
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
  const auto rest = in.rest();
  std::string answer =
      tsm::fuzzing::without_location(std::string(reinterpret_cast<const char*>(rest.data()), rest.size()));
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
    std::error_code error;
    check(std::filesystem::file_size(part, error) == file_size && !error);
  } else {
    check(!downloaded.error().message().empty());
  }
  (void)reported;
  agent.reset();

  // Readers given up on end by themselves within about a second. Waiting for them keeps every input's
  // allocations inside the input (the leak check runs between inputs) and checks that they do end.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (launcher::http::live_body_readers_for_testing() > 0) {
    check(std::chrono::steady_clock::now() < until);
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}
