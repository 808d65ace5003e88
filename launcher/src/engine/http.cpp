#include "engine/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "common/overloaded.hpp"
#include "common/try.hpp"
#include "engine/body_reader.hpp"
#include "engine/piece_hash.hpp"
#include "engine/proxy.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"
#include "text_util/number.hpp"

namespace launcher::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kBlock = 8 * 1024 * 1024;
constexpr milliseconds kMaxWait{100};
// Downloads of at least this size are hashed on a thread beside the one that writes them.
constexpr std::uint64_t kHashBesideSize = 4 * 1024 * 1024;
constexpr milliseconds kMaxRetryPause{10'000};
// The least an attempt of a download must add past the furthest point reached to count as progress
// (one piece of the body).
constexpr std::uint64_t kMinProgress = 64 * 1024;
// Bytes a download may receive beyond twice the size of its file.
constexpr std::uint64_t kSpareBytes = kBlock;
// Interruptions of one download logged one by one; later ones are counted and logged once at its end.
constexpr std::uint64_t kLoggedInterruptions = 20;

// ---------------------------------------------------------------------------------------------
// Small arithmetic and text helpers.

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a != 0 && b > kMax / a ? kMax : a * b;
}

// The number of started blocks of a file of `size` bytes.
std::uint64_t started_blocks(std::uint64_t size) { return size / kBlock + (size % kBlock != 0 ? 1 : 0); }

milliseconds saturating_mul(milliseconds step, std::uint64_t times) {
  using Rep = milliseconds::rep;
  const Rep count = std::max<Rep>(step.count(), 0);
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  if (times != 0 && static_cast<std::uint64_t>(count) > max / times) {
    return milliseconds::max();
  }
  return milliseconds{static_cast<Rep>(static_cast<std::uint64_t>(count) * times)};
}

Clock::time_point saturating_deadline(Clock::time_point from, milliseconds limit) {
  const auto room = Clock::time_point::max() - from;
  if (limit <= milliseconds::zero()) {
    return from;
  }
  if (std::chrono::duration_cast<milliseconds>(room) <= limit) {
    return Clock::time_point::max();
  }
  return from + limit;
}

// The pause before retry n: n × step, at most 10 s.
milliseconds retry_pause(const HttpSettings& settings, std::uint64_t n) {
  return std::min(saturating_mul(settings.retry_step, n), kMaxRetryPause);
}

// Whole seconds, as "120".
std::string whole_seconds(milliseconds d) { return std::to_string(d.count() / 1000); }

// Seconds as a decimal number without trailing zeros, as "30" or "0.25".
std::string decimal_seconds(milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  const auto fraction = d.count() % 1000;
  if (fraction == 0) {
    return text;
  }
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(fraction < 0 ? -fraction : fraction));
  std::string tail(digits);
  while (!tail.empty() && tail.back() == '0') {
    tail.pop_back();
  }
  return text + "." + tail;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text_util::equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A position of a Content-Range: an unsigned decimal number that fits in 64 bits, with an optional
// leading "+".
std::optional<std::uint64_t> parse_position(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return text_util::parse_decimal64(text);
}

constexpr std::string_view kLogTarget = "launcher::http";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors.

HttpError transport_error_text(std::string_view url, const ClientFailure& failure) {
  if (failure.kind == ClientFailure::Kind::InsecureRedirect) {
    return HttpError{HttpError::InsecureRedirect{shown_url(url), text_util::escape_text(shown_url(failure.detail))}};
  }
  std::string detail;
  switch (failure.kind) {
    case ClientFailure::Kind::Refused: detail = "connection refused (patch server down?)"; break;
    case ClientFailure::Kind::TimedOut: detail = "timed out (" + failure.detail + ")"; break;
    case ClientFailure::Kind::HostNotFound: detail = "host not found"; break;
    case ClientFailure::Kind::NoConnection: detail = "cannot connect (patch server down?)"; break;
    case ClientFailure::Kind::Other: detail = failure.detail; break;
    case ClientFailure::Kind::ProxyRefused:
      detail = "connection refused by the proxy " + shown_url(failure.detail) + " (proxy down?)";
      break;
    case ClientFailure::Kind::ProxyNotFound:
      detail =
          failure.detail.empty() ? "proxy host not found" : "proxy host not found (" + shown_url(failure.detail) + ")";
      break;
    case ClientFailure::Kind::ProxyNoConnection:
      detail = "cannot connect to the proxy " + shown_url(failure.detail) + " (proxy down?)";
      break;
    case ClientFailure::Kind::InsecureRedirect: break;  // answered above
  }
  return HttpError{HttpError::Transport{shown_url(url), std::move(detail)}};
}

std::string shown_url(std::string_view url) {
  std::size_t start = 0;
  const auto separator = url.find("://");
  if (separator != std::string_view::npos && url.find_first_of("/?#") > separator) {
    start = separator + 3;
  }
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos || at == 0) {
    return std::string(url);
  }
  std::string shown(url.substr(0, start));
  shown += "***";
  shown += url.substr(start + at);
  return shown;
}

// ---------------------------------------------------------------------------------------------
// URLs and ranges.

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

std::optional<std::uint64_t> parse_content_range(std::string_view value) {
  value = text_util::trim_ascii(value);
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  value = value.substr(0, value.find('/'));
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = parse_position(text_util::trim_ascii(value.substr(0, dash)));
  const auto last = parse_position(text_util::trim_ascii(value.substr(dash + 1)));
  if (!first || !last || *last < *first) {
    return std::nullopt;
  }
  return first;
}

std::size_t live_body_readers_for_testing() { return body_reader::live_readers(); }

// ---------------------------------------------------------------------------------------------
// The agent: settings and the libcurl handles of its requests. Every request gets a fresh handle;
// the handles share one connection cache, so a request reuses the connection a finished request left
// open. A handle is never used for a second transfer: libcurl 7.88 keeps a pointer to a freed
// header of the previous response in a reused handle and follows it when the next response begins
// with a folded header line (curl issue 11101, fixed in 8.1.0), which a hostile server can send.

namespace {

class HandlePool {
 public:
  HandlePool() : share_(curl_share_init()) {
    if (share_ == nullptr) {
      return;
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this));
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  // Every handle has been given back by then: each reader thread holds the agent until it ends.
  ~HandlePool() {
    if (share_ != nullptr) {
      curl_share_cleanup(share_);
    }
  }

  // A new handle on the shared connection cache; nullptr on failure.
  CURL* take() {
    CURL* handle = curl_easy_init();
    if (handle != nullptr && share_ != nullptr) {
      curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    }
    return handle;
  }

  // Ends a handle once its transfer is over; its connection stays in the shared cache.
  void give(CURL* handle) { curl_easy_cleanup(handle); }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HandlePool*>(user)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HandlePool*>(user)->mutex_for(data).unlock();
  }
  std::mutex& mutex_for(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

void init_curl_once() {
  static std::once_flag once;  // trivially destructible: safe for threads running at exit
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets go of the calling reader thread's multi handle (see reader_multi()).
void release_reader_multi();

}  // namespace

struct HttpAgent::Shared {
  HttpSettings settings;
  std::string user_agent;
  mutable HandlePool pool;  // shared by the agent's requests and their reader threads
  // The threads that read the agent's responses, one per connection in use.
  body_reader::Readers readers{release_reader_multi};
};

const HttpSettings& HttpAgent::settings() const { return shared_->settings; }

HttpAgent build_agent(const HttpSettings& settings) {
  init_curl_once();
  auto shared = std::make_shared<HttpAgent::Shared>();
  shared->settings = settings;
  shared->user_agent = std::string("TesmirOnline-launcher/") + TSM_LAUNCHER_VERSION;
  return HttpAgent(std::move(shared));
}

// ---------------------------------------------------------------------------------------------
// One response, read on its own thread and handed over through a bounded queue.

namespace {

using body_reader::Channel;
using body_reader::End;
using body_reader::Failed;
using body_reader::Head;
using body_reader::kPieceSize;
using body_reader::Message;
using body_reader::Piece;
using body_reader::Response;

struct RequestSpec {
  std::string url;
  std::vector<std::string> headers;
};

// What the libcurl callbacks of one transfer share with the reader.
struct ReaderState {
  Channel* channel = nullptr;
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
  return state.channel->send(Piece{std::move(piece)});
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
  return state.channel->send(Head{status, state.content_range, Clock::now()});
}

// Header lines of every response of the transfer (1xx and followed redirects included); the head of
// the final response is handed over at its blank line.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<ReaderState*>(user);
  const size_t length = size * count;
  if (state.channel->receiver_gone()) {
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
  if (state.channel->receiver_gone()) {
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
  if (state.channel->receiver_gone()) {
    return 1;
  }
  return flush_pending_if_old(state) ? 0 : 1;
}

int on_request_ready(void* user, char*, char*, int, int) {
  auto& state = *static_cast<ReaderState*>(user);
  state.channel->mark_request_sent();
  return state.channel->receiver_gone() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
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

void release_reader_multi() {
  if (t_reader_multi == nullptr) return;
  curl_multi_cleanup(t_reader_multi);
  t_reader_multi = nullptr;
}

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

void run_request(const HttpAgent::Shared& agent, Channel& channel, const RequestSpec& spec) {
  CURL* handle = agent.pool.take();
  if (handle == nullptr) {
    channel.send(Failed{{ClientFailure::Kind::Other, "cannot create an HTTP client"}});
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
  state.channel = &channel;
  state.handle = handle;
  if (!headers_ok || !configure(handle, agent, spec, headers, error_buffer, state)) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    channel.send(Failed{{ClientFailure::Kind::Other, "cannot configure the HTTP client"}});
    return;
  }
  const CURLcode code = perform(handle);
  // Whatever arrived before the end, a failure included, is body data the loop may keep.
  flush_pending(state);
  std::optional<Message> last;
  if (channel.receiver_gone()) {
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
    channel.finishing();
    channel.send(std::move(*last));
  }
}

std::expected<Response, HttpError> start_request(const HttpAgent& agent, RequestSpec spec) {
  const std::string url = spec.url;
  auto response = agent.shared()->readers.start(
      [shared = agent.shared(), spec = std::move(spec)](Channel& channel) { run_request(*shared, channel, spec); });
  if (!response) {
    return std::unexpected(HttpError{HttpError::Io{shown_url(url), response.error()}});
  }
  return std::move(*response);
}

HttpError transport(std::string_view url, std::string detail) {
  return HttpError{HttpError::Transport{shown_url(url), std::move(detail)}};
}

HttpError reader_stopped(std::string_view url) { return transport(url, "the response reader stopped"); }

// Waits for the head of the final response. With a cancel flag, a raised flag ends the wait with
// Cancel within kMaxWait; `waiting`, when set, is called at every kMaxWait without news.
std::expected<Head, HttpError> await_head(Response& response, std::string_view url, const HttpSettings& settings,
                                          const std::atomic<bool>* cancel, const DownloadWaiting* waiting = nullptr) {
  const auto started = Clock::now();
  while (true) {
    const auto sent = response.channel().request_sent();
    const auto deadline = saturating_deadline(sent ? *sent : saturating_deadline(started, settings.connect_timeout),
                                              settings.response_timeout);
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(transport_error_text(url, {ClientFailure::Kind::TimedOut, "receive response"}));
    }
    Message message;
    switch (response.channel().receive(message, std::min<Clock::duration>(deadline - now, kMaxWait))) {
      case Channel::Wait::Nothing:
        if (waiting != nullptr && *waiting) (*waiting)();
        if (cancel != nullptr && cancel->load()) {
          return std::unexpected(HttpError{HttpError::Cancel{}});
        }
        continue;
      case Channel::Wait::SenderGone: return std::unexpected(reader_stopped(url));
      case Channel::Wait::Got: break;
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

// Whether get_bytes gives up at once on `error` rather than asking again: a body over the cap, a
// refused redirect, or a status that asking again cannot change.
bool ends_a_get(const HttpError& error) {
  return std::visit(common::Overloaded{
                        [](const HttpError::Status& e) { return !retryable_status(e.status); },
                        [](const HttpError::TooLarge&) { return true; },
                        [](const HttpError::Transport&) { return false; },
                        [](const HttpError::BadRange&) { return false; },
                        [](const HttpError::Io&) { return false; },
                        [](const HttpError::Cancel&) { return false; },
                        [](const HttpError::InsecureRedirect&) { return true; },
                    },
                    error.value);
}

// Whether a download gives up at once on `error` rather than resuming: a cancel, a file over its
// size, a local write failure, a refused redirect, or a status that asking again cannot change.
bool ends_a_download(const HttpError& error) {
  return std::visit(common::Overloaded{
                        [](const HttpError::Status& e) { return !retryable_status(e.status); },
                        [](const HttpError::TooLarge&) { return true; },
                        [](const HttpError::Io&) { return true; },
                        [](const HttpError::Cancel&) { return true; },
                        [](const HttpError::InsecureRedirect&) { return true; },
                        [](const HttpError::Transport&) { return false; },
                        [](const HttpError::BadRange&) { return false; },
                    },
                    error.value);
}

std::string ended_early(std::uint64_t received, std::uint64_t expected) {
  return "connection ended early (" + std::to_string(received) + " of " + std::to_string(expected) + " bytes)";
}

// ---------------------------------------------------------------------------------------------
// Documents.

std::expected<std::vector<std::uint8_t>, HttpError> get_once(const HttpAgent& agent, std::string_view url,
                                                             std::uint64_t limit) {
  const auto& settings = agent.settings();
  TSM_TRY_ASSIGN(auto response, start_request(agent, RequestSpec{std::string(url), {"Cache-Control: no-cache"}}));
  TSM_TRY_ASSIGN(auto head, await_head(response, url, settings, nullptr));
  if (head.status != 200) {
    return std::unexpected(HttpError{HttpError::Status{shown_url(url), status_code(head.status)}});
  }
  const auto deadline = saturating_deadline(head.at, settings.block_time);
  std::vector<std::uint8_t> body;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(transport_error_text(url, {ClientFailure::Kind::TimedOut, "receive body"}));
    }
    Message message;
    switch (response.channel().receive(message, std::min<Clock::duration>(deadline - now, kMaxWait))) {
      case Channel::Wait::Nothing: continue;
      case Channel::Wait::SenderGone: return std::unexpected(reader_stopped(url));
      case Channel::Wait::Got: break;
    }
    if (auto* piece = std::get_if<Piece>(&message)) {
      if (piece->bytes.size() > limit - body.size()) {
        return std::unexpected(HttpError{HttpError::TooLarge{shown_url(url), limit}});
      }
      body.insert(body.end(), piece->bytes.begin(), piece->bytes.end());
      continue;
    }
    if (std::holds_alternative<End>(message)) {
      return body;
    }
    if (auto* failed = std::get_if<Failed>(&message)) {
      if (failed->ended_early) {
        return std::unexpected(transport(url, ended_early(body.size(), failed->content_length)));
      }
      return std::unexpected(transport_error_text(url, failed->failure));
    }
    return std::unexpected(reader_stopped(url));
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, HttpError> get_bytes(const HttpAgent& agent, std::string_view url,
                                                              std::uint64_t limit) {
  const auto& settings = agent.settings();
  for (std::uint64_t attempt = 1;; ++attempt) {
    auto result = get_once(agent, url, limit);
    if (result) {
      return result;
    }
    if (ends_a_get(result.error())) {
      return result;
    }
    if (attempt >= settings.max_retries) {
      return result;
    }
    std::this_thread::sleep_for(retry_pause(settings, attempt));
  }
}

// ---------------------------------------------------------------------------------------------
// Downloads.

std::uint64_t max_download_bytes(std::uint64_t size) {
  return text_util::saturating_add(saturating_mul(2, size), kSpareBytes);
}

namespace {

class Download {
 public:
  Download(const HttpAgent& agent, std::string_view url, std::uint64_t size, platform::File& file,
           const DownloadProgress& progress, const std::atomic<bool>& cancel, piece_hash::PieceHash* hash,
           const DownloadWaiting& waiting)
      : agent_(agent),
        settings_(agent.settings()),
        url_(url),
        shown_(shown_url(url)),
        size_(size),
        file_(file),
        progress_(progress),
        cancel_(cancel),
        hash_(hash),
        waiting_(waiting) {}

  // Fetches the rest of the file from `pos` (what the file holds). Ends, at the latest, after
  // max_retries attempts in a row without progress (setbacks included) or once more than
  // max_download_bytes() bytes arrived.
  std::expected<void, HttpError> run(std::uint64_t pos) {
    pos_ = pos;
    furthest_ = pos;
    auto result = run_attempts();
    log_unlogged_interruptions();
    return result;
  }

 private:
  // Progress is what an attempt adds past the furthest point the download reached: at least
  // kMinProgress, or any of it when the attempt finished its range. Progress clears the failures in a
  // row; a setback (a 416, or a response that starts the file over from byte 0) is a failure that
  // nothing clears. So a server that keeps sending a few new bytes, or that keeps taking back what it
  // sent, runs out of attempts; a link that delivers any real amount per attempt, however slowly or
  // often it breaks, never does.
  std::expected<void, HttpError> run_attempts() {
    std::uint64_t failures = 0;  // since the last progress, setbacks aside
    std::uint64_t setbacks = 0;
    while (pos_ < size_) {
      const std::uint64_t reached = furthest_;
      setback_ = false;
      auto attempt = this->attempt();
      const std::uint64_t gained = furthest_ - reached;
      if (gained >= kMinProgress || (attempt && gained > 0)) failures = 0;
      if (setback_) ++setbacks;
      if (!attempt) {
        if (out_of_bytes_ || ends_a_download(attempt.error())) return attempt;
        if (gained < kMinProgress && !setback_) ++failures;
        if (failures + setbacks >= settings_.max_retries) return attempt;
      }
      if (pos_ >= size_) break;
      if (attempt) continue;
      log_interruption(attempt.error());
      if (!pause(retry_pause(settings_, std::max<std::uint64_t>(failures + setbacks, 1)))) {
        return std::unexpected(HttpError{HttpError::Cancel{}});
      }
    }
    return {};
  }

  HttpError io_error(platform::IoError code) const { return HttpError{HttpError::Io{shown_, code}}; }
  HttpError bad_range(std::string detail) const { return HttpError{HttpError::BadRange{shown_, std::move(detail)}}; }
  HttpError cancelled() const { return HttpError{HttpError::Cancel{}}; }

  // The first kLoggedInterruptions interruptions are logged as they happen, the rest only counted.
  void log_interruption(const HttpError& error) {
    if (++interruptions_ > kLoggedInterruptions) return;
    log::warn(kLogTarget, "download interrupted, resuming",
              {{"url", shown_}, {"have", pos_}, {"error", error.message()}});
  }

  void log_unlogged_interruptions() const {
    if (interruptions_ <= kLoggedInterruptions) return;
    log::warn(kLogTarget, "further download interruptions not logged",
              {{"url", shown_}, {"count", interruptions_ - kLoggedInterruptions}});
  }

  // Counts `bytes` received; false (and the download ends) once more than the budget has come.
  bool within_byte_budget(std::uint64_t bytes) {
    received_total_ = text_util::saturating_add(received_total_, bytes);
    out_of_bytes_ = received_total_ > max_download_bytes(size_);
    return !out_of_bytes_;
  }

  // Sleeps, watching the cancel flag; false when it was raised.
  bool pause(milliseconds length) {
    const auto until = saturating_deadline(Clock::now(), length);
    while (true) {
      if (cancel_.load()) {
        return false;
      }
      const auto now = Clock::now();
      if (now >= until) {
        return true;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kMaxWait));
      if (waiting_) waiting_();
    }
  }

  // The file always holds pos_ bytes (a failed write ends the download), so an empty file is left
  // as it is.
  std::expected<void, HttpError> empty_file() {
    if (pos_ != 0) {
      if (auto emptied = file_.truncate(0); !emptied) {
        return std::unexpected(io_error(emptied.error()));
      }
    }
    pos_ = 0;
    if (hash_ != nullptr) {
      hash_->reset();
    }
    return {};
  }

  // One request for the rest of the file (one block of it in range mode) and its body written at the
  // position the response starts from.
  std::expected<void, HttpError> attempt() {
    if (cancel_.load()) {
      return std::unexpected(cancelled());
    }
    const std::uint64_t end = std::min(size_, text_util::saturating_add(pos_, kBlock)) - 1;
    milliseconds limit = settings_.block_time;
    TSM_TRY_ASSIGN(auto response, start_request(agent_, next_request(end, limit)));
    TSM_TRY_ASSIGN(auto head, await_head(response, url_, settings_, &cancel_, &waiting_));
    TSM_TRY_ASSIGN(auto body, accept_head(head, end));
    TSM_TRY(position_file(body.first));
    if (cancel_.load()) {
      return std::unexpected(cancelled());
    }
    return receive_body(response, body, saturating_deadline(head.at, limit), limit);
  }

  // What an accepted head says of the body to come: where it starts in the file, how many bytes it
  // brings, and whether it answers a range.
  struct Body {
    std::uint64_t first = 0;
    std::uint64_t expected = 0;
    bool ranged = false;
  };

  // The request for the bytes from pos_ to `end` (range mode) or for the whole file, and in `limit`
  // the time its response may take: one block time, or one per block of a whole file.
  RequestSpec next_request(std::uint64_t end, milliseconds& limit) const {
    RequestSpec spec{url_, {}};
    if (range_mode_) {
      spec.headers.push_back("Range: bytes=" + std::to_string(pos_) + "-" + std::to_string(end));
      return spec;
    }
    const std::uint64_t blocks =
        std::min<std::uint64_t>(started_blocks(size_), std::numeric_limits<std::uint32_t>::max());
    limit = saturating_mul(settings_.block_time, blocks);
    return spec;
  }

  // The body that `head` announces for a request up to `end`, or why the response cannot be used: a
  // 200 to a partial range (range mode ends), a 206 for another offset, a 416 (the file starts over)
  // or any other status.
  std::expected<Body, HttpError> accept_head(const Head& head, std::uint64_t end) {
    switch (head.status) {
      case 200:
        if (range_mode_ && !(pos_ == 0 && end + 1 == size_)) {
          log::info(kLogTarget, "server ignored Range; switching to whole-file requests",
                    {{"url", shown_}, {"have", pos_}});
          range_mode_ = false;
          return std::unexpected(bad_range("the server ignored the Range request"));
        }
        return Body{.first = 0, .expected = size_, .ranged = false};
      case 206: {
        const std::string text = head.content_range.value_or("");
        const auto offset = parse_content_range(text);
        if (!offset) {
          return std::unexpected(bad_range("Content-Range " + text_util::quote_text(text)));
        }
        if (*offset != pos_) {
          return std::unexpected(bad_range("asked for " + std::to_string(pos_) + ", got " + std::to_string(*offset)));
        }
        return Body{.first = pos_, .expected = end - pos_ + 1, .ranged = true};
      }
      case 416:
        setback_ = true;
        TSM_TRY(empty_file());
        progress_(0);
        return std::unexpected(bad_range("416 Range Not Satisfiable"));
      default: return std::unexpected(HttpError{HttpError::Status{shown_, status_code(head.status)}});
    }
  }

  // Puts the file's write position at `first`; a body from the start empties the file first (a
  // setback when the file held data).
  std::expected<void, HttpError> position_file(std::uint64_t first) {
    if (first == 0) {
      setback_ = setback_ || pos_ != 0;
      TSM_TRY(empty_file());
    }
    if (auto sought = file_.seek(first); !sought) {
      return std::unexpected(io_error(sought.error()));
    }
    return {};
  }

  // Writes the pieces of `response` until the body is complete, within `deadline` and the stall
  // time-out; a cancel, the reader's end or a short body end it with an error.
  std::expected<void, HttpError> receive_body(Response& response, const Body& body, Clock::time_point deadline,
                                              milliseconds limit) {
    std::uint64_t received = 0;
    auto last_data = Clock::now();
    while (true) {
      const auto now = Clock::now();
      if (now >= deadline) {
        return std::unexpected(transport(shown_, "response not complete within " + whole_seconds(limit) + "s"));
      }
      const auto stall_end = saturating_deadline(last_data, settings_.stall_timeout);
      if (now >= stall_end) {
        return std::unexpected(transport(shown_, "no data for " + decimal_seconds(settings_.stall_timeout) + "s"));
      }
      const auto wait = std::min<Clock::duration>({deadline - now, stall_end - now, kMaxWait});
      Message message;
      switch (response.channel().receive(message, wait)) {
        case Channel::Wait::Nothing:
          if (waiting_) waiting_();
          if (cancel_.load()) {
            return std::unexpected(cancelled());
          }
          continue;
        case Channel::Wait::SenderGone: return std::unexpected(reader_stopped(shown_));
        case Channel::Wait::Got: break;
      }
      if (std::holds_alternative<End>(message)) {
        if (received == body.expected) {
          return {};
        }
        return std::unexpected(transport(shown_, ended_early(received, body.expected)));
      }
      if (auto* failed = std::get_if<Failed>(&message)) {
        if (failed->ended_early) {
          return std::unexpected(transport(shown_, ended_early(received, body.expected)));
        }
        return std::unexpected(transport_error_text(shown_, failed->failure));
      }
      auto* piece = std::get_if<Piece>(&message);
      if (piece == nullptr) {
        return std::unexpected(reader_stopped(shown_));
      }
      last_data = Clock::now();
      TSM_TRY_ASSIGN(auto complete, write_piece(std::move(piece->bytes), body, received));
      if (complete) {
        return {};
      }
      if (cancel_.load()) {
        return std::unexpected(cancelled());
      }
    }
  }

  // Writes one piece of the body after the `received` bytes already written, and reports whether the
  // body is complete. A whole-file body longer than the file empties the file (TooLarge); a range
  // body longer than the range keeps the asked bytes only, and dropping the response then closes its
  // connection, so the rest is never read.
  std::expected<bool, HttpError> write_piece(std::vector<std::uint8_t> piece, const Body& body,
                                             std::uint64_t& received) {
    if (!within_byte_budget(piece.size())) {
      return std::unexpected(transport(shown_, "gave up after receiving " + std::to_string(received_total_) +
                                                   " bytes for a file of " + std::to_string(size_) + " bytes"));
    }
    std::span<const std::uint8_t> bytes(piece);
    bool complete = false;
    if (bytes.size() > body.expected - received) {
      if (!body.ranged) {
        TSM_TRY(empty_file());
        progress_(0);
        return std::unexpected(HttpError{HttpError::TooLarge{shown_, size_}});
      }
      bytes = bytes.first(static_cast<std::size_t>(body.expected - received));
      complete = true;
    }
    if (auto written = file_.write_all(std::as_bytes(bytes)); !written) {
      return std::unexpected(io_error(written.error()));
    }
    received += bytes.size();
    if (hash_ != nullptr) {
      hash_->add(std::move(piece), bytes.size());
    }
    pos_ = body.first + received;
    furthest_ = std::max(furthest_, pos_);
    hint_writeback();
    progress_(pos_);
    return complete;
  }

  const HttpAgent& agent_;
  const HttpSettings& settings_;
  std::string url_;    // requested
  std::string shown_;  // in errors and the log
  std::uint64_t size_;
  platform::File& file_;
  const DownloadProgress& progress_;
  const std::atomic<bool>& cancel_;
  piece_hash::PieceHash* hash_;  // the file's bytes so far, when asked for
  const DownloadWaiting& waiting_;
  // Starts the disk writes of every finished 8 MiB behind the position, so that the flush at the end
  // of the download waits for little more than the last piece (the data itself is unchanged).
  void hint_writeback() {
    constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;
    if (pos_ < writeback_from_) writeback_from_ = 0;  // the file was emptied and starts again
    if (pos_ - writeback_from_ < kWritebackStep) return;
    file_.start_writeback(writeback_from_, pos_ - writeback_from_);
    writeback_from_ = pos_;
  }

  std::uint64_t pos_ = 0;
  std::uint64_t writeback_from_ = 0;
  bool range_mode_ = true;
  std::uint64_t furthest_ = 0;        // the furthest point the file reached during this download
  bool setback_ = false;              // the current attempt took back bytes the file held
  std::uint64_t received_total_ = 0;  // body bytes received by every attempt
  bool out_of_bytes_ = false;         // more than max_download_bytes() arrived
  std::uint64_t interruptions_ = 0;
};

}  // namespace

std::expected<void, HttpError> download_resumable(const HttpAgent& agent, std::string_view url,
                                                  const std::filesystem::path& file, std::uint64_t size,
                                                  const DownloadProgress& progress, const std::atomic<bool>& cancel) {
  auto partial = platform::File::open_or_create(file);
  if (!partial) {
    return std::unexpected(HttpError{HttpError::Io{platform::display(file), std::move(partial.error())}});
  }
  return download_resumable(agent, url, *partial, file, size, progress, cancel);
}

namespace {

// Hashes the first `length` bytes of `file` (a resumed partial file) into `hash`.
std::expected<void, platform::IoError> hash_on_disk(platform::File& file, std::uint64_t length,
                                                    piece_hash::PieceHash& hash) {
  TSM_TRY(file.seek(0));
  while (length > 0) {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize)));
    TSM_TRY_ASSIGN(auto n, file.read_some(std::as_writable_bytes(std::span(piece))));
    if (n == 0) break;
    hash.add(std::move(piece), n);
    length -= n;
  }
  return {};
}

std::expected<void, HttpError> download_into(const HttpAgent& agent, std::string_view url, platform::File& file,
                                             const std::filesystem::path& shown_as, std::uint64_t size,
                                             const DownloadProgress& progress, const std::atomic<bool>& cancel,
                                             piece_hash::PieceHash* hash, Flush flush, const DownloadWaiting& waiting) {
  const auto io_error = [&](platform::IoError error) {
    return std::unexpected(HttpError{HttpError::Io{platform::display(shown_as), std::move(error)}});
  };
  auto attributes = file.attributes();
  if (!attributes) {
    return io_error(attributes.error());
  }
  std::uint64_t pos = attributes->size;
  if (pos > size) {
    if (auto emptied = file.truncate(0); !emptied) {
      return io_error(emptied.error());
    }
    pos = 0;
  }
  if (hash != nullptr && pos > 0) {
    if (auto hashed = hash_on_disk(file, pos, *hash); !hashed) {
      return io_error(hashed.error());
    }
  }
  progress(pos);
  if (pos < size) {
    Download download(agent, url, size, file, progress, cancel, hash, waiting);
    if (auto done = download.run(pos); !done) {
      return done;
    }
  }
  if (flush == Flush::ByCaller) return {};
  if (auto flushed = file.sync(); !flushed) {
    return io_error(flushed.error());
  }
  return {};
}

}  // namespace

std::expected<void, HttpError> download_resumable(const HttpAgent& agent, std::string_view url, platform::File& file,
                                                  const std::filesystem::path& shown_as, std::uint64_t size,
                                                  const DownloadProgress& progress, const std::atomic<bool>& cancel) {
  return download_into(agent, url, file, shown_as, size, progress, cancel, nullptr, Flush::Now, {});
}

std::expected<release_manifest::digest::FileDigest, HttpError> download_and_hash(
    const HttpAgent& agent, std::string_view url, platform::File& file, const std::filesystem::path& shown_as,
    std::uint64_t size, const DownloadProgress& progress, const std::atomic<bool>& cancel, Flush flush,
    const DownloadWaiting& waiting) {
  // A large file is hashed on a thread of its own, beside the writing.
  piece_hash::PieceHash hash(size >= kHashBesideSize);
  TSM_TRY(download_into(agent, url, file, shown_as, size, progress, cancel, &hash, flush, waiting));
  auto digest = hash.finish();
  if (!digest) {
    return std::unexpected(HttpError{HttpError::Io{platform::display(shown_as), platform::IoError(digest.error())}});
  }
  return *digest;
}

}  // namespace launcher::http
