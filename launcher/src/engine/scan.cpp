#include "engine/scan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/fsx.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::scan {
namespace {

namespace fs = std::filesystem;
using release_manifest::manifest::FileEntry;

// At most this many checking threads, however many cores there are.
constexpr std::size_t kMaxWorkers = 8;
// Files handed out ahead of the one whose result is taken next, per worker: enough to keep every
// worker busy while the calling thread reports, and a bound on the results held at once.
constexpr std::size_t kAheadPerWorker = 16;

LocalState unusable(std::string reason) { return LocalState{LocalState::Unusable{std::move(reason)}}; }

// What checking one file found, and what it does to the file's index entry.
struct Checked {
  enum class Change : std::uint8_t { None, Erase, Put };
  LocalState state;
  Change change = Change::None;
  state::IndexEntry entry{};
};

// The result for `file`, a regular file of the right size whose attributes are `attributes`: the index
// entry vouches for it, or it is hashed from `open()` (which gives the file open for reading). Its mode
// tells whether it lost the execute bits of an exec file.
template <typename Open>
Checked check_content(const FileEntry& file, const platform::Attributes& attributes,
                      const std::optional<state::IndexEntry>& cached, const Open& open) {
  const bool exec_lost = file.exec && fsx::lacks_execute_bits(attributes);
  const state::MtimeNs mtime = state::mtime_ns(attributes);
  if (cached && mtime != 0 && cached->size == attributes.size && cached->mtime_ns == mtime) {
    return {LocalState{LocalState::Present{.sha256 = cached->sha256, .exec_lost = exec_lost}}};
  }
  auto opened = open();
  if (!opened) return {unusable(opened.error().message())};
  auto digest = release_manifest::digest::sha256_file(opened->release_descriptor());
  if (!digest) return {unusable(platform::IoError(digest.error()).message())};
  return {LocalState{LocalState::Present{.sha256 = digest->sha256, .exec_lost = exec_lost}}, Checked::Change::Put,
          state::IndexEntry{.size = digest->size, .mtime_ns = mtime, .sha256 = digest->sha256}};
}

// check_one() through the open folders of `folders`: a single fstatat for a file in the folder of the
// file before. Nothing when a folder on the way cannot be opened or the file's attributes cannot be
// read for another reason than its absence: check_one() then finds out why by the file's path.
std::optional<Checked> check_in_folders(fsx::InstallFolders& folders, const FileEntry& file,
                                        const std::optional<state::IndexEntry>& cached) {
  auto target = fsx::safe_join(folders.root().path(), file.path);
  if (!target) return std::nullopt;
  auto parent = folders.parent_of(file.path, *target);
  if (!parent) return std::nullopt;
  const platform::Dir& folder = **parent;
  const std::string_view name = std::string_view(file.path).substr(file.path.rfind('/') + 1);
  auto attributes = folder.attributes(name);
  if (!attributes) {
    if (!platform::is_not_found(attributes.error())) return std::nullopt;
    return Checked{LocalState{LocalState::Missing{}}, Checked::Change::Erase};
  }
  if (!attributes->is_regular()) return Checked{unusable(std::string(kNotARegularFile))};
  if (attributes->size != file.size) return Checked{LocalState{LocalState::WrongSize{attributes->size}}};
  return check_content(file, *attributes, cached, [&] { return folder.open_regular(name); });
}

// Checks one file against `cached`, the index entry of its path when the index may vouch for it,
// through `folders` (the calling thread's own) when given. Touches nothing shared, so any thread may
// run it.
Checked check_one(const fs::path& client, const FileEntry& file, const std::optional<state::IndexEntry>& cached,
                  fsx::InstallFolders* folders) {
  if (folders != nullptr) {
    if (auto checked = check_in_folders(*folders, file, cached)) return std::move(*checked);
  }
  auto resolved = fsx::resolve_existing(client, file.path);
  if (!resolved) return {unusable(resolved.error().message())};
  auto attributes = platform::read_attributes(*resolved);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) return {LocalState{LocalState::Missing{}}, Checked::Change::Erase};
    return {unusable(attributes.error().message())};
  }
  if (!attributes->is_regular()) return {unusable(std::string(kNotARegularFile))};
  if (attributes->size != file.size) return {LocalState{LocalState::WrongSize{attributes->size}}};
  return check_content(file, *attributes, cached, [&] { return platform::File::open_regular(*resolved); });
}

// The index entry that may vouch for `file`: none in verify mode.
std::optional<state::IndexEntry> vouching_entry(const state::HashIndex& index, const FileEntry& file, bool verify) {
  if (verify) return std::nullopt;
  const auto found = index.entries.find(file.path);
  if (found == index.entries.end()) return std::nullopt;
  return found->second;
}

// Applies the check's change to `index`; `changed` is set when an entry went or became different.
LocalState apply(Checked checked, state::HashIndex& index, const std::string& path, bool& changed) {
  if (checked.change == Checked::Change::Erase && index.entries.erase(path) > 0) changed = true;
  if (checked.change == Checked::Change::Put) {
    const auto [at, added] = index.entries.try_emplace(path, checked.entry);
    if (added || at->second != checked.entry) {
      at->second = checked.entry;
      changed = true;
    }
  }
  return std::move(checked.state);
}

std::size_t worker_count(std::size_t files) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::min({cores, kMaxWorkers, files});
}

// Checks files on a few worker threads while the calling thread hands out the files, takes the results
// in file order and owns the index. A file is handed out at most `window` files ahead of the one whose
// result is taken next; its slot in the ring of `window` slots is free again once that result is taken.
// Files are handed out and results taken through atomics, so that a file whose index entry vouches for
// it (a few system calls) is not slowed down by a lock handed back and forth: the mutex is taken only by
// a thread that has to sleep and by a thread that wakes a sleeper. (No std::atomic::wait: where the
// standard library has no futex to build it on, as MinGW's, its wake-ups can be lost.)
//
// A sleeper announces itself in a counter before it checks its condition under the mutex; a waker
// stores its change before it reads that counter. With both in the single total order of seq_cst
// operations, either the waker sees the sleeper and wakes it under the mutex, or the sleeper sees the
// change and does not sleep.
class CheckingPool {
 public:
  CheckingPool(const fs::path& client, const platform::Dir* root, std::span<const FileEntry> files, std::size_t workers)
      : client_(client), root_(root), files_(files), window_(workers * kAheadPerWorker), slots_(window_) {
    threads_.reserve(workers);  // a started thread is never dropped unjoined
    for (std::size_t i = 0; i < workers; ++i) {
      auto started = platform::start_thread("scan", [this] { work(); });
      if (!started) break;  // fewer threads than asked for; the calling thread checks alone when none started
      threads_.push_back(std::move(*started));
    }
  }

  CheckingPool(const CheckingPool&) = delete;
  CheckingPool& operator=(const CheckingPool&) = delete;

  // Files handed out and not yet taken by a worker are dropped; a file being checked is finished first.
  ~CheckingPool() {
    limit_.store(kStopping);
    {
      const std::lock_guard lock(mutex_);
      more_files_.notify_all();
    }
    for (auto& thread : threads_) thread.join();
  }

  [[nodiscard]] bool running() const { return !threads_.empty(); }

  // Hands out the files up to `i + window` when fewer than half a window are left ahead of `i`, each
  // with the index entry that may vouch for it.
  void hand_out_ahead_of(std::size_t i, const state::HashIndex& index, bool verify) {
    const std::size_t until = std::min(files_.size(), i + window_);
    if (until <= handed_out_ || handed_out_ - i > window_ / 2) return;
    for (std::size_t k = handed_out_; k < until; ++k) {
      Slot& slot = slots_[k % window_];
      slot.cached = vouching_entry(index, files_[k], verify);
      slot.result.reset();
      slot.failure = nullptr;
      slot.ready.store(kEmpty, std::memory_order_relaxed);
    }
    handed_out_ = until;
    limit_.store(until);
    if (sleeping_workers_.load() == 0) return;
    const std::lock_guard lock(mutex_);
    more_files_.notify_all();
  }

  // Waits for the result of file `i` (handed out already) and takes it; rethrows what its check threw.
  [[nodiscard]] Checked take(std::size_t i) {
    Slot& slot = slots_[i % window_];
    std::uint8_t ready = slot.ready.load(std::memory_order_acquire);
    if (ready == kEmpty) {
      std::unique_lock lock(mutex_);
      taker_sleeping_.store(true);
      result_ready_.wait(lock, [&] { return (ready = slot.ready.load()) != kEmpty; });
      taker_sleeping_.store(false);
    }
    if (ready == kFailed) std::rethrow_exception(slot.failure);
    return std::move(*slot.result);
  }

 private:
  static constexpr std::size_t kStopping = static_cast<std::size_t>(-1);
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kDone = 1;
  static constexpr std::uint8_t kFailed = 2;

  struct Slot {
    std::optional<state::IndexEntry> cached;
    std::optional<Checked> result;
    std::exception_ptr failure;
    std::atomic<std::uint8_t> ready{kEmpty};  // written by the worker last
  };

  // The next file to check, or nothing once the pool stops.
  [[nodiscard]] std::optional<std::size_t> claim() {
    std::size_t k = next_.load(std::memory_order_relaxed);
    for (;;) {
      const std::size_t limit = limit_.load(std::memory_order_acquire);
      if (limit == kStopping) return std::nullopt;
      if (k >= limit) {
        wait_for_more_than(limit);
        k = next_.load(std::memory_order_relaxed);
        continue;
      }
      if (next_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) return k;
    }
  }

  // Sleeps until the limit is no longer `limit` (more files, or the pool stops).
  void wait_for_more_than(std::size_t limit) {
    std::unique_lock lock(mutex_);
    sleeping_workers_.fetch_add(1);
    more_files_.wait(lock, [&] { return limit_.load() != limit; });
    sleeping_workers_.fetch_sub(1);
  }

  // Publishes the result of the slot's file and wakes the calling thread if it sleeps.
  void publish(Slot& slot, std::uint8_t outcome) {
    slot.ready.store(outcome);
    if (!taker_sleeping_.load()) return;
    const std::lock_guard lock(mutex_);
    result_ready_.notify_one();
  }

  void work() {
    std::optional<fsx::InstallFolders> folders;
    if (root_ != nullptr) folders.emplace(*root_, fsx::InstallFolders::Reach::Existing);
    while (const auto k = claim()) {
      Slot& slot = slots_[*k % window_];
      try {
        slot.result = check_one(client_, files_[*k], slot.cached, folders ? &*folders : nullptr);
        publish(slot, kDone);
      } catch (...) {
        slot.failure = std::current_exception();
        publish(slot, kFailed);
      }
    }
  }

  const fs::path& client_;
  const platform::Dir* root_;  // the client folder, open; nullptr when it could not be opened
  std::span<const FileEntry> files_;
  const std::size_t window_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::size_t handed_out_ = 0;            // the calling thread's own count of files handed out
  std::atomic<std::size_t> limit_{0};     // files [0, limit_) may be claimed; kStopping ends the workers
  std::atomic<std::size_t> next_{0};      // the next file a worker claims
  std::mutex mutex_;                      // held only to sleep and to wake a sleeper
  std::condition_variable more_files_;    // workers wait here for a higher limit_
  std::condition_variable result_ready_;  // the calling thread waits here for a slot's result
  std::atomic<int> sleeping_workers_{0};
  std::atomic<bool> taker_sleeping_{false};
};

}  // namespace

std::vector<LocalState> scan_files(const fs::path& client, std::span<const FileEntry> files, state::HashIndex& index,
                                   bool verify, const ScanProgress& progress, bool* index_changed) {
  const std::uint64_t total = files.size();
  std::vector<LocalState> states;
  states.reserve(files.size());
  // The folders below the client folder are reached by descriptor from it when it opens.
  auto opened = platform::Dir::open(client);
  const platform::Dir* root = opened ? &*opened : nullptr;
  std::optional<CheckingPool> pool;
  if (const std::size_t workers = worker_count(files.size()); workers > 1) pool.emplace(client, root, files, workers);
  if (pool && !pool->running()) pool.reset();
  std::optional<fsx::InstallFolders> folders;
  if (!pool && root != nullptr) folders.emplace(*root, fsx::InstallFolders::Reach::Existing);
  bool changed = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (pool) pool->hand_out_ahead_of(i, index, verify);
    if (progress) progress(i, total, files[i].path);
    Checked checked =
        pool ? pool->take(i)
             : check_one(client, files[i], vouching_entry(index, files[i], verify), folders ? &*folders : nullptr);
    states.push_back(apply(std::move(checked), index, files[i].path, changed));
  }
  pool.reset();
  if (index_changed != nullptr && changed) *index_changed = true;
  if (progress) progress(total, total, {});
  return states;
}

bool still_present(const fs::path& client, std::string_view rel) {
  auto resolved = fsx::resolve_existing(client, rel);
  return resolved && platform::read_attributes(*resolved).has_value();
}

std::vector<std::string> present_removals(std::span<const std::string> removals, const std::filesystem::path& client) {
  std::vector<std::string> out;
  for (const auto& path : removals) {
    if (still_present(client, path)) out.push_back(path);
  }
  return out;
}

}  // namespace launcher::scan
