/*
 * Implements the scripted HTTP test server declared in the header. One acceptor thread takes
 * loopback connections and starts a worker per connection. Each worker reads a request head,
 * parses it into a RequestRecord and passes it to answer(). Under the shared mutex, answer()
 * through next_reply logs the request, takes the path's next Reply and its content, then builds
 * the head and a Body. The worker then applies head_delay and hold, sends the head, and send_body
 * streams the body with the scripted stalls and closes. The condition variable `wake` cuts short
 * every sleep, hold and wait_held when the server stops or a path is released, and stop() joins
 * the acceptor before the workers.
 */
#include "http_server/http_test_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "test_net/sockets.hpp"
#include "text_util/ascii.hpp"

namespace tsm::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A worker that has buffered more than this without finding the empty line that ends a head closes
// the connection.
constexpr std::size_t kMaxHead = 64 * 1024;
// How often waiting threads look whether the server stops.
constexpr milliseconds kStep{20};

// Strips spaces and tabs from both ends and also a trailing CR, so " bytes=0-9\r" becomes
// "bytes=0-9".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Only a whole run of decimal digits that fits in 64 bits counts: "42" gives 42, while "", "4a",
// "-1", "+1" and an overflowing value give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// "bytes=a-b" or "bytes=a-": the first and (optional) last offset.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(std::string_view value) {
  // For example "bytes=10-19" gives {10, 19} and "bytes=10-" gives {10, none}. A suffix range
  // "bytes=-5", a reversed "bytes=9-3" and a list "bytes=0-1,5-6" all fail, and the caller then
  // treats the request as having no range.
  if (!value.starts_with("bytes=")) {
    return std::nullopt;
  }
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = number(value.substr(0, dash));
  if (!first) {
    return std::nullopt;
  }
  const auto rest = value.substr(dash + 1);
  if (rest.empty()) {
    return std::pair{*first, std::optional<std::uint64_t>{}};
  }
  const auto last = number(rest);
  if (!last || *last < *first) {
    return std::nullopt;
  }
  return std::pair{*first, std::optional<std::uint64_t>{*last}};
}

// Any code not listed gets the phrase "Status", so an unusual scripted code still yields a
// well-formed status line.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

using Content = std::shared_ptr<const std::string>;

// Per-path state, created on first use by set_content, script, release or hold. A path that was
// only scripted or released has no content, and next_reply hands back that null content, which
// answer() turns into a 404 unless a status is scripted.
struct Resource {
  Content content;
  std::deque<Reply> replies;
  bool released = false;       // held replies go on
  // hold() records this count and also ends its wait when it changes, so a request already held
  // when release() runs goes on even if a later script() clears `released`.
  std::uint64_t releases = 0;  // release() calls so far: a reply held before one goes on after a script()
  std::size_t held = 0;        // requests held back now
};

// A body as a slice of the shared content followed by bytes of its own, so that large contents are
// never copied.
struct Body {
  // Keeps the string that `slice` points into alive, even after set_content or new_content
  // replaces the path's content.
  Content content;
  std::string_view slice;
  std::string tail;

  [[nodiscard]] std::uint64_t size() const { return slice.size() + tail.size(); }
  // Copies up to `n` bytes from `pos` into `out`; returns the count.
  std::size_t copy(std::uint64_t pos, std::size_t n, char* out) const {
    // Reads the slice first, then the tail. With a 10-byte slice and tail "xx", copy(8, 4) takes 2
    // bytes from the slice and 2 from the tail and returns 4; fewer than `n` come back only when
    // pos + n passes size().
    std::size_t done = 0;
    while (done < n && pos < size()) {
      if (pos < slice.size()) {
        const std::size_t k = std::min<std::size_t>(n - done, static_cast<std::size_t>(slice.size() - pos));
        std::copy_n(slice.data() + pos, k, out + done);
        done += k;
        pos += k;
      } else {
        const std::size_t at = static_cast<std::size_t>(pos - slice.size());
        const std::size_t k = std::min(n - done, tail.size() - at);
        std::copy_n(tail.data() + at, k, out + done);
        done += k;
        pos += k;
      }
    }
    return done;
  }
};

// `close` makes the worker end the connection once the body is sent.
struct Response {
  std::string head;
  Body body;
  bool close = false;
};

}  // namespace

std::optional<std::string> RequestRecord::header(std::string_view name) const {
  // Stored names are already lower case, so only `name` needs lowering; the value comes back as it
  // was stored, trimmed.
  const std::string wanted = text_util::to_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

// Shared by the server object and every thread. `mutex` guards the resources, the log, the open
// sockets and the connection count. `workers` has its own mutex so that stop() can take the list
// away while the acceptor may still be adding to it.
struct HttpTestServer::State {
  Options options;
  net::Socket listener;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  mutable std::condition_variable wake;  // stop(), release() and every new hold wake the waiters
  std::map<std::string, Resource> resources;
  std::vector<RequestRecord> log;
  std::set<net::Handle> open_sockets;
  std::uint64_t connections = 0;

  std::mutex threads_mutex;
  std::thread acceptor;
  std::vector<std::thread> workers;

  // Sleeps for `length` or until the server stops; false when it stopped.
  bool sleep(milliseconds length) {
    std::unique_lock lock(mutex);
    // The predicate guards against spurious wake-ups; wait_for returns it, true once stopping, so
    // this returns false on stop.
    return !wake.wait_for(lock, length, [&] { return stopping.load(); });
  }

  // Holds a reply of `path` (counted as held by next_reply) until it is released or the server
  // stops; false when it stopped.
  bool hold(const std::string& path) {
    std::unique_lock lock(mutex);
    // The resource already exists, since next_reply counted the hold; map references stay valid
    // while the wait unlocks the mutex.
    Resource& resource = resources[path];
    const std::uint64_t releases = resource.releases;
    wake.wait(lock, [&] { return stopping.load() || resource.released || resource.releases != releases; });
    // The count drops whether the request was released or the server stopped.
    --resource.held;
    return !stopping.load();
  }

  // Ends every connection at once (with `mutex` held).
  void end_connections() {
    // Sockets are only shut down, not closed: each worker still owns its handle, and its blocked
    // waits return so it can leave and close it.
    stopping.store(true);
    for (const net::Handle socket : open_sockets) net::shutdown_both(socket);
    wake.notify_all();
  }

  void accept_loop();
  void serve(net::Socket socket, std::uint64_t id);
  bool send_all(net::Handle socket, std::string_view data);
  bool send_body(net::Handle socket, const Reply& reply, const Body& body);
  Response answer(const RequestRecord& request, Reply& reply_out);
  Reply next_reply(const RequestRecord& request, Content& content);
};

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

// Throws when no loopback listener can be made. The acceptor gets a raw State pointer; it stays
// valid because the destructor runs stop(), which joins every thread before state_ goes.
HttpTestServer::HttpTestServer(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  auto listener = net::listen_on_loopback();
  if (!listener) {
    throw std::runtime_error("test server: " + listener.error());
  }
  state_->listener = std::move(listener->socket);
  state_->port = listener->port;
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

std::uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::url(std::string_view path) const {
  // `path` is appended as given, so it needs its leading '/'.
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void HttpTestServer::set_content(const std::string& path, std::string content) {
  std::lock_guard lock(state_->mutex);
  // A response already built keeps the old string through its own Content pointer.
  state_->resources[path].content = std::make_shared<const std::string>(std::move(content));
}

void HttpTestServer::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  auto& resource = state_->resources[path];
  // Clearing `released` makes later held replies wait again. Requests already held keep waiting
  // too, since `releases` is unchanged, until the next release() or stop.
  resource.replies.assign(replies.begin(), replies.end());
  resource.released = false;
}

void HttpTestServer::release(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  Resource& resource = state_->resources[path];
  // The flag lets later held replies of the path through; the counter frees those waiting now even
  // if script() clears the flag first.
  resource.released = true;
  ++resource.releases;
  state_->wake.notify_all();
}

std::size_t HttpTestServer::held(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->resources.find(path);
  return found == state_->resources.end() ? 0 : found->second.held;
}

bool HttpTestServer::wait_held(const std::string& path, std::size_t count, milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Woken by each new hold in next_reply; at the limit, wait_for returns the predicate's value.
  return state_->wake.wait_for(lock, limit, [&] {
    const auto found = state_->resources.find(path);
    return found != state_->resources.end() && found->second.held >= count;
  });
}

std::vector<RequestRecord> HttpTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  // A copy, so the caller can read it while workers keep logging.
  return state_->log;
}

std::vector<RequestRecord> HttpTestServer::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RequestRecord> out;
  std::copy_if(state_->log.begin(), state_->log.end(), std::back_inserter(out),
               [&](const RequestRecord& r) { return r.path == path; });
  return out;
}

std::size_t HttpTestServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Order matters: end connections first, then join the acceptor, so no worker is added after the
// list is taken. Worker threads are joined outside threads_mutex. A second call finds no joinable
// acceptor and an empty list.
void HttpTestServer::stop() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    state.end_connections();
  }
  if (state.acceptor.joinable()) {
    state.acceptor.join();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state.threads_mutex);
    workers.swap(state.workers);
  }
  for (auto& worker : workers) {
    worker.join();
  }
  state.listener.close();
}

void HttpTestServer::State::accept_loop() {
  // The lifetime counts from the start of this loop.
  const auto end = Clock::now() + options.lifetime;
  while (!stopping.load()) {
    if (Clock::now() >= end) {
      // Out of time: stop serving on our own, as stop() would, and refuse new connections rather
      // than leave them waiting in the listener's backlog. Said on stderr, as a test that fails
      // afterwards would otherwise show only its client's time-outs.
      std::fprintf(stderr, "test server on port %u: lifetime over, stopped\n", static_cast<unsigned>(port));
      std::lock_guard lock(mutex);
      end_connections();
      listener.close();
      break;
    }
    // Waits at most kStep, so stopping and the lifetime are looked at again every step.
    net::Socket socket = net::accept_within(listener.handle(), kStep);
    if (!socket.is_open()) {
      continue;
    }
    net::set_no_delay(socket.handle());
    // Sends wait in steps too, so that a client that stops reading never holds up stop().
    net::set_non_blocking(socket.handle());
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex);
      // Checked again under the mutex, so a connection accepted while stop() runs is not added
      // after end_connections has already walked the set.
      if (stopping.load()) {
        break;
      }
      // Ids start at 1 and follow the order of acceptance.
      id = ++connections;
      open_sockets.insert(socket.handle());
    }
    std::lock_guard lock(threads_mutex);
    // The lambda is mutable so the socket it owns can be moved on into serve().
    workers.emplace_back([this, id, socket = std::move(socket)]() mutable { serve(std::move(socket), id); });
  }
}

// A partial send advances `data`. On WouldBlock it waits up to kStep for the socket to become
// writable and looks at `stopping` again; any status other than Done or WouldBlock fails.
bool HttpTestServer::State::send_all(net::Handle socket, std::string_view data) {
  while (!data.empty()) {
    const net::Transfer sent = net::send_some(socket, data);
    if (sent.status == net::Io::WouldBlock) {
      if (stopping.load()) {
        return false;
      }
      (void)net::wait_ready(socket, net::Readiness::Writable, kStep);
      continue;
    }
    if (sent.status != net::Io::Done) {
      return false;
    }
    data.remove_prefix(sent.bytes);
  }
  return true;
}

bool HttpTestServer::State::send_body(net::Handle socket, const Reply& reply, const Body& body) {
  // A chunk size of 0 is treated as 1.
  const std::size_t chunk = std::max<std::size_t>(reply.chunk_size, 1);
  std::vector<char> buffer(chunk);
  std::uint64_t sent = 0;
  bool stalled = false;
  while (sent < body.size()) {
    if (stopping.load()) {
      return false;
    }
    // `until` is where sending must next pause. With a 100-byte body, 16-byte chunks and
    // stall_after 40, it sends 16, 16 and 8, stalls, then sends the other 60. With close_after 30
    // it sends 16 and 14, then returns false.
    std::uint64_t until = body.size();
    if (reply.close_after) {
      until = std::min<std::uint64_t>(until, *reply.close_after);
    }
    if (reply.stall_after && !stalled && *reply.stall_after >= sent) {
      until = std::min<std::uint64_t>(until, *reply.stall_after);
    }
    if (sent == until) {
      // When both limits are reached at once, close_after wins and the connection ends with no
      // stall.
      if (reply.close_after && sent >= *reply.close_after) {
        return false;
      }
      stalled = true;
      if (!sleep(reply.stall)) {
        return false;
      }
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(until - sent, chunk));
    const std::size_t got = body.copy(sent, n, buffer.data());
    if (!send_all(socket, std::string_view(buffer.data(), got))) {
      return false;
    }
    sent += n;
    // No delay follows the last chunk.
    if (reply.chunk_delay.count() > 0 && sent < body.size() && !sleep(reply.chunk_delay)) {
      return false;
    }
  }
  // close_after at or below the body size ends the connection here, even after the whole body; a
  // larger value still closes it, through response.close.
  if (reply.close_after && sent >= *reply.close_after) {
    return false;
  }
  // With stall_after equal to or past the body size, the loop sends everything and the stall comes
  // afterwards; its result does not matter, as nothing remains to send.
  if (reply.stall_after && !stalled && *reply.stall_after >= sent) {
    sleep(reply.stall);  // a stall at the very end of the body
  }
  return true;
}

// Logs the request and takes its reply, in one step, so that a held request is never seen logged and
// not yet held.
Reply HttpTestServer::State::next_reply(const RequestRecord& request, Content& content) {
  // Only the last reply of a script stays queued, so it repeats. An unknown path gets a default
  // Reply with no content. new_content is set before `content` is taken, so this very response
  // already carries it. The held count rises under the same lock as the log entry.
  std::lock_guard lock(mutex);
  log.push_back(request);
  const auto found = resources.find(request.path);
  if (found == resources.end()) {
    content.reset();
    return Reply{};
  }
  Resource& resource = found->second;
  Reply reply;
  if (!resource.replies.empty()) {
    reply = resource.replies.front();
    if (resource.replies.size() > 1) {
      resource.replies.pop_front();
    }
  }
  if (reply.new_content) {
    resource.content = std::make_shared<const std::string>(*reply.new_content);
  }
  if (reply.hold) {
    ++resource.held;
    wake.notify_all();
  }
  content = resource.content;
  return reply;
}

// Precedence: a scripted status other than 0, 200 and 206 wins even for an unknown path; otherwise
// no content gives 404; otherwise the Range header decides. A scripted 200 or 206 is overwritten
// by that choice.
Response HttpTestServer::State::answer(const RequestRecord& request, Reply& reply) {
  Content content;
  reply = next_reply(request, content);
  Response response;
  int status = reply.status;
  Body body;
  body.content = content;
  std::optional<std::string> content_range;

  if (status != 0 && status != 200 && status != 206) {
    body.tail = "status " + std::to_string(status) + "\n";
  } else if (!content) {
    status = 404;
    body.tail = "not found\n";
  } else {
    const std::string_view data = *content;
    const std::uint64_t total = data.size();
    const auto range_header = request.header("range");
    const auto range = range_header ? parse_range(*range_header) : std::nullopt;
    if (!range || reply.range == Reply::RangeMode::Ignore) {
      status = 200;
      body.slice = data;
    } else if (reply.range == Reply::RangeMode::FromZero) {
      // With total 100 and "bytes=50-59", asked is 10, the body is data[0..10) and Content-Range
      // is "bytes 0-9/100"; "bytes=0-499" is cut to the 100 bytes there are.
      const std::uint64_t asked = range->second ? *range->second - range->first + 1 : total - range->first;
      const std::uint64_t length = std::min(asked, total);
      status = 206;
      body.slice = data.substr(0, static_cast<std::size_t>(length));
      content_range = "bytes 0-" + std::to_string(length == 0 ? 0 : length - 1) + "/" + std::to_string(total);
    } else if (range->first >= total) {
      status = 416;
      content_range = "bytes */" + std::to_string(total);
    } else {
      // With total 100, "bytes=90-199" is cut to 90-99: a 10-byte body and "bytes 90-99/100".
      const std::uint64_t last = std::min(range->second.value_or(total - 1), total - 1);
      status = 206;
      body.slice =
          data.substr(static_cast<std::size_t>(range->first), static_cast<std::size_t>(last - range->first + 1));
      content_range =
          "bytes " + std::to_string(range->first) + "-" + std::to_string(last) + "/" + std::to_string(total);
    }
    // Cuts the end of the slice, never more than all of it; the Content-Range still names the
    // bytes asked for.
    if (reply.short_by > 0) {
      body.slice.remove_suffix(std::min<std::size_t>(body.slice.size(), static_cast<std::size_t>(reply.short_by)));
    }
    if (reply.extra_bytes > 0) {
      // `after` is the content offset just past the slice sent. With "bytes=90-94" on 100 bytes
      // and extra_bytes 8, the tail is data[95..99] and then "xxx".
      std::uint64_t after = 0;
      if (status == 206 && range) {
        after = (reply.range == Reply::RangeMode::FromZero ? 0 : range->first) + body.slice.size();
      } else {
        after = body.slice.size();
      }
      for (std::uint64_t i = 0; i < reply.extra_bytes; ++i) {
        body.tail += after + i < data.size() ? data[static_cast<std::size_t>(after + i)] : 'x';
      }
    }
  }
  // A scripted Content-Range applies to any status; omit_content_range overrides both it and the
  // computed one.
  if (reply.content_range) {
    content_range = reply.content_range;
  }
  if (reply.omit_content_range) {
    content_range.reset();
  }
  // A scripted Content-Length changes only what is announced; the body sent stays the same.
  const std::uint64_t announced = reply.content_length.value_or(body.size());
  response.close =
      reply.close_after.has_value() || text_util::to_lower(request.header("connection").value_or("")) == "close";

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  head += "Content-Length: " + std::to_string(announced) + "\r\n";
  if (content_range) {
    head += "Content-Range: " + *content_range + "\r\n";
  }
  if (!reply.location.empty()) {
    head += "Location: " + reply.location + "\r\n";
  }
  // Sent on every response, error statuses included.
  head += "Accept-Ranges: bytes\r\n";
  if (response.close) {
    head += "Connection: close\r\n";
  }
  head += "\r\n";
  response.head = std::move(head);
  response.body = std::move(body);
  return response;
}

// Bytes after a head's empty line stay in `buffer` and are parsed as the next request's head, so
// pipelined requests are served without another read.
void HttpTestServer::State::serve(net::Socket socket, std::uint64_t id) {
  const net::Handle handle = socket.handle();
  std::string buffer;
  auto last_request = Clock::now();
  while (!stopping.load()) {
    const auto end_of_head = buffer.find("\r\n\r\n");
    if (end_of_head == std::string::npos) {
      if (buffer.size() > kMaxHead || Clock::now() - last_request >= options.idle_close) {
        break;
      }
      // Waits at most kStep, so stopping and the idle time are looked at again every step.
      if (!net::wait_ready(handle, net::Readiness::Readable, kStep)) {
        continue;
      }
      std::array<char, 4096> chunk{};
      const net::Transfer got = net::receive_some(handle, chunk);
      if (got.status == net::Io::WouldBlock) {
        continue;
      }
      // A closed or failed receive ends the connection.
      if (got.status != net::Io::Done) {
        break;
      }
      buffer.append(chunk.data(), got.bytes);
      continue;
    }
    const std::string head = buffer.substr(0, end_of_head);
    buffer.erase(0, end_of_head + 4);
    // The idle time counts from the last complete head, or from the start of the connection.
    last_request = Clock::now();

    RequestRecord request;
    request.connection = id;
    std::string_view rest(head);
    const auto line_end = rest.find("\r\n");
    const std::string_view request_line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 2);
    const auto space1 = request_line.find(' ');
    const auto space2 = request_line.find(' ', space1 == std::string_view::npos ? 0 : space1 + 1);
    // A request line without two spaces ends the connection unanswered and unlogged.
    if (space1 == std::string_view::npos || space2 == std::string_view::npos) {
      break;
    }
    request.method = std::string(request_line.substr(0, space1));
    request.target = std::string(request_line.substr(space1 + 1, space2 - space1 - 1));
    request.path = request.target.substr(0, request.target.find('?'));
    while (!rest.empty()) {
      const auto end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
      const auto colon = line.find(':');
      // Header lines without a colon are skipped.
      if (colon == std::string_view::npos) {
        continue;
      }
      request.headers.emplace_back(text_util::to_lower(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    }
    Reply reply;
    // The response is built, and the request logged with the script advanced, before head_delay
    // and hold, so a test sees the request and its hold while the answer is still held back.
    Response response = answer(request, reply);
    if (reply.head_delay.count() > 0 && !sleep(reply.head_delay)) {
      break;
    }
    if (reply.hold && !hold(request.path)) {
      break;
    }
    if (!send_all(handle, response.head)) {
      break;
    }
    // Ends on a failed or deliberately closed body, or after the body when the response asked to
    // close.
    if (!send_body(handle, reply, response.body) || response.close) {
      break;
    }
  }
  // The handle leaves the set under the mutex before it is closed, so end_connections, which walks
  // the set under the same mutex, never shuts down a handle already closed.
  std::lock_guard lock(mutex);
  open_sockets.erase(handle);
  socket.close();
}

}  // namespace tsm::testing
