// The settings file on Windows: only a disk file of at most 64 KiB that belongs to the user (or the
// Administrators or the system) and that none of the other users' groups may write is read.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/acl_win.hpp"
#include "platform/fs.hpp"
#include "platform/small_file.hpp"
#include "platform/small_file_win.hpp"
#include "startup/config.hpp"
#include "test_files/files.hpp"
#include "access_list_win.hpp"

namespace launcher::config {
namespace {

namespace fs = std::filesystem;
using platform::acl::Grant;
using platform::acl::OwnerKind;
using platform::acl::SecurityFacts;
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::write_file;

TEST(ConfigPrivateFileRule, OwnersAndWriters) {
  const fs::path path = L"C:\\Games\\Tesmir\\launcher.toml";
  const std::string icacls = "icacls \"C:\\Games\\Tesmir\\launcher.toml\"";
  struct Case {
    const char* name;
    SecurityFacts facts;
    std::string text;  // "" = read
  };
  const std::vector<Case> cases = {
      {"the user's", {OwnerKind::User, "DESKTOP\\alice", {}}, ""},
      {"the Administrators'", {OwnerKind::Administrators, "BUILTIN\\Administrators", {}}, ""},
      {"the system's", {OwnerKind::System, "NT AUTHORITY\\SYSTEM", {}}, ""},
      {"another user's",
       {OwnerKind::Other, "DESKTOP\\bob", {}},
       "owned by DESKTOP\\bob, not by you, the Administrators or the system"},
      {"Users may write",
       {OwnerKind::User, "DESKTOP\\alice", {{"S-1-5-32-545", "BUILTIN\\Users", Grant::AddEntries}}},
       "others may change it (BUILTIN\\Users may write); run: " + icacls + " /inheritance:d && " + icacls +
           " /remove:g *S-1-5-32-545 && " + icacls + " /grant *S-1-5-32-545:R"},
      {"Everyone and Authenticated Users may write",
       {OwnerKind::Administrators,
        "BUILTIN\\Administrators",
        {{"S-1-1-0", "Everyone", Grant::Change}, {"S-1-5-11", "NT AUTHORITY\\Authenticated Users", Grant::Change}}},
       "others may change it (Everyone and NT AUTHORITY\\Authenticated Users may write); run: " + icacls +
           " /inheritance:d && " + icacls + " /remove:g *S-1-1-0 *S-1-5-11 && " + icacls +
           " /grant *S-1-1-0:R *S-1-5-11:R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = platform::private_file_refusal(path, c.facts);
    EXPECT_EQ(refusal ? refusal->message() : "", c.text);
    if (refusal) {
      EXPECT_EQ(refusal->errno_value(), EPERM);
    }
  }
}

TEST(ConfigLoadWindows, OnlyASmallDiskFileThatOnlyItsOwnerMayChangeIsRead) {
  TempDir dir;
  const std::string valid = "channel = \"beta\"\n";
  const std::string padded = valid + "#" + std::string(kMaxFileBytes - valid.size() - 2, 'x') + "\n";
  const auto regular = [](const std::string& content) {
    return [content](const fs::path& path) { write_file(path, content); };
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;  // the start of what follows "cannot read {path}: "; empty: the file is read
  };
  const std::vector<Case> cases = {
      {"plain", regular(valid), ""},
      {"exactly 64 KiB", regular(padded), ""},
      {"read-only",
       [&](const fs::path& path) {
         write_file(path, valid);
         fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
       },
       ""},
      {"one byte over 64 KiB", regular(padded + "\n"), "larger than 65536 bytes"},
      {"10 MB", regular(std::string(10'000'000, '#')), "larger than 65536 bytes"},
      {"Everyone may write",
       [&](const fs::path& path) {
         write_file(path, valid);
         ASSERT_TRUE(testing::let_everyone_write(path));
       },
       "others may change it ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / (c.name + ".toml");
    c.make(path);
    const LoadedConfig loaded = Config::load(path);
    EXPECT_TRUE(loaded.existed);
    if (c.reason.empty()) {
      EXPECT_FALSE(loaded.problem.has_value()) << loaded.problem->message();
      EXPECT_EQ(loaded.config.channel, "beta");
      continue;
    }
    ASSERT_TRUE(loaded.problem.has_value());
    EXPECT_TRUE(loaded.problem->message().starts_with("cannot read " + platform::display(path) + ": " + c.reason))
        << loaded.problem->message();
    EXPECT_EQ(loaded.config, Config::defaults());
  }
  // A device named directly, as --config may name it.
  const LoadedConfig device = Config::load("NUL");
  ASSERT_TRUE(device.problem.has_value());
  EXPECT_EQ(device.problem->message(), "cannot read NUL: not a regular file");
}

}  // namespace
}  // namespace launcher::config
