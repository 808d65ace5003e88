// The size limits of the state files: what this launcher writes stays within them, and a larger file
// (a sparse 1 TiB one, or a valid text padded to one byte past the limit) is read as damaged, with a
// warning naming it, and without memory beyond the limit. Sparse files and the peak resident size of
// /proc make this POSIX (Linux) only.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/capture_sink.hpp"
#include "engine/channel_memory.hpp"
#include "engine/state.hpp"
#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/install_path.hpp"

namespace launcher::state {
namespace {

namespace fs = std::filesystem;
using channel_memory::ChannelMemory;
using launcher::testing::digest_of;
using launcher::testing::TempDir;

constexpr std::uint64_t kTebibyte = std::uint64_t{1} << 40;
constexpr std::size_t kMebibyte = 1024 * 1024;

// The largest text the layout of each file gives: every count at its bound, every text that the layout
// does not depend on as short as the rules let it be.
Manifest largest_layout_manifest() {
  std::vector<release_manifest::manifest::FileEntry> files;
  files.reserve(release_manifest::manifest::kMaxFiles);
  for (std::size_t i = 0; i < release_manifest::manifest::kMaxFiles; ++i) {
    files.push_back(launcher::testing::file_entry("f" + std::to_string(i), 0, digest_of(1), true));
  }
  Manifest m = launcher::testing::manifest_with(std::move(files));
  for (std::size_t i = 0; i < release_manifest::manifest::kMaxNewsItems; ++i) {
    release_manifest::manifest::NewsItem item{.date = "2025-03-01", .title = "t", .body = "", .l10n = {}};
    for (std::size_t l = 0; l < release_manifest::manifest::kMaxTranslations; ++l) {
      item.l10n[std::string(1, static_cast<char>('a' + l))] = {.title = "t", .body = ""};
    }
    m.news.push_back(std::move(item));
  }
  return m;
}

// The bytes of `text` that are layout: line breaks and spaces (the texts of the manifest above hold
// none of their own).
std::size_t layout_bytes(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }));
}

TEST(StateFileLimits, WhatThisLauncherWritesStaysWithinThem) {
  // A stored manifest adds only layout to the canonical bytes that the manifest cap bounds.
  const std::string stored = manifest_text(largest_layout_manifest());
  EXPECT_LE(layout_bytes(stored), kStoredManifestLimit - release_manifest::trust::kMaxManifestBytes);

  HashIndex index;
  const MtimeNs largest_time = ~MtimeNs{0};
  index.entries[std::string(release_manifest::install_path::kMaxPathBytes, 'a')] = {
      .size = std::numeric_limits<std::uint64_t>::max(), .mtime_ns = largest_time, .sha256 = digest_of(1)};
  const std::size_t one_entry = index_text(index).size() - index_text(HashIndex{}).size() + 1;  // and a comma
  EXPECT_LE(one_entry, kIndexEntryLimit);

  ChannelMemory memory;
  memory.channels[std::string(32, 'a')] = {.sequence = std::numeric_limits<std::uint64_t>::max(),
                                           .version = {4294967295u, 4294967295u, 4294967295u},
                                           .manifest_sha256 = digest_of(1),
                                           .published = "2025-03-01T12:00:00Z"};
  const std::size_t one_channel =
      channel_memory::channel_memory_text(memory).size() - channel_memory::channel_memory_text({}).size() + 1;
  EXPECT_LE(one_channel, channel_memory::kChannelEntryLimit);
}

// The peak resident size of this process in bytes since the last reset_peak(); nothing when /proc does
// not tell it.
std::optional<std::size_t> peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

// Sets the peak resident size to the size now (Linux 4.0 and later); whether it could.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// One state file, its limit, a text of it that its reader accepts, and whether its reader took the
// file at a path as that text.
struct StateFile {
  std::string name;
  std::size_t limit;
  std::string valid;
  std::function<bool(const fs::path&)> read_valid;
};

std::vector<StateFile> state_files() {
  const Manifest manifest = launcher::testing::example_manifest();
  HashIndex index;
  index.entries["data/a.pak"] = {.size = 4, .mtime_ns = 1, .sha256 = digest_of(2)};
  ChannelMemory memory;
  memory.channels["stable"] = {
      .sequence = 7, .version = {1, 2, 0}, .manifest_sha256 = digest_of(3), .published = "2025-03-01T12:00:00Z"};
  const auto manifest_read = [manifest](const fs::path& path) { return read_manifest_file(path) == manifest; };
  return {
      {"installed.json", kStoredManifestLimit, manifest_text(manifest), manifest_read},
      {"pending.json", kStoredManifestLimit, manifest_text(manifest), manifest_read},
      {"index.json", kIndexLimit, index_text(index),
       [index](const fs::path& path) { return read_index(path) == index; }},
      {"channels.json", channel_memory::kChannelsLimit, channel_memory::channel_memory_text(memory),
       [memory](const fs::path& path) { return channel_memory::read_channel_memory(path) == memory; }},
  };
}

// The text with white space after it up to `size` bytes, which a reader passes over.
void write_padded(const fs::path& path, const std::string& text, std::size_t size) {
  std::string padded = text;
  padded.resize(size, ' ');
  launcher::testing::write_file(path, padded);
}

// Each state file, one byte past its limit or a sparse 1 TiB file that begins with a valid text, reads
// as a damaged file does (no manifest, the empty index, the empty memory), logs the warning that names
// it, and holds no more memory than its limit allows for; at its limit it is read.
TEST(StateFileLimits, ALargerFileIsDamagedAndNamedWithoutMemoryBeyondTheLimit) {
  TempDir dir;
  const bool peaks = reset_peak() && peak_resident().has_value();
  if (!peaks) std::printf("not measuring memory: /proc/self/clear_refs or VmHWM is not available\n");
  for (const StateFile& file : state_files()) {
    const fs::path path = dir.path() / file.name;
    enum class Form { AtTheLimit, PastTheLimit, SparseTebibyte };
    for (const Form form : {Form::AtTheLimit, Form::PastTheLimit, Form::SparseTebibyte}) {
      SCOPED_TRACE(file.name + (form == Form::AtTheLimit     ? " at the limit"
                                : form == Form::PastTheLimit ? " one byte past the limit"
                                                             : " as a sparse 1 TiB file"));
      if (form == Form::SparseTebibyte) {
        launcher::testing::write_file(path, file.valid);
        if (::truncate(path.c_str(), static_cast<off_t>(kTebibyte)) != 0) {
          std::printf("skipped the sparse 1 TiB %s: the file system refuses that size\n", file.name.c_str());
          continue;
        }
      } else {
        write_padded(path, file.valid, form == Form::AtTheLimit ? file.limit : file.limit + 1);
      }
      log::ScopedCapture capture;
      (void)reset_peak();
      const auto before = peak_resident();
      const bool read = file.read_valid(path);
      const auto after = peak_resident();

      const auto warnings = capture->find("state file too large, read as damaged");
      if (form == Form::AtTheLimit) {
        EXPECT_TRUE(read);
        EXPECT_TRUE(warnings.empty());
        continue;
      }
      EXPECT_FALSE(read);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].level, log::Level::Warn);
      EXPECT_EQ(warnings[0].field("path"), path.string());
      EXPECT_EQ(warnings[0].field("limit"), std::to_string(file.limit));
      if (peaks && before && after) {
        // What is read grows by doubling up to the limit, so at most about twice the limit is held at
        // once (with the sanitizers' bookkeeping); nothing is read of a file too large for its size.
        const std::size_t allowed = form == Form::SparseTebibyte ? 16 * kMebibyte : 3 * file.limit + 16 * kMebibyte;
        EXPECT_LE(*after - *before, allowed);
      }
    }
    fs::remove(path);
  }
}

}  // namespace
}  // namespace launcher::state
