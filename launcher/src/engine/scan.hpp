#pragma once
// The local scan of an update run: which files of a release are already on disk under `client`, with
// the hash index sparing the hashing of files whose size and last-write time it vouches for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan.hpp"
#include "engine/state.hpp"
#include "release_manifest/manifest.hpp"

namespace launcher::scan {

using plan::LocalState;

// Called on the calling thread, in file order, before each file's result is taken with (files checked
// so far, number of files, the file's install path), and once after the last with (total, total, "").
using ScanProgress = std::function<void(std::uint64_t done, std::uint64_t total, std::string_view path)>;

// The reason of an Unusable state for a folder, a link, a FIFO, a socket or a device.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// One LocalState per entry of `files`, in order, for the files under `client`. Never fails and never
// stops early: each failure stays with its file as an Unusable reason (the FsxError's text, the I/O
// error's text, or "not a regular file"). A regular file of the manifest's size is hashed unless
// `verify` is false and `index` holds an entry for its path with the same size and the same non-zero
// mtime_ns. A missing file, a file of the wrong size, a folder, a link or any other non-regular entry
// is never opened. A Present file that the release marks exec has exec_lost set when its mode lacks
// one of the execute bits an install gives (fsx::lacks_execute_bits()). `index` changes only here: the entry of a
// missing file is removed and a hashed file's entry is replaced by {bytes read, mtime_ns, digest}; other paths' entries
// are never touched. The files are checked on up to 8 threads (no more than the cores there are), at most a few files
// per thread ahead of the one reported next; only the calling thread reports progress and changes `index`, so the
// callback sees exactly the calls of a one-by-one scan. Every thread has ended when it returns. `index_changed`, when
// given, is set to true when an entry of `index` was removed or changed.
[[nodiscard]] std::vector<LocalState> scan_files(const std::filesystem::path& client,
                                                 std::span<const release_manifest::manifest::FileEntry> files,
                                                 state::HashIndex& index, bool verify, const ScanProgress& progress,
                                                 bool* index_changed = nullptr);

// Whether something (a file, a folder or a link) is at the install path `rel` under `client`: the path
// resolves with fsx::resolve_existing and its own attributes can be read. Every failure means false.
[[nodiscard]] bool still_present(const std::filesystem::path& client, std::string_view rel);

// The removals whose path still holds something (a file, a folder or a link) under `client`, in order.
// A path that cannot be resolved or whose attributes cannot be read is dropped without a message.
[[nodiscard]] std::vector<std::string> present_removals(std::span<const std::string> removals,
                                                        const std::filesystem::path& client);

}  // namespace launcher::scan
