#pragma once
// state: the install state files in `.launcher` that only the launcher writes.
//
//  - `installed.json` / `pending.json`: a stored release manifest, indented by two spaces, LF line
//    breaks, no line break after the final `}`. Read back only when it parses (each record key once)
//    and passes the manifest rules; anything else counts as no manifest, silently.
//  - `index.json`: the hash index, compact JSON. A file that is missing, unreadable or refused reads as
//    the empty index, silently.
//
// Each file is read only up to a limit that no file this launcher writes reaches (below); a larger one
// is damaged, read as a file that does not parse, and the one thing logged here is a warning naming it.
// Every write goes whole through fsx::write_atomic. Nothing here keeps state between calls; the update
// lock keeps two runs from using these files at the same time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/update_types.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/trust.hpp"

namespace launcher::state {

using platform::IoError;
using release_manifest::Sha256;
using release_manifest::manifest::Manifest;

// A last-write time in nanoseconds since 1970-01-01T00:00:00Z; 0 for a time before 1970. 128 bits wide,
// so that the whole range of the platform's times fits.
__extension__ typedef unsigned __int128 MtimeNs;

// The hash cache entry of one manifest path.
struct IndexEntry {
  std::uint64_t size = 0;  // bytes hashed by a scan, or the file's size when an install recorded it
  MtimeNs mtime_ns = 0;
  Sha256 sha256{};
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The record of `index.json`.
struct HashIndex {
  std::uint32_t version = 1;
  // By manifest path exactly as the manifest spells it; byte-wise order.
  std::map<std::string, IndexEntry> entries;
  friend bool operator==(const HashIndex&, const HashIndex&) = default;
};

inline constexpr std::string_view kIndexFile = "index.json";
inline constexpr std::string_view kInstalledFile = "installed.json";
inline constexpr std::string_view kPendingFile = "pending.json";

// The largest stored manifest (installed.json, pending.json) this launcher writes. The manifest it
// stores passed the loader's cap on its canonical bytes (release_manifest::trust::kMaxManifestBytes),
// and the stored form holds no member or string byte that the canonical form lacks, but for an empty
// news list; what it adds is layout: a line break and indentation before every member and element, a
// space after every colon and a line for every closing bracket. A file entry gets 42 bytes of it (with
// exec; 64 allowed), a news item with its 8 translations about 390 (512 allowed), and the rest of the
// manifest (its top members, the launcher entry, an added "news": []) less than 4 KiB.
inline constexpr std::size_t kStoredManifestLimit = release_manifest::trust::kMaxManifestBytes +
                                                    release_manifest::manifest::kMaxFiles * 64 +
                                                    release_manifest::manifest::kMaxNewsItems * 512 + 4096;

// The largest index.json read, far beyond what a real install holds. An entry is at most its path
// (200 bytes that need no escape) in quotes, a colon, {"size":, 20 digits, ,"mtime_ns":, 39 digits,
// ,"sha256":", 64 digits, "} and a comma: 360 bytes, 368 allowed. The largest accepted manifest
// lists 20000 files, and the index holds the entries of two releases between a scan and the save
// that prunes it (those of the installed release beside those of the new one); the frame around the
// entries takes less than 64 bytes.
inline constexpr std::size_t kIndexEntryLimit = 368;
inline constexpr std::size_t kIndexLimit = 2 * release_manifest::manifest::kMaxFiles * kIndexEntryLimit + 64;

// ---- stored manifests ----

// The manifest stored at `path`, or nothing when the file is missing, cannot be read (a folder, a link,
// a FIFO or anything but a regular file included), is not one JSON value followed only by white space,
// repeats a key in a record object (the l10n map excepted, where the later translation wins), is not a
// manifest record, or breaks a manifest rule. Never fails; read as read_state_text() reads, with the
// limit kStoredManifestLimit (a larger file gives nothing and its warning), and reports nothing else.
// Its folder is reached as fsx::read_state_file() does: a state folder that is a link gives nothing.
[[nodiscard]] std::optional<Manifest> read_manifest_file(const std::filesystem::path& path);
// The same rules over the file's bytes.
[[nodiscard]] std::optional<Manifest> parse_manifest_text(std::string_view text);

// The stored form of `manifest`: indented by two spaces per level, members in declaration order (product
// only when not empty, exec only when true, l10n only when not empty), `[]` for an empty array, LF line
// breaks and no line break after the final `}`.
[[nodiscard]] std::string manifest_text(const Manifest& manifest);
// Writes manifest_text() to `path` through fsx::write_atomic; its I/O error unchanged.
[[nodiscard]] std::expected<void, IoError> write_manifest_file(const std::filesystem::path& path,
                                                               const Manifest& manifest);

// Records an installation: drops from `index` every entry whose path the release does not list (exact
// text), writes `<state_dir>/index.json`, then `<state_dir>/installed.json`. The first failing write
// ends it with UpdateError::State naming that file; `installed.json` is never written after a failed
// index write. The pruned entries stay gone even when a write fails.
[[nodiscard]] std::expected<void, updater::UpdateError> save_install_state(const std::filesystem::path& state_dir,
                                                                           const Manifest& release, HashIndex& index);

// The bytes of the state files as this run last read or wrote them (nothing when unknown), so that a
// run writes a file only when its text changes.
struct SavedTexts {
  std::optional<std::string> index;
  std::optional<std::string> installed;
  // `index` is the text of the run's index as it stands: it was read from it (or written) and nothing
  // has changed the index since. Whoever changes the index clears it.
  bool index_current = false;
  // The release whose stored form `installed` holds, when the run has compared them.
  const Manifest* installed_release = nullptr;
};

// The same record of an installation, except that a file whose new text equals its text in `saved`
// is not written (nor its text made, when `saved` says it is current); `saved` follows every write
// that succeeds.
[[nodiscard]] std::expected<void, updater::UpdateError> save_install_state(const std::filesystem::path& state_dir,
                                                                           const Manifest& release, HashIndex& index,
                                                                           SavedTexts& saved);

// The bytes of the state file `path`, read as fsx::read_state_file() reads with the limit `max_bytes`;
// nothing when it cannot be read. Never fails. A file larger than `max_bytes` is damaged: nothing, and
// the warning "state file too large, read as damaged" with the fields `path` (the file's path) and
// `limit` (`max_bytes`) is logged (target launcher::updater); nothing else is reported.
[[nodiscard]] std::optional<std::string> read_state_text(const std::filesystem::path& path, std::size_t max_bytes);

// ---- hash index ----

// The index stored at `path`; the empty index (version 1, no entries) for a missing, unreadable or
// refused file, or one whose version is not 1. Never fails. Read as read_state_text() reads, with the
// limit kIndexLimit (a larger file gives the empty index and its warning; nothing else is reported; a
// linked state folder or file is unreadable).
[[nodiscard]] HashIndex read_index(const std::filesystem::path& path);
// The reader's rules over the file's bytes: nothing when they refuse the text (a version other than 1
// included).
[[nodiscard]] std::optional<HashIndex> parse_index_text(std::string_view text);

// The compact text of `index`: {"version":1,"entries":{...}}; the index's own version is not consulted.
[[nodiscard]] std::string index_text(const HashIndex& index);
// Writes index_text() to `path` through fsx::write_atomic; its I/O error unchanged.
[[nodiscard]] std::expected<void, IoError> write_index(const HashIndex& index, const std::filesystem::path& path);
// Writes `index` to `path` as write_index() does, unless its text is `saved`; `saved` becomes the text
// written.
[[nodiscard]] std::expected<void, IoError> save_index(const HashIndex& index, const std::filesystem::path& path,
                                                      std::optional<std::string>& saved);

// Puts {size, mtime_ns, sha256} of the file just installed under `manifest_path`, from the installed
// file's attributes as the install read them (fsx::install_file()).
void record_installed_file(HashIndex& index, std::string_view manifest_path, const platform::Attributes& installed,
                           const Sha256& sha256);

// The last-write time of `attributes` as mtime_ns: 0 before 1970, else seconds × 10^9 + nanoseconds.
[[nodiscard]] MtimeNs mtime_ns(const platform::Attributes& attributes);
// Decimal digits of a 128-bit count ("0" for zero).
[[nodiscard]] std::string mtime_text(MtimeNs value);

}  // namespace launcher::state
