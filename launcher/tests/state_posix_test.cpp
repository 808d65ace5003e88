// The stored manifests where only POSIX has it: FIFOs and files that permissions keep from being read.
#include "engine/state.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"

namespace launcher::state {
namespace {

namespace fs = std::filesystem;
using launcher::testing::TempDir;

TEST(StoredManifestPosix, FifosAndUnreadableFilesReadAsAbsent) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(read_manifest_file(fifo));  // must not block

  const fs::path locked = dir.path() / "locked.json";
  ASSERT_TRUE(write_manifest_file(locked, launcher::testing::example_manifest()).has_value());
  ASSERT_TRUE(read_manifest_file(locked)) << "readable before its permissions are taken away";
  ::chmod(locked.c_str(), 0);
  const int code = launcher::testing::run_unprivileged([&] { return read_manifest_file(locked).has_value() ? 1 : 0; });
  if (code == -1) {
    std::printf("skipped the unreadable-file case: cannot drop privileges\n");
  } else {
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
}  // namespace launcher::state
