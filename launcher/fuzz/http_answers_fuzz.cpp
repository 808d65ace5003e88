// The resumable download against a server that answers from a list: a small server on 127.0.0.1
// gives request n the answer n of the input's list (the list repeats, as a hostile server repeats a
// pattern), each built for the range that request asks for, and closes the connection.
//
// The first bytes are choices (the file's size, how much of it the partial file already holds and
// whether those bytes are wrong, how many answers the list has); then each answer: a kind (the asked
// range, the whole file, a range from byte 0, a range with a Content-Range of the input's choosing, a
// 416, another status, or raw bytes), and for the kinds with a body how it is cut (whole, closed
// after some bytes or before the end, with bytes beyond it, or with a longer announced length).
//
// Checks, for any list: the download ends, having written at most max_download_bytes() bytes; a
// finished download leaves exactly the file's size on disk, and the server's bytes when every answer
// carried them and the partial file held the right bytes; every failure has a text; every reader
// thread ends.
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// One answer of the list.
struct Answer {
  enum class Kind : std::uint8_t { Range, Whole, FromZero, Claimed, NotSatisfiable, Status, Raw };
  // How a body is cut: sent whole, closed after `amount` bytes, closed after amount/256 of it, closed
  // `amount` bytes before its end, followed by `amount` bytes more, or announced `amount` bytes longer
  // and closed at its end.
  enum class Cut : std::uint8_t { Whole, After, Fraction, Before, Extra, Announced };
  Kind kind = Kind::Range;
  Cut cut = Cut::Whole;
  std::uint64_t amount = 0;
  std::string text;  // the Content-Range of Claimed, the bytes of Raw
  int status = 500;
};

struct Script {
  std::string path;  // of this input alone, so that a late request of an earlier input is never counted
  std::string content;
  std::vector<Answer> answers;
};

// The target of a request head's first line.
std::string_view request_target(std::string_view head) {
  const auto start = head.find(' ');
  if (start == std::string_view::npos) return {};
  const auto end = head.find(' ', start + 1);
  return head.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
}

// The asked range "bytes=FIRST-LAST" of a request head, if any.
std::optional<std::pair<std::uint64_t, std::uint64_t>> asked_range(std::string_view head) {
  constexpr std::string_view kHeader = "\r\nRange: bytes=";
  const auto at = head.find(kHeader);
  if (at == std::string_view::npos) return std::nullopt;
  const char* p = head.data() + at + kHeader.size();
  const char* end = head.data() + head.size();
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  auto parsed = std::from_chars(p, end, first);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != '-') return std::nullopt;
  parsed = std::from_chars(parsed.ptr + 1, end, last);
  if (parsed.ec != std::errc{}) return std::nullopt;
  return std::pair(first, last);
}

// The body `slice` under `answer`'s cut: the Content-Length its head announces and the bytes sent
// before the connection closes.
struct CutBody {
  std::uint64_t announced = 0;
  std::string bytes;
};

CutBody cut_body(const Answer& answer, std::string_view slice) {
  const std::uint64_t size = slice.size();
  const auto first = [&](std::uint64_t n) {
    return std::string(slice.substr(0, static_cast<std::size_t>(std::min(n, size))));
  };
  switch (answer.cut) {
    case Answer::Cut::Whole: return {size, std::string(slice)};
    case Answer::Cut::After: return {size, first(answer.amount)};
    case Answer::Cut::Fraction: return {size, first(size * answer.amount / 256)};
    case Answer::Cut::Before: return {size, first(size - std::min(size, answer.amount))};
    case Answer::Cut::Extra: return {size + answer.amount, std::string(slice) + std::string(answer.amount, 'x')};
    case Answer::Cut::Announced: return {size + answer.amount, std::string(slice)};
  }
  return {size, std::string(slice)};
}

std::string head_of(int status, std::uint64_t length, const std::optional<std::string>& content_range) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (content_range) head += "Content-Range: " + *content_range + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// The answer to a request for `range` (nothing: the whole file) of `content`.
std::string build(const Answer& answer, std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                  const std::string& content) {
  const std::uint64_t total = content.size();
  const std::string size_text = "/" + std::to_string(total);
  switch (answer.kind) {
    case Answer::Kind::Raw: return answer.text;
    case Answer::Kind::Status: return head_of(answer.status, 0, std::nullopt);
    case Answer::Kind::NotSatisfiable: return head_of(416, 0, "bytes *" + size_text);
    default: break;
  }
  std::string_view slice = content;
  int status = 200;
  std::optional<std::string> content_range;
  if (range && answer.kind != Answer::Kind::Whole) {
    const bool from_zero = answer.kind == Answer::Kind::FromZero;
    const std::uint64_t first = from_zero ? 0 : range->first;
    if (first >= total) return head_of(416, 0, "bytes *" + size_text);
    const std::uint64_t length = std::min(range->second - std::min(range->second, range->first) + 1, total - first);
    slice = slice.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(length));
    status = 206;
    content_range = "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + size_text;
  }
  if (answer.kind == Answer::Kind::Claimed) content_range = answer.text;
  const CutBody body = cut_body(answer, slice);
  return head_of(status, body.announced, content_range) + body.bytes;
}

// Serves the current script, one connection per request, each on a thread of its own; counts the
// requests. Runs for the life of the process.
class ListServer {
 public:
  ListServer() : listener_(tsm::fuzzing::listen_on_loopback()) {
    std::thread([this] { accept_loop(); }).detach();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port) + std::string(path);
  }

  // The script for the next requests of its path; the request count starts again from 0.
  void set_script(std::shared_ptr<const Script> script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
    requests_ = 0;
  }

  // The requests for the script's path so far.
  [[nodiscard]] std::uint64_t requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] int active() const { return active_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      net::Socket connection = tsm::fuzzing::accept_connection(listener_.socket.handle());
      ++active_;
      std::thread([this, connection = std::move(connection)]() mutable {
        serve(connection.handle());
        connection.close();
        --active_;
      }).detach();
    }
  }

  void serve(net::Handle connection) {
    tsm::fuzzing::limit_connection(connection);
    const auto head = tsm::fuzzing::read_request_head(connection);
    if (head) {
      std::shared_ptr<const Script> script;
      std::uint64_t index = 0;
      {
        const std::lock_guard lock(mutex_);
        if (script_ && request_target(*head) == script_->path) {
          script = script_;
          index = requests_++;
        }
      }
      if (script && !script->answers.empty()) {
        const Answer& answer = script->answers[index % script->answers.size()];
        (void)net::send_all(connection, build(answer, asked_range(*head), script->content));
      }
    }
    net::shutdown_send(connection);
  }

  net::Listener listener_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Script> script_;
  std::uint64_t requests_ = 0;
  std::atomic<int> active_{0};
};

struct Harness {
  Harness() { tsm::fuzzing::keep_off_proxies(); }

  ListServer server;
  std::filesystem::path folder = tsm::fuzzing::temp_folder_until_exit("http_answers_fuzz");
  launcher::http::HttpSettings settings{
      .connect_timeout = 500ms,
      .response_timeout = 300ms,
      .block_time = 2000ms,
      .stall_timeout = 200ms,
      .retry_step = 0ms,
      .max_retries = 3,
      .ca_pem = {},
  };
};

// Made once and never destroyed: the server threads run until the process ends.
Harness& harness() {
  static Harness* const instance = new Harness;
  return *instance;
}

constexpr std::array<std::uint64_t, 6> kSizes = {0, 1, 100, 4096, 70'000, 200'000};
constexpr std::array<int, 8> kStatuses = {500, 503, 408, 429, 404, 410, 403, 204};

Answer read_answer(FuzzInput& in) {
  Answer answer;
  answer.kind = static_cast<Answer::Kind>(in.number(6));
  switch (answer.kind) {
    case Answer::Kind::Raw: answer.text = tsm::fuzzing::without_location(in.text(300)); return answer;
    case Answer::Kind::Status: answer.status = in.pick(kStatuses); return answer;
    case Answer::Kind::NotSatisfiable: return answer;
    case Answer::Kind::Claimed:
      answer.text = in.text(40);
      for (char& c : answer.text) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      break;
    default: break;
  }
  answer.cut = static_cast<Answer::Cut>(in.number(5));
  answer.amount = in.byte();
  return answer;
}

// The file's bytes: a fixed pseudo-random pattern.
std::string content_of(std::uint64_t size) {
  std::string content(static_cast<std::size_t>(size), '\0');
  std::uint32_t x = 12345;
  for (char& c : content) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  FuzzInput in({data, size});
  const std::uint64_t file_size = in.pick(kSizes);
  const std::uint64_t held = file_size * in.number(8) / 8;
  const bool held_wrong = in.flag();
  static std::uint64_t inputs = 0;
  auto script = std::make_shared<Script>();
  script->path = "/files/" + std::to_string(++inputs);
  script->content = content_of(file_size);
  const std::uint64_t count = 1 + in.number(7);
  bool answers_carry_the_file = true;
  for (std::uint64_t i = 0; i < count; ++i) {
    script->answers.push_back(read_answer(in));
    answers_carry_the_file = answers_carry_the_file && script->answers.back().kind != Answer::Kind::Raw;
  }

  const std::filesystem::path part = h.folder / "file.part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << (held_wrong ? std::string(static_cast<std::size_t>(held), 'p') : script->content.substr(0, held));
  }
  h.server.set_script(script);

  std::optional<launcher::http::HttpAgent> agent(launcher::http::build_agent(h.settings));
  const std::atomic<bool> cancel{false};
  // The bytes written: every rise of the file's length, and after a start-over what it holds again.
  std::uint64_t written = 0;
  std::uint64_t last = held;
  const auto progress = [&](std::uint64_t on_disk) {
    written += on_disk >= last ? on_disk - last : on_disk;
    last = on_disk;
  };
  auto downloaded =
      launcher::http::download_resumable(*agent, h.server.url(script->path), part, file_size, progress, cancel);
  check(written <= launcher::http::max_download_bytes(file_size));
  if (downloaded) {
    std::error_code error;
    check(std::filesystem::file_size(part, error) == file_size && !error);
    if (answers_carry_the_file && (!held_wrong || held == 0)) {
      std::ifstream back(part, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
      check(bytes == script->content);
    }
  } else {
    check(!downloaded.error().message().empty());
  }
  agent.reset();

  // Readers given up on, and the server's connections, end by themselves within about a second.
  // Waiting for them keeps every input's allocations inside the input (the leak check runs between
  // inputs) and checks that they do end.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (launcher::http::live_body_readers_for_testing() > 0 || h.server.active() > 0) {
    check(std::chrono::steady_clock::now() < until);
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}
