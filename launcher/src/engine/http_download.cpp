// The resumable download: what download_and_hash() promises in engine/http.hpp, on the requests of
// engine/http_request.hpp. Each attempt asks for the rest of the file (one 8 MiB block of it in range
// mode), writes every piece at the position its response starts from as it arrives, and hands it to
// the hash; the partial file always holds exactly the bytes written so far, so every failure leaves
// it ready to resume from its length.

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "common/overloaded.hpp"
#include "common/try.hpp"
#include "engine/body_reader.hpp"
#include "engine/http.hpp"
#include "engine/http_request.hpp"
#include "engine/piece_hash.hpp"
#include "platform/fs.hpp"
#include "text_util/escape.hpp"
#include "text_util/number.hpp"

namespace launcher::http {
namespace {

using body_reader::BodyQueue;
using body_reader::End;
using body_reader::Failed;
using body_reader::Head;
using body_reader::kPieceSize;
using body_reader::Message;
using body_reader::Piece;
using body_reader::Response;
using std::chrono::milliseconds;

constexpr std::uint64_t kBlock = 8 * 1024 * 1024;
// Downloads of at least this size are hashed on a thread beside the one that writes them.
constexpr std::uint64_t kHashBesideSize = 4 * 1024 * 1024;
// How far beyond its start an attempt of a download must leave the file to count as progress: far
// below what any working link delivers in a second, far above a trickle of a few bytes.
constexpr std::uint64_t kProgressBytes = 4 * 1024;
// Bytes a download may receive beyond twice the size of its file.
constexpr std::uint64_t kSpareBytes = kBlock;
// Interruptions of one download logged one by one; later ones are counted and logged once at its end.
constexpr std::uint64_t kLoggedInterruptions = 20;

constexpr std::string_view kLogTarget = "launcher::http";

// a × b, at most the largest 64-bit number.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a != 0 && b > kMax / a ? kMax : a * b;
}

// The number of started blocks of a file of `size` bytes.
std::uint64_t started_blocks(std::uint64_t size) { return size / kBlock + (size % kBlock != 0 ? 1 : 0); }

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

}  // namespace

std::uint64_t max_download_bytes(std::uint64_t size) {
  return text_util::saturating_add(saturating_product(2, size), kSpareBytes);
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

  // Fetches the rest of the file from `pos` (what the file holds). Ends, at the latest, once
  // max_retries attempts in a row made no progress or max_retries 416s came since the file last got
  // past the most it had held, or once more than max_download_bytes() bytes arrived.
  std::expected<void, HttpError> run(std::uint64_t pos) {
    pos_ = pos;
    auto result = run_attempts();
    log_unlogged_interruptions();
    return result;
  }

 private:
  // An attempt is progress when it completed, or when it ended at least kProgressBytes beyond where it
  // started (pos_ before any emptying): a body that starts the file over and ends below that is none.
  // Progress starts the count of failures afresh; any other retried failure adds one. A 416, which
  // empties the file, is also a setback: setbacks count until the download gets past the furthest point
  // it has reached. The download ends with the failure that brings either count to max_retries. So a
  // link that adds data in every attempt, however slowly or often it breaks, never gives up, while a
  // trickle of a few bytes per attempt, a server that starts every answer over and breaks at the same
  // place, and one whose file is shorter than its size (a short answer, then a 416, again and again)
  // do; the byte budget bounds whatever else takes back what it sent. A file that is complete is
  // finished whatever the connection did after its last byte, before the counts are looked at. A
  // cancel, a local write failure, an answer over the file's size, a refused redirect, the byte budget
  // and a status that asking again cannot change end the download as they come.
  std::expected<void, HttpError> run_attempts() {
    Tally tally{.furthest = pos_};
    while (pos_ < size_) {
      const std::uint64_t start = pos_;
      auto attempt = this->attempt();
      tally.reached(pos_);
      if (attempt) {
        tally.failures = 0;
        continue;
      }
      if (out_of_bytes_ || ends_a_download(attempt.error())) return attempt;
      if (pos_ >= size_) break;
      tally.failed(pos_ > start && pos_ - start >= kProgressBytes, set_back_);
      if (tally.failures >= settings_.max_retries || tally.setbacks >= settings_.max_retries) return attempt;
      log_interruption(attempt.error());
      if (!pause(retry_pause(settings_, std::max<std::uint64_t>(tally.failures, 1)))) {
        return std::unexpected(HttpError{HttpError::Cancel{}});
      }
    }
    return {};
  }

  // The counts that end a download (see run_attempts()).
  struct Tally {
    std::uint64_t failures = 0;  // retried attempts in a row without progress
    std::uint64_t setbacks = 0;  // 416s since the download last got past `furthest`
    std::uint64_t furthest = 0;  // the most the file has held in this download
    void reached(std::uint64_t pos) {
      if (pos <= furthest) return;
      furthest = pos;
      setbacks = 0;
    }
    void failed(bool progress, bool set_back) {
      failures = progress ? 0 : failures + 1;
      if (set_back) ++setbacks;
    }
  };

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
    set_back_ = false;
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
        set_back_ = true;
        TSM_TRY(empty_file());
        progress_(0);
        return std::unexpected(bad_range("416 Range Not Satisfiable"));
      default: return std::unexpected(HttpError{HttpError::Status{shown_, status_code(head.status)}});
    }
  }

  // Puts the file's write position at `first`; a body from the start empties the file first.
  std::expected<void, HttpError> position_file(std::uint64_t first) {
    if (first == 0) {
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
      switch (response.queue().receive(message, wait)) {
        case BodyQueue::Wait::Nothing:
          if (waiting_) waiting_();
          if (cancel_.load()) {
            return std::unexpected(cancelled());
          }
          continue;
        case BodyQueue::Wait::SenderGone: return std::unexpected(reader_stopped(shown_));
        case BodyQueue::Wait::Got: break;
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
  bool set_back_ = false;             // the current attempt was answered with a 416
  std::uint64_t received_total_ = 0;  // body bytes received by every attempt
  bool out_of_bytes_ = false;         // more than max_download_bytes() arrived
  std::uint64_t interruptions_ = 0;
};

}  // namespace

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

std::expected<void, HttpError> download_resumable(const HttpAgent& agent, std::string_view url,
                                                  const std::filesystem::path& file, std::uint64_t size,
                                                  const DownloadProgress& progress, const std::atomic<bool>& cancel) {
  auto partial = platform::File::open_or_create(file);
  if (!partial) {
    return std::unexpected(HttpError{HttpError::Io{platform::display(file), std::move(partial.error())}});
  }
  return download_into(agent, url, *partial, file, size, progress, cancel, nullptr, Flush::Now, {});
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
