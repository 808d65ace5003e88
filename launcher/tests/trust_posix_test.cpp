// The folders on the way to the game: the rule for each folder, and the whole path from the start-up to
// the start of the game, with a second user where the test can make one.

#include "platform/trust.hpp"
#include "platform/trust_posix.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/overloaded.hpp"
#include "fs_fixture.hpp"
#include "manifest_fixture.hpp"
#include "release_manifest/digest.hpp"
#include "startup/cli.hpp"
#include "startup/env.hpp"
#include "startup/launch.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::FolderPlace;
using testing::exists_no_follow;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// `folder_refusal` is given the folder's attributes directly, so each case states its owner, group
// and mode. The name contains an apostrophe to check the shell quoting in the suggested commands:
// the string is closed, an escaped quote is written, and the string is reopened.
TEST(FolderRule, OwnerAndWritersByPlace) {
  const fs::path folder = "/games/it's";
  const std::string quoted = "'/games/it'\\''s'";
  // The viewer is user 1000 with a private group 1000 named alice. Only the case with group 1000
  // and mode 0775 draws the private-group wording.
  const platform::FolderViewer alice{.user = 1000, .private_group = 1000, .private_group_name = "alice"};
  struct Case {
    FolderPlace place;
    FileKind kind;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string text;  // "" = trusted
  };
  // Expected text for a root-owned folder seen by user 1000. The suggested mend is a chown to the
  // viewer's own id.
  const std::string owner_0 =
      "unsafe owner of /games/it's: it belongs to user 0 (mode 0755), not to user 1000 "
      "running the launcher; run as root: chown 1000 " +
      quoted;
  const std::string owner_nobody =
      "unsafe owner of /games/it's: it belongs to user 65534 (mode 0755), not to user "
      "1000 running the launcher; run as root: chown 1000 " +
      quoted;
  // Builds a permission refusal. `facts` gives the owner and the mode as four octal digits, so
  // 01777 appears as "mode 1777". `extra` carries the reason used in the sticky-bit cases.
  const auto writers = [&](const std::string& facts, const std::string& extra = "") {
    return "unsafe permissions on /games/it's: other users may write to it (" + facts + ")" + extra +
           "; run: chmod go-w " + quoted;
  };
  // Own folders must belong to the viewer and be writable by no group or other users, whether
  // sticky or not, and even when the group is the viewer's private group. Links pass here in every
  // case. Folders above may belong to root or to the viewer, but only root's may be shared with
  // the sticky bit. A wrong owner is reported ahead of loose permissions, as the last case shows.
  const std::vector<Case> cases = {
      // The install folder and the launcher's folders in it.
      {FolderPlace::Own, FileKind::Folder, 1000, 100, 0755, ""},
      {FolderPlace::Own, FileKind::Folder, 1000, 100, 0700, ""},
      {FolderPlace::Own, FileKind::Link, 65534, 100, 0777, ""},  // links are the file operations' to refuse
      {FolderPlace::Own, FileKind::Folder, 0, 0, 0755, owner_0},
      {FolderPlace::Own, FileKind::Folder, 65534, 100, 0755, owner_nobody},
      {FolderPlace::Own, FileKind::Folder, 1000, 100, 01777,
       writers("owner 1000, mode 1777", "; the sticky bit is not enough for the launcher's own folders")},
      {FolderPlace::Own, FileKind::Folder, 1000, 100, 0775, writers("owner 1000, mode 0775")},
      {FolderPlace::Own, FileKind::Folder, 1000, 100, 02770, writers("owner 1000, mode 2770")},
      {FolderPlace::Own, FileKind::Folder, 1000, 1000, 0777, writers("owner 1000, mode 0777")},
      {FolderPlace::Own, FileKind::Folder, 1000, 1000, 0775,
       "unsafe permissions on /games/it's: its group alice may write to it (owner 1000, mode 0775); that is your "
       "own private group, but the launcher refuses a folder that any group may write; run: chmod g-w " +
           quoted},
      // The folders above the install folder.
      {FolderPlace::Above, FileKind::Folder, 0, 0, 0755, ""},
      {FolderPlace::Above, FileKind::Folder, 1000, 100, 0755, ""},
      {FolderPlace::Above, FileKind::Folder, 0, 0, 01777, ""},  // such as /tmp
      {FolderPlace::Above, FileKind::Folder, 0, 0, 01775, ""},
      {FolderPlace::Above, FileKind::Folder, 65534, 100, 0755, owner_nobody},
      {FolderPlace::Above, FileKind::Folder, 0, 0, 0777, writers("owner 0, mode 0777")},
      {FolderPlace::Above, FileKind::Folder, 1000, 100, 01777,
       writers("owner 1000, mode 1777", "; only root may share a folder with the sticky bit")},
      {FolderPlace::Above, FileKind::Folder, 65534, 100, 01777,
       "unsafe owner of /games/it's: it belongs to user 65534 (mode 1777), not to user 1000 running the launcher; "
       "run as root: chown 1000 " +
           quoted},
  };
  // The trace prints the place, the owner and the mode in octal, so a failing case can be told
  // from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.place == FolderPlace::Own ? "own " : "above ") << c.owner << " " << std::oct
                                      << c.mode);
    const platform::Attributes attributes{.kind = c.kind, .mode = c.mode, .owner = c.owner, .group = c.group};
    const auto refusal = platform::folder_refusal(folder, attributes, c.place, alice);
    // No refusal is compared as "", which the table uses to mean trusted.
    EXPECT_EQ(refusal ? refusal->text() : "", c.text);
  }
  // Root trusts no other user's folder either, and is told to run the launcher as its owner: a chown to
  // root would take the player's install away from the player.
  const platform::FolderViewer root{.user = 0, .private_group = std::nullopt, .private_group_name = {}};
  // A 0755 folder of user 1000, with the group left at its default. Root must refuse it in both
  // places and be told to run as the owner.
  const platform::Attributes theirs{.kind = FileKind::Folder, .mode = 0755, .owner = 1000};
  for (const FolderPlace place : {FolderPlace::Own, FolderPlace::Above}) {
    const auto refusal = platform::folder_refusal(folder, theirs, place, root);
    EXPECT_EQ(refusal ? refusal->text() : "",
              "unsafe owner of /games/it's: it belongs to user 1000 (mode 0755), not to user 0 running the "
              "launcher; run the launcher as the owner (user 1000) instead");
  }
  // A 0755 folder whose owner field is left at its default draws no refusal for root.
  EXPECT_FALSE(platform::folder_refusal(folder, {.kind = FileKind::Folder, .mode = 0755}, FolderPlace::Own, root));
}

// The mend that a refusal of an entry of `owner` names for the user running the tests: root, whom a
// chown would give the entry, is told to run the launcher as its owner.
std::string mend(uid_t owner, const fs::path& entry, const std::string& chown_options = "") {
  // When running as root, the expected mend is to run the launcher as the owner, because a chown
  // to root would take the install away from the player. Otherwise it is a chown to the effective
  // user, with `chown_options` ("-h " for links) placed before the id.
  if (::geteuid() == 0) return "run the launcher as the owner (user " + std::to_string(owner) + ") instead";
  return "run as root: chown " + chown_options + std::to_string(::geteuid()) + " '" + entry.string() + "'";
}

// ---- the whole path, from the start-up to the start of the game ----

constexpr uid_t kOtherUser = testing::kNobody;

// A fresh install folder `<parent>/tsm` whose client is a script that writes "ok" (or "no" for the
// copy that replaces it) to `ran` in its working folder.
struct Install {
  // The game script. `kSwapped` writes "no" instead of "ok", so any run of a replacement shows up
  // in the `ran` file.
  inline static const std::string kGame = "#!/bin/sh\necho ok > ran\n";
  inline static const std::string kSwapped = "#!/bin/sh\necho no > ran\n";

  TempDir temp;
  // Members are initialised in declaration order, so `temp` exists before this line runs. The
  // canonical path makes the paths expected in the texts match the resolved paths the launcher
  // reports.
  fs::path parent = fs::canonical(temp.path()) / "shared";
  fs::path install = parent / "tsm";
  fs::path bin = install / "client" / "bin";
  // The manifest lists `bin/game.sh` with the size and SHA-256 of `kGame`, so the `kSwapped` bytes
  // do not match it.
  release_manifest::manifest::Manifest manifest = testing::manifest_with(
      {testing::file_entry("bin/game.sh", kGame.size(), release_manifest::digest::sha256_bytes(kGame), true)});

  Install() { write_client(install, kGame); }

  // Writes `game.sh` with mode 0755 and sets each folder from the parent down to `bin` to 0755, so
  // whatever the umask, no folder on the way starts out writable by others. The swap case also
  // uses it to rebuild an install at the old path.
  static void write_client(const fs::path& install, const std::string& content) {
    const fs::path game = install / "client" / "bin" / "game.sh";
    write_file(game, content);
    fs::permissions(game, fs::perms(0755));
    for (const fs::path& folder : {install.parent_path(), install, install / "client", game.parent_path()}) {
      ::chmod(folder.c_str(), 0755);
    }
  }
};

// Arguments for a run on `install` with self-update turned off and `check` set.
cli::Args args_for(const fs::path& install) {
  cli::Args args;
  args.install_dir = install;
  args.no_self_update = true;
  args.check = true;
  return args;
}

// Turns each of the three kinds of start error into its English text, so that all of them can be
// compared with a single string.
std::string error_text(const launch::StartError& error) {
  return std::visit(
      common::Overloaded{[](const updater::UpdateError& e) { return e.fmt(); },
                         [](const platform::IoError& e) { return e.message(); },
                         [](const launch::ClientChanged& e) { return launch::english_client_changed(e); }},
      error);
}

int wait_for(pid_t pid) {
  int status = 0;
  // Returns -1 when `waitpid` fails or when the child did not exit normally (for example, it was
  // killed by a signal); otherwise it returns the exit code.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs the start-up and the checked start of the game; the refusal's text, or "" once the game ran.
std::string start_up_and_play(const Install& game, const std::function<void()>& between) {
  // Each stage returns its own error text as soon as it refuses: the start-up's folder checks,
  // then the game command, then the checked start. `between` runs after the client is hashed and
  // before it starts.
  auto env = env::Env::setup(args_for(game.install));
  if (!env) return env.error().text();
  auto command = launch::game_command(env->install_dir, game.manifest, env->config, {});
  if (!command) return command.error().message();
  auto pid = launch::start_checked(env->install_dir, game.manifest, *command, between);
  if (!pid) return error_text(pid.error());
  // A game that started must also exit with 0 for the case to pass.
  EXPECT_EQ(wait_for(*pid), 0);
  return "";
}

TEST(TrustedPath, FromTheRootOfTheFileSystemToTheGame) {
  // The effective user id as text, as the launcher prints it in its refusals.
  const std::string user = std::to_string(::geteuid());
  const auto writers = [&](const fs::path& folder, const std::string& mode, const std::string& extra = "") {
    return "unsafe permissions on " + folder.string() + ": other users may write to it (owner " + user + ", mode " +
           mode + ")" + extra + "; run: chmod go-w '" + folder.string() + "'";
  };
  // The owner refusal for a folder handed to `kOtherUser`. Only root can make such a folder, so
  // `mend` yields root's wording here.
  const auto theirs = [&](const fs::path& folder, const std::string& mode) {
    return "unsafe owner of " + folder.string() + ": it belongs to user " + std::to_string(kOtherUser) + " (mode " +
           mode + "), not to user " + user + " running the launcher; " + mend(kOtherUser, folder);
  };
  const platform::FolderViewer viewer = platform::this_user();
  struct Case {
    const char* name;
    bool needs_root;     // a folder of root or of another user
    bool private_group;  // needs the user's own private group
    std::function<void(const Install&)> arrange;
    std::function<void(const Install&)> between;         // between the client's hash and its start
    std::function<std::string(const Install&)> refusal;  // "" = the game ran
    const char* ran_in = "tsm/client/bin";               // where, below the parent
  };
  // A parent folder of root with mode 1777 passes, as /tmp does, and needs root only because root
  // must own it. In the last two cases the client or the whole install is exchanged after hashing,
  // yet the start still succeeds. The bytes that were hashed, in the folder that was checked, are
  // the ones that run.
  const std::vector<Case> cases = {
      {"nothing wrong", false, false, [](const Install&) {}, nullptr, [](const Install&) { return ""; }},
      {"parent folder 0777", false, false, [](const Install& g) { ::chmod(g.parent.c_str(), 0777); }, nullptr,
       [&](const Install& g) { return writers(g.parent, "0777"); }},
      {"parent folder 1777 of root (like /tmp)", true, false,
       [](const Install& g) { ::chmod(g.parent.c_str(), 01777); }, nullptr, [](const Install&) { return ""; }},
      {"parent folder 1777 of another user", true, false,
       [](const Install& g) {
         ::chmod(g.parent.c_str(), 01777);
         // Changing the owner needs root. A failed ASSERT here returns only from the lambda, but
         // it still records the failure.
         ASSERT_EQ(::chown(g.parent.c_str(), kOtherUser, kOtherUser), 0);
       },
       nullptr, [&](const Install& g) { return theirs(g.parent, "1777"); }},
      {"install folder 1777", false, false, [](const Install& g) { ::chmod(g.install.c_str(), 01777); }, nullptr,
       [&](const Install& g) {
         return writers(g.install, "1777", "; the sticky bit is not enough for the launcher's own folders");
       }},
      {"client/bin of another user", true, false,
       [](const Install& g) { ASSERT_EQ(::chown(g.bin.c_str(), kOtherUser, kOtherUser), 0); }, nullptr,
       [&](const Install& g) { return theirs(g.bin, "0755"); }},
      {"client/bin 0775 of the user's private group", false, true,
       [&](const Install& g) {
         // An owner of -1 keeps the owner as it is and sets only the group, to the user's private
         // group.
         ASSERT_EQ(::chown(g.bin.c_str(), static_cast<uid_t>(-1), *viewer.private_group), 0);
         ::chmod(g.bin.c_str(), 0775);
       },
       nullptr,
       [&](const Install& g) {
         return "unsafe permissions on " + g.bin.string() + ": its group " + viewer.private_group_name +
                " may write to it (owner " + user +
                ", mode 0775); that is your own private group, but the "
                "launcher refuses a folder that any group may write; run: chmod g-w '" +
                g.bin.string() + "'";
       }},
      {"the client exchanged between its hash and its start", false, false, [](const Install&) {},
       [](const Install& g) {
         write_file(g.bin / "other.sh", Install::kSwapped);
         fs::permissions(g.bin / "other.sh", fs::perms(0755));
         // The new script is written beside `game.sh` and then renamed over it, so the name
         // `game.sh` now refers to the other file.
         fs::rename(g.bin / "other.sh", g.bin / "game.sh");
       },
       [](const Install&) { return ""; }},
      {"the install folder exchanged between the hash and the start", false, false, [](const Install&) {},
       [](const Install& g) {
         // The checked install is moved aside, and a fresh one running `kSwapped` is built at its
         // old path.
         fs::rename(g.install, g.parent / "tsm.old");
         Install::write_client(g.install, Install::kSwapped);
       },
       [](const Install&) { return ""; }, "tsm.old/client/bin"},
  };
  // Cases that this user cannot arrange are collected here and listed in one skip at the end, so
  // the remaining cases still run.
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      skipped.push_back(std::string(c.name) + ": a folder of root or of another user needs root");
      continue;
    }
    if (c.private_group && !viewer.private_group) {
      skipped.push_back(std::string(c.name) + ": this user has no private group");
      continue;
    }
    // A fresh install for each case, so that no case's changes carry over to the next.
    Install game;
    c.arrange(game);
    // Binds the case's hook to this install. With no hook, `between` is empty.
    const std::function<void()> between = c.between ? std::function<void()>([&] { c.between(game); }) : nullptr;
    const std::string expected = c.refusal(game);
    EXPECT_EQ(start_up_and_play(game, between), expected);
    const fs::path ran = game.parent / c.ran_in / "ran";
    if (expected.empty()) {
      // The "ok" shows that the hashed `kGame` bytes ran, not `kSwapped`.
      EXPECT_EQ(read_file(ran), "ok\n") << "the hashed bytes run";
    } else {
      EXPECT_FALSE(exists_no_follow(game.bin / "ran")) << "nothing runs";
    }
    // When the install was moved, the new install's `bin` must not hold a `ran` file either.
    if (std::string_view(c.ran_in) != "tsm/client/bin") {
      EXPECT_FALSE(exists_no_follow(game.bin / "ran")) << "the replacement never runs";
    }
  }
  if (!skipped.empty()) {
    std::string reason = "not checked:";
    for (const std::string& s : skipped) reason += " [" + s + "]";
    GTEST_SKIP() << reason;
  }
}

// ---- links on the way to the install folder ----

constexpr uid_t kStranger = 54321;  // a user id that no account has

// The player's folder `real` that links lead to, and `shared`: for root a folder of root that everybody
// may add entries to, as /tmp is (sticky), else a plain folder of the user.
struct LinkSetUp {
  TempDir temp;
  fs::path base = fs::canonical(temp.path());
  fs::path real = base / "real";
  fs::path shared = base / "shared";

  // Every folder starts at 0755. For root, `shared` becomes 01777: a folder of root that everybody
  // may add entries to, as /tmp is.
  LinkSetUp() {
    fs::create_directories(real);
    fs::create_directories(shared);
    for (const fs::path& folder : {base, real, shared}) ::chmod(folder.c_str(), 0755);
    if (::geteuid() == 0) ::chmod(shared.c_str(), 01777);
  }

  // A link at `at` that leads to `target`, belonging to `owner`.
  static void link(const fs::path& at, const fs::path& target, uid_t owner = ::geteuid()) {
    fs::create_symlink(target, at);
    // `lchown` changes the link itself rather than its target. Giving a link to another owner
    // needs root.
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
  }
};

// The expected refusal for a link of `kStranger`. The mend carries "-h " so that a chown would
// change the link and not its target.
std::string link_refusal(const fs::path& link) {
  const std::string user = std::to_string(::geteuid());
  return "unsafe owner of " + link.string() + ": it is a link of user " + std::to_string(kStranger) + ", not of user " +
         user + " running the launcher or of root; " + mend(kStranger, link, "-h ");
}

TEST(TrustedWalk, FollowsOnlyThePlayersAndRootsLinks) {
  // One name component of 256 characters, longer than the 255-byte limit of common file systems.
  const std::string long_name = std::string(256, 'n') + "/game";
  struct Case {
    const char* name;
    bool needs_root;  // a link of root or of another user, or a folder of root shared with everybody
    std::function<void(const LinkSetUp&)> arrange;
    const char* given;                                     // below the set-up's folder
    std::function<std::string(const LinkSetUp&)> refusal;  // "" = the install lands at `lands`
    const char* lands = "real/game";
  };
  const auto none = [](const LinkSetUp&) { return std::string(); };
  using S = const LinkSetUp&;
  // A stranger's link is refused wherever it appears on the way, even when it is reached through
  // the player's own link. The player's links and root's links are followed, whether relative or
  // absolute, and "." , ".." and doubled separators still land in `real/game`. The remaining cases
  // check a loose folder that holds a link, a loop, a link to a file, and a name that is too long.
  const std::vector<Case> cases = {
      {"another user's link in a shared folder", true, [](S s) { LinkSetUp::link(s.shared / "l", s.real, kStranger); },
       "shared/l/game", [](S s) { return link_refusal(s.shared / "l"); }},
      {"another user's link as the install folder", true,
       [](S s) { LinkSetUp::link(s.shared / "game", s.real / "game", kStranger); }, "shared/game",
       [](S s) { return link_refusal(s.shared / "game"); }},
      {"the player's link to another user's link", true,
       [](S s) {
         // `mine` is made first and dangles until `shared/l` is created on the next line.
         LinkSetUp::link(s.base / "mine", s.shared / "l");
         LinkSetUp::link(s.shared / "l", s.real, kStranger);
       },
       "mine/game", [](S s) { return link_refusal(s.shared / "l"); }},
      {"the player's own link in a shared folder", false, [](S s) { LinkSetUp::link(s.shared / "l", s.real); },
       "shared/l/game", none},
      {"root's link", true, [](S s) { LinkSetUp::link(s.shared / "l", s.real, 0); }, "shared/l/game", none},
      {"a relative link", false, [](S s) { LinkSetUp::link(s.shared / "l", "../real"); }, "shared/l/game", none},
      {"the install folder itself a link", false, [](S s) { LinkSetUp::link(s.base / "game", "real"); }, "game", none,
       "real"},
      {"dots, a step back and doubled separators", false, [](S s) { LinkSetUp::link(s.shared / "l", s.real); },
       "shared/l/./made/..//game", none},
      {"the player's link in a folder others may write", false,
       [](S s) {
         // The folder is the player's but is open to everybody, so the walk refuses the folder
         // that holds the link, even though the link itself is the player's.
         fs::create_directories(s.base / "open");
         ::chmod((s.base / "open").c_str(), 0777);
         LinkSetUp::link(s.base / "open" / "l", s.real);
       },
       "open/l/game",
       [](S s) {
         const std::string open = (s.base / "open").string();
         return "unsafe permissions on " + open + ": other users may write to it (owner " +
                std::to_string(::geteuid()) + ", mode 0777); run: chmod go-w '" + open + "'";
       }},
      {"a loop of links", false,
       [](S s) {
         // Two links that point at each other. The expected text names the limit of 40 links.
         LinkSetUp::link(s.base / "a", "b");
         LinkSetUp::link(s.base / "b", "a");
       },
       "a/game",
       [](S s) {
         return "cannot check " + (s.base / "a").string() + ": more than 40 links on the way (a loop of links?)";
       }},
      {"a link to a file", false,
       [](S s) {
         // `f` leads to a plain file, so creating `game` under it fails with the text for "Not a
         // directory".
         write_file(s.base / "file", "x");
         LinkSetUp::link(s.base / "f", "file");
       },
       "f/game", [](S s) { return "cannot create " + (s.base / "f" / "game").string() + ": Not a directory"; }},
      {"a name longer than the system allows", false, [](S) {}, long_name.c_str(),
       [](S s) {
         return "cannot create " + (s.base / std::string(256, 'n') / "game").string() + ": File name too long";
       }},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      skipped.push_back(c.name);
      continue;
    }
    LinkSetUp set_up;
    c.arrange(set_up);
    const fs::path given = set_up.base / c.given;
    const std::string refusal = c.refusal(set_up);
    // The start-up either refuses with the exact text or succeeds and lands in the expected
    // folder. A refusal must leave `real/game` uncreated.
    auto env = env::Env::setup(args_for(given));
    if (!refusal.empty()) {
      ASSERT_FALSE(env.has_value());
      EXPECT_EQ(env.error().text(), refusal);
      EXPECT_FALSE(exists_no_follow(set_up.real / "game")) << "nothing is made through a refused link";
      continue;
    }
    ASSERT_TRUE(env.has_value()) << env.error().text();
    const fs::path lands = set_up.base / c.lands;
    // On success, the install folder is the canonical form of the path it lands at, and the
    // start-up has created `.launcher/downloads` inside it.
    EXPECT_EQ(env->install_dir, fs::canonical(lands));
    EXPECT_TRUE(fs::is_directory(lands / ".launcher" / "downloads"));
    const auto held = env->install_folder.own_attributes();
    ASSERT_TRUE(held.has_value());
    // The folder the start-up holds open is the same file as the one now at `lands`.
    EXPECT_TRUE(held->same_file(platform::read_attributes(lands).value()));
  }
  if (!skipped.empty()) {
    std::string reason = "not checked without root:";
    for (const std::string& s : skipped) reason += " [" + s + "]";
    GTEST_SKIP() << reason;
  }
}

// A link whose target is swapped (rename over it) while the launcher starts again and again: a walk that
// passes holds the folder that passed, never the one refused.
TEST(TrustedWalk, AFlippedLinkNeverLandsInTheRefusedFolder) {
  // The stranger's links can only be made by root, so that owner is added only when the test runs
  // as root.
  std::vector<uid_t> owners = {::geteuid()};
  if (::geteuid() == 0) owners.push_back(kStranger);
  for (const uid_t owner : owners) {
    SCOPED_TRACE(owner);
    LinkSetUp set_up;
    const fs::path bad = set_up.base / "open";
    fs::create_directories(bad);
    ::chmod(bad.c_str(), 0777);
    const fs::path link = set_up.shared / "l";
    LinkSetUp::link(link, set_up.real, owner);
    // The attributes of `real`, kept to check that every walk that passes holds this very folder.
    const platform::Attributes good = platform::read_attributes(set_up.real).value();
    const std::string bad_refusal = "unsafe permissions on " + bad.string();

    std::atomic<bool> stop{false};
    // Builds `l.next` pointing alternately at `bad` and at `real`, sets its owner, and renames it
    // over `link`. The link therefore always exists and always names one of the two folders. The
    // loop stops at the first failed call or when `stop` is set.
    std::thread flipper([&] {
      for (unsigned i = 0; !stop.load(); ++i) {
        const fs::path next = set_up.shared / "l.next";
        const fs::path& target = i % 2 == 0 ? bad : set_up.real;
        (void)::unlink(next.c_str());
        if (::symlink(target.c_str(), next.c_str()) != 0 || ::lchown(next.c_str(), owner, owner) != 0 ||
            ::rename(next.c_str(), link.c_str()) != 0) {
          return;
        }
      }
    });
    int passed = 0;
    for (int start = 0; start < 50; ++start) {
      // Walks to the folder without creating anything and judges the last step as one of the
      // launcher's own folders.
      auto walked = platform::open_trusted_folder(link, {.create = false, .last = FolderPlace::Own});
      if (!walked) {
        // The error must be a `FolderRefusal`. `std::get` throws otherwise, which fails the test.
        const auto& refusal = std::get<platform::FolderRefusal>(walked.error());
        // Its `message` must equal "unsafe permissions on" followed by the path of `bad`. Only
        // when the link belongs to the stranger may it instead be the link refusal.
        EXPECT_TRUE(refusal.message == bad_refusal || (owner == kStranger && refusal.text() == link_refusal(link)))
            << refusal.text();
        continue;
      }
      ++passed;
      const auto held = walked->own_attributes();
      ASSERT_TRUE(held.has_value());
      // A walk that passes must hold `real`, even if the link was flipped to `bad` while the walk
      // ran.
      EXPECT_TRUE(held->same_file(good)) << "the walk passed " << walked->path();
    }
    // Stops and joins the flipper before `set_up` goes out of scope, because the flipper works on
    // its paths.
    stop = true;
    flipper.join();
    if (owner == kStranger) {
      // A stranger's link must never let a walk pass, whichever folder it points to at the time.
      EXPECT_EQ(passed, 0) << "another user's link is never followed";
    }
  }
}

}  // namespace
}  // namespace launcher
