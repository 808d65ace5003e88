// fsx where only POSIX has it: links, FIFOs, modes, the umask and other users.
#include "engine/fsx.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fs_fixture.hpp"
#include "fsx_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"

namespace launcher::fsx {
namespace {

namespace fs = std::filesystem;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::TempDir;
using launcher::testing::write_file;

using FsxPosixTest = FsxTest;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FsxPosixTest, PathsThatAreNotUtf8AreShownLossily) {
  EXPECT_EQ((FsxError{FsxError::IsFolder{"/r/\xff"}}).message(), "/r/\xEF\xBF\xBD exists but is a folder");
}

TEST_F(FsxPosixTest, PrepareTargetRefusesWhatIsInTheWay) {
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(outside(), root() / "out");
  fs::create_directory(root() / "real");
  fs::create_directory_symlink(root() / "real", root() / "inner");  // a link even when it points inside
  write_file(outside() / "secret", "keep");
  fs::create_symlink(outside() / "secret", root() / "link.pak");

  struct Case {
    const char* rel;
    FsxError expected;
  };
  const platform::IoError in_the_way(std::make_error_code(std::errc::file_exists), "a file is in the way");
  const Case cases[] = {
      {"fifo/a.pak", {FsxError::Io{root() / "fifo", in_the_way}}},
      {"out/a.pak", {FsxError::Link{root() / "out"}}},
      {"inner/a.pak", {FsxError::Link{root() / "inner"}}},
      {"link.pak", {FsxError::Link{root() / "link.pak"}}},
  };
  for (const Case& c : cases) {
    const auto target = prepare_target(root(), c.rel);
    ASSERT_FALSE(target.has_value()) << c.rel;
    EXPECT_EQ(target.error(), c.expected) << c.rel << ": " << target.error().message();
  }
  EXPECT_FALSE(exists_no_follow(outside() / "a.pak"));
  EXPECT_EQ(read_file(outside() / "secret"), "keep");
}

TEST_F(FsxPosixTest, RootBehindALinkIsAllowed) {
  const fs::path linked_root = dir_.path() / "linked";
  fs::create_directory_symlink(root(), linked_root);
  const auto installed = install_from(linked_root, "data/a.pak", download("A"));
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(read_file(root() / "data" / "a.pak"), "A");
}

TEST_F(FsxPosixTest, InstallFileReplacesAndSetsTheMode) {
  write_file(root() / "bin" / "game", "old");
  ASSERT_EQ(::chmod((root() / "bin" / "game").c_str(), 0444), 0);  // read-only target
  const fs::path source = download("new");
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);

  const auto exec = install_from(root(), "bin/game", source, /*exec=*/true);
  ASSERT_TRUE(exec.has_value()) << exec.error().message();
  EXPECT_EQ(read_file(root() / "bin" / "game"), "new");
  EXPECT_EQ(mode_of(root() / "bin" / "game"), 0755);
  EXPECT_FALSE(exists_no_follow(source));

  const auto plain = install_from(root(), "data/a.pak", download("A"), /*exec=*/false);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(mode_of(root() / "data" / "a.pak"), 0644);

  // A partial of its own gets the mode through its descriptor.
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());
  auto part = open_partial_in(state, digest_of(2), false);
  ASSERT_TRUE(part.has_value());
  ASSERT_TRUE(install_file(*client, "data/b.pak", *part, true).has_value());
  EXPECT_EQ(mode_of(root() / "data" / "b.pak"), 0755);
}

TEST_F(FsxPosixTest, InstallFileKeepsTheSourceOnALink) {
  fs::create_directory_symlink(outside(), root() / "out");
  const fs::path source = download("A");
  EXPECT_EQ(install_from(root(), "out/a.pak", source).error(), (FsxError{FsxError::Link{root() / "out"}}));
  EXPECT_EQ(read_file(source), "A");
  EXPECT_FALSE(exists_no_follow(outside() / "a.pak"));
}

// A folder that is not writable is no sign of a running game: the refusal is the system's text alone.
// Runs as an unprivileged user: the folder of the target is not writable for it.
TEST_F(FsxPosixTest, InstallFileIntoAReadOnlyFolderHasNoGameRunningHint) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  launcher::testing::give_to_nobody(dir_.path());
  launcher::testing::give_to_nobody(root());
  fs::create_directory(root() / "locked");
  write_file(root() / "locked" / "a.pak", "old");
  launcher::testing::give_to_nobody(root() / "locked");  // its own folder, only not writable
  ASSERT_EQ(::chmod((root() / "locked").c_str(), 0555), 0);
  const fs::path source = download("new");
  launcher::testing::give_to_nobody(source);
  const fs::path target = root() / "locked" / "a.pak";

  const int code = launcher::testing::run_unprivileged([&] {
    const auto installed = install_from(root(), "locked/a.pak", source);
    if (installed.has_value()) return 1;
    const std::string expected = target.string() + ": " + std::strerror(EACCES);
    if (installed.error().message() != expected) {
      std::fprintf(stderr, "got: %s\n", installed.error().message().c_str());
      return 2;
    }
    const auto* io = std::get_if<FsxError::Io>(&installed.error().value);
    if (io == nullptr || io->source.errno_value() != EACCES || io->path != target) return 3;
    return exists_no_follow(source) ? 0 : 4;
  });
  if (code == -1) {
    ::chmod((root() / "locked").c_str(), 0755);
    GTEST_SKIP() << "cannot drop privileges to uid 65534; permission case not checked";
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(target), "old");
  ::chmod((root() / "locked").c_str(), 0755);
}

TEST_F(FsxPosixTest, RemoveFileNeverFollowsALink) {
  write_file(outside() / "victim", "v");
  fs::create_directory_symlink(outside(), root() / "out");
  fs::create_symlink(outside() / "victim", root() / "link.pak");

  EXPECT_EQ(remove_file(root(), "out/victim").error(), (FsxError{FsxError::Link{root() / "out"}}));
  EXPECT_EQ(remove_file(root(), "link.pak"), true);  // the link itself goes
  EXPECT_FALSE(exists_no_follow(root() / "link.pak"));
  EXPECT_EQ(read_file(outside() / "victim"), "v");
}

TEST_F(FsxPosixTest, ResolveExistingRefusesALink) {
  fs::create_directories(root() / "x");
  fs::create_directory_symlink(outside(), root() / "x" / "out");
  EXPECT_EQ(resolve_existing(root(), "x/out/y/a.pak").error(), (FsxError{FsxError::Link{root() / "x" / "out"}}));
  // The last component is not examined.
  EXPECT_EQ(resolve_existing(root(), "x/out"), root() / "x" / "out");
}

TEST_F(FsxPosixTest, WriteAtomicIgnoresPlantedTemporaries) {
  const fs::path target = dir_.path() / "installed.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("first")).has_value());
  EXPECT_EQ(mode_of(target) & 0600, 0600);

  // A link planted as the temporary never redirects the write.
  write_file(outside() / "victim", "v");
  fs::create_symlink(outside() / "victim", temp_path(target));
  const std::uint8_t bytes[] = {'t', 'h', 'i', 'r', 'd'};
  ASSERT_TRUE(write_atomic(target, std::span<const std::uint8_t>(bytes)).has_value());
  EXPECT_EQ(read_file(target), "third");
  EXPECT_EQ(read_file(outside() / "victim"), "v");
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST_F(FsxPosixTest, PruneDirLeavesLinksAndFifos) {
  const fs::path downloads = dir_.path() / "downloads";
  write_file(downloads / "aa.part", "a");
  write_file(outside() / "victim", "v");
  fs::create_symlink(outside() / "victim", downloads / "link");
  ASSERT_EQ(::mkfifo((downloads / "fifo").c_str(), 0644), 0);

  auto folder = platform::Dir::open(downloads);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(prune_dir(*folder, {}).has_value());
  EXPECT_FALSE(exists_no_follow(downloads / "aa.part"));
  EXPECT_TRUE(exists_no_follow(downloads / "link"));
  EXPECT_TRUE(exists_no_follow(downloads / "fifo"));
  EXPECT_EQ(read_file(outside() / "victim"), "v");
}

// `.launcher` or `.launcher/downloads` swapped for a link to a folder outside: every operation on the
// state folder is refused with the link text, and nothing outside is read, written or deleted.
TEST_F(FsxPosixTest, StateFolderOperationsRefuseALinkedFolder) {
  const fs::path install = dir_.path() / "game";
  const fs::path state = state_dir(install);
  write_file(outside() / "index.json", "theirs");
  write_file(outside() / "downloads" / "victim", "v");
  const auto before = snapshot(outside());

  for (const fs::path& link : {state, state / "downloads"}) {
    fs::remove_all(install);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside(), link);
    const std::string text = link.string() + " goes through a link; refusing to write outside the install folder";
    const auto refused = [&](const IoError& error, const char* what) {
      EXPECT_EQ(error.errno_value(), ELOOP) << what;
      EXPECT_EQ(error.message(), text) << what;
    };
    refused(downloads_dir(state).error(), "downloads_dir");
    refused(open_downloads_dir(state).error(), "open_downloads_dir");
    if (link == state) {
      refused(write_atomic(state / "index.json", std::string_view("ours")).error(), "write_atomic");
      refused(read_state_file(state / "index.json", 1024).error(), "read_state_file");
      refused(remove_state_file(state / "index.json").error(), "remove_state_file");
      refused(open_state_dir(state).error(), "open_state_dir");
    }
    EXPECT_EQ(snapshot(outside()), before) << link;
  }
}

// A partial download whose name is a symbolic link, a FIFO or another user's file is started afresh
// under that name; what it led to keeps its content.
TEST_F(FsxPosixTest, PartialThroughALinkIsStartedAfresh) {
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  write_file(outside() / "victim", "keep me");
  const auto before = snapshot(outside());

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool fresh = false;
  };
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& part) { fs::create_symlink(outside() / "victim", part); }},
      {"fifo", [&](const fs::path& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0644), 0); }},
  };
  std::uint8_t fill = 0;
  for (const Case& c : cases) {
    const auto digest = digest_of(++fill);
    c.plant(partial_path(state, digest));
    auto part = open_partial_in(state, digest, c.fresh);
    ASSERT_TRUE(part.has_value()) << c.what << ": " << part.error().message();
    EXPECT_EQ(part->path(), partial_path(state, digest));
    const auto attributes = part->file.attributes();
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->size, 0u) << c.what;
    EXPECT_EQ(attributes->links, 1u) << c.what;
    ASSERT_TRUE(part->file.write_all(std::string_view("new")).has_value());
    EXPECT_EQ(read_file(partial_path(state, digest)), "new") << c.what;
    EXPECT_EQ(snapshot(outside()), before) << c.what;
  }

  if (::geteuid() == 0) {
    const fs::path theirs = partial_path(state, digest_of(10));
    write_file(theirs, "another user's");
    ASSERT_EQ(::chown(theirs.c_str(), launcher::testing::kNobody, launcher::testing::kNobody), 0);
    auto mine = open_partial_in(state, digest_of(10), false);
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->file.attributes()->size, 0u);
    EXPECT_EQ(mine->file.attributes()->owner, ::geteuid());
  }
}

// One run's kept folders: a partial made with its final mode keeps it, the attributes given back carry
// the installed mode, and a link met on the way to a folder not kept yet is still refused.
TEST_F(FsxPosixTest, InstallFoldersKeepModesAndRefuseALinkMetLater) {
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());
  const mode_t old_mask = ::umask(022);
  InstallFolders folders(*client);
  struct Case {
    const char* rel;
    bool exec;
  };
  std::uint8_t fill = 20;
  for (const Case& c : {Case{"bin/game", true}, Case{"bin/data/a.pak", false}, Case{"bin/b.pak", false},
                        Case{"lib/deep/x.pak", false}, Case{"bin/data/c.pak", false}, Case{"top.txt", false}}) {
    SCOPED_TRACE(c.rel);
    auto part = open_partial_in(state, digest_of(++fill), false, c.exec ? 0755 : 0644);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(mode_of(part->path()), c.exec ? 0755 : 0644);
    ASSERT_TRUE(part->file.write_all(std::string_view(c.rel)).has_value());
    platform::Attributes attributes;
    const auto installed = install_file(folders, c.rel, *part, c.exec, &attributes);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(attributes.mode & 07777, c.exec ? 0755 : 0644);
    EXPECT_EQ(mode_of(*installed), c.exec ? 0755 : 0644);
  }
  ::umask(old_mask);

  fs::create_directory_symlink(outside(), root() / "bin" / "linked");
  auto part = open_partial_in(state, digest_of(++fill), false);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(install_file(folders, "bin/linked/x.pak", *part, false).error(),
            (FsxError{FsxError::Link{root() / "bin" / "linked"}}));
  EXPECT_TRUE(fs::is_empty(outside()));
}

// Lost execute bits come back through the file's own descriptor: only those bits, nothing of its
// content or time; a link or a folder at the path, or on the way, is refused and left as it is.
TEST_F(FsxPosixTest, RestoreExecuteBitsAddsOnlyTheLostBits) {
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());
  InstallFolders folders(*client, InstallFolders::Reach::Existing);
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c : {Case{0644, 0755}, Case{0600, 0711}, Case{0744, 0755}, Case{0755, 0755}, Case{04754, 04755}}) {
    SCOPED_TRACE(c.before);
    write_file(root() / "bin" / "game", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((root() / "bin" / "game").c_str(), c.before), 0);
    const auto time = fs::last_write_time(root() / "bin" / "game");
    ASSERT_TRUE(restore_execute_bits(folders, "bin/game").has_value());
    EXPECT_EQ(mode_of(root() / "bin" / "game"), c.after);
    EXPECT_EQ(read_file(root() / "bin" / "game"), "#!/bin/sh\n");
    EXPECT_EQ(fs::last_write_time(root() / "bin" / "game"), time);
  }

  write_file(outside() / "theirs", "x");
  ASSERT_EQ(::chmod((outside() / "theirs").c_str(), 0644), 0);
  fs::create_symlink(outside() / "theirs", root() / "link");
  fs::create_directory_symlink(outside(), root() / "through");
  fs::create_directory(root() / "folder");
  EXPECT_EQ(restore_execute_bits(folders, "link").error(), (FsxError{FsxError::Link{root() / "link"}}));
  EXPECT_EQ(restore_execute_bits(folders, "through/theirs").error(), (FsxError{FsxError::Link{root() / "through"}}));
  EXPECT_EQ(restore_execute_bits(folders, "folder").error(), (FsxError{FsxError::IsFolder{root() / "folder"}}));
  EXPECT_EQ(restore_execute_bits(folders, "../x").error().tag(), 0u);
  EXPECT_EQ(mode_of(outside() / "theirs"), 0644);
}

// A folder swapped for a link after the root was opened is refused for writes and deletes alike.
TEST_F(FsxPosixTest, FolderSwappedForALinkAfterOpeningTheRootIsRefused) {
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());
  write_file(outside() / "a.pak", "theirs");
  fs::create_directory_symlink(outside(), root() / "data");
  const auto before = snapshot(outside());
  const FsxError link{FsxError::Link{root() / "data"}};

  const fs::path source = download("ours");
  auto partial = partial_of(source);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(install_file(*client, "data/a.pak", *partial).error(), link);
  EXPECT_EQ(remove_file(*client, "data/a.pak").error(), link);
  EXPECT_EQ(snapshot(outside()), before);
  EXPECT_EQ(read_file(source), "ours");
}

// A kept folder moved out of the root mid-run, and a link to it put in its place, receives nothing
// more: the install is refused as outside the install folder.
TEST_F(FsxPosixTest, AKeptFolderMovedOutOfTheRootReceivesNothing) {
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());
  InstallFolders folders(*client);
  const auto install = [&](const char* rel, std::uint8_t fill) {
    auto part = open_partial_in(state, digest_of(fill), false);
    EXPECT_TRUE(part.has_value());
    return install_file(folders, rel, *part, false);
  };
  ASSERT_TRUE(install("data/a.pak", 1).has_value());
  fs::rename(root() / "data", outside() / "moved");
  fs::create_directory_symlink(outside() / "moved", root() / "data");
  EXPECT_EQ(install("data/b.pak", 2).error(), (FsxError{FsxError::Outside{root() / "data" / "b.pak"}}));
  EXPECT_FALSE(exists_no_follow(outside() / "moved" / "b.pak"));
}

// The state files and the update lock are the user's alone, whatever the umask lets through.
TEST_F(FsxPosixTest, StateFilesAndTheLockAreMadeForTheUserOnly) {
  const fs::path state = state_dir(dir_.path());
  ASSERT_TRUE(downloads_dir(state).has_value());
  const mode_t previous = ::umask(0);
  const auto written = write_atomic(state / "index.json", std::string_view("{}"));
  auto folder = open_state_dir(state);
  ASSERT_TRUE(folder.has_value());
  const auto lock = platform::FileLock::try_lock(*folder, "update.lock");
  ::umask(previous);
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(mode_of(state / "index.json"), 0600);
  EXPECT_EQ(mode_of(state / "update.lock"), 0600);
}

// The state files an older build left readable by others become the user's alone, through their
// descriptors, keeping their content. A link, a file with a second name, a FIFO and
// a missing file are passed over, and what a link leads to keeps its mode.
TEST_F(FsxPosixTest, OlderStateFilesAreMadePrivate) {
  const fs::path state = state_dir(dir_.path());
  ASSERT_TRUE(downloads_dir(state).has_value());
  write_file(outside() / "victim", "theirs");
  ASSERT_EQ(::chmod((outside() / "victim").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    mode_t after;  // of the file at the name (a link: of what it leads to)
  };
  const auto regular = [](mode_t mode) {
    return [mode](const fs::path& path) {
      write_file(path, "content");
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
  };
  const std::vector<Case> cases = {
      {"everyone may read", regular(0644), 0600},
      {"everyone may write", regular(0666), 0600},
      {"group may read", regular(0640), 0600},
      {"private", regular(0600), 0600},
      {"link", [&](const fs::path& path) { fs::create_symlink(outside() / "victim", path); }, 0644},
      {"second name", [&](const fs::path& path) { fs::create_hard_link(outside() / "victim", path); }, 0644},
      {"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, 0644},
  };
  std::vector<std::string> names_text;
  for (const Case& c : cases) c.make(state / c.name);
  for (const Case& c : cases) names_text.push_back(c.name);
  names_text.push_back("missing");
  std::vector<std::string_view> names(names_text.begin(), names_text.end());
  auto folder = open_state_dir(state);
  ASSERT_TRUE(folder.has_value());
  make_state_files_private(*folder, names);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    ASSERT_EQ(::stat((state / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
  EXPECT_EQ(read_file(state / "everyone may read"), "content");
  EXPECT_EQ(read_file(outside() / "victim"), "theirs");
  EXPECT_FALSE(exists_no_follow(state / "missing"));
}

// Folders the launcher makes are not writable for others whatever the umask: the install folder 0755,
// the state folder and downloads 0700.
TEST_F(FsxPosixTest, CreatedFoldersModes) {
  const mode_t previous = ::umask(0002);
  const fs::path install = dir_.path() / "new" / "game";
  const auto made = downloads_dir(state_dir(install));
  ::umask(previous);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(mode_of(dir_.path() / "new"), 0755);
  EXPECT_EQ(mode_of(install), 0755);
  EXPECT_EQ(mode_of(state_dir(install)), 0700);
  EXPECT_EQ(mode_of(state_dir(install) / "downloads"), 0700);

  const mode_t again = ::umask(0002);
  const auto client = open_client_dir(install);
  const auto target = prepare_target(install / "client", "data/maps/a.pak");
  ::umask(again);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(mode_of(install / "client"), 0755);
  EXPECT_EQ(mode_of(install / "client" / "data"), 0755);
  EXPECT_EQ(mode_of(install / "client" / "data" / "maps"), 0755);

  fs::remove_all(install / "client");
  fs::create_directory_symlink(outside(), install / "client");
  EXPECT_EQ(open_client_dir(install).error(), (FsxError{FsxError::Link{install / "client"}}));
}

}  // namespace
}  // namespace launcher::fsx
