#pragma once
// A small HTTP/1.1 server for tests: plain sockets on 127.0.0.1, keep-alive, one thread per
// connection, and replies scripted per path so that tests can provoke the faults of real servers
// (status sequences, ignored or wrong ranges, short and over-long bodies, closes and stalls, slow
// heads, redirects, content that changes between two requests). Every request is logged with its
// headers and the connection it came on.
//
// The server is bounded in time: it stops by itself after its lifetime, every connection closes after
// an idle time, stalls and delays end early when the server stops, and the destructor stops it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_net/sockets.hpp"

namespace tsm::testing {

// One scripted answer. The defaults serve the path's content like a plain static file server: 200
// for the whole content, 206 with a Content-Range for a satisfiable "Range: bytes=a-b" (or "a-"),
// 416 with "Content-Range: bytes */total" for one that starts at or past the end.
struct Reply {
  enum class RangeMode : std::uint8_t {
    Honour,    // as a static file server
    Ignore,    // 200 with the whole content, whatever was asked
    FromZero,  // 206 with as many bytes as asked, but from offset 0 (and a Content-Range saying so)
  };

  // A status other than 0, 200 and 206 sends that status with a short text body (and `location`).
  int status = 0;
  RangeMode range = RangeMode::Honour;
  // Replaces the Content-Range value that would be sent (also adds one to a 200).
  std::optional<std::string> content_range{};
  bool omit_content_range = false;
  // Bytes sent after the asked ones and counted in Content-Length: the content that follows, then 'x'.
  std::uint64_t extra_bytes = 0;
  // The body is this many bytes shorter than asked; Content-Length matches what is sent.
  std::uint64_t short_by = 0;
  // Content-Length announced instead of the real one.
  std::optional<std::uint64_t> content_length{};
  // Closes the connection after this many body bytes.
  std::optional<std::uint64_t> close_after{};
  // After this many body bytes, sends nothing for `stall` (the socket held open), then goes on.
  std::optional<std::uint64_t> stall_after{};
  std::chrono::milliseconds stall{0};
  // Pause before the response head is sent.
  std::chrono::milliseconds head_delay{0};
  // The response head waits until release(path) is called for this path (or the server stops), so
  // that a test can prove an order: the client went on while this answer was still held back.
  bool hold = false;
  // A Location header (with a 3xx status: a redirect).
  std::string location{};
  // The path's content from this reply on (a release that changes between two requests).
  std::optional<std::string> new_content{};
  // Pause between body chunks (a slow server).
  std::chrono::milliseconds chunk_delay{0};
  // The body is sent in chunks of this many bytes (at least 1).
  std::size_t chunk_size = 16 * 1024;
};

struct RequestRecord {
  std::uint64_t connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  std::string method;
  std::string target;                                        // as sent, query included
  std::string path;                                          // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed

  // The first header of that name (case-insensitive), or nothing.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class HttpTestServer {
 public:
  struct Options {
    std::chrono::milliseconds lifetime = net::kServerLifetime;  // the server stops by itself after this
    std::chrono::milliseconds idle_close{5'000};                // a connection without a request for this long closes
  };

  HttpTestServer();
  explicit HttpTestServer(Options options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:{port}" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;

  // Serves `content` at `path` (an exact path, without query).
  void set_content(const std::string& path, std::string content);
  // The replies for the next requests of `path`, in order; the last one repeats. A path without a
  // script gets default replies; an unknown path gets 404.
  void script(const std::string& path, std::vector<Reply> replies);

  // Lets every held reply of `path` go on, now and later, until the next script() of that path.
  void release(const std::string& path);
  // How many requests of `path` are held back at this moment.
  [[nodiscard]] std::size_t held(const std::string& path) const;
  // Waits until at least `count` requests of `path` are held back at once, at most `limit`; whether
  // they are.
  [[nodiscard]] bool wait_held(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const;

  [[nodiscard]] std::vector<RequestRecord> requests() const;
  [[nodiscard]] std::vector<RequestRecord> requests(std::string_view path) const;
  [[nodiscard]] std::size_t connections() const;

  // Stops accepting, closes every connection and joins every thread. Idempotent.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tsm::testing
