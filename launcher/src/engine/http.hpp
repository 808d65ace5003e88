#pragma once
// The update engine's client for the patch server: small documents fetched into memory, game files
// downloaded into partial files with resumption, every failure worded as an HttpError.
//
// Transfers run on libcurl. Each response is read on a "download-body" thread (the agent's requests
// made one after another share one such thread, as they share a connection), which reads the body in
// pieces of at most 64 KiB and hands them over through a queue of at most 4 pieces. So whatever the
// file's size, a download holds about 320 KiB of body data in its reader and queue, plus the piece
// being written and, when the file is hashed beside its writing, the piece being hashed and at most
// one more. The calling thread never blocks for longer than 100 ms at a time: it watches the time
// limits and the cancel flag between waits, and a reader it gives up on is told to stop and ends
// within about a second on its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http_error.hpp"
#include "platform/fs.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::http {

// The fixed transfer limits of one update run. The defaults are the values the launcher runs with.
struct HttpSettings {
  // Time limit for opening a connection (name lookup and TLS included).
  std::chrono::milliseconds connect_timeout{10'000};
  // Time limit for a response head, counted from the moment the request is sent.
  std::chrono::milliseconds response_timeout{20'000};
  // Time allowed for one response body, counted from the arrival of its head: per document fetch, per
  // range request of a download, and block_time times the number of started 8 MiB blocks of the file
  // for a whole-file request.
  std::chrono::milliseconds block_time{120'000};
  // Longest time a download may go without receiving body data.
  std::chrono::milliseconds stall_timeout{30'000};
  // The pause before retry n is n times this step, at most 10 s.
  std::chrono::milliseconds retry_step{1'000};
  // Failed attempts in a row after which the last failure is returned. For downloads these are the
  // attempts without progress: an attempt that ends at least 4 KiB beyond where it started (or that
  // completes the file) is progress and starts the count afresh. A download also ends at this many
  // 416 answers since it last got past the furthest point it had reached.
  std::uint32_t max_retries = 5;
  // When not empty, the certificate authorities (PEM text) trusted for https in place of the
  // client's built-in set. The launcher leaves it empty; tests put their own root here.
  std::string ca_pem;
};

// The HttpError for a failure of the client on `url` (shown by shown_url): InsecureRedirect for
// Kind::InsecureRedirect, else Transport.
[[nodiscard]] HttpError transport_error_text(std::string_view url, const ClientFailure& failure);

// `url` as it may be printed or logged: a user name and password (everything before the last "@" of
// the part after "scheme://", or of the text's start when it has no scheme, up to the first "/", "?"
// or "#") become "***"; everything else is kept as it is. Every HttpError carries its URL in this
// form; requests are always made with the URL as given.
[[nodiscard]] std::string shown_url(std::string_view url);

// The client of one update run: the settings and a small pool of libcurl handles, so that the
// requests of the run reuse their connections. Copies share the pool. Build one with build_agent.
// One thread at a time makes the requests of an agent and its copies (the run's); the shared part's
// own mutex guards the connection cache that the reader threads use meanwhile.
class HttpAgent {
 public:
  struct Shared;

  [[nodiscard]] const HttpSettings& settings() const;
  [[nodiscard]] const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  friend HttpAgent build_agent(const HttpSettings& settings);
  explicit HttpAgent(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

// Builds the run's client. Never fails and touches no network. Initialises libcurl once per process;
// libcurl is never cleaned up, so reader threads may outlive every HttpAgent and static destruction.
[[nodiscard]] HttpAgent build_agent(const HttpSettings& settings);

// Requests for an https URL follow redirects to https URLs only; requests for an http URL follow
// redirects to http and https.
//
// Fetches `url` (GET, "Cache-Control: no-cache") and gives its whole body, which must be status 200
// and at most `limit` bytes. Statuses 408, 429, 5xx and client failures are retried up to
// max_retries attempts with pauses of n × retry_step (at most 10 s); other statuses, TooLarge and
// InsecureRedirect are returned at once.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, HttpError> get_bytes(const HttpAgent& agent,
                                                                            std::string_view url, std::uint64_t limit);

// Called with the number of bytes of the partial file on disk, on the calling thread.
using DownloadProgress = std::function<void(std::uint64_t)>;
// Called on the calling thread about every 100 ms while a download waits for its server: for the
// response, for more of the body, or before a retry.
using DownloadWaiting = std::function<void()>;

// Whether download_and_hash() flushes the finished file to disk itself.
enum class Flush { Now, ByCaller };

// Downloads `url` into the partial file `file`, which the caller has opened for reading and writing
// (so that it checks and moves exactly that file; `shown_as` names it in errors), until it holds
// exactly `size` bytes, resuming from what the file already holds, in range requests of at most
// 8 MiB (whole-file requests once the server has ignored a Range). The file keeps what was written
// on every failure. Failed attempts are retried as HttpSettings describes: an attempt that ends at
// least 4 KiB beyond where it started starts the count of failures afresh, so a link that adds data in
// every attempt, however slowly or often it breaks, never gives up, while a trickle of a few bytes per
// attempt, or answers that start the file over and break at the same place, end after max_retries
// attempts; max_retries 416 answers since the file last got past the most it had held end it too
// (the server's file is shorter than `size`). A file that holds all `size` bytes is finished whatever
// the connection did after its last byte. Whatever the server answers, the call ends, at the latest
// once one of these counts is reached or once more than max_download_bytes(size) body bytes arrived
// (Transport "gave up after receiving {n} bytes for a file of {size} bytes"), the last bound on a
// server that keeps taking back what it sent. Of its
// "download interrupted, resuming" warnings the first 20 are logged as they happen; the number of the
// others is logged once at its end. A raised `cancel` ends the call with Cancel within about 100 ms.
//
// The file is hashed as it is written: a resumed file's bytes on disk are hashed first, then each
// piece as it is written (a body that starts the file over starts the hash over). On success gives
// the SHA-256 and size of the file's bytes, so the caller never reads the file again to check it;
// whether they are the right bytes is the caller's check. With Flush::Now the finished file is
// flushed to disk; with Flush::ByCaller making it durable is the caller's task. `waiting`, when set,
// is called while the download waits for its server.
[[nodiscard]] std::expected<release_manifest::digest::FileDigest, HttpError> download_and_hash(
    const HttpAgent& agent, std::string_view url, platform::File& file, const std::filesystem::path& shown_as,
    std::uint64_t size, const DownloadProgress& progress, const std::atomic<bool>& cancel, Flush flush = Flush::Now,
    const DownloadWaiting& waiting = {});

// The most body bytes one download of a file of `size` bytes takes in: twice the size and 8 MiB. The
// piece that goes past it ends the download unwritten.
[[nodiscard]] std::uint64_t max_download_bytes(std::uint64_t size);

// Only the tests and fuzz targets call it: download_and_hash() without the hash, into the partial
// file at `file`, opened (or created) here without following a link, and flushed at its end. A file
// that cannot be opened gives Io with its path.
[[nodiscard]] std::expected<void, HttpError> download_resumable(const HttpAgent& agent, std::string_view url,
                                                                const std::filesystem::path& file, std::uint64_t size,
                                                                const DownloadProgress& progress,
                                                                const std::atomic<bool>& cancel);

// The base URL without its trailing "/" characters, one "/", and the path without its leading ones.
// Nothing is encoded or decoded.
[[nodiscard]] std::string join_url(std::string_view base, std::string_view path);

// The first byte offset of a Content-Range value "bytes FIRST-LAST[/TOTAL]" (LAST not below FIRST),
// or nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_content_range(std::string_view value);

// The number of body reader threads still running in this process; for the tests and fuzz targets.
[[nodiscard]] std::size_t live_body_readers_for_testing();

}  // namespace launcher::http
