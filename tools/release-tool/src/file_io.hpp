#pragma once
// Whole-file reads and writes for the release tool.

#include <expected>
#include <filesystem>
#include <string>

namespace release_tool {

// The file's bytes, or "cannot read {path}: {reason}".
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Writes `bytes` to `path` through a sibling ".tmp" file renamed over it; or "cannot write {path}: {reason}".
[[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace release_tool
