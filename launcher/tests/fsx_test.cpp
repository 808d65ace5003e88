// fsx as every system gives it; links, FIFOs, modes and other users are in fsx_posix_test.cpp.
#include "engine/fsx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs_fixture.hpp"
#include "fsx_fixture.hpp"
#include "platform/fs.hpp"

namespace launcher::fsx {
namespace {

namespace fs = std::filesystem;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::write_file;

// safe_join accepts only relative paths of plain components separated by forward slashes. A parent
// step, an absolute path, an empty or dot component, the empty string and a backslash are each
// rejected. Every rejection is an InvalidPath whose message equals the wrapped error's message and
// is never empty.
TEST_F(FsxTest, SafeJoinChecksTheInstallPathRules) {
  EXPECT_EQ(safe_join("/r", "data/maps/a.pak"), fs::path("/r/data/maps/a.pak"));
  EXPECT_EQ(safe_join("/r", "game.exe"), fs::path("/r/game.exe"));
  for (const char* bad : {"../x", "/etc/passwd", "a//b", "a/./b", "", "a\\b"}) {
    const auto joined = safe_join("/r", bad);
    ASSERT_FALSE(joined.has_value()) << bad;
    // The error's value is a variant, and get_if gives null for any other alternative, so the next
    // assert pins the kind of failure and not just the failure.
    const auto* invalid = std::get_if<FsxError::InvalidPath>(&joined.error().value);
    ASSERT_NE(invalid, nullptr) << bad;
    EXPECT_EQ(joined.error().message(), invalid->error.message());
    EXPECT_FALSE(joined.error().message().empty());
  }
}

// Each error kind prints its path followed by a fixed text. An Io error appends the system text
// for its errno, here ENOENT. link_refused carries the same text as a Link error, inside an
// IoError whose errno is ELOOP.
TEST_F(FsxTest, ErrorTexts) {
  EXPECT_EQ((FsxError{FsxError::Link{"/r/data"}}).message(),
            "/r/data goes through a link; refusing to write outside the install folder");
  EXPECT_EQ((FsxError{FsxError::Outside{"/r/a"}}).message(), "/r/a is not inside the install folder");
  EXPECT_EQ((FsxError{FsxError::IsFolder{"/r/a"}}).message(), "/r/a exists but is a folder");
  EXPECT_EQ((FsxError{FsxError::Io{"/r/a", platform::IoError::from_errno(ENOENT)}}).message(),
            "/r/a: No such file or directory");
  const platform::IoError link = link_refused("/r/data");
  EXPECT_EQ(link.errno_value(), ELOOP);
  EXPECT_EQ(link.message(), "/r/data goes through a link; refusing to write outside the install folder");
}

// prepare_target creates every missing folder above the target but never the target itself, and
// returns the joined path.
TEST_F(FsxTest, PrepareTargetCreatesTheFoldersOnTheWay) {
  const auto target = prepare_target(root(), "data/maps/a.pak");
  ASSERT_TRUE(target.has_value()) << target.error().message();
  EXPECT_EQ(*target, root() / "data" / "maps" / "a.pak");
  EXPECT_TRUE(fs::is_directory(root() / "data" / "maps"));
  EXPECT_FALSE(exists_no_follow(*target));

  // One component: nothing walked, parent is the root.
  EXPECT_EQ(prepare_target(root(), "game.exe"), root() / "game.exe");
}

TEST_F(FsxTest, PrepareTargetRefusesWhatIsInTheWay) {
  // A regular file sits where the folder data must be made, and a folder sits at the very target
  // named folder.
  write_file(root() / "data", "a file");
  fs::create_directory(root() / "folder");
  const platform::IoError in_the_way(std::make_error_code(std::errc::file_exists), "a file is in the way");
  // A file in the way is an Io error on that folder path, with errc::file_exists and its own text
  // rather than the system's.
  EXPECT_EQ(prepare_target(root(), "data/a.pak").error(), (FsxError{FsxError::Io{root() / "data", in_the_way}}));
  EXPECT_EQ(prepare_target(root(), "data/a.pak").error().message(),
            platform::display(root() / "data") + ": a file is in the way");
  EXPECT_EQ(prepare_target(root(), "folder").error(), (FsxError{FsxError::IsFolder{root() / "folder"}}));
  // Neither refusal touches what was in the way, so the file keeps its content.
  EXPECT_EQ(read_file(root() / "data"), "a file");
}

// A missing root is not created. The error names the root itself with ENOENT, not the target below
// it.
TEST_F(FsxTest, MissingRootIsAnIoErrorOnTheRoot) {
  const auto target = prepare_target(dir_.path() / "none", "a.pak");
  ASSERT_FALSE(target.has_value());
  const auto* io = std::get_if<FsxError::Io>(&target.error().value);
  ASSERT_NE(io, nullptr) << target.error().message();
  EXPECT_EQ(io->path, dir_.path() / "none");
  EXPECT_EQ(io->source.errno_value(), ENOENT);
}

// A read-only target is replaced as any other.
TEST_F(FsxTest, InstallFileReplacesAReadOnlyFile) {
  write_file(root() / "bin" / "game", "old");
  // Mode 0444 removes write permission for everyone, yet the install still replaces the file.
  ASSERT_TRUE(platform::set_file_mode(root() / "bin" / "game", 0444).has_value());
  const fs::path source = download("new");
  const auto installed = install_from(root(), "bin/game", source, /*exec=*/true);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(*installed, root() / "bin" / "game");
  EXPECT_EQ(read_file(root() / "bin" / "game"), "new");
  // install_from moves the source into place, so after a success the download is gone.
  EXPECT_FALSE(exists_no_follow(source));
}

// A folder at the target makes install_from fail with IsFolder, and the downloaded source is left
// with its content.
TEST_F(FsxTest, InstallFileKeepsTheSourceOnFailure) {
  fs::create_directories(root() / "a.pak");
  const fs::path source = download("A");
  EXPECT_EQ(install_from(root(), "a.pak", source).error(), (FsxError{FsxError::IsFolder{root() / "a.pak"}}));
  EXPECT_EQ(read_file(source), "A");
}

TEST_F(FsxTest, RemoveFile) {
  write_file(root() / "a" / "b" / "c.pak", "c");
  write_file(root() / "a" / "keep.pak", "k");
  write_file(root() / "top.pak", "t");
  fs::create_directories(root() / "folder");

  // A missing file under existing folders returns false, and those folders are kept.
  EXPECT_EQ(remove_file(root(), "a/b/missing.pak"), false);
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b")) << "a miss removes no folder";
  // A path that runs through a regular file counts as a miss, not as an error.
  EXPECT_EQ(remove_file(root(), "top.pak/x.pak"), false) << "a file where a folder would be: nothing to delete";
  EXPECT_EQ(remove_file(root(), "folder").error(), (FsxError{FsxError::IsFolder{root() / "folder"}}));

  // Removing c.pak empties b, so b goes too. a stays because it still holds keep.pak.
  EXPECT_EQ(remove_file(root(), "a/b/c.pak"), true);
  EXPECT_FALSE(exists_no_follow(root() / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(root() / "a")) << "stops at the first folder that still holds something";

  // keep.pak was the last entry in a, so a is removed as well. Removing top.pak then leaves the
  // root empty but in place.
  EXPECT_EQ(remove_file(root(), "a/keep.pak"), true);
  EXPECT_FALSE(exists_no_follow(root() / "a"));
  EXPECT_EQ(remove_file(root(), "top.pak"), true);
  EXPECT_TRUE(fs::is_directory(root())) << "the root is never removed";
}

TEST_F(FsxTest, ResolveExistingOfMissingFolders) {
  // Missing folders are not an error here: the result is the plain join of root and relative path.
  EXPECT_EQ(resolve_existing(root(), "no/such/folder/a.pak"), root() / "no" / "such" / "folder" / "a.pak");
}

TEST_F(FsxTest, WriteAtomicReplacesWhole) {
  const fs::path target = dir_.path() / "installed.json";
  // temp_path appends ".tmp" to the whole file name and stays in the same folder, so
  // installed.json becomes installed.json.tmp.
  EXPECT_EQ(temp_path(target), dir_.path() / "installed.json.tmp");

  ASSERT_TRUE(write_atomic(target, std::string_view("first")).has_value());
  EXPECT_EQ(read_file(target), "first");

  // A stale temporary from an interrupted write.
  write_file(temp_path(target), "stale and longer than the new content");
  // The stale temporary is longer than "second", so reading exactly "second" shows its old tail is
  // not kept. The next check shows the temporary is gone once the write succeeds.
  const std::uint8_t bytes[] = {'s', 'e', 'c', 'o', 'n', 'd'};
  ASSERT_TRUE(write_atomic(target, std::span<const std::uint8_t>(bytes)).has_value());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_FALSE(exists_no_follow(temp_path(target)));
}

TEST_F(FsxTest, WriteAtomicFailureKeepsTheOldContent) {
  const fs::path target = dir_.path() / "index.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("old")).has_value());
  fs::create_directories(temp_path(target) / "sub");  // a folder where the temporary must go
  // A folder holds the temporary's name, so the write fails and the target keeps "old".
  const auto written = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(read_file(target), "old");

  // A missing parent folder is not created; the failure carries ENOENT.
  EXPECT_EQ(write_atomic(dir_.path() / "no" / "such.json", std::string_view("x")).error().errno_value(), ENOENT);
}

// A failed atomic write leaves no temporary behind and the old content in place.
TEST_F(FsxTest, WriteAtomicFailureRemovesItsTemporary) {
  const fs::path state = dir_.path() / ".launcher";
  fs::create_directories(state / "pending.json" / "sub");  // the rename over a folder fails
  const auto written = write_atomic(state / "pending.json", std::string_view("new"));
  ASSERT_FALSE(written.has_value());
  // The temporary made before the failed rename is removed, and the folder in the way keeps its
  // contents.
  EXPECT_FALSE(exists_no_follow(state / "pending.json.tmp"));
  EXPECT_TRUE(exists_no_follow(state / "pending.json" / "sub"));
}

// prune_dir deletes each regular file in the opened folder whose name is not in the kept list, and
// leaves folders and what they hold. Names compare exactly, so "keep.part" does not keep
// "Keep.part". The empty list at the end deletes every plain file, and sub still stays.
TEST_F(FsxTest, PruneDirDeletesOnlyPlainFilesNotKept) {
  const fs::path downloads = dir_.path() / "downloads";
  write_file(downloads / "aa.part", "a");
  write_file(downloads / "bb.part", "b");
  write_file(downloads / "Keep.part", "c");
  fs::create_directories(downloads / "sub");
  write_file(downloads / "sub" / "inner", "i");

  auto folder = platform::Dir::open(downloads);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(prune_dir(*folder, {"aa.part", "keep.part"}).has_value());
  EXPECT_TRUE(exists_no_follow(downloads / "aa.part"));
  EXPECT_FALSE(exists_no_follow(downloads / "bb.part"));
  EXPECT_FALSE(exists_no_follow(downloads / "Keep.part")) << "kept names match exactly, letter case too";
  EXPECT_TRUE(exists_no_follow(downloads / "sub" / "inner"));

  ASSERT_TRUE(prune_dir(*folder, {}).has_value());
  EXPECT_FALSE(exists_no_follow(downloads / "aa.part"));
  EXPECT_TRUE(exists_no_follow(downloads / "sub"));
}

// A partial download whose name has a second name (a hard link) is started afresh under that name; the
// other name keeps its content. A fresh partial replaces a plain one; a plain one is resumed.
TEST_F(FsxTest, PartialWithAnotherNameIsStartedAfresh) {
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  write_file(outside() / "victim", "keep me");
  // The snapshot taken before any partial is opened is compared at the end, showing the other name
  // of the hard link is left as it was.
  const auto before = snapshot(outside());

  // Partial 1 shares its file with outside/victim, so it has two links. Partial 2 is a plain file
  // holding old bytes.
  fs::create_hard_link(outside() / "victim", partial_path(state, digest_of(1)));
  write_file(partial_path(state, digest_of(2)), "old bytes");
  // Digest 1 is opened with fresh false yet comes back empty with one link, because its file had a
  // second name. Digest 2 comes back empty because fresh is true.
  for (const auto& [fill, fresh] : {std::pair<std::uint8_t, bool>{1, false}, {2, true}}) {
    auto part = open_partial_in(state, digest_of(fill), fresh);
    ASSERT_TRUE(part.has_value()) << part.error().message();
    EXPECT_EQ(part->path(), partial_path(state, digest_of(fill)));
    const auto attributes = part->file.attributes();
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->size, 0u) << int{fill};
    EXPECT_EQ(attributes->links, 1u) << int{fill};
    ASSERT_TRUE(part->file.write_all(std::string_view("new")).has_value());
    EXPECT_EQ(read_file(partial_path(state, digest_of(fill))), "new");
  }
  EXPECT_EQ(snapshot(outside()), before);

  // A plain partial opened with fresh false is resumed: all 4 bytes of "half" remain.
  write_file(partial_path(state, digest_of(9)), "half");
  auto resumed = open_partial_in(state, digest_of(9), false);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->file.attributes()->size, 4u);
}

// What is installed is the descriptor that was written and checked: a file put under its name after the
// check is refused, and nothing is moved. The partial is moved into place while it is open.
TEST_F(FsxTest, InstallFileMovesOnlyTheCheckedDescriptor) {
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());

  auto part = open_partial_in(state, digest_of(1), false);
  ASSERT_TRUE(part.has_value());
  ASSERT_TRUE(part->file.write_all(std::string_view("checked")).has_value());
  // The checked partial is renamed away and a new file is written under its name, while part still
  // holds the descriptor of the moved file.
  fs::rename(part->path(), dir_.path() / "moved-away");
  write_file(part->path(), "swapped in");
  // The file now under the partial's name is not the checked descriptor, so install_file refuses
  // with kReplacedAfterCheck. It installs nothing and leaves the swapped-in file where it is.
  const auto refused = install_file(*client, "data/a.pak", *part);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), platform::display(part->path()) + ": " + std::string(kReplacedAfterCheck));
  EXPECT_FALSE(exists_no_follow(root() / "data" / "a.pak"));
  EXPECT_EQ(read_file(part->path()), "swapped in");

  auto good = open_partial_in(state, digest_of(2), false);
  ASSERT_TRUE(good.has_value());
  ASSERT_TRUE(good->file.write_all(std::string_view("checked")).has_value());
  const auto installed = install_file(*client, "data/a.pak", *good, true);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(read_file(root() / "data" / "a.pak"), "checked");
  // After a good install the partial's name no longer exists, since the file was moved and not
  // copied.
  EXPECT_FALSE(exists_no_follow(good->path()));
}

// One run's kept folders: the attributes given back are the installed file's, and folders made once
// serve the next files.
TEST_F(FsxTest, InstallFoldersServeARunAndGiveTheInstalledAttributes) {
  const fs::path state = state_dir(dir_.path() / "game");
  ASSERT_TRUE(downloads_dir(state).has_value());
  auto client = platform::Dir::open(root());
  ASSERT_TRUE(client.has_value());
  // install_file accepts an InstallFolders built on the client Dir in place of the Dir itself.
  InstallFolders folders(*client);
  // fill is pre-incremented, so the digests run from 21 upward and no two files share a partial.
  std::uint8_t fill = 20;
  // bin and bin/data come back after other folders are made, and the list ends with a file at the
  // root, so the kept folders are used again at different depths.
  for (const char* rel : {"bin/game", "bin/data/a.pak", "bin/b.pak", "lib/deep/x.pak", "bin/data/c.pak", "top.txt"}) {
    SCOPED_TRACE(rel);
    auto part = open_partial_in(state, digest_of(++fill), false);
    ASSERT_TRUE(part.has_value());
    ASSERT_TRUE(part->file.write_all(std::string_view(rel)).has_value());
    platform::Attributes attributes;
    // The last argument receives the installed file's attributes. They must match read_attributes
    // on disk: the same file, the same size and the same modification time down to the nanosecond.
    const auto installed = install_file(folders, rel, *part, false, &attributes);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(*installed, root() / rel);
    const auto on_disk = platform::read_attributes(*installed);
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_TRUE(on_disk->same_file(attributes));
    EXPECT_EQ(attributes.size, on_disk->size);
    EXPECT_EQ(attributes.mtime_sec, on_disk->mtime_sec);
    EXPECT_EQ(attributes.mtime_nsec, on_disk->mtime_nsec);
    EXPECT_EQ(read_file(*installed), rel);
  }
  // A removal lets the kept folders go, so that the folders it empties can go too.
  folders.forget();
  // remove_file also takes a Dir. Once the folders are forgotten, lib/deep and then lib are
  // emptied and removed.
  EXPECT_EQ(remove_file(*client, "lib/deep/x.pak"), true);
  EXPECT_FALSE(exists_no_follow(root() / "lib"));
}

TEST_F(FsxTest, InstallFolderPaths) {
  const fs::path install = dir_.path() / "game";
  // The state folder is .launcher under the install folder, and the log is launcher.log inside it.
  EXPECT_EQ(state_dir(install), install / ".launcher");
  EXPECT_EQ(log_file_path(state_dir(install)), install / ".launcher" / "launcher.log");
  release_manifest::Sha256 digest{};
  digest.fill(0xAB);
  std::string name;
  for (int i = 0; i < 32; ++i) name += "ab";
  // A partial is named by its digest in lowercase hex plus ".part". With all 32 bytes set to 0xAB,
  // the name is "ab" repeated 32 times.
  EXPECT_EQ(partial_path(state_dir(install), digest), install / ".launcher" / "downloads" / (name + ".part"));

  ASSERT_TRUE(downloads_dir(state_dir(install)).has_value());
  EXPECT_TRUE(fs::is_directory(install / ".launcher" / "downloads"));
  // downloads_dir succeeds again on an existing folder, and fails when the given state folder is a
  // regular file.
  EXPECT_TRUE(downloads_dir(state_dir(install)).has_value()) << "an existing folder is success";
  write_file(dir_.path() / "file", "x");
  EXPECT_FALSE(downloads_dir(dir_.path() / "file").has_value());
  // open_client_dir creates the client folder under the install folder.
  EXPECT_TRUE(open_client_dir(install).has_value());
  EXPECT_TRUE(fs::is_directory(install / "client"));
}

}  // namespace
}  // namespace launcher::fsx
