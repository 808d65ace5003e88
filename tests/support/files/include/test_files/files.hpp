#pragma once
// Test helpers for files: a fresh temporary folder, removed with its content when it goes away, and
// whole-file writing and reading.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tsm::testing {

// A fresh folder below the system's temporary folder, named `<prefix>-XXXXXX`; its path is canonical.
// Removed with everything in it (read-only folders included) when the value goes away. Aborts the test
// program when no folder can be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tsm-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (replacing it), creating the missing parent folders; `executable` makes
// the file executable by its owner and group.
void write_file(const std::filesystem::path& path, std::string_view content, bool executable = false);

// The whole content of `path`; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Waits until `path` exists, at most `limit`; whether it does. For files that another process writes
// under a temporary name and renames into place, so that the file is complete once it exists. The
// default limit is far beyond what a loaded machine needs.
[[nodiscard]] bool wait_for_file(const std::filesystem::path& path,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tsm::testing
