#include "engine/updater.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "common/try.hpp"
#include "engine/channel_memory.hpp"
#include "engine/fetch.hpp"
#include "engine/flush_queue.hpp"
#include "engine/fsx.hpp"
#include "engine/http.hpp"
#include "engine/plan.hpp"
#include "engine/scan.hpp"
#include "engine/self_update.hpp"
#include "engine/state.hpp"
#include "platform/fs.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/paths.hpp"
#include "release_manifest/timestamp.hpp"
#include "text_util/byte_size.hpp"
#include "text_util/number.hpp"

namespace launcher::updater {
namespace {

namespace fs = std::filesystem;
namespace rm = release_manifest;
using rm::Sha256;
using rm::manifest::FileEntry;
using rm::manifest::Manifest;

constexpr std::string_view kTarget = "launcher::updater";
constexpr std::string_view kIncomplete = " (and the installed files are incomplete, so the game can't start)";

using RunResult = std::expected<UpdateOutcome, UpdateError>;

template <typename Event>
void emit(const ProgressSink& sink, Event event) {
  if (sink) sink(UpdateEvent{std::move(event)});
}

template <typename N>
void notify(const ProgressSink& sink, N notice) {
  if (sink) sink(UpdateEvent{Notice{std::move(notice)}});
}

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

std::unexpected<UpdateError> cancelled_error() { return std::unexpected(UpdateError{UpdateError::Cancelled{}}); }

std::unexpected<UpdateError> state_error(const fs::path& path, platform::IoError error) {
  return std::unexpected(UpdateError::state_io(path, std::move(error)));
}

// The SHA-256 and size of the open partial file (a copy: downloads are hashed as they arrive), read
// from its start through a second descriptor of the same open file; State naming it when it cannot be
// read.
std::expected<rm::digest::FileDigest, UpdateError> hash_file(const fsx::Partial& part) {
  auto reader = part.file.duplicate();
  if (!reader) return state_error(part.path(), std::move(reader.error()));
  if (auto rewound = reader->seek(0); !rewound) return state_error(part.path(), std::move(rewound.error()));
  auto digest = rm::digest::sha256_file(reader->release_descriptor());
  if (!digest) return state_error(part.path(), platform::IoError(digest.error()));
  return *digest;
}

// True for the error of a disk (or file system) that is full.
bool no_space(const platform::IoError& error) { return error.errno_value() == ENOSPC; }

// The error's text with how much space the update still needs.
platform::IoError with_space_needed(platform::IoError error, std::uint64_t bytes) {
  error.detail = error.message() + "; the update still needs " + text_util::english_size(bytes) + " of free space";
  return error;
}

// The downloads folder of a run, open, and the state folder that holds it.
struct Downloads {
  fs::path state;
  std::shared_ptr<const platform::Dir> folder;
};

// Opens `<state>/downloads` for the partial files of a run; State naming the state folder on failure.
std::expected<Downloads, UpdateError> open_downloads(const fs::path& state) {
  auto folder = fsx::open_downloads_dir(state);
  if (!folder) return state_error(state / fsx::kDownloadsFolder, std::move(folder.error()));
  return Downloads{state, std::make_shared<const platform::Dir>(std::move(*folder))};
}

// Downloads `entry` into its partial file and proves it by the hash taken while it was written: one
// more download from zero after a damaged one, then Corrupt. Sends Progress (and Damaged), never File.
// A full disk removes the partial file. With Flush::ByCaller the proven file is not flushed yet;
// `waiting` is called while the download waits for its server.
std::expected<fsx::Partial, UpdateError> fetch_and_prove(const http::HttpAgent& agent, const std::string& url,
                                                         const Downloads& downloads, const FileEntry& entry,
                                                         std::uint64_t done, std::uint64_t total,
                                                         const ProgressSink& sink, const std::atomic<bool>& cancel,
                                                         http::Flush flush, const http::DownloadWaiting& waiting) {
  const auto progress = [&](std::uint64_t on_disk) {
    emit(sink, UpdateEvent::Progress{.file_done = on_disk,
                                     .file_size = entry.size,
                                     .done = text_util::saturating_add(done, on_disk),
                                     .total = total});
  };
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto part = fsx::open_partial(downloads.folder, entry.sha256, attempt > 0, entry.exec ? 0755 : 0644);
    if (!part) return state_error(fsx::partial_path(downloads.state, entry.sha256), std::move(part.error()));
    auto downloaded =
        http::download_and_hash(agent, url, part->file, part->path(), entry.size, progress, cancel, flush, waiting);
    if (!downloaded) {
      http::HttpError& error = downloaded.error();
      if (std::holds_alternative<http::HttpError::Cancel>(error.value)) return cancelled_error();
      if (auto* io = std::get_if<http::HttpError::Io>(&error.value); io != nullptr && no_space(io->source)) {
        (void)part->folder->remove_file(part->name);
        io->source = with_space_needed(std::move(io->source), total > done ? total - done : entry.size);
      }
      return std::unexpected(UpdateError{UpdateError::Download{std::move(error)}});
    }
    if (downloaded->sha256 == entry.sha256 && downloaded->size == entry.size) return std::move(*part);
    log::warn(kTarget, "downloaded file failed SHA-256 check", {{"path", entry.path}, {"attempt", attempt}});
    (void)part->folder->remove_file(part->name);
    if (attempt >= 1) return std::unexpected(UpdateError{UpdateError::Corrupt{entry.path}});
    notify(sink, Notice::Damaged{entry.path});
  }
}

// The URL of the release's file of `sha256` on the patch server.
std::expected<std::string, UpdateError> file_url(const UpdateOptions& options, const Sha256& sha256) {
  return fetch::server_url(options.patch_url, rm::paths::file_path(options.channel, sha256));
}

// Copies the file installed earlier in this run at `from` onto a fresh partial file of `sha256`,
// replacing what is there. A failed copy removes the partial file.
std::expected<fsx::Partial, platform::IoError> copy_onto(const fs::path& from, const Downloads& downloads,
                                                         const FileEntry& entry) {
  TSM_TRY_ASSIGN(auto source, platform::File::open_regular(from));
  TSM_TRY_ASSIGN(auto part, fsx::open_partial(downloads.folder, entry.sha256, true, entry.exec ? 0755 : 0644));
  if (auto copied = part.file.copy_from(source); !copied) {
    (void)part.folder->remove_file(part.name);
    return std::unexpected(std::move(copied.error()));
  }
  return part;
}

// The run's view of index.json: the index and the file's text as last read or written.
struct IndexState {
  state::HashIndex index;
  state::SavedTexts saved;
};

// Writes the index back unless the file holds it already (a missing or unreadable file does not); a
// failed write is ignored: the index is only a cache.
void keep_index(const fs::path& state, IndexState& index) {
  if (index.saved.index_current && index.saved.index) return;
  if (state::save_index(index.index, state / state::kIndexFile, index.saved.index)) index.saved.index_current = true;
}

// Scans `manifest` in `client` with Scan events, starting from the stored index, and writes the index
// back unless index.json holds it already, so that a run ended later by a kill or a failure keeps
// what the scan hashed.
std::vector<plan::LocalState> scan_release(const UpdateOptions& options, const Manifest& manifest,
                                           const fs::path& client, const fs::path& state, IndexState& stored,
                                           const ProgressSink& sink) {
  stored.saved.index = state::read_state_text(state / state::kIndexFile, state::kIndexLimit);
  if (stored.saved.index) {
    auto parsed = state::parse_index_text(*stored.saved.index);
    stored.saved.index_current = parsed.has_value();
    stored.index = std::move(parsed).value_or(state::HashIndex{});
  }
  bool changed = false;
  auto states = scan::scan_files(
      client, manifest.files, stored.index, options.mode == UpdateMode::Verify,
      [&](std::uint64_t done, std::uint64_t total, std::string_view path) {
        emit(sink, UpdateEvent::Scan{.path = std::string(path), .done = done, .total = total});
      },
      &changed);
  if (changed) stored.saved.index_current = false;
  keep_index(state, stored);
  return states;
}

bool is_start_over(const UpdateError& error) {
  const auto* download = std::get_if<UpdateError::Download>(&error.value);
  if (download == nullptr || !std::holds_alternative<http::HttpError::Status>(download->error.value)) return false;
  const auto status = download->error.status();
  return status == 404 || status == 410;
}

// The run's working values once the release is known.
struct Work {
  const UpdateOptions& options;
  const http::HttpAgent& agent;
  const ProgressSink& sink;
  const std::atomic<bool>& cancel;
  fs::path state;
  fs::path client;
  const platform::Dir& client_dir;
  SharedManifest manifest;
};

// Downloads `entry` into its partial file in <state>/downloads (resuming what is there), sending File
// and Progress events, and proves its SHA-256 and size; a damaged download is logged, reported as
// Damaged and fetched once more from zero, a second damaged one fails with Corrupt. Gives the proven
// partial file, still open: the descriptor that was hashed (see fsx::open_partial). A download that
// runs out of disk space removes its partial file, and its error says how much space the update still
// needs (`total` less `done`).
std::expected<fsx::Partial, UpdateError> download_file(const UpdateOptions& options, const http::HttpAgent& agent,
                                                       const fs::path& state, const FileEntry& entry,
                                                       std::uint64_t index, std::uint64_t count, std::uint64_t done,
                                                       std::uint64_t total, const ProgressSink& sink,
                                                       const std::atomic<bool>& cancel);

RunResult replace_launcher(const Work& work) {
  const auto& entry = work.manifest->launcher;
  emit(work.sink, UpdateEvent::Stage{UpdatePhase::SelfUpdating});
  const FileEntry file{.path = entry.path, .size = entry.size, .sha256 = entry.sha256, .exec = true};
  emit(work.sink, UpdateEvent::Plan{.files = 1, .bytes = entry.size, .removals = 0, .unchanged = 0});
  TSM_TRY_ASSIGN(auto part, download_file(work.options, work.agent, work.state, file, 0, 1, 0, entry.size, work.sink,
                                          work.cancel));
  if (auto swapped = self_update::swap_launcher(work.options.launcher->path, part.path()); !swapped) {
    return std::unexpected(UpdateError::self_update_io(swapped.error()));
  }
  notify(work.sink, Notice::LauncherUpdated{entry.version.to_string()});
  return UpdateOutcome{UpdateOutcome::Restart{work.manifest}};
}

// Removes one present removal under `client`, with its event or notice; true when a file went. The
// folders kept open for installs are let go, as the removal may have taken some of them away.
bool remove_one(const Work& work, const std::string& path, fsx::InstallFolders& folders) {
  folders.forget();
  auto removed = fsx::remove_file(work.client_dir, path);
  if (!removed) {
    notify(work.sink, Notice::CannotRemove{.path = path, .error = removed.error().message()});
    return false;
  }
  if (!*removed) return false;
  emit(work.sink, UpdateEvent::Removed{path});
  return true;
}

// How many finished files (and bytes) may wait for their flush and install at once. Each holds an
// open file.
constexpr std::size_t kQueuedFiles = 256;
constexpr std::uint64_t kQueuedBytes = 64 * 1024 * 1024;
// The files flushed together, and the longest a file waits for the others of its batch.
constexpr std::size_t kFlushBatch = 128;
constexpr std::chrono::milliseconds kFlushDelay{50};
// A file of this size or more is flushed without waiting for the others of a batch.
constexpr std::uint64_t kFlushAtOnceSize = 1024 * 1024;

// The Downloading and Removing stages of a run with work to do. Files are fetched in plan order; a
// fetched file is moved into place only once its data is on disk, and files are moved in plan order.
// Fetched files wait for their flush in a queue while the next ones download. The events keep the
// order of one file after the other: while an earlier file still waits, a later file's events are held
// back and sent after that file's Installed; a failure sends the events up to it and nothing after.
class InstallRun {
 public:
  InstallRun(const Work& work, const plan::Plan& plan, const std::vector<std::string>& present, IndexState& stored,
             Downloads downloads)
      : work_(work),
        plan_(plan),
        present_(present),
        index_(stored.index),
        downloads_(std::move(downloads)),
        handled_(present.size(), false),
        folders_(work.client_dir),
        sink_([this](UpdateEvent event) { send(std::move(event)); }),
        waiting_for_server_([this] { install_ready(); }) {}

  RunResult run() {
    const std::uint64_t n = plan_.downloads.size();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (cancelled(work_.cancel)) return end_early(cancelled_error().error());
      if (auto fetched = fetch(i); !fetched) return end_early(std::move(fetched.error()));
    }
    TSM_TRY(settle(Settle::All));

    emit(work_.sink, UpdateEvent::Stage{UpdatePhase::Removing});
    for (std::size_t i = 0; i < present_.size(); ++i) {
      if (!handled_[i] && remove_one(work_, present_[i], folders_)) ++removed_;
    }
    return UpdateOutcome{UpdateOutcome::Updated{
        .release = work_.manifest, .files = n, .bytes = plan_.download_bytes, .removed = removed_}};
  }

 private:
  // A fetched and proven file that is not installed yet.
  struct Waiting {
    std::size_t index = 0;   // in the plan's downloads
    std::uint64_t done = 0;  // bytes of the files before it
    bool copied = false;     // copied from an earlier file of the run rather than downloaded
    fsx::Partial part;
    std::optional<flush_queue::Flushed> flushed;  // absent once the file is known to be on disk
    std::vector<UpdateEvent> held;                // its events, not sent yet
  };
  enum class Settle {
    Ready,  // install the waiting files whose flush has ended
    Room,   // the same, and wait until fewer than kQueuedFiles files and kQueuedBytes bytes wait
    All,    // wait for and install every waiting file
  };

  // Installs the waiting files whose flush has ended, so that a download's events are held back no
  // longer than the flushes of the files before it take (also while it waits for its server); a
  // failure is kept for fetch().
  void install_ready() {
    if (!waiting_.empty() && !failed_) (void)settle(Settle::Ready);
  }

  // The events of fetching files: sent at once while no file waits, else held for the file; the
  // files ready to go are installed first.
  void send(UpdateEvent event) {
    install_ready();
    if (waiting_.empty()) {
      emit(work_.sink, std::move(event));
    } else {
      held_.push_back(std::move(event));
    }
  }

  // Sends the held events that may go now that the first waiting file changed.
  void release_held() {
    std::vector<UpdateEvent>& events = waiting_.empty() ? held_ : waiting_.front().held;
    for (UpdateEvent& event : events) emit(work_.sink, std::move(event));
    events.clear();
  }

  // Ends the run with `error` after installing the files fetched before the failure, as a run that
  // handles one file after the other would have; a failing install of one of them is the error then.
  RunResult end_early(UpdateError error) {
    TSM_TRY(settle(Settle::All));
    return std::unexpected(std::move(error));
  }

  [[nodiscard]] bool full() const { return waiting_.size() >= kQueuedFiles || waiting_bytes_ >= kQueuedBytes; }

  // Fetches file i (a copy of an earlier file of the run with the same SHA-256, else a download), proves
  // it and queues it for its install.
  std::expected<void, UpdateError> fetch(std::size_t i) {
    const FileEntry& entry = plan_.downloads[i];
    // A copy is made from the installed earlier file.
    if (waiting_sha256_.contains(entry.sha256)) {
      TSM_TRY(settle(Settle::All));
    }
    bool copied = false;
    auto part = fetch_file(entry, i, copied);
    if (failed_) return std::unexpected(*failed_);  // a file before it failed to install meanwhile
    TSM_TRY(part);
    waiting_.push_back(Waiting{.index = i,
                               .done = done_,
                               .copied = copied,
                               .part = std::move(*part),
                               .flushed = std::nullopt,
                               .held = std::move(held_)});
    held_.clear();
    done_ = text_util::saturating_add(done_, entry.size);
    if (!flushes_) flushes_.emplace(kFlushBatch, kFlushDelay);
    waiting_.back().flushed = flushes_->flush(waiting_.back().part.file);
    waiting_sha256_.insert(entry.sha256);
    waiting_bytes_ = text_util::saturating_add(waiting_bytes_, entry.size);
    // A large file has little to gain from waiting for others to share its flush.
    if (entry.size >= kFlushAtOnceSize) flushes_->hurry();
    return settle(Settle::Room);
  }

  std::expected<fsx::Partial, UpdateError> fetch_file(const FileEntry& entry, std::size_t i, bool& copied) {
    constexpr http::Flush flush = http::Flush::ByCaller;
    const std::uint64_t n = plan_.downloads.size();
    emit(sink_, UpdateEvent::File{.path = entry.path, .index = i, .count = n, .size = entry.size});
    TSM_TRY_ASSIGN(const auto url, file_url(work_.options, entry.sha256));
    const auto earlier = fetched_.find(entry.sha256);
    if (earlier == fetched_.end()) {
      return fetch_and_prove(work_.agent, url, downloads_, entry, done_, plan_.download_bytes, sink_, work_.cancel,
                             flush, waiting_for_server_);
    }
    auto copy = copy_onto(earlier->second, downloads_, entry);
    if (!copy) return state_error(fsx::partial_path(work_.state, entry.sha256), space_needed(std::move(copy.error())));
    // The copy is proven like a download, so a change of the first file since is never installed.
    TSM_TRY_ASSIGN(auto digest, hash_file(*copy));
    if (digest.sha256 == entry.sha256 && digest.size == entry.size) {
      copied = true;
      return std::move(*copy);
    }
    (void)copy->folder->remove_file(copy->name);
    return fetch_and_prove(work_.agent, url, downloads_, entry, done_, plan_.download_bytes, sink_, work_.cancel, flush,
                           waiting_for_server_);
  }

  // A full disk's error with how much the update still needs.
  platform::IoError space_needed(platform::IoError error) const {
    if (!no_space(error)) return error;
    return with_space_needed(std::move(error), plan_.download_bytes - std::min(done_, plan_.download_bytes));
  }

  // Installs the waiting files, first to last, as `how` asks. The first failure ends the installs of
  // the run: it is kept and given again by every later call.
  std::expected<void, UpdateError> settle(Settle how) {
    if (failed_) return std::unexpected(*failed_);
    while (!waiting_.empty()) {
      Waiting& file = waiting_.front();
      if (file.flushed) {
        const bool wait = how == Settle::All || (how == Settle::Room && full());
        const bool ready = file.flushed->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (!ready && !wait) return {};
        if (!ready) flushes_->hurry();
        auto flushed = file.flushed->get();
        file.flushed.reset();
        if (!flushed) {
          failed_ = flush_failed(file, std::move(flushed.error())).error();
          return std::unexpected(*failed_);
        }
      }
      if (auto installed = install(file); !installed) {
        failed_ = std::move(installed.error());
        return std::unexpected(*failed_);
      }
      const FileEntry& entry = plan_.downloads[file.index];
      if (waiting_sha256_.erase(entry.sha256) > 0) waiting_bytes_ -= std::min(waiting_bytes_, entry.size);
      waiting_.pop_front();
      release_held();
    }
    return {};
  }

  // The error of a file whose flush failed: the download's (or the copy's) own error kind, as when the
  // file is flushed at the end of its download. A full disk removes the file.
  std::unexpected<UpdateError> flush_failed(const Waiting& file, platform::IoError error) {
    const FileEntry& entry = plan_.downloads[file.index];
    if (no_space(error)) {
      (void)file.part.folder->remove_file(file.part.name);
      const std::uint64_t total = plan_.download_bytes;
      error = with_space_needed(std::move(error), total > file.done ? total - file.done : entry.size);
    }
    if (file.copied) return state_error(file.part.path(), std::move(error));
    return std::unexpected(UpdateError{UpdateError::Download{
        http::HttpError{http::HttpError::Io{platform::display(file.part.path()), std::move(error)}}}});
  }

  // Moves the proven, flushed file into place and records it.
  std::expected<void, UpdateError> install(const Waiting& file) {
    const FileEntry& entry = plan_.downloads[file.index];
    // A file that becomes a folder (or the reverse) needs the old entry gone first.
    for (const auto& in_the_way : plan::removals_in_the_way(present_, entry.path)) {
      const auto at =
          static_cast<std::size_t>(std::find(present_.begin(), present_.end(), in_the_way) - present_.begin());
      if (handled_[at]) continue;
      handled_[at] = true;
      if (remove_one(work_, in_the_way, folders_)) ++removed_;
    }
    platform::Attributes attributes;
    auto installed = fsx::install_file(folders_, entry.path, file.part, entry.exec, &attributes);
    if (!installed) return std::unexpected(UpdateError{UpdateError::Files{std::move(installed.error())}});
    state::record_installed_file(index_, entry.path, attributes, entry.sha256);
    fetched_[entry.sha256] = *installed;
    emit(work_.sink, UpdateEvent::Installed{entry.path});
    return {};
  }

  const Work& work_;
  const plan::Plan& plan_;
  const std::vector<std::string>& present_;
  state::HashIndex& index_;
  Downloads downloads_;
  std::vector<bool> handled_;  // removals done because a file needed their place
  std::uint64_t removed_ = 0;
  fsx::InstallFolders folders_;
  std::map<Sha256, fs::path> fetched_;        // installed paths by SHA-256
  std::uint64_t done_ = 0;                    // bytes of the files fetched so far
  ProgressSink sink_;                         // send()
  http::DownloadWaiting waiting_for_server_;  // install_ready()
  std::vector<UpdateEvent> held_;             // events of the file being fetched while others wait
  std::set<Sha256> waiting_sha256_;           // the queued files still waiting for their flush or install
  std::uint64_t waiting_bytes_ = 0;
  std::optional<UpdateError> failed_;  // the first failed flush or install of a waiting file
  // The waiting files; declared before the flush queue so that the queue, whose end waits for every
  // queued flush, goes first and no flush outlives its file. A std::deque, and only ever grown at the
  // back and taken from the front: the flush queue holds a pointer to each element's file, and a
  // deque keeps its other elements in place on those (a std::vector would move them).
  std::deque<Waiting> waiting_;
  std::optional<flush_queue::FlushQueue> flushes_;
};

RunResult install_plan(const Work& work, const plan::Plan& plan, const std::vector<std::string>& present,
                       IndexState& stored) {
  const auto pending = work.state / state::kPendingFile;
  if (auto written = state::write_manifest_file(pending, *work.manifest); !written) {
    return state_error(pending, std::move(written.error()));
  }
  TSM_TRY_ASSIGN(auto downloads, open_downloads(work.state));
  (void)fsx::prune_dir(*downloads.folder, plan::partial_names(plan.downloads));
  emit(work.sink, UpdateEvent::Stage{UpdatePhase::Downloading});
  if (!plan.downloads.empty()) stored.saved.index_current = false;  // every install records its file
  TSM_TRY_ASSIGN(auto installed, InstallRun(work, plan, present, stored, std::move(downloads)).run());

  emit(work.sink, UpdateEvent::Stage{UpdatePhase::Finishing});
  TSM_TRY(state::save_install_state(work.state, *work.manifest, stored.index, stored.saved));
  (void)fsx::remove_state_file(pending);
  if (auto downloads = fsx::open_downloads_dir(work.state)) (void)fsx::prune_dir(*downloads, {});
  return installed;
}

}  // namespace

std::expected<UpdateLock, UpdateError> acquire_update_lock(const fs::path& state) {
  const fs::path path = state / "update.lock";
  auto folder = fsx::open_state_dir(state);
  if (!folder) return state_error(path, std::move(folder.error()));
  auto lock = platform::FileLock::try_lock(*folder, "update.lock");
  if (!lock) {
    if (lock.error().busy) return std::unexpected(UpdateError{UpdateError::Busy{}});
    if (lock.error().error.errno_value() == ELOOP) return state_error(path, fsx::link_refused(path));
    return state_error(path, std::move(lock.error().error));
  }
  // An older build's state files that others may read become the user's alone.
  constexpr std::array<std::string_view, 4> kStateFiles = {state::kIndexFile, state::kInstalledFile,
                                                           state::kPendingFile, channel_memory::kChannelsFile};
  fsx::make_state_files_private(*folder, kStateFiles);
  return UpdateLock{std::move(*lock)};
}

namespace {

std::expected<fsx::Partial, UpdateError> download_file(const UpdateOptions& options, const http::HttpAgent& agent,
                                                       const fs::path& state, const FileEntry& entry,
                                                       std::uint64_t index, std::uint64_t count, std::uint64_t done,
                                                       std::uint64_t total, const ProgressSink& sink,
                                                       const std::atomic<bool>& cancel) {
  emit(sink, UpdateEvent::File{.path = entry.path, .index = index, .count = count, .size = entry.size});
  TSM_TRY_ASSIGN(auto downloads, open_downloads(state));
  TSM_TRY_ASSIGN(const auto url, file_url(options, entry.sha256));
  return fetch_and_prove(agent, url, downloads, entry, done, total, sink, cancel, http::Flush::Now, {});
}

// Gives the files `paths` under the client folder the execute bits they lost, each with an INFO log;
// the first that fails is the run's Files error. Mode Check changes nothing.
std::expected<void, UpdateError> restore_execute_bits(const Work& work, std::span<const std::string> paths) {
  if (work.options.mode == UpdateMode::Check) return {};
  fsx::InstallFolders folders(work.client_dir, fsx::InstallFolders::Reach::Existing);
  for (const auto& path : paths) {
    if (auto restored = fsx::restore_execute_bits(folders, path); !restored) {
      return std::unexpected(UpdateError{UpdateError::Files{std::move(restored.error())}});
    }
    log::info(kTarget, "restored the execute bits", {{"path", path}});
  }
  return {};
}

// What a run does when the patch server is unreachable or its channel record was refused (`error` is
// Unreachable or Stale): without an installed manifest (`installed_text`, its text), `error`
// unchanged; otherwise it rescans the installed release and gives Offline when every file is present
// with its digest, else the same kind of error whose detail says that the installed files are
// incomplete. Writes nothing but index.json.
RunResult offline_fallback(const UpdateOptions& options, const std::optional<std::string>& installed_text,
                           UpdateError error, const ProgressSink& sink, const std::atomic<bool>& cancel) {
  const auto installed = installed_text ? state::parse_manifest_text(*installed_text) : std::nullopt;
  if (!installed) return std::unexpected(std::move(error));
  const bool stale = std::holds_alternative<UpdateError::Stale>(error.value);
  std::string detail = stale ? std::get<UpdateError::Stale>(error.value).detail
                       : std::holds_alternative<UpdateError::Unreachable>(error.value)
                           ? std::get<UpdateError::Unreachable>(error.value).detail
                           : error.fmt();
  auto manifest = std::make_shared<const Manifest>(*installed);
  emit(sink, UpdateEvent::Release{.manifest = manifest, .installed_copy = true});
  emit(sink, UpdateEvent::Stage{UpdatePhase::Scanning});
  const fs::path state = fsx::state_dir(options.install_dir);
  IndexState index;
  const auto states = scan_release(options, *manifest, fsx::client_dir(options.install_dir), state, index, sink);
  if (cancelled(cancel)) return cancelled_error();
  bool complete = true;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto* present = std::get_if<plan::LocalState::Present>(&states[i].value);
    if (present == nullptr || present->sha256 != manifest->files[i].sha256) complete = false;
  }
  if (complete) return UpdateOutcome{UpdateOutcome::Offline{.detail = std::move(detail), .installed = manifest}};
  detail += kIncomplete;
  if (stale) return std::unexpected(UpdateError{UpdateError::Stale{std::move(detail)}});
  return std::unexpected(UpdateError{UpdateError::Unreachable{std::move(detail)}});
}

// The channel memory's verdict on the fetched record: nothing when it is accepted (and remembered
// when it is new), the reason when it is refused as stale, or the error of a failed write.
std::expected<std::optional<std::string>, UpdateError> screen_channel_record(
    const fs::path& state, const rm::channel::ChannelPointer& pointer) {
  const fs::path channels_path = state / channel_memory::kChannelsFile;
  auto memory = channel_memory::read_channel_memory(channels_path);
  const std::string now = rm::timestamp::utc_now_text();
  if (auto refused = channel_memory::check_channel_record(memory, pointer, now)) {
    std::string reason = refused->message();
    log::warn(kTarget, "refusing a stale channel record",
              {{"reason", reason}, {"sequence", pointer.sequence}, {"version", pointer.version}});
    return reason;
  }
  if (channel_memory::remember_channel_record(memory, pointer)) {
    if (auto written = channel_memory::write_channel_memory(memory, channels_path); !written) {
      return state_error(channels_path, std::move(written.error()));
    }
  }
  return std::nullopt;
}

// Whether the release's launcher replaces this one; a LauncherTooOld error when this launcher is
// older than the release allows and no self-update will replace it.
std::expected<bool, UpdateError> decide_self_update(const UpdateOptions& options, const Manifest& manifest) {
  rm::Version running = self_update::build_version();
  self_update::SelfUpdateDecision decision{self_update::SelfUpdateDecision::Skip{"self-update disabled"}};
  if (options.launcher) {
    running = options.launcher->version;
    decision = self_update::self_update_decision(manifest.launcher, *options.launcher, options.install_dir,
                                                 options.self_updated);
  }
  if (const auto* skip = std::get_if<self_update::SelfUpdateDecision::Skip>(&decision.value)) {
    log::info(kTarget, "not self-updating", {{"reason", skip->reason}});
  }
  const bool needed = std::holds_alternative<self_update::SelfUpdateDecision::Needed>(decision.value);
  if (running < manifest.min_launcher_version && !needed) {
    TSM_TRY_ASSIGN(const auto url, fetch::server_url(options.patch_url, rm::paths::launcher_download_path(
                                                                            options.channel, manifest.launcher.path)));
    return std::unexpected(UpdateError{UpdateError::LauncherTooOld{.have = running,
                                                                   .need = manifest.min_launcher_version,
                                                                   .release = manifest.version,
                                                                   .url = http::shown_url(url)}});
  }
  return needed;
}

// The plan of the release against what the scan found, with its Plan event and a warning per
// unusable local file; `present` receives the removals that are still on disk.
std::shared_ptr<const plan::Plan> plan_release(const Work& work, const std::vector<plan::LocalState>& states,
                                               const Manifest* installed, const std::optional<Manifest>& pending,
                                               std::vector<std::string>& present) {
  const Manifest& manifest = *work.manifest;
  std::vector<const Manifest*> stored;
  if (installed != nullptr) stored.push_back(installed);
  if (pending) stored.push_back(&*pending);
  auto plan = std::make_shared<const plan::Plan>(plan::build_plan(manifest, states, stored));
  present = scan::present_removals(plan->removals, work.client);
  emit(work.sink, UpdateEvent::Plan{.files = plan->downloads.size(),
                                    .bytes = plan->download_bytes,
                                    .removals = present.size(),
                                    .unchanged = plan->unchanged});
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (const auto* unusable = std::get_if<plan::LocalState::Unusable>(&states[i].value)) {
      log::warn(kTarget, "local file unusable, will replace",
                {{"path", manifest.files[i].path}, {"reason", unusable->reason}});
    }
  }
  return plan;
}

// The end of a run once the plan is known: the Check mode's answer, an install that is already up
// to date, or the install of the plan.
RunResult finish_with_plan(const Work& work, const std::shared_ptr<const plan::Plan>& plan,
                           const std::vector<std::string>& present, IndexState& index, bool launcher_update) {
  const Manifest& manifest = *work.manifest;
  const bool work_to_do = !plan->downloads.empty() || !present.empty();
  if (work.options.mode == UpdateMode::Check) {
    if (work_to_do || launcher_update) {
      return UpdateOutcome{
          UpdateOutcome::UpdateAvailable{.plan = plan, .release = work.manifest, .launcher_update = launcher_update}};
    }
    TSM_TRY(state::save_install_state(work.state, manifest, index.index, index.saved));
    return UpdateOutcome{UpdateOutcome::UpToDate{work.manifest}};
  }
  if (!work_to_do) {
    TSM_TRY(state::save_install_state(work.state, manifest, index.index, index.saved));
    (void)fsx::remove_state_file(work.state / state::kPendingFile);
    return UpdateOutcome{UpdateOutcome::UpToDate{work.manifest}};
  }
  return install_plan(work, *plan, present, index);
}

// One pass of the run with a ready agent; called by start_update only (once or twice), under the lock.
RunResult run_update(const UpdateOptions& options, const http::HttpAgent& agent, const ProgressSink& sink,
                     const std::atomic<bool>& cancel) {
  const fs::path state = fsx::state_dir(options.install_dir);
  const fs::path client = fsx::client_dir(options.install_dir);
  if (auto made = fsx::downloads_dir(state); !made) return state_error(state, std::move(made.error()));
  auto client_dir = fsx::open_client_dir(options.install_dir);
  if (!client_dir) {
    if (auto* io = std::get_if<fsx::FsxError::Io>(&client_dir.error().value)) return state_error(client, io->source);
    return std::unexpected(UpdateError{UpdateError::Files{std::move(client_dir.error())}});
  }
  // installed.json is parsed only when it is not the stored form of the fetched release.
  auto installed_text = state::read_state_text(state / state::kInstalledFile, state::kStoredManifestLimit);
  const auto pending = state::read_manifest_file(state / state::kPendingFile);

  emit(sink, UpdateEvent::Stage{UpdatePhase::Checking});
  auto release = fetch::fetch_release(agent, options.patch_url, options.channel, options.trusted_keys);
  if (!release) {
    if (std::holds_alternative<UpdateError::Unreachable>(release.error().value)) {
      return offline_fallback(options, installed_text, std::move(release.error()), sink, cancel);
    }
    return std::unexpected(std::move(release.error()));
  }
  TSM_TRY_ASSIGN(auto refused, screen_channel_record(state, release->pointer));
  if (refused) {
    return offline_fallback(options, installed_text, UpdateError{UpdateError::Stale{std::move(*refused)}}, sink,
                            cancel);
  }

  const Work work{.options = options,
                  .agent = agent,
                  .sink = sink,
                  .cancel = cancel,
                  .state = state,
                  .client = client,
                  .client_dir = *client_dir,
                  .manifest = std::make_shared<const Manifest>(std::move(release->manifest))};
  const Manifest& manifest = *work.manifest;
  IndexState index;
  std::optional<Manifest> parsed_installed;
  const Manifest* installed = nullptr;
  if (installed_text) {
    if (*installed_text == state::manifest_text(manifest)) {
      installed = &manifest;
      index.saved.installed = std::move(installed_text);
      index.saved.installed_release = &manifest;
    } else if ((parsed_installed = state::parse_manifest_text(*installed_text))) {
      installed = &*parsed_installed;
    }
  }
  emit(sink, UpdateEvent::Release{work.manifest});
  if (installed != nullptr && manifest.version < installed->version) {
    notify(sink, Notice::RolledBack{.from = installed->version.to_string(), .to = manifest.version.to_string()});
  }
  if (cancelled(cancel)) return cancelled_error();

  TSM_TRY_ASSIGN(const auto launcher_update, decide_self_update(options, manifest));
  if (launcher_update && options.mode != UpdateMode::Check) return replace_launcher(work);

  emit(sink, UpdateEvent::Stage{UpdatePhase::Scanning});
  const auto states = scan_release(options, manifest, client, state, index, sink);
  if (cancelled(cancel)) return cancelled_error();

  std::vector<std::string> present;
  const auto plan = plan_release(work, states, installed, pending, present);
  TSM_TRY(restore_execute_bits(work, plan->exec_repairs));
  auto result = finish_with_plan(work, plan, present, index, launcher_update);
  // A run that failed after installing files keeps their entries (an index that its installs did not
  // change is on disk already).
  if (!result) keep_index(state, index);
  return result;
}

}  // namespace

RunResult start_update(const UpdateOptions& options, const ProgressSink& sink, const std::atomic<bool>& cancel) {
  const fs::path state = fsx::state_dir(options.install_dir);
  if (auto made = fsx::downloads_dir(state); !made) return state_error(state, std::move(made.error()));
  TSM_TRY_ASSIGN(auto lock, acquire_update_lock(state));
  const http::HttpAgent agent = http::build_agent(options.http);
  auto result = run_update(options, agent, sink, cancel);
  if (!result && is_start_over(result.error())) {
    notify(sink, Notice::StartingOver{});
    result = run_update(options, agent, sink, cancel);
  }
  return result;
}

}  // namespace launcher::updater
