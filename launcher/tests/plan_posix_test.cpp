// The removals where only POSIX has them: links.
#include "engine/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/scan.hpp"
#include "fs_fixture.hpp"

namespace launcher::plan {
namespace {

namespace fs = std::filesystem;
using launcher::testing::TempDir;
using launcher::testing::write_file;
using Strings = std::vector<std::string>;

// A link counts as present itself; a path through a linked folder does not.
TEST(PresentRemovalsPosix, KeepsLinksDropsPathsThroughThem) {
  TempDir dir;
  const fs::path client = dir.path() / "client";
  fs::create_directories(client);
  fs::create_symlink("/nonexistent", client / "dangling.pak");
  fs::create_directories(dir.path() / "elsewhere");
  write_file(dir.path() / "elsewhere" / "f.pak", "x");
  fs::create_directory_symlink(dir.path() / "elsewhere", client / "linked");
  const Strings removals = {"dangling.pak", "linked/f.pak"};
  EXPECT_EQ(scan::present_removals(removals, client), (Strings{"dangling.pak"}));
}

}  // namespace
}  // namespace launcher::plan
