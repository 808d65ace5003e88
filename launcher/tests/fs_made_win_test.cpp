// What the file-system services make on Windows takes no access list from the folder it is made in: a
// file is the user's alone, a folder the user's (with the system and the Administrators), which Users
// may also read when its mode lets others read. Wine keeps an access list only as far as a POSIX mode
// holds it (the owner, and Everyone as the bits of others), so the folder they are made in here lets
// Everyone read and write what is made in it, which Windows passes on as inherited entries and Wine as
// the bits of others; what the launcher makes must let Everyone do nothing on either.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/acl_win.hpp"
#include "platform/fs.hpp"
#include "access_list_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::TempDir;
using launcher::testing::write_file;

// Why others may reach the file or folder at `path`: an account that may write it or what is made in
// it, or any right of Everyone; empty when none may.
std::string open_to_others(const fs::path& path) {
  const auto descriptor = testing::descriptor_at(path);
  if (!descriptor) return "its access list cannot be read";
  const auto facts = acl::facts_of(descriptor.get());
  if (!facts) return facts.error().message();
  if (!facts->writers.empty()) return facts->writers.front().name + " may write it";
  if (!facts->passed_on.empty()) return facts->passed_on.front().name + " may write what is made in it";
  if (testing::allowed_to(descriptor.get(), "S-1-1-0") != 0) return "Everyone may open it";
  return {};
}

TEST(FsMadeWindows, WhatIsMadeTakesNoAccessListFromItsFolder) {
  TempDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  ASSERT_TRUE(testing::let_everyone_write(shared));
  // What others make there is open to Everyone: the folder passes that on.
  write_file(shared / "theirs", "x");
  fs::create_directories(shared / "their folder");
  ASSERT_NE(open_to_others(shared / "theirs"), "");
  ASSERT_NE(open_to_others(shared / "their folder"), "");

  const auto folder = Dir::open(shared);
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  struct Case {
    fs::path made;
    std::function<bool()> make;
  };
  const std::vector<Case> cases = {
      {"created", [&] { return folder->create_new("created", 0644).has_value(); }},
      {"opened", [&] { return folder->open_or_create("opened", 0755).has_value(); }},
      {"appended", [&] { return folder->open_append("appended", 0600).has_value(); }},
      {"new", [&] { return File::create_new(shared / "new", 0644).has_value(); }},
      {"partial", [&] { return File::open_or_create(shared / "partial", 0644).has_value(); }},
      {"state", [&] { return folder->make_folder("state", 0700).has_value(); }},
      {"client", [&] { return folder->make_folder("client", 0755).has_value(); }},
      {"install", [&] { return create_folder(shared / "install").has_value(); }},
      {fs::path("above") / "install", [&] { return create_folders(shared / "above" / "install").has_value(); }},
      {"above", [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(display(c.made));
    ASSERT_TRUE(c.make());
    EXPECT_EQ(open_to_others(shared / c.made), "");
  }
}

}  // namespace
}  // namespace launcher::platform
