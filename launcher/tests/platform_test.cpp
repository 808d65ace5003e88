// The file-system services and the update lock as every system gives them; what only POSIX has
// (links, FIFOs, modes, processes) is in platform_posix_test.cpp, what only Windows has in
// fs_win_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fs_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/lock.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using launcher::testing::exists_no_follow;
using launcher::testing::read_file;
using launcher::testing::set_mtime;
using launcher::testing::TempDir;
using launcher::testing::write_file;

std::map<std::string, FileKind> kinds_of(const std::vector<FolderEntry>& entries) {
  std::map<std::string, FileKind> kinds;
  for (const FolderEntry& entry : entries) kinds[entry.name] = entry.kind;
  return kinds;
}

TEST(PlatformFsTest, AttributesOfFilesAndFolders) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  write_file(file, "12345");
  fs::create_directory(dir.path() / "folder");
  ASSERT_TRUE(hard_link(file, dir.path() / "second").has_value());
  EXPECT_EQ(hard_link(file, dir.path() / "folder").error().errno_value(), EEXIST);

  const auto attributes = read_attributes(file);
  ASSERT_TRUE(attributes.has_value()) << attributes.error().message();
  EXPECT_EQ(attributes->kind, FileKind::Regular);
  EXPECT_EQ(attributes->size, 5u);
  EXPECT_EQ(attributes->links, 2u);
  EXPECT_EQ(attributes->owner, current_user());
  EXPECT_EQ(read_attributes(dir.path() / "folder")->kind, FileKind::Folder);
  EXPECT_EQ(read_target_attributes(file)->kind, FileKind::Regular);
  // Two names of one file are the same file; another file is not.
  EXPECT_TRUE(read_attributes(dir.path() / "second")->same_file(*attributes));
  EXPECT_FALSE(read_attributes(dir.path() / "folder")->same_file(*attributes));

  // Modification times to the 100 ns that every system keeps, after 1970 and before it.
  for (const auto& [sec, nsec] : {std::pair<std::int64_t, long>{1733932800, 123456700}, {-100, 123456700}}) {
    set_mtime(file, sec, nsec);
    const auto timed = read_attributes(file);
    ASSERT_TRUE(timed.has_value());
    EXPECT_EQ(timed->mtime_sec, sec);
    EXPECT_EQ(timed->mtime_nsec, static_cast<std::uint32_t>(nsec));
  }

  // Not found is ENOENT, and also what a file where a folder is expected gives.
  const auto missing = read_attributes(dir.path() / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is_not_found(missing.error()));
  const auto under_file = read_attributes(file / "x");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_TRUE(is_not_found(under_file.error())) << under_file.error().message();
  EXPECT_FALSE(is_not_found(IoError::from_errno(EACCES)));
}

// Reading, writing, the position that a duplicate shares, truncation, and the C runtime descriptor that
// the digest reads.
TEST(PlatformFsTest, FileReadsWritesAndSharesItsPosition) {
  TempDir dir;
  const fs::path path = dir.path() / "file";
  auto file = File::open_or_create(path);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->write_all(std::string_view("hello world")).has_value());
  auto copy = file->duplicate();
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(copy->seek(6).has_value());
  EXPECT_EQ(file->read_to_end(), "world");
  ASSERT_TRUE(file->truncate(5).has_value());
  EXPECT_EQ(copy->attributes()->size, 5u);
  ASSERT_TRUE(file->seek(0).has_value());
  EXPECT_EQ(file->read_to_end(), "hello");
  ASSERT_TRUE(file->sync().has_value());

  ASSERT_TRUE(copy->seek(0).has_value());
  const auto digest = release_manifest::digest::sha256_file(copy->release_descriptor());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->sha256, release_manifest::digest::sha256_bytes("hello"));
  EXPECT_FALSE(copy->is_open());
  EXPECT_TRUE(file->close().has_value());
  EXPECT_FALSE(file->is_open());

  // Copying, from the source's position to its end.
  auto source = File::open_regular(path);
  auto target = File::create_new(dir.path() / "copy");
  ASSERT_TRUE(source.has_value());
  ASSERT_TRUE(target.has_value());
  ASSERT_TRUE(source->seek(1).has_value());
  ASSERT_TRUE(target->copy_from(*source).has_value());
  ASSERT_TRUE(target->close().has_value());
  EXPECT_EQ(read_file(dir.path() / "copy"), "ello");
}

TEST(PlatformFsTest, OpenRegularRefusesFoldersAndCreateNewNeverReuses) {
  TempDir dir;
  write_file(dir.path() / "file", "data");
  fs::create_directory(dir.path() / "folder");

  auto file = File::open_regular(dir.path() / "file");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->read_to_end(), "data");
  EXPECT_EQ(File::open_regular(dir.path() / "folder").error().message(), "not a regular file");
  EXPECT_FALSE(File::open_or_create(dir.path() / "folder").has_value());
  EXPECT_EQ(File::create_new(dir.path() / "file").error().errno_value(), EEXIST);
  EXPECT_TRUE(is_not_found(File::open_regular(dir.path() / "none").error()));
  EXPECT_EQ(read_file(dir.path() / "file"), "data");

  auto kept = File::open_or_create(dir.path() / "file");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->read_to_end(), "data") << "an existing file keeps its content";
}

TEST(PlatformFsTest, FinalPathAndFolders) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  ASSERT_TRUE(create_folders(real / "a" / "b").has_value());
  EXPECT_TRUE(create_folders(real / "a" / "b").has_value()) << "an existing folder is success";
  EXPECT_TRUE(fs::is_directory(real / "a" / "b"));
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(create_folders(dir.path() / "file").error().errno_value(), EEXIST);
  EXPECT_EQ(create_folder(real).error().errno_value(), EEXIST);

  const auto final = final_path(real / "a" / "." / "b");
  ASSERT_TRUE(final.has_value()) << final.error().message();
  EXPECT_EQ(*final, dir.path() / "real" / "a" / "b");
  EXPECT_TRUE(is_not_found(final_path(dir.path() / "none").error()));
  EXPECT_TRUE(sync_folder(real).has_value());
}

TEST(PlatformFsTest, ListFolder) {
  TempDir dir;
  write_file(dir.path() / "a", "");
  fs::create_directory(dir.path() / "b");
  const auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(kinds_of(*entries), (std::map<std::string, FileKind>{{"a", FileKind::Regular}, {"b", FileKind::Folder}}));
  EXPECT_TRUE(is_not_found(list_folder(dir.path() / "none").error()));
}

// A file without its owner's write bit (read-only on Windows) is replaced by a rename and deleted as any
// other, by path and through a Dir.
TEST(PlatformFsTest, ReadOnlyFilesAreReplacedAndDeleted) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  const auto make_read_only = [&] {
    write_file(target, "old");
    ASSERT_TRUE(set_file_mode(target, 0444).has_value());
    EXPECT_EQ(read_attributes(target)->mode & 0222, 0u);
  };
  make_read_only();
  write_file(dir.path() / "source", "new");
  ASSERT_TRUE(rename_replace(dir.path() / "source", target).has_value());
  EXPECT_EQ(read_file(target), "new");
  make_read_only();
  ASSERT_TRUE(remove_file(target).has_value());
  EXPECT_FALSE(exists_no_follow(target));

  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  make_read_only();
  write_file(dir.path() / "source", "newer");
  ASSERT_TRUE(folder->rename("source", *folder, "target").has_value());
  EXPECT_EQ(read_file(target), "newer");
  make_read_only();
  ASSERT_TRUE(folder->remove_file("target").has_value());
  EXPECT_FALSE(exists_no_follow(target));
  EXPECT_EQ(remove_file(dir.path()).error().errno_value(), EISDIR);
}

// Paths far beyond Windows' MAX_PATH of 260 characters work by path as they do through a Dir (their
// final paths: fs_win_test.cpp).
TEST(PlatformFsTest, LongPaths) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(deep.native().size(), 360u);
  ASSERT_TRUE(create_folders(deep).has_value());
  auto file = File::create_new(deep / "file");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->write_all(std::string_view("deep")).has_value());
  ASSERT_TRUE(file->close().has_value());
  EXPECT_EQ(read_attributes(deep / "file")->size, 4u);
  EXPECT_EQ(File::open_regular(deep / "file")->read_to_end(), "deep");
  ASSERT_TRUE(rename_replace(deep / "file", deep / "moved").has_value());
  EXPECT_EQ(kinds_of(*list_folder(deep)), (std::map<std::string, FileKind>{{"moved", FileKind::Regular}}));
  auto folder = Dir::open(deep);
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->attributes("moved").has_value());
  ASSERT_TRUE(remove_file(deep / "moved").has_value());
  EXPECT_TRUE(list_folder(deep)->empty());
}

// Names are UTF-8 text on every system: what a Dir makes under a name, the system shows under the same
// name, and paths built from that text lead there.
TEST(PlatformFsTest, NamesAreUtf8Text) {
  TempDir dir;
  const std::string file = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB \xE2\x80\x94 1.pak";  // "файл — 1.pak"
  const std::string folder = "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";           // "папка"
  auto root = Dir::open(dir.path());
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root->make_folder(folder, 0755).has_value());
  auto inner = root->open_folder(folder);
  ASSERT_TRUE(inner.has_value());
  auto made = inner->create_new(file);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->write_all(std::string_view("x")).has_value());
  ASSERT_TRUE(made->close().has_value());

  const fs::path path = dir.path() / path_from_text(folder) / path_from_text(file);
  EXPECT_EQ(inner->path(), dir.path() / path_from_text(folder));
  EXPECT_EQ(inner->child(file), path);
  EXPECT_EQ(read_file(path), "x");
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(path_text(path), path_text(dir.path()) + separator + folder + separator + file);
  EXPECT_EQ(display(path), path_text(path));
  EXPECT_EQ(kinds_of(*inner->list()), (std::map<std::string, FileKind>{{file, FileKind::Regular}}));
  EXPECT_EQ(kinds_of(*list_folder(dir.path())), (std::map<std::string, FileKind>{{folder, FileKind::Folder}}));
  EXPECT_EQ(read_attributes(path)->size, 1u);
  ASSERT_TRUE(inner->rename(file, *root, folder + ".pak").has_value());
  EXPECT_EQ(read_file(dir.path() / path_from_text(folder + ".pak")), "x");
}

TEST(PlatformLockTest, SecondLockIsBusyUntilTheFirstIsDropped) {
  TempDir dir;
  const fs::path path = dir.path() / "update.lock";
  // A lock file with content: the lock keeps it whatever it holds.
  write_file(path, "kept");
  auto first = FileLock::try_lock(path);
  ASSERT_TRUE(first.has_value()) << first.error().error.message();
  EXPECT_TRUE(first->held());

  const auto second = FileLock::try_lock(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().busy);
  auto folder = Dir::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  const auto by_name = FileLock::try_lock(*folder, "update.lock");
  ASSERT_FALSE(by_name.has_value());
  EXPECT_TRUE(by_name.error().busy);

  *first = FileLock();
  auto again = FileLock::try_lock(*folder, "update.lock");
  ASSERT_TRUE(again.has_value()) << again.error().error.message();
  EXPECT_TRUE(FileLock::try_lock(path).error().busy);
  EXPECT_EQ(read_file(path), "kept") << "the lock file is never truncated";

  const auto unusable = FileLock::try_lock(dir.path() / "none" / "update.lock");
  ASSERT_FALSE(unusable.has_value());
  EXPECT_FALSE(unusable.error().busy);
  EXPECT_EQ(unusable.error().error.errno_value(), ENOENT);
}

// Name::of() is the one gate to the system's by-name calls: it takes every one-component name as it
// is, dots and spaces and letters of any script included, and nothing else.
TEST(Name, TakesOneComponentAndNothingElse) {
  for (const std::string text :
       {".launcher", "..a", "a..", "...", " spaced name ", "\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0.pak"}) {
    SCOPED_TRACE(text);
    const auto name = Name::of(text);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->text(), text);
    EXPECT_STREQ(name->c_str(), text.c_str());
  }
  for (const std::string& text : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("/"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Name::of(text).error().errno_value(), EINVAL);
  }
#ifdef _WIN32
  for (const char* text : {"a\\b", "C:a", "file:stream"})
    EXPECT_EQ(Name::of(text).error().errno_value(), EINVAL) << text;
#else
  for (const char* text : {"a\\b", "C:a", "file:stream"}) EXPECT_TRUE(Name::of(text).has_value()) << text;
#endif
}

// A Dir works on names of one component only, so nothing it does can reach outside its folder.
TEST(Dir, NamesStayInsideTheFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "inner");
  write_file(dir.path() / "outside", "keep");
  auto inner = Dir::open(dir.path() / "inner");
  ASSERT_TRUE(inner.has_value());
  for (const char* name : {"", ".", "..", "../outside", "a/b", "/outside"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inner->open_folder(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->open_regular(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->open_or_create(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->create_new(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->open_append(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->attributes(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->remove_file(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->remove_folder(name).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->make_folder(name, 0755).error().errno_value(), EINVAL);
    EXPECT_EQ(inner->rename(name, *inner, "x").error().errno_value(), EINVAL);
    EXPECT_EQ(inner->rename("x", *inner, name).error().errno_value(), EINVAL);
  }
  EXPECT_EQ(inner->create_new(std::string("a\0b", 3)).error().errno_value(), EINVAL);
  EXPECT_EQ(read_file(dir.path() / "outside"), "keep");
  EXPECT_TRUE(fs::is_empty(dir.path() / "inner"));
  EXPECT_EQ(inner->child("a"), dir.path() / "inner" / "a");
}

// An entry opened as it is and a folder adopted by name take one component only as well, in each
// system's sense of one.
TEST(Dir, EntriesAndAdoptedFoldersAreNamedByOneComponent) {
  TempDir dir;
  fs::create_directories(dir.path() / "inner" / "sub");
  auto inner = Dir::open(dir.path() / "inner");
  ASSERT_TRUE(inner.has_value());
  std::vector<std::string> names = {"", ".", "..", "../inner", "sub/", "/sub", std::string("sub\0x", 5)};
#ifdef _WIN32
  names.insert(names.end(), {"..\\inner", "sub\\", "c:", "sub:stream"});
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inner->open_entry(name).error().errno_value(), EINVAL);
    auto entry = inner->open_entry("sub");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(inner->adopt(std::move(*entry), name).error().errno_value(), EINVAL);
  }
}

// Going on through a folder by name: an entry opened as it is, a folder of it adopted to go on from,
// and reopened for every use, all without a name above it being looked up again.
TEST(Dir, EntriesOpenedAsTheyAreLeadOn) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  write_file(dir.path() / "a" / "file", "x");
  auto top = Dir::open(dir.path());
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->open_entry("..").error().errno_value(), EINVAL);
  EXPECT_EQ(top->open_entry("none").error().errno_value(), ENOENT);
  auto entry = top->open_entry("a");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->attributes()->is_folder());
  auto a = top->adopt(std::move(*entry), "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->path(), dir.path() / "a");
  EXPECT_TRUE(a->own_attributes()->same_file(read_attributes(dir.path() / "a").value()));
  auto file = a->open_entry("file");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->attributes()->is_regular());
  EXPECT_EQ(a->adopt(std::move(*file), "file").error().errno_value(), ENOTDIR);
  ASSERT_TRUE(a->make_folder("made", 0755).has_value());
  auto b = a->open_entry("b");
  ASSERT_TRUE(b.has_value());
  auto inner = a->adopt(std::move(*b), "b");
  ASSERT_TRUE(inner.has_value());

#ifdef _WIN32
  // Windows holds the folders on the way: nobody renames them meanwhile.
  const fs::path now = dir.path() / "a";
#else
  // The folders are renamed away; the held one still lists and takes files.
  const fs::path now = dir.path() / "moved";
  fs::rename(dir.path() / "a", now);
#endif
  auto held = inner->reopen();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->path(), dir.path() / "a" / "b");
  EXPECT_EQ(held->final_path(), now / "b");
  ASSERT_TRUE(held->create_new("new").has_value());
  EXPECT_EQ(kinds_of(held->list().value()), (std::map<std::string, FileKind>{{"new", FileKind::Regular}}));
  EXPECT_TRUE(fs::is_directory(now / "made"));
}

// What each operation does with what is there: files, folders and missing names.
TEST(Dir, OperationsOnFilesAndFolders) {
  TempDir dir;
  fs::create_directories(dir.path() / "one" / "full");
  write_file(dir.path() / "one" / "full" / "x", "x");
  write_file(dir.path() / "one" / "file", "old");
  fs::create_directories(dir.path() / "two");
  auto one = Dir::open(dir.path() / "one");
  auto two = Dir::open(dir.path() / "two");
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(Dir::open(dir.path() / "one" / "file").error().errno_value(), ENOTDIR);
  EXPECT_TRUE(is_not_found(Dir::open(dir.path() / "none").error()));

  EXPECT_EQ(one->open_folder("file").error().errno_value(), ENOTDIR);
  EXPECT_EQ(one->open_folder("none").error().errno_value(), ENOENT);
  EXPECT_EQ(one->make_folder("full", 0755).error().errno_value(), EEXIST);
  ASSERT_TRUE(one->make_folder("empty", 0755).has_value());
  EXPECT_EQ(one->remove_file("full").error().errno_value(), EISDIR);
  EXPECT_EQ(one->remove_folder("full").error().errno_value(), ENOTEMPTY);
  EXPECT_EQ(one->remove_folder("file").error().errno_value(), ENOTDIR);
  EXPECT_TRUE(is_not_found(one->remove_file("none").error()));
  EXPECT_TRUE(is_not_found(one->attributes("none").error()));
  ASSERT_TRUE(one->remove_folder("empty").has_value());
  EXPECT_EQ(one->attributes("file")->size, 3u);
  EXPECT_TRUE(one->own_attributes()->is_folder());
  EXPECT_EQ(one->final_path(), dir.path() / "one");

  EXPECT_EQ(one->create_new("file").error().errno_value(), EEXIST);
  auto appended = one->open_append("file");
  ASSERT_TRUE(appended.has_value());
  ASSERT_TRUE(appended->write_all(std::string_view("+1")).has_value());
  ASSERT_TRUE(appended->close().has_value());
  auto kept = one->open_or_create("file");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->read_to_end(), "old+1");
  EXPECT_FALSE(one->open_or_create("full").has_value());
  EXPECT_EQ(one->open_regular("full").error().message(), "not a regular file");

  // A rename from one held folder into another replaces what is there, even while the source is open.
  write_file(dir.path() / "two" / "file", "replaced");
  ASSERT_TRUE(one->rename("file", *two, "file").has_value());
  EXPECT_EQ(read_file(dir.path() / "two" / "file"), "old+1");
  EXPECT_FALSE(exists_no_follow(dir.path() / "one" / "file"));
  ASSERT_TRUE(kept->seek(0).has_value());
  EXPECT_EQ(kept->read_to_end(), "old+1") << "the open file moved with its name";
  ASSERT_TRUE(kept->close().has_value());
  ASSERT_TRUE(two->remove_file("file").has_value());
  EXPECT_EQ(kinds_of(*two->list()), (std::map<std::string, FileKind>{}));
  EXPECT_TRUE(two->sync().has_value());
}

}  // namespace
}  // namespace launcher::platform
