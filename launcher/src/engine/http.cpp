// The HTTP client's small parts: its errors and their texts, URLs and byte ranges, and the fetch of
// documents into memory. The agent is in engine/http_agent.cpp, the requests and the reading of
// their responses in engine/http_request.cpp, the resumable download in engine/http_download.cpp.
#include "engine/http.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/overloaded.hpp"
#include "common/try.hpp"
#include "engine/body_reader.hpp"
#include "engine/http_request.hpp"
#include "text_util/ascii.hpp"
#include "text_util/escape.hpp"
#include "text_util/number.hpp"

namespace launcher::http {
namespace {

using body_reader::BodyQueue;
using body_reader::End;
using body_reader::Failed;
using body_reader::Message;
using body_reader::Piece;

// A position of a Content-Range: an unsigned decimal number that fits in 64 bits, with an optional
// leading "+".
std::optional<std::uint64_t> parse_position(std::string_view text) {
  // Only one leading "+" is dropped, so "+512" gives 512 while "++512" still hands a "+" to
  // parse_decimal64.
  if (text.starts_with('+')) text.remove_prefix(1);
  return text_util::parse_decimal64(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors.

HttpError transport_error_text(std::string_view url, const ClientFailure& failure) {
  // A refused redirect keeps its own error kind, with the shown request URL and the shown, escaped
  // target from failure.detail; every other kind becomes Transport.
  if (failure.kind == ClientFailure::Kind::InsecureRedirect) {
    return HttpError{HttpError::InsecureRedirect{shown_url(url), text_util::escape_text(shown_url(failure.detail))}};
  }
  std::string detail;
  // Only TimedOut, Other and the proxy kinds use failure.detail; proxy addresses pass through
  // shown_url so that credentials in them are masked too.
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
  // rfind, so in "a@b@host" everything up to the last "@" is masked; a URL with no "@" there, or
  // one at its start, is returned unchanged.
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
// Documents.

namespace {

// Whether get_bytes gives up at once on `error` rather than asking again: a body over the cap, a
// refused redirect, or a status that asking again cannot change.
bool ends_a_get(const HttpError& error) {
  // std::visit needs a case for each kind of HttpError, so a new kind must be added here; any kind
  // that gives false is asked again until max_retries.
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

std::expected<std::vector<std::uint8_t>, HttpError> get_once(const HttpAgent& agent, std::string_view url,
                                                             std::uint64_t limit) {
  const auto& settings = agent.settings();
  TSM_TRY_ASSIGN(auto response, start_request(agent, RequestSpec{std::string(url), {"Cache-Control: no-cache"}}));
  TSM_TRY_ASSIGN(auto head, await_head(response, url, settings, nullptr));
  // Any status but 200 is an error, 206 included; ends_a_get then decides whether get_bytes asks
  // again.
  if (head.status != 200) {
    return std::unexpected(HttpError{HttpError::Status{shown_url(url), status_code(head.status)}});
  }
  // The body's time counts from the head's arrival: with the default block_time of 120 s, a head
  // received at t leaves the body until t + 120 s.
  const auto deadline = saturating_deadline(head.at, settings.block_time);
  std::vector<std::uint8_t> body;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(transport_error_text(url, {ClientFailure::Kind::TimedOut, "receive body"}));
    }
    Message message;
    // Each wait lasts at most kMaxWait, so the deadline is checked again between waits.
    switch (response.queue().receive(message, std::min<Clock::duration>(deadline - now, kMaxWait))) {
      case BodyQueue::Wait::Nothing: continue;
      case BodyQueue::Wait::SenderGone: return std::unexpected(reader_stopped(url));
      case BodyQueue::Wait::Got: break;
    }
    if (auto* piece = std::get_if<Piece>(&message)) {
      // A subtraction, so nothing overflows: body.size() never exceeds limit, since each insert
      // passed this check. With limit 100 and 90 bytes held, a 10-byte piece fits and an 11-byte
      // one gives TooLarge.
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
      // The connection closed before the announced length; the error names the bytes held and that
      // length.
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
  // Attempts count from 1, so max_retries is the total number of requests: with 5 at most 5
  // requests and 4 pauses, with 0 or 1 just one.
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
    // Slept in one piece, with no cancel flag to watch.
    std::this_thread::sleep_for(retry_pause(settings, attempt));
  }
}

}  // namespace launcher::http
