#pragma once
// The requests of the HTTP client and the reading of their responses, private to the HTTP client. A
// request runs on a reader thread of its agent (body_reader::Readers); libcurl's callbacks there hand
// the final response's head (at its blank line, after any 1xx and followed redirects), then its body
// in pieces of at most body_reader::kPieceSize, then its end or the client's failure, through the
// response's queue of at most body_reader::kQueueSlots messages. The reader stops at its next
// callback once the transfer loop has let go of the response. What documents and downloads share of
// waiting for a response, and of wording its failures, is here too.
//
// Threads: every function here but release_reader_multi() runs on the thread that makes the
// agent's requests; release_reader_multi() on a reader thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/body_reader.hpp"
#include "engine/http.hpp"

namespace launcher::http {

using Clock = std::chrono::steady_clock;

// The longest a transfer loop waits for its reader at a time.
inline constexpr std::chrono::milliseconds kMaxWait{100};

struct RequestSpec {
  std::string url;
  std::vector<std::string> headers;
};

// Starts a GET of `spec` on a reader thread of `agent`: the transfer loop's end of the response, or
// Io (with the URL) when no reader thread could be started. Redirects are followed as get_bytes()
// says; the client's settings are the agent's.
[[nodiscard]] std::expected<body_reader::Response, HttpError> start_request(const HttpAgent& agent, RequestSpec spec);

// Waits for the head of the final response, within response_timeout from the moment the request was
// sent (connect_timeout more while it is not sent yet). With a cancel flag, a raised flag ends the
// wait with Cancel within kMaxWait; `waiting`, when set, is called at every kMaxWait without news.
[[nodiscard]] std::expected<body_reader::Head, HttpError> await_head(body_reader::Response& response,
                                                                     std::string_view url, const HttpSettings& settings,
                                                                     const std::atomic<bool>* cancel,
                                                                     const DownloadWaiting* waiting = nullptr);

// Lets go of the calling reader thread's libcurl multi handle; the last step of every reader thread.
void release_reader_multi();

// Transport on `url` (shown by shown_url) with `detail`.
[[nodiscard]] HttpError transport(std::string_view url, std::string detail);
// Transport "the response reader stopped".
[[nodiscard]] HttpError reader_stopped(std::string_view url);
// The detail "connection ended early ({received} of {expected} bytes)".
[[nodiscard]] std::string ended_early(std::uint64_t received, std::uint64_t expected);
// A response status as HttpError::Status carries it (clamped to 0..65535).
[[nodiscard]] std::uint16_t status_code(long status);
// 408, 429 and 500 or above: statuses that asking again may change.
[[nodiscard]] bool retryable_status(std::uint16_t status);

// `step` times `times`, at most milliseconds::max(); a negative step counts as 0.
[[nodiscard]] std::chrono::milliseconds saturating_mul(std::chrono::milliseconds step, std::uint64_t times);
// `from` plus `limit`, at most Clock::time_point::max(); `from` itself for a limit of 0 or less.
[[nodiscard]] Clock::time_point saturating_deadline(Clock::time_point from, std::chrono::milliseconds limit);
// The pause before retry n: n × retry_step, at most 10 s.
[[nodiscard]] std::chrono::milliseconds retry_pause(const HttpSettings& settings, std::uint64_t n);

}  // namespace launcher::http
