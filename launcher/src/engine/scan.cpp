#include "engine/scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/fsx.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::updater {
namespace {

namespace fs = std::filesystem;
using release_manifest::manifest::FileEntry;

// At most this many checking threads, however many cores there are.
constexpr std::size_t kMaxWorkers = 8;
// Files handed out ahead of the one whose result is taken next, per worker: enough to keep every
// worker busy while the calling thread reports, and a bound on the results held at once.
constexpr std::size_t kAheadPerWorker = 4;

LocalState unusable(std::string reason) { return LocalState{LocalState::Unusable{std::move(reason)}}; }

// What checking one file found, and what it does to the file's index entry.
struct Checked {
  enum class Change : std::uint8_t { None, Erase, Put };
  LocalState state;
  Change change = Change::None;
  state::IndexEntry entry{};
};

// Checks one file against `cached`, the index entry of its path when the index may vouch for it.
// Touches nothing shared, so any thread may run it.
Checked check_one(const fs::path& client, const FileEntry& file, const std::optional<state::IndexEntry>& cached) {
  auto resolved = fsx::resolve_existing(client, file.path);
  if (!resolved) return {unusable(resolved.error().message())};

  auto attributes = platform::read_attributes(*resolved);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) return {LocalState{LocalState::Missing{}}, Checked::Change::Erase};
    return {unusable(attributes.error().message())};
  }
  if (!attributes->is_regular()) return {unusable(std::string(kNotARegularFile))};
  if (attributes->size != file.size) return {LocalState{LocalState::WrongSize{attributes->size}}};

  const state::MtimeNs mtime = state::mtime_ns(*attributes);
  if (cached && mtime != 0 && cached->size == attributes->size && cached->mtime_ns == mtime) {
    return {LocalState{LocalState::Present{cached->sha256}}};
  }

  auto opened = platform::File::open_regular(*resolved);
  if (!opened) return {unusable(opened.error().message())};
  auto digest = release_manifest::digest::sha256_file(opened->release());
  if (!digest) return {unusable(platform::IoError(digest.error()).message())};
  return {LocalState{LocalState::Present{digest->sha256}}, Checked::Change::Put,
          state::IndexEntry{.size = digest->size, .mtime_ns = mtime, .sha256 = digest->sha256}};
}

// The index entry that may vouch for `file`: none in verify mode.
std::optional<state::IndexEntry> vouching_entry(const state::HashIndex& index, const FileEntry& file, bool verify) {
  if (verify) return std::nullopt;
  const auto found = index.entries.find(file.path);
  if (found == index.entries.end()) return std::nullopt;
  return found->second;
}

LocalState apply(Checked checked, state::HashIndex& index, const std::string& path) {
  if (checked.change == Checked::Change::Erase) index.entries.erase(path);
  if (checked.change == Checked::Change::Put) index.entries.insert_or_assign(path, checked.entry);
  return std::move(checked.state);
}

std::size_t worker_count(std::size_t files) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::min({cores, kMaxWorkers, files});
}

// Checks files on a few worker threads while the calling thread hands out the files, takes the results
// in file order and owns the index. A file is handed out at most `window` files ahead of the one whose
// result is taken next; its slot in the ring of `window` slots is free again once that result is taken.
class CheckingPool {
 public:
  CheckingPool(const fs::path& client, std::span<const FileEntry> files, std::size_t workers)
      : client_(client), files_(files), window_(workers * kAheadPerWorker), slots_(window_) {
    for (std::size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for; the calling thread checks alone when none started
      }
      platform::name_thread(threads_.back(), "scan");
    }
  }

  CheckingPool(const CheckingPool&) = delete;
  CheckingPool& operator=(const CheckingPool&) = delete;

  ~CheckingPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  [[nodiscard]] bool running() const { return !threads_.empty(); }

  // Hands out every file up to `i + window` not handed out yet, each with the entry that may vouch for it.
  void hand_out_ahead_of(std::size_t i, const state::HashIndex& index, bool verify) {
    const std::size_t until = std::min(files_.size(), i + window_);
    if (until <= handed_out_) return;
    for (std::size_t k = handed_out_; k < until; ++k) {
      Slot& slot = slots_[k % window_];
      slot.cached = vouching_entry(index, files_[k], verify);
      slot.result.reset();
      slot.failure = nullptr;
    }
    {
      std::lock_guard lock(mutex_);
      handed_out_ = until;
    }
    work_ready_.notify_all();
  }

  // Waits for the result of file `i` (handed out already) and takes it; rethrows what its check threw.
  [[nodiscard]] Checked take(std::size_t i) {
    Slot& slot = slots_[i % window_];
    std::unique_lock lock(mutex_);
    result_ready_.wait(lock, [&] { return slot.result.has_value() || slot.failure != nullptr; });
    if (slot.failure) std::rethrow_exception(slot.failure);
    Checked checked = std::move(*slot.result);
    slot.result.reset();
    return checked;
  }

 private:
  struct Slot {
    std::optional<state::IndexEntry> cached;
    std::optional<Checked> result;
    std::exception_ptr failure;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stopping_ || next_ < handed_out_; });
      if (next_ >= handed_out_) return;
      const std::size_t k = next_++;
      Slot& slot = slots_[k % window_];
      lock.unlock();
      std::optional<Checked> result;
      std::exception_ptr failure;
      try {
        result = check_one(client_, files_[k], slot.cached);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      slot.result = std::move(result);
      slot.failure = failure;
      result_ready_.notify_one();
    }
  }

  const fs::path& client_;
  std::span<const FileEntry> files_;
  const std::size_t window_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::size_t handed_out_ = 0;  // files [0, handed_out_) may be taken by a worker (written under mutex_)
  std::size_t next_ = 0;        // the next file a worker takes
  bool stopping_ = false;
};

}  // namespace

std::vector<LocalState> scan_files(const fs::path& client, std::span<const FileEntry> files, state::HashIndex& index,
                                   bool verify, const ScanProgress& progress) {
  const std::uint64_t total = files.size();
  std::vector<LocalState> states;
  states.reserve(files.size());
  std::optional<CheckingPool> pool;
  if (const std::size_t workers = worker_count(files.size()); workers > 1) pool.emplace(client, files, workers);
  if (pool && !pool->running()) pool.reset();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (pool) pool->hand_out_ahead_of(i, index, verify);
    if (progress) progress(i, total, files[i].path);
    Checked checked = pool ? pool->take(i) : check_one(client, files[i], vouching_entry(index, files[i], verify));
    states.push_back(apply(std::move(checked), index, files[i].path));
  }
  pool.reset();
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

}  // namespace launcher::updater
