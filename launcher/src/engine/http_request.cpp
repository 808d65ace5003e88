#include "engine/http_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "engine/http_agent.hpp"
#include "engine/proxy.hpp"
#include "platform/net.hpp"
#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"

namespace launcher::http {

using std::chrono::milliseconds;

namespace {

using body_reader::BodyQueue;
using body_reader::End;
using body_reader::Failed;
using body_reader::Head;
using body_reader::kPieceSize;
using body_reader::Message;
using body_reader::Piece;
using body_reader::Response;

constexpr milliseconds kMaxRetryPause{10'000};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text_util::equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// What the libcurl callbacks of one transfer share with the reader.
struct ReaderState {
  BodyQueue* queue = nullptr;
  CURL* handle = nullptr;
  bool head_sent = false;
  bool location_seen = false;
  bool content_range_seen = false;
  std::optional<std::string> content_range;
  std::uint64_t received = 0;
  // Body bytes not yet handed over: libcurl delivers a few KiB at a time, the loop takes whole pieces.
  std::vector<std::uint8_t> pending;
  Clock::time_point pending_since;
};

// Bytes held back at most this long before they are handed over as a short piece, so that a slow
// body still reaches the file (and counts as data for the stall limit) promptly.
constexpr auto kPendingHold = std::chrono::milliseconds(20);

// Hands the held bytes over as one piece; false once the receiver has gone.
bool flush_pending(ReaderState& state) {
  if (state.pending.empty()) {
    return true;
  }
  std::vector<std::uint8_t> piece;
  piece.reserve(kPieceSize);
  piece.swap(state.pending);
  return state.queue->send(Piece{std::move(piece)});
}

bool flush_pending_if_old(ReaderState& state) {
  if (state.pending.empty() || Clock::now() - state.pending_since < kPendingHold) {
    return true;
  }
  return flush_pending(state);
}

bool is_visible_ascii_or_tab(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
}

bool send_head(ReaderState& state) {
  long status = 0;
  curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
  state.head_sent = true;
  return state.queue->send(Head{status, state.content_range, Clock::now()});
}

// Header lines of every response of the transfer (1xx and followed redirects included); the head of
// the final response is handed over at its blank line.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ReaderState*>(user);
  const size_t length = size * count;
  if (state.queue->receiver_gone()) {
    return 0;
  }
  if (state.head_sent) {
    return length;  // trailers
  }
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status >= 100 && status < 200;
    const bool followed_redirect = status >= 300 && status < 400 && state.location_seen;
    if (informational || followed_redirect) {
      state.location_seen = false;
      state.content_range_seen = false;
      state.content_range.reset();
      return length;
    }
    return send_head(state) ? length : 0;
  }
  const auto colon = line.find(':');
  if (line.starts_with("HTTP/") || colon == std::string_view::npos) {
    return length;
  }
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  if (text_util::equals_ignoring_case(name, "location") && !text_util::trim_ascii(value).empty()) {
    state.location_seen = true;
  } else if (text_util::equals_ignoring_case(name, "content-range") && !state.content_range_seen) {
    state.content_range_seen = true;
    const std::string_view text = text_util::trim_ascii(value);
    if (is_visible_ascii_or_tab(text)) {
      state.content_range = std::string(text);
    }
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ReaderState*>(user);
  const size_t length = size * count;
  if (state.queue->receiver_gone()) {
    return 0;
  }
  if (!state.head_sent && !send_head(state)) {
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  for (size_t offset = 0; offset < length;) {
    if (state.pending.empty()) {
      state.pending.reserve(kPieceSize);
      state.pending_since = Clock::now();
    }
    const size_t n = std::min(kPieceSize - state.pending.size(), length - offset);
    state.pending.insert(state.pending.end(), bytes + offset, bytes + offset + n);
    offset += n;
    if (state.pending.size() == kPieceSize && !flush_pending(state)) {
      return 0;
    }
  }
  state.received += length;
  return flush_pending_if_old(state) ? length : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& state = *static_cast<ReaderState*>(user);
  if (state.queue->receiver_gone()) {
    return 1;
  }
  return flush_pending_if_old(state) ? 0 : 1;
}

int on_request_ready(void* user, char*, char*, int, int) {
  auto& state = *static_cast<ReaderState*>(user);
  state.queue->mark_request_sent();
  return state.queue->receiver_gone() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  return platform::open_socket(address->family, address->socktype, address->protocol);
}

// The process's environment, for the proxy choice.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);  // not safe beside a change of the environment, which nothing makes
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

// The http address that a request for an https URL was redirected to, when the client refused to
// follow it: after such a refusal the client's effective URL is the address it would not go to.
std::optional<std::string> refused_http_redirect(CURL* handle, std::string_view url) {
  if (!starts_with_ignoring_case(url, "https://")) return std::nullopt;
  const char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
    return std::nullopt;
  }
  if (!starts_with_ignoring_case(effective, "http://")) return std::nullopt;
  return std::string(effective);
}

ClientFailure classify(CURLcode code, CURL* handle, const char* error_buffer, bool head_sent, std::string_view url) {
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  const bool refused = platform::is_connection_refused(os_errno);
  // The client's text may quote what the server sent.
  const std::string detail = text_util::escape_text(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (auto proxy = proxy::proxy_for(url, environment)) {
        return {refused ? ClientFailure::Kind::ProxyRefused : ClientFailure::Kind::ProxyNoConnection,
                std::move(*proxy)};
      }
      if (refused) {
        return {ClientFailure::Kind::Refused, {}};
      }
      return {ClientFailure::Kind::NoConnection, {}};
    case CURLE_COULDNT_RESOLVE_HOST: return {ClientFailure::Kind::HostNotFound, {}};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {ClientFailure::Kind::ProxyNotFound, proxy::proxy_for(url, environment).value_or("")};
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (auto target = refused_http_redirect(handle, url)) return {ClientFailure::Kind::InsecureRedirect, *target};
      return {ClientFailure::Kind::Other, detail};
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
      std::string phase = head_sent ? "receive body" : "receive response";
      if (detail.starts_with("Resolving")) {
        phase = "resolve";
      } else if (connected == 0) {
        phase = "connect";
      }
      return {ClientFailure::Kind::TimedOut, phase};
    }
    default: return {ClientFailure::Kind::Other, detail};
  }
}

// Applies every client setting of one request; false when libcurl refused one of them.
bool configure(CURL* handle, const HttpAgent::Shared& agent, const RequestSpec& spec, curl_slist* headers,
               char* error_buffer, ReaderState& state) {
  const auto& settings = agent.settings;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, spec.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over TLS is never sent on without it.
  set(CURLOPT_REDIR_PROTOCOLS_STR, starts_with_ignoring_case(spec.url, "https://") ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 3L);
  set(CURLOPT_FAILONERROR, 0L);
  set(CURLOPT_USERAGENT, agent.user_agent.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::clamp<milliseconds::rep>(settings.connect_timeout.count(), 1,
                                                                                 std::numeric_limits<long>::max())));
  // Reads of 64 KiB. Only a hint: libcurl refuses to resize the buffer of a handle that still holds one.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceSize));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&state));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&state));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&state));
  set(CURLOPT_PREREQFUNCTION, &on_request_ready);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&state));
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  if (!settings.ca_pem.empty()) {
    curl_blob authorities{const_cast<char*>(settings.ca_pem.data()), settings.ca_pem.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &authorities);
  } else {
    // The public certificate authorities: libcurl's CA file on Linux, and on Windows, where libcurl over
    // OpenSSL has no CA file, the system's certificate store (the option means nothing elsewhere).
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  return ok;
}

// The multi handle of the calling reader thread, made on its first request and kept for the later
// ones, so that a request costs no multi handle of its own (with its wakeup socket pair); nullptr
// when it cannot be made. It holds no transfer between two requests. A plain pointer: the reader
// thread lets go of it itself, through release_reader_multi() as its last step.
thread_local CURLM* t_reader_multi = nullptr;

CURLM* reader_multi() {
  if (t_reader_multi == nullptr) t_reader_multi = curl_multi_init();
  return t_reader_multi;
}

}  // namespace

void release_reader_multi() {
  if (t_reader_multi == nullptr) return;
  curl_multi_cleanup(t_reader_multi);
  t_reader_multi = nullptr;
}

namespace {

// The transfer of `handle`, as curl_easy_perform() runs it, on the thread's multi handle.
CURLcode perform(CURL* handle) {
  CURLM* multi = reader_multi();
  if (multi == nullptr || curl_multi_add_handle(multi, handle) != CURLM_OK) return curl_easy_perform(handle);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi, &running);
    if (step == CURLM_OK && running != 0) step = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (step != CURLM_OK) {
      result = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
      break;
    }
    if (running != 0) continue;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
    }
    break;
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

void run_request(const HttpAgent::Shared& agent, BodyQueue& queue, const RequestSpec& spec) {
  CURL* handle = agent.pool.take();
  if (handle == nullptr) {
    queue.send(Failed{{ClientFailure::Kind::Other, "cannot create an HTTP client"}});
    return;
  }
  curl_slist* headers = nullptr;
  bool headers_ok = true;
  for (const auto& header : spec.headers) {
    curl_slist* grown = curl_slist_append(headers, header.c_str());
    if (grown == nullptr) {
      headers_ok = false;
      break;
    }
    headers = grown;
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  ReaderState state;
  state.queue = &queue;
  state.handle = handle;
  if (!headers_ok || !configure(handle, agent, spec, headers, error_buffer, state)) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    queue.send(Failed{{ClientFailure::Kind::Other, "cannot configure the HTTP client"}});
    return;
  }
  const CURLcode code = perform(handle);
  // Whatever arrived before the end, a failure included, is body data the loop may keep.
  flush_pending(state);
  std::optional<Message> last;
  if (queue.receiver_gone()) {
    // Given up on: nothing more to say.
  } else if (code == CURLE_OK) {
    if (!state.head_sent) {
      send_head(state);
    }
    last = End{};
  } else if (code == CURLE_PARTIAL_FILE) {
    curl_off_t announced = 0;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    last = Failed{{ClientFailure::Kind::Other, error_buffer},
                  true,
                  static_cast<std::uint64_t>(std::max<curl_off_t>(announced, 0))};
  } else {
    last = Failed{classify(code, handle, error_buffer, state.head_sent, spec.url)};
  }
  // After a complete transfer the handle ends before the final message, so that the next request
  // finds its connection in the shared cache; after a failure its connection is not worth keeping.
  if (code == CURLE_OK) {
    agent.pool.give(handle);
  } else {
    curl_easy_cleanup(handle);
  }
  curl_slist_free_all(headers);
  if (last) {
    queue.finishing();
    queue.send(std::move(*last));
  }
}

}  // namespace

std::chrono::milliseconds saturating_mul(std::chrono::milliseconds step, std::uint64_t times) {
  using Rep = milliseconds::rep;
  const Rep count = std::max<Rep>(step.count(), 0);
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  if (times != 0 && static_cast<std::uint64_t>(count) > max / times) {
    return milliseconds::max();
  }
  return milliseconds{static_cast<Rep>(static_cast<std::uint64_t>(count) * times)};
}

Clock::time_point saturating_deadline(Clock::time_point from, std::chrono::milliseconds limit) {
  const auto room = Clock::time_point::max() - from;
  if (limit <= milliseconds::zero()) {
    return from;
  }
  if (std::chrono::duration_cast<milliseconds>(room) <= limit) {
    return Clock::time_point::max();
  }
  return from + limit;
}

std::chrono::milliseconds retry_pause(const HttpSettings& settings, std::uint64_t n) {
  return std::min(saturating_mul(settings.retry_step, n), kMaxRetryPause);
}

std::expected<Response, HttpError> start_request(const HttpAgent& agent, RequestSpec spec) {
  const std::string url = spec.url;
  auto response = agent.shared()->readers.start(
      [shared = agent.shared(), spec = std::move(spec)](BodyQueue& queue) { run_request(*shared, queue, spec); });
  if (!response) {
    return std::unexpected(HttpError{HttpError::Io{shown_url(url), response.error()}});
  }
  return std::move(*response);
}

HttpError transport(std::string_view url, std::string detail) {
  return HttpError{HttpError::Transport{shown_url(url), std::move(detail)}};
}

HttpError reader_stopped(std::string_view url) { return transport(url, "the response reader stopped"); }

std::expected<Head, HttpError> await_head(Response& response, std::string_view url, const HttpSettings& settings,
                                          const std::atomic<bool>* cancel, const DownloadWaiting* waiting) {
  const auto started = Clock::now();
  while (true) {
    const auto sent = response.queue().request_sent();
    const auto deadline = saturating_deadline(sent ? *sent : saturating_deadline(started, settings.connect_timeout),
                                              settings.response_timeout);
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(transport_error_text(url, {ClientFailure::Kind::TimedOut, "receive response"}));
    }
    Message message;
    switch (response.queue().receive(message, std::min<Clock::duration>(deadline - now, kMaxWait))) {
      case BodyQueue::Wait::Nothing:
        if (waiting != nullptr && *waiting) (*waiting)();
        if (cancel != nullptr && cancel->load()) {
          return std::unexpected(HttpError{HttpError::Cancel{}});
        }
        continue;
      case BodyQueue::Wait::SenderGone: return std::unexpected(reader_stopped(url));
      case BodyQueue::Wait::Got: break;
    }
    if (auto* head = std::get_if<Head>(&message)) {
      return std::move(*head);
    }
    if (auto* failed = std::get_if<Failed>(&message)) {
      return std::unexpected(transport_error_text(url, failed->failure));
    }
    return std::unexpected(reader_stopped(url));
  }
}

std::uint16_t status_code(long status) {
  return static_cast<std::uint16_t>(std::clamp<long>(status, 0, std::numeric_limits<std::uint16_t>::max()));
}

bool retryable_status(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }

std::string ended_early(std::uint64_t received, std::uint64_t expected) {
  return "connection ended early (" + std::to_string(received) + " of " + std::to_string(expected) + " bytes)";
}

}  // namespace launcher::http
