// The folder-trust rule on Windows: the rule over a folder's owner and writing groups, the rights that
// count as writing, and the facts as the system reports them for real folders.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/acl_win.hpp"
#include "platform/small_file.hpp"
#include "platform/small_file_win.hpp"
#include "platform/system_error_win.hpp"
#include "platform/trust.hpp"
#include "platform/trust_shared.hpp"
#include "platform/trust_win.hpp"
#include "test_files/files.hpp"
#include "access_list_win.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using acl::Grant;
using acl::OwnerKind;
using acl::SecurityFacts;
using acl::Writer;

const Writer kEveryone{"S-1-1-0", "Everyone", Grant::Change};
const Writer kUsers{"S-1-5-32-545", "BUILTIN\\Users", Grant::Change};
const Writer kAuthenticated{"S-1-5-11", "NT AUTHORITY\\Authenticated Users", Grant::Change};

// Makes the empty folder `at` a junction that leads to `target` (a full path); false when the system
// makes none.
bool make_junction(const fs::path& at, const fs::path& target) {
  const std::wstring name = L"\\??\\" + target.native();
  std::vector<std::uint16_t> data = {
      0, 0, 0, 0, 0, static_cast<std::uint16_t>(name.size() * 2), static_cast<std::uint16_t>(name.size() * 2 + 2), 0};
  data.insert(data.end(), name.begin(), name.end());
  data.insert(data.end(), {0, 0});  // the name's end, then an empty print name and its end
  // Words 0 and 1 hold the 32-bit reparse tag, low half first.
  data[0] = 0x0003;
  data[1] = 0xA000;
  // The data length counts bytes after the 8-byte header. For a target C:\x the name has 8
  // characters, so `data` ends with 18 words and the length is (18 - 4) * 2 = 28 bytes.
  data[2] = static_cast<std::uint16_t>((data.size() - 4) * 2);
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder at all, and
  // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself rather than anything it might already
  // lead to; the call fails when `at` does not exist.
  const HANDLE folder = ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  // The buffer size is given in bytes, twice the word count; nothing comes back, so `got` goes
  // unread.
  const BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size() * 2),
                                      nullptr, 0, &got, nullptr);
  ::CloseHandle(folder);
  return made != 0;
}

// Turns one of the groups above into a writer that may only create entries, the weaker grant the
// rule lets pass in some folders above the install folder.
Writer adding(Writer group) {
  group.grant = Grant::AddEntries;
  return group;
}

// `facts` of a folder that passes a write right of `heirs` on to what is made in it.
SecurityFacts passing(SecurityFacts facts, std::vector<Writer> heirs) {
  // Replaces, rather than appends to, whatever `facts` already passes on.
  facts.passed_on = std::move(heirs);
  return facts;
}

// Every case runs folder_refusal on the same path and user name, so only the facts and the place
// differ; the expected refusal texts are built by the two lambdas below.
TEST(TrustWindowsRule, OwnerAndWritersByPlace) {
  const fs::path folder = L"C:\\Games\\Tesmir Online";
  const std::string user = "DESKTOP\\alice";
  const std::string icacls = "icacls \"C:\\Games\\Tesmir Online\"";
  // Builds facts with no passed-on writers; `passing` adds those where a case needs them.
  const auto facts = [](OwnerKind owner, std::string name, std::vector<Writer> writers) {
    return SecurityFacts{owner, std::move(name), std::move(writers)};
  };
  const SecurityFacts alice = facts(OwnerKind::User, user, {});
  // The refusal over another owner is the whole text whatever the place and even when groups may
  // also write, as the "others may change" case shows; the remedy names the running user as the
  // new owner.
  const std::string theirs =
      "unsafe owner of C:\\Games\\Tesmir Online: it belongs to DESKTOP\\bob, not to "
      "DESKTOP\\alice running the launcher; run as administrator: " +
      icacls + " /setowner \"DESKTOP\\alice\"";
  // Builds the expected "unsafe permissions" text: the owner, the group names as the rule joins
  // them, an optional clause, then an icacls remedy that stops inheritance, removes the SIDs and
  // grants each of them read-and-run back.
  const auto writers = [&](const std::string& owner, const std::string& groups, const std::string& sids,
                           const std::string& extra = "") {
    std::string granted;
    // Splits `sids` at spaces: "*S-1-1-0 *S-1-5-32-545" gives " *S-1-1-0:(OI)(CI)RX
    // *S-1-5-32-545:(OI)(CI)RX". When no space is left, find gives npos, min clamps it to the
    // size, and at = end + 1 ends the loop.
    for (std::size_t at = 0; at < sids.size();) {
      const std::size_t end = std::min(sids.find(' ', at), sids.size());
      granted += " " + sids.substr(at, end - at) + ":(OI)(CI)RX";
      at = end + 1;
    }
    return "unsafe permissions on C:\\Games\\Tesmir Online: other users may write to it (owner " + owner + "; " +
           groups + " may write)" + extra + "; run: " + icacls + " /inheritance:d && " + icacls + " /remove:g " + sids +
           " && " + icacls + " /grant" + granted;
  };
  // Appended when the only writers may create entries in a folder of the launcher's own place.
  const std::string own_clause = "; creating entries alone is too much for the launcher's own folders";
  // Appended when a folder above, owned by the user, lets others create entries.
  const std::string above_clause = "; only the Administrators or the system may let others create entries in a folder";
  struct Case {
    const char* name;
    FolderPlace place;
    SecurityFacts facts;
    std::string text;  // "" = trusted
  };
  // Group names are listed in the order of the folder's writers, then those it passes on, each
  // account once. Creating entries passes above only under an Administrators or system owner, and
  // passed-on writers count for FolderPlace::Own only.
  const std::vector<Case> cases = {
      {"the user's own", FolderPlace::Own, alice, ""},
      {"the user's, above", FolderPlace::Above, alice, ""},
      {"the Administrators'", FolderPlace::Own, facts(OwnerKind::Administrators, "BUILTIN\\Administrators", {}), ""},
      {"the system's, above", FolderPlace::Above, facts(OwnerKind::System, "NT SERVICE\\TrustedInstaller", {}), ""},
      {"another user's", FolderPlace::Own, facts(OwnerKind::Other, "DESKTOP\\bob", {}), theirs},
      {"another user's, above", FolderPlace::Above, facts(OwnerKind::Other, "DESKTOP\\bob", {}), theirs},
      {"another user's that others may change", FolderPlace::Own, facts(OwnerKind::Other, "DESKTOP\\bob", {kEveryone}),
       theirs},
      {"Authenticated Users may change it", FolderPlace::Own, facts(OwnerKind::User, user, {kAuthenticated}),
       writers(user, "NT AUTHORITY\\Authenticated Users", "*S-1-5-11")},
      {"Authenticated Users may change it, above", FolderPlace::Above, facts(OwnerKind::User, user, {kAuthenticated}),
       writers(user, "NT AUTHORITY\\Authenticated Users", "*S-1-5-11")},
      {"two groups", FolderPlace::Own, facts(OwnerKind::User, user, {kEveryone, kUsers}),
       writers(user, "Everyone and BUILTIN\\Users", "*S-1-1-0 *S-1-5-32-545")},
      {"three groups", FolderPlace::Own, facts(OwnerKind::User, user, {kEveryone, kUsers, kAuthenticated}),
       writers(user, "Everyone, BUILTIN\\Users and NT AUTHORITY\\Authenticated Users",
               "*S-1-1-0 *S-1-5-32-545 *S-1-5-11")},
      // A drive's root folder: others may only create entries in it.
      {"a drive's root folder, above", FolderPlace::Above,
       facts(OwnerKind::System, "NT SERVICE\\TrustedInstaller", {adding(kAuthenticated)}), ""},
      {"a shared folder of the Administrators, above", FolderPlace::Above,
       facts(OwnerKind::Administrators, "BUILTIN\\Administrators", {adding(kUsers), adding(kEveryone)}), ""},
      {"a shared folder that also lets others change it, above", FolderPlace::Above,
       facts(OwnerKind::System, "NT AUTHORITY\\SYSTEM", {adding(kAuthenticated), kUsers}),
       writers("NT AUTHORITY\\SYSTEM", "NT AUTHORITY\\Authenticated Users and BUILTIN\\Users",
               "*S-1-5-11 *S-1-5-32-545")},
      {"a shared folder of the user, above", FolderPlace::Above, facts(OwnerKind::User, user, {adding(kEveryone)}),
       writers(user, "Everyone", "*S-1-1-0", above_clause)},
      {"a shared folder as the install folder", FolderPlace::Own,
       facts(OwnerKind::System, "NT AUTHORITY\\SYSTEM", {adding(kAuthenticated)}),
       writers("NT AUTHORITY\\SYSTEM", "NT AUTHORITY\\Authenticated Users", "*S-1-5-11", own_clause)},
      // What a folder passes on to what is made in it counts for the launcher's own folders only.
      {"Everyone may change what is made in it", FolderPlace::Own, passing(alice, {kEveryone}),
       writers(user, "Everyone", "*S-1-1-0")},
      {"Everyone may change what is made in it, above", FolderPlace::Above, passing(alice, {kEveryone}), ""},
      {"one group that may write and another that may change what is made in it", FolderPlace::Own,
       passing(facts(OwnerKind::User, user, {adding(kUsers)}), {kEveryone}),
       writers(user, "BUILTIN\\Users and Everyone", "*S-1-5-32-545 *S-1-1-0")},
      {"a group that may create entries and change what is made in it", FolderPlace::Own,
       passing(facts(OwnerKind::User, user, {adding(kUsers)}), {kUsers}),
       writers(user, "BUILTIN\\Users", "*S-1-5-32-545")},
      {"a drive's root folder as the install folder", FolderPlace::Own,
       passing(facts(OwnerKind::System, "NT SERVICE\\TrustedInstaller", {adding(kAuthenticated)}), {kAuthenticated}),
       writers("NT SERVICE\\TrustedInstaller", "NT AUTHORITY\\Authenticated Users", "*S-1-5-11")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional means trusted; text() is compared so that the message and its cause are
    // checked together.
    const auto refusal = folder_refusal(folder, c.facts, c.place, user);
    EXPECT_EQ(refusal ? refusal->text() : "", c.text);
  }
  // An account without a name is named by its SID, which icacls takes with a star.
  const auto unnamed = folder_refusal(folder, facts(OwnerKind::Other, "S-1-5-21-9-9-9-1002", {}), FolderPlace::Own,
                                      "S-1-5-21-9-9-9-1001");
  // The user's name here is bare SID text, so the remedy must name the new owner with a star, as
  // icacls takes SIDs.
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_TRUE(unnamed->cause.ends_with(" /setowner *S-1-5-21-9-9-9-1001")) << unnamed->cause;
}

// grant_of maps an access mask to no grant when it only reads, to AddEntries when it only adds
// files or folders (SYNCHRONIZE alongside changes nothing), and to Change for any other write
// right, generic bits and MAXIMUM-style bits included.
TEST(TrustWindowsRule, WhichRightsWrite) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    std::optional<Grant> grant;
  };
  const std::vector<Case> cases = {
      {"read and execute (RX)", 0x1200A9, std::nullopt},
      {"read (R)", 0x120089, std::nullopt},
      {"generic read and execute", GENERIC_READ | GENERIC_EXECUTE, std::nullopt},
      {"create folders (AD)", FILE_ADD_SUBDIRECTORY, Grant::AddEntries},
      {"create files and folders (WD, AD)", FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE, Grant::AddEntries},
      {"modify (M)", 0x1301BF, Grant::Change},
      {"full (F)", 0x1F01FF, Grant::Change},
      {"delete its entries (DC)", FILE_DELETE_CHILD, Grant::Change},
      {"delete (DE)", DELETE, Grant::Change},
      {"write attributes (WA)", FILE_WRITE_ATTRIBUTES, Grant::Change},
      {"write extended attributes (WEA)", FILE_WRITE_EA, Grant::Change},
      {"change the access list (WDAC)", WRITE_DAC, Grant::Change},
      {"take ownership (WO)", WRITE_OWNER, Grant::Change},
      {"generic write (GW)", GENERIC_WRITE, Grant::Change},
      {"generic all (GA)", GENERIC_ALL, Grant::Change},
  };
  for (const Case& c : cases) EXPECT_EQ(acl::grant_of(c.mask), c.grant) << c.name;
}

// Access lists as the system keeps them (written in SDDL), read through the reader of real files' own.
TEST(TrustWindowsRule, EveryOtherAccountThatMayWriteIsAWriter) {
  // The descriptors below name this user as owner, so every case's owner must read as
  // OwnerKind::User.
  const std::string me = testing::user_sid_text();
  ASSERT_FALSE(me.empty());
  const std::string stranger = "S-1-5-21-1-2-3-1104";  // an account of no machine
  // A service SID whose full-access entry the first case expects to count as no writer.
  const std::string installer = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  using Writers = std::vector<std::pair<std::string, Grant>>;
  struct Case {
    const char* name;
    std::string dacl;
    Writers writers;
    Writers passed_on = {};  // what is made in the folder lets them change it
  };
  // Entries marked IO only feed passed_on, while OI/CI without IO count in both lists. SY, BA, the
  // owner, CO, CG and OWNER RIGHTS never count. A deny entry removes nothing, an account's several
  // entries merge into one writer at its first place with the highest grant, and a create-folders
  // right that is passed on counts as Change.
  const std::vector<Case> cases = {
      {"the owner's own and the system's",
       "(A;OICI;FA;;;" + me + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;" + installer + ")",
       {}},
      {"read-only entries",
       "(A;;FA;;;" + me + ")(A;OICI;0x1200a9;;;WD)(A;;FR;;;BU)(A;;GRGX;;;IU)(A;;FX;;;" + stranger + ")",
       {}},
      {"INTERACTIVE may modify", "(A;;FA;;;" + me + ")(A;;0x1301bf;;;IU)", {{"S-1-5-4", Grant::Change}}},
      {"Guests may write", "(A;;FW;;;BG)", {{"S-1-5-32-546", Grant::Change}}},
      {"another user may take ownership", "(A;;WO;;;" + stranger + ")", {{stranger, Grant::Change}}},
      {"another user may be given the most allowed", "(A;;0x2000000;;;" + stranger + ")", {{stranger, Grant::Change}}},
      {"another user may create entries", "(A;;0x6;;;" + stranger + ")", {{stranger, Grant::AddEntries}}},
      {"two entries of one account", "(A;;0x2;;;IU)(A;;0x40;;;IU)", {{"S-1-5-4", Grant::Change}}},
      {"inherit-only entries",
       "(A;OICIIO;FA;;;BG)(A;CIIO;GA;;;" + stranger + ")",
       {},
       {{"S-1-5-32-546", Grant::Change}, {stranger, Grant::Change}}},
      {"Everyone may change the files made in it",
       "(A;;FA;;;" + me + ")(A;OIIO;FA;;;WD)",
       {},
       {{"S-1-1-0", Grant::Change}}},
      {"INTERACTIVE may create folders in the folders made in it",
       "(A;CIIO;0x4;;;IU)",
       {},
       {{"S-1-5-4", Grant::Change}}},
      {"an inheritable entry is the folder's own too",
       "(A;OICI;0x1301bf;;;AU)",
       {{"S-1-5-11", Grant::Change}},
       {{"S-1-5-11", Grant::Change}}},
      {"inherit-only read entries", "(A;OICIIO;GR;;;WD)(A;CIIO;0x1200a9;;;BU)", {}},
      {"CREATOR OWNER, CREATOR GROUP and OWNER RIGHTS",
       "(A;;FA;;;CO)(A;;FA;;;CG)(A;;FA;;;S-1-3-4)(A;OICIIO;GA;;;CO)(A;OICIIO;GA;;;S-1-3-4)",
       {}},
      {"the system's inherit-only entries", "(A;OICIIO;GA;;;SY)(A;OICIIO;GA;;;BA)(A;OICIIO;GA;;;" + me + ")", {}},
      {"a denying entry takes no grant away", "(D;;FA;;;BG)(A;;FW;;;BG)", {{"S-1-5-32-546", Grant::Change}}},
      {"writers by their first entry",
       "(A;;FW;;;" + stranger + ")(A;;FW;;;WD)(A;;0x6;;;IU)(A;;FW;;;" + stranger + ")",
       {{stranger, Grant::Change}, {"S-1-1-0", Grant::Change}, {"S-1-5-4", Grant::AddEntries}}},
  };
  const fs::path folder = L"C:\\Games\\Tesmir";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // descriptor_of reads SDDL text into a self-relative descriptor and gives null when the text
    // does not parse.
    const auto descriptor = testing::descriptor_of("O:" + me + "D:" + c.dacl);
    ASSERT_TRUE(descriptor) << "SDDL not read";
    const auto facts = acl::facts_of(descriptor.get());
    ASSERT_TRUE(facts.has_value()) << facts.error().message();
    EXPECT_EQ(facts->owner, OwnerKind::User);
    // Drops the names for comparison, but each writer still needs one, the SID text when the
    // account has none.
    const auto pairs = [](const std::vector<Writer>& list) {
      Writers out;
      for (const Writer& w : list) {
        out.emplace_back(w.sid, w.grant);
        EXPECT_FALSE(w.name.empty());
      }
      return out;
    };
    EXPECT_EQ(pairs(facts->writers), c.writers);
    EXPECT_EQ(pairs(facts->passed_on), c.passed_on);
    // The install folder and the client, judged with what they pass on; a folder above and the
    // settings file without.
    EXPECT_EQ(folder_refusal(folder, *facts, FolderPlace::Own, "me").has_value(),
              !c.writers.empty() || !c.passed_on.empty());
    // A folder above and a private file are judged without what is passed on, so only the folder's
    // own writers can refuse them.
    EXPECT_EQ(folder_refusal(folder, *facts, FolderPlace::Above, "me").has_value(), !c.writers.empty());
    EXPECT_EQ(private_file_refusal(folder / "launcher.toml", *facts).has_value(), !c.writers.empty());
  }

  // No access list at all: everybody may do everything.
  PSID owner = nullptr;
  // The SID is allocated with LocalAlloc and freed only after facts_of has read the descriptor
  // that points to it.
  ASSERT_NE(::ConvertStringSidToSidA(me.c_str(), &owner), 0);
  SECURITY_DESCRIPTOR open{};
  ASSERT_NE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION), 0);
  ASSERT_NE(::SetSecurityDescriptorOwner(&open, owner, FALSE), 0);
  // A present but null access list grants every access to everyone, which facts_of reports as one
  // Everyone writer with Change.
  ASSERT_NE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE), 0);
  const auto open_facts = acl::facts_of(&open);
  ::LocalFree(owner);
  ASSERT_TRUE(open_facts.has_value());
  ASSERT_EQ(open_facts->writers.size(), 1u);
  EXPECT_EQ(open_facts->writers[0].sid, "S-1-1-0");
  EXPECT_EQ(open_facts->writers[0].grant, Grant::Change);

  // An account that has no name is named, and mended, by its SID.
  const auto descriptor = testing::descriptor_of("O:" + me + "D:(A;;FW;;;" + stranger + ")");
  ASSERT_TRUE(descriptor);
  const auto facts = acl::facts_of(descriptor.get());
  ASSERT_TRUE(facts.has_value());
  // The stranger's SID maps to no account, so it appears bare among the groups and with a star in
  // every icacls part.
  const auto refusal = folder_refusal(folder, *facts, FolderPlace::Own, acl::user_name());
  ASSERT_TRUE(refusal.has_value());
  const std::string icacls = "icacls \"C:\\Games\\Tesmir\"";
  EXPECT_EQ(refusal->text(), "unsafe permissions on C:\\Games\\Tesmir: other users may write to it (owner " +
                                 acl::user_name() + "; " + stranger + " may write); run: " + icacls +
                                 " /inheritance:d && " + icacls + " /remove:g *" + stranger + " && " + icacls +
                                 " /grant *" + stranger + ":(OI)(CI)RX");
  // An owner SID without an account is named by its text and classed as another user's.
  const auto theirs = testing::descriptor_of("O:" + stranger + "D:(A;;FA;;;" + me + ")");
  ASSERT_TRUE(theirs);
  const auto their_facts = acl::facts_of(theirs.get());
  ASSERT_TRUE(their_facts.has_value());
  EXPECT_EQ(their_facts->owner, OwnerKind::Other);
  EXPECT_EQ(their_facts->owner_name, stranger);
}

// The descriptor `made` (one that the launcher makes a file or folder with, which names no owner) as the
// system gives it to what it makes: with this user as its owner.
std::unique_ptr<void, testing::LocalFreed> as_made(const void* made) {
  // Only the access list is turned into SDDL, and this user's SID is put in front as the owner;
  // the result is null when `made` is null or the conversion fails. The string from the conversion
  // is LocalAlloc'd and freed once copied.
  LPSTR text = nullptr;
  if (made == nullptr ||
      ::ConvertSecurityDescriptorToStringSecurityDescriptorA(const_cast<void*>(made), SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr) == 0) {
    return nullptr;
  }
  const std::string sddl = "O:" + testing::user_sid_text() + text;
  ::LocalFree(text);
  return testing::descriptor_of(sddl);
}

// A folder or a file made in a drive's root folder as Windows lists it by default: with the list that the
// root passes on (Authenticated Users may change it), and as the launcher makes it (nothing inherited; a
// folder readable by Users when its mode lets others read).
TEST(TrustWindowsRule, WhatTheLauncherMakesInADrivesRootIsTrusted) {
  // Each case checks the trust verdict for each place and the exact rights left to Users and to
  // Everyone, so the launcher's own descriptors must pass as both install folder and folder above
  // without giving Everyone anything.
  const std::string me = testing::user_sid_text();
  ASSERT_FALSE(me.empty());
  const std::string installer = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  const std::string users = "S-1-5-32-545";
  constexpr std::uint32_t kReadAndRun = 0x1200a9;
  struct Case {
    const char* name;
    std::unique_ptr<void, testing::LocalFreed> descriptor;
    bool folder;
    bool trusted_above;
    bool trusted_own;  // for a file: read as a private file
    std::uint32_t users_may;
  };
  std::vector<Case> cases;
  // The root may pass above, but not as an install folder, because its AU entry passed on with IO
  // lets them change what is made in it.
  cases.push_back({"the drive's root folder",
                   testing::descriptor_of("O:" + installer +
                                          "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                                          "(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)"),
                   true, true, false, kReadAndRun});
  // The inherited ID entry gives AU modify rights on the folder itself, so it is refused in both
  // places.
  cases.push_back({"a folder made with the list the root passes on",
                   testing::descriptor_of("O:" + me +
                                          "D:AI(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)(A;OICIID;FA;;;BA)"
                                          "(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"),
                   true, false, false, kReadAndRun});
  cases.push_back(
      {"a file made with the list the root passes on",
       testing::descriptor_of("O:" + me + "D:AI(A;ID;0x1301bf;;;AU)(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)"),
       false, false, false, kReadAndRun});
  // Mode 0755 leaves Users read-and-run; 0700 below leaves them nothing.
  cases.push_back({"the install folder as the launcher makes it (0755)", as_made(acl::folder_descriptor(0755)), true,
                   true, true, kReadAndRun});
  cases.push_back(
      {"the state folder as the launcher makes it (0700)", as_made(acl::folder_descriptor(0700)), true, true, true, 0});
  cases.push_back({"a file as the launcher makes it", as_made(acl::private_file_descriptor()), false, true, true, 0});
  const fs::path folder = L"C:\\Games";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.descriptor) << "descriptor not made";
    const auto facts = acl::facts_of(c.descriptor.get());
    ASSERT_TRUE(facts.has_value()) << facts.error().message();
    // Files are judged only as a private file, so trusted_above is not read for them.
    if (c.folder) {
      EXPECT_EQ(!folder_refusal(folder, *facts, FolderPlace::Above, "me").has_value(), c.trusted_above);
      EXPECT_EQ(!folder_refusal(folder, *facts, FolderPlace::Own, "me").has_value(), c.trusted_own);
    } else {
      EXPECT_EQ(!private_file_refusal(folder / "launcher.toml", *facts).has_value(), c.trusted_own);
    }
    // allowed_to gives the mask a descriptor allows the SID, to be compared exactly with
    // kReadAndRun or 0.
    EXPECT_EQ(testing::allowed_to(c.descriptor.get(), users), c.users_may);
    EXPECT_EQ(testing::allowed_to(c.descriptor.get(), "S-1-1-0"), 0u) << "Everyone";
  }
}

TEST(TrustWindowsRule, PathsSplitIntoTheirStartAndNames) {
  using trust_shared::PathParts;
  using trust_shared::Start;
  using N = std::vector<std::string>;
  struct Case {
    const wchar_t* path;
    PathParts parts;
  };
  const std::vector<Case> cases = {
      {L"C:\\Games\\Tesmir", {Start::Root, L"C:\\", N{"Games", "Tesmir"}}},
      {L"c:/Games//./Tesmir/", {Start::Root, L"c:\\", N{"Games", "Tesmir"}}},
      {L"\\\\server\\share\\games", {Start::Root, L"\\\\server\\share\\", N{"games"}}},
      {L"\\\\?\\C:\\Games", {Start::Root, L"C:\\", N{"Games"}}},
      {L"\\??\\C:\\Games", {Start::Root, L"C:\\", N{"Games"}}},
      {L"\\\\?\\UNC\\server\\share\\games", {Start::Root, L"\\\\server\\share\\", N{"games"}}},
      {L"\\\\?\\Volume{1234}\\games", {Start::Root, L"\\\\?\\Volume{1234}\\", N{"games"}}},
      {L"\\games\\tesmir", {Start::DriveRoot, {}, N{"games", "tesmir"}}},
      {L"..\\games", {Start::Here, {}, N{"..", "games"}}},
      {L"\u0418\u0433\u0440\u044b", {Start::Here, {}, N{"\u0418\u0433\u0440\u044b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::display(c.path));
    EXPECT_EQ(trust_shared::split_path(c.path), c.parts);
  }
}

// folders_above lists every folder from the root down to the parent, leaving out the folder
// itself; a trailing separator changes nothing.
TEST(TrustWindowsRule, FoldersAboveComeFromTheRootDown) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(folders_above(L"C:\\Games\\Tesmir"), (V{L"C:\\", L"C:\\Games"}));
  EXPECT_EQ(folders_above(L"C:\\Games\\Tesmir\\"), (V{L"C:\\", L"C:\\Games"}));
  EXPECT_EQ(folders_above(L"C:\\Tesmir"), (V{L"C:\\"}));
  EXPECT_EQ(folders_above(L"D:\\a\\b\\c"), (V{L"D:\\", L"D:\\a", L"D:\\a\\b"}));
}

// ---- the facts of real folders ----

TEST(TrustWindowsFolders, ReadsTheOwnerAndTheGroupsThatMayWrite) {
  // A fresh folder in the temporary folder, made by this user, so its owner is expected to be the
  // user and nothing else may write.
  tsm::testing::TempDir dir;
  const fs::path folder = dir.path() / "install";
  fs::create_directories(folder);
  const auto opened = acl::open_folder_for_facts(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const auto facts = acl::read_facts(opened->native());
  ASSERT_TRUE(facts.has_value()) << facts.error().message();
  EXPECT_EQ(facts->owner, OwnerKind::User) << facts->owner_name;
  EXPECT_EQ(facts->owner_name, acl::user_name());
  EXPECT_EQ(check_folder(folder, FolderPlace::Own), std::nullopt);

  // Exactly one writer afterwards means the folder's inherited entries let no one else write.
  ASSERT_TRUE(testing::let_everyone_write(folder));
  // The facts are read through a new handle, since the first one holds what was read before the
  // change.
  const auto changed = acl::read_facts(acl::open_folder_for_facts(folder)->native());
  ASSERT_TRUE(changed.has_value());
  ASSERT_EQ(changed->writers.size(), 1u);
  EXPECT_EQ(changed->writers[0].sid, "S-1-1-0");
  EXPECT_EQ(changed->writers[0].grant, Grant::Change);
  const auto refusal = check_folder(folder, FolderPlace::Own);
  ASSERT_TRUE(refusal.has_value());
  // message is only the headline; the owner and groups are in the cause.
  EXPECT_EQ(refusal->message, "unsafe permissions on " + display(folder));

  // Nothing there, and a file, are nothing here.
  EXPECT_EQ(check_folder(dir.path() / "missing", FolderPlace::Own), std::nullopt);
  tsm::testing::write_file(dir.path() / "file", "x");
  EXPECT_EQ(check_folder(dir.path() / "file", FolderPlace::Own), std::nullopt);
}

TEST(TrustWindowsFolders, TheFoldersAboveTheTestsFolderPass) {
  tsm::testing::TempDir dir;
  // Only the ancestors are checked, so the install folder need not exist.
  EXPECT_EQ(check_folders_above(dir.path() / "install"), std::nullopt);
}

// Sets the access list of `path` alone (none inherited) to the SDDL text `dacl`; whether it was done.
bool set_own_access(const fs::path& path, const std::string& dacl) {
  // "P" marks the list protected, and PROTECTED_DACL_SECURITY_INFORMATION keeps the parent's
  // entries from being inherited; false when the SDDL does not parse or the system refuses.
  const auto descriptor = testing::descriptor_of("D:P" + dacl);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  return descriptor && ::GetSecurityDescriptorDacl(descriptor.get(), &present, &list, &defaulted) != 0 &&
         ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 list, nullptr) == ERROR_SUCCESS;
}

// The handle is closed before any assertion, so a failed assertion still leaves the temporary
// folder free to be removed.
TEST(TrustWindowsFolders, AnInstallFolderThatCannotBeOpenedForUseIsRefused) {
  tsm::testing::TempDir dir;
  const fs::path install = dir.path() / "install";
  fs::create_directories(install);
  // Another program holds the install folder and shares it with nobody: it cannot be opened to be used.
  const HANDLE held =
      ::CreateFileW(install.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Options: create missing folders, and judge the last folder as the launcher's own.
  const auto walked = open_trusted_folder(install, {.create = true, .last = FolderPlace::Own});
  ::CloseHandle(held);
  ASSERT_FALSE(walked.has_value());
  // The error is a variant, and std::get throws if the walk failed with another kind, which fails
  // the test.
  const auto& refusal = std::get<FolderRefusal>(walked.error());
  EXPECT_EQ(refusal.message, "cannot check " + display(install));
  EXPECT_FALSE(refusal.cause.empty());
}

TEST(TrustWindowsFolders, AFolderOnTheWayWhoseOwnerCannotBeReadIsRefused) {
  tsm::testing::TempDir dir;
  // A folder on the way whose owner this user may not read: only SYSTEM may do anything, and its owner
  // (by OWNER RIGHTS) may only pass through it and set its access list.
  const fs::path above = dir.path() / "above";
  fs::create_directories(above);
  ASSERT_TRUE(set_own_access(above, "(A;;FA;;;SY)(A;;0x40020;;;S-1-3-4)"));
  // A probe: if this user can still read the access list, the restriction did not take hold and
  // the test skips.
  const HANDLE readable = ::CreateFileW(above.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Both checks run before the access list is given back, which is done before any assertion or
  // skip so the temporary folder can be removed.
  const auto refusal = check_folders_above(above / "install");
  const auto walked = open_trusted_folder(above / "install", {.create = true, .last = FolderPlace::Own});
  ASSERT_TRUE(set_own_access(above, "(A;OICI;FA;;;" + testing::user_sid_text() + ")"));
  if (readable != INVALID_HANDLE_VALUE) {
    ::CloseHandle(readable);
    GTEST_SKIP() << "this system lets the user read the folder's owner anyway (Wine keeps no such access list)";
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->message, "cannot check " + display(above));
  EXPECT_FALSE(refusal->cause.empty());
  ASSERT_FALSE(walked.has_value());
  // The walk refuses at the same folder with the same refusal and stops before it creates the
  // install folder.
  EXPECT_EQ(std::get<FolderRefusal>(walked.error()), *refusal);
  EXPECT_FALSE(fs::exists(above / "install"));
}

// A junction that the user made leads the walk on to where it points (Windows makes junctions for every
// user; Wine makes none, and the test then has nothing to check).
TEST(TrustWindowsFolders, AJunctionOfTheUserIsFollowed) {
  tsm::testing::TempDir dir;
  const fs::path real = dir.path() / "real";
  const fs::path junction = dir.path() / "junction";
  fs::create_directories(real);
  fs::create_directories(junction);
  if (!make_junction(junction, real)) GTEST_SKIP() << "this system makes no junctions";
  // The walk creates "game" under the junction's target, and path() gives the folder it reached,
  // not the junction's path.
  const auto walked = open_trusted_folder(junction / "game", {.create = true, .last = FolderPlace::Own});
  ASSERT_TRUE(walked.has_value()) << std::get<FolderRefusal>(walked.error()).text();
  EXPECT_EQ(walked->path(), real / "game");
  EXPECT_TRUE(fs::is_directory(real / "game"));
}

}  // namespace
}  // namespace launcher::platform
