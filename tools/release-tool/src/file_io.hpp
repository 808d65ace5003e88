#pragma once
// File reads and writes for the release tool: whole small documents, and game files in pieces.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"

namespace release_tool {

// The file's bytes, or "cannot read {path}: {reason}". For small documents only.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Writes `bytes` to `path` through a sibling ".tmp" file renamed over it; or "cannot write {path}: {reason}".
[[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// The SHA-256 and size of the file at `path`, read in pieces of 256 KiB; or "cannot read {path}: {reason}".
[[nodiscard]] std::expected<release_manifest::digest::FileDigest, std::string> hash_file(
    const std::filesystem::path& path);
// Copies `from` to `to` in pieces of 256 KiB through a sibling ".tmp" file renamed over it, hashing the
// bytes as they are copied. When they are not the bytes `expected` describes (the source changed since
// it was hashed), the ".tmp" file is removed, `to` is left as it was and the error is
// "{from} changed while it was published". Other errors: "cannot read {from}: {reason}",
// "cannot write {path}: {reason}". Memory stays constant however large the file.
[[nodiscard]] std::expected<void, std::string> copy_file_checked(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to,
                                                                 const release_manifest::digest::FileDigest& expected);

// The file of the patch-server path `server_path` (one of release_manifest::paths) below the
// patch-server folder `root`; the path's own error text when it has none (a channel that is not a
// valid name).
[[nodiscard]] std::expected<std::filesystem::path, std::string> server_file(
    const std::filesystem::path& root, const std::expected<std::string, release_manifest::ReleaseError>& server_path);

}  // namespace release_tool
