// The settings file on POSIX: modes, owners, links, FIFOs and devices.

#include "startup/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fs_fixture.hpp"

namespace launcher::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The settings name the servers the game talks to: only a regular file of at most 64 KiB that nobody
// but the user (or root) can change is read. Anything else is a Read problem with the defaults, and
// the call returns at once: a FIFO without a writer or /dev/zero never holds it.
TEST(ConfigLoad, OnlyASmallRegularFileThatOnlyItsOwnerMayChangeIsRead) {
  TempDir dir;
  const std::string valid = "channel = \"beta\"\n";
  const fs::path target = dir.path() / "target.toml";
  write_file(target, valid);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const auto regular = [&](const std::string& content, mode_t mode) {
    return [content, mode](const fs::path& path) {
      write_file(path, content);
      return ::chmod(path.c_str(), mode) == 0;
    };
  };
  const auto link_to = [](const fs::path& to) {
    return [to](const fs::path& path) {
      fs::create_symlink(to, path);
      return true;
    };
  };
  const std::string padded = valid + "#" + std::string(kMaxFileBytes - valid.size() - 2, 'x') + "\n";
  struct Case {
    std::string name;
    std::function<bool(const fs::path&)> make;  // false: this case cannot be made here
    std::string reason;                         // after "cannot read {path}: "; empty: the file is read
  };
  const std::vector<Case> cases = {
      {"plain", regular(valid, 0644), ""},
      {"exactly 64 KiB", regular(padded, 0600), ""},
      {"read-only for everyone", regular(valid, 0444), ""},
      {"one byte over 64 KiB", regular(padded + "\n", 0644), "larger than 65536 bytes"},
      {"10 MB", regular(std::string(10'000'000, '#'), 0644), "larger than 65536 bytes"},
      {"fifo", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "not a regular file"},
      {"link to a valid file", link_to(target), "a link (only a regular file is read)"},
      {"link to dev-zero", link_to("/dev/zero"), "a link (only a regular file is read)"},
      {"dangling link", link_to(dir.path() / "nothing"), "a link (only a regular file is read)"},
      {"group may write", regular(valid, 0664), "others may change it (mode 0664); run chmod go-w on it"},
      {"others may write", regular(valid, 0646), "others may change it (mode 0646); run chmod go-w on it"},
      {"owned by another user",
       [&](const fs::path& path) {
         if (::geteuid() != 0) return false;
         return regular(valid, 0644)(path) && ::chown(path.c_str(), testing::kNobody, testing::kNobody) == 0;
       },
       "owned by user 65534, not by you or root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / (c.name + ".toml");
    if (!c.make(path)) {
      std::printf("skipped \"%s\": handing a file to another user needs root\n", c.name.c_str());
      continue;
    }
    const LoadedConfig loaded = Config::load(path);
    EXPECT_TRUE(loaded.existed);
    if (c.reason.empty()) {
      EXPECT_FALSE(loaded.problem.has_value()) << loaded.problem->message();
      EXPECT_EQ(loaded.config.channel, "beta");
      continue;
    }
    ASSERT_TRUE(loaded.problem.has_value());
    EXPECT_TRUE(std::holds_alternative<ConfigError::Read>(loaded.problem->value));
    EXPECT_EQ(loaded.problem->message(), "cannot read " + path.string() + ": " + c.reason);
    EXPECT_EQ(loaded.config, Config::defaults());
  }
  // A device named directly, as --config may name it.
  const LoadedConfig device = Config::load("/dev/zero");
  ASSERT_TRUE(device.problem.has_value());
  EXPECT_EQ(device.problem->message(), "cannot read /dev/zero: not a regular file");
  EXPECT_EQ(read_file(target), valid);
}

// A settings file of the player's (not root) that its group or others could read, as an older build
// wrote it, loses those bits when it is read as one that the launcher keeps for itself
// (ModeChange::PrivateIfOwn), its content untouched; read with ModeChange::Keep, or not read, it keeps
// its mode, and so does a file of root's that the player reads. The player is uid 54321 when the tests
// run as root.
TEST(ConfigLoad, ThePlayersOwnFileIsMadePrivateWhenRead) {
  TempDir dir;
  const std::string valid = "channel = \"beta\"\n";
  const uid_t player = testing::unprivileged_user(testing::kUnusedUser);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  struct Case {
    mode_t before;
    mode_t after;  // with PrivateIfOwn; with Keep it stays `before`
    bool read;
  };
  for (const Case c : {Case{0644, 0600, true}, Case{0640, 0600, true}, Case{0604, 0600, true}, Case{0444, 0400, true},
                       Case{0600, 0600, true}, Case{0400, 0400, true}, Case{0664, 0664, false}}) {
    for (const platform::ModeChange change : {platform::ModeChange::PrivateIfOwn, platform::ModeChange::Keep}) {
      const bool keep = change == platform::ModeChange::Keep;
      SCOPED_TRACE(platform::mode_text(c.before) + (keep ? ", kept" : ", made private"));
      const fs::path path = dir.path() / "launcher.toml";
      write_file(path, valid);
      ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), player, player), 0);
      }
      const mode_t after = keep ? c.before : c.after;
      const std::optional<mode_t> made_private_from = after == c.before ? std::nullopt : std::optional(c.before);
      const int code = testing::run_unprivileged(
          [&] {
            const LoadedConfig loaded = Config::load(path, change);
            if (loaded.problem.has_value() == c.read) return 1;
            return loaded.made_private_from == made_private_from ? 0 : 2;
          },
          testing::kUnusedUser);
      if (code == -1) GTEST_SKIP() << "cannot drop privileges";
      EXPECT_EQ(code, 0);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, after);
      EXPECT_EQ(read_file(path), valid);
      fs::remove(path);
    }
  }

  if (::geteuid() != 0) return;  // a file of root's read by another user needs root
  const fs::path roots = dir.path() / "roots.toml";
  write_file(roots, valid);
  ASSERT_EQ(::chmod(roots.c_str(), 0644), 0);
  const int code = testing::run_unprivileged(
      [&] {
        const LoadedConfig loaded = Config::load(roots, platform::ModeChange::PrivateIfOwn);
        if (loaded.problem || loaded.config.channel != "beta") return 1;
        return loaded.made_private_from ? 2 : 0;
      },
      testing::kUnusedUser);
  if (code == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(code, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(roots.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644);
}

// Writing replaces whatever is at the path: a link there becomes the settings file, its target is left.
TEST(ConfigSave, ReplacesALinkAtThePathAndLeavesItsTarget) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "keep me");
  const fs::path path = dir.path() / "launcher.toml";
  fs::create_symlink(victim, path);
  ASSERT_TRUE(Config::defaults().save(path).has_value());
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(victim), "keep me");
  const LoadedConfig loaded = Config::load(path);
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_EQ(loaded.config, Config::defaults());
}

TEST(ConfigSave, UnwritableFolderIsAWriteError) {
  TempDir dir;
  const fs::path folder = dir.path() / "locked";
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  testing::give_to_nobody(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const int result = testing::run_unprivileged([&] {
    auto saved = Config::defaults().save(folder / "launcher.toml");
    if (saved.has_value()) return 1;
    const std::string expected = "cannot write " + (folder / "launcher.toml").string() + ": Permission denied";
    return saved.error().message() == expected ? 0 : 2;
  });
  if (result == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(result, 0);
}

// A save keeps what the read keeps: a new file, and the player's own launcher.toml (which the read makes
// private), are the user's alone; a file that the read leaves as its owner made it (one that --config
// names, and any file when root saves it, root's shared 0644 file among them) keeps its mode, without
// the write bits of its group and others. The mode is exact whatever the umask. The player is uid
// 54321 when the tests run as root.
TEST(ConfigSave, ASaveKeepsTheModeThatTheReadKeeps) {
  using platform::ModeChange;
  TempDir dir;
  const uid_t player = testing::unprivileged_user(testing::kUnusedUser);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), player, player), 0);
  }
  struct Case {
    std::string name;
    std::optional<mode_t> before;  // the mode of the player's file the save replaces; none: no file
    ModeChange change;
    mode_t after;
  };
  const std::vector<Case> cases = {
      {"new launcher.toml", std::nullopt, ModeChange::PrivateIfOwn, 0600},
      {"new --config file", std::nullopt, ModeChange::Keep, 0600},
      {"launcher.toml everyone may read", 0644, ModeChange::PrivateIfOwn, 0600},
      {"launcher.toml everyone may write", 0666, ModeChange::PrivateIfOwn, 0600},
      {"private launcher.toml", 0600, ModeChange::PrivateIfOwn, 0600},
      {"--config file everyone may read", 0644, ModeChange::Keep, 0644},
      {"--config file of a group", 0640, ModeChange::Keep, 0640},
      {"read-only --config file", 0444, ModeChange::Keep, 0444},
      {"--config file everyone may write", 0666, ModeChange::Keep, 0644},
      {"private --config file", 0600, ModeChange::Keep, 0600},
  };
  Config changed = Config::defaults();
  changed.channel = "beta";
  for (const Case& c : cases) {
    for (const mode_t umask : {mode_t{0}, mode_t{077}}) {
      SCOPED_TRACE(c.name + ", umask " + platform::mode_text(umask));
      const fs::path path = dir.path() / (c.name + ".toml");
      if (c.before) {
        write_file(path, "channel = \"stable\"\n");
        ASSERT_EQ(::chmod(path.c_str(), *c.before), 0);
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown(path.c_str(), player, player), 0);
        }
      }
      const int code = testing::run_unprivileged(
          [&] {
            ::umask(umask);
            if (!changed.save(path, c.change)) return 1;
            return Config::load(path).config == changed ? 0 : 2;
          },
          testing::kUnusedUser);
      if (code == -1) GTEST_SKIP() << "cannot drop privileges";
      EXPECT_EQ(code, 0);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.after);
      fs::remove(path);
    }
  }

  // Root's own shared settings file stays one that every user may read when root saves it, however it
  // is read.
  if (::geteuid() != 0) return;
  for (const ModeChange change : {ModeChange::PrivateIfOwn, ModeChange::Keep}) {
    const fs::path roots = dir.path() / "roots.toml";
    write_file(roots, "channel = \"stable\"\n");
    ASSERT_EQ(::chmod(roots.c_str(), 0644), 0);
    ASSERT_TRUE(changed.save(roots, change).has_value());
    struct stat st {};
    ASSERT_EQ(::lstat(roots.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(Config::load(roots).config, changed);
    fs::remove(roots);
  }
}

// A link planted at the temporary name is replaced, never written through.
TEST(ConfigSave, ALinkAtTheTemporaryNameIsReplaced) {
  TempDir dir;
  const fs::path path = dir.path() / "launcher.toml";
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "keep me");
  fs::create_symlink(victim, dir.path() / "launcher.toml.tmp");
  ASSERT_TRUE(Config::defaults().save(path).has_value());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(Config::load(path).config, Config::defaults());
}

}  // namespace
}  // namespace launcher::config
