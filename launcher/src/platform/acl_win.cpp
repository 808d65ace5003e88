#include "platform/acl_win.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <system_error>
#include <utility>

#include "common/try.hpp"
#include "platform/file_handle_win.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform::acl {
namespace {

namespace fs = std::filesystem;

// The rights to create files and folders in a folder (to write and append to a file).
constexpr std::uint32_t kAddEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
// Every other right that changes a file or folder or what it holds.
constexpr std::uint32_t kChanges = FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The accounts whose entries grant nothing on the object itself: CREATOR OWNER, CREATOR GROUP (what
// inherits their entries gets them for its creator) and OWNER RIGHTS (the owner, judged apart).
constexpr std::array<const wchar_t*, 3> kStandIns = {L"S-1-3-0", L"S-1-3-1", L"S-1-3-4"};
// ACCESS_ALLOWED_OBJECT_ACE: which of the two GUIDs before its SID are there.
constexpr DWORD kObjectTypePresent = 0x1;
constexpr DWORD kInheritedObjectTypePresent = 0x2;
// A SID's revision, count of sub-authorities and authority, before its sub-authorities.
constexpr std::size_t kSidHeaderBytes = 8;
// The permission bit that lets others read a folder made with a mode.
constexpr FileMode kOthersRead = 0004;

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// A SID kept in its own bytes; empty when it could not be made.
using SidBytes = std::vector<BYTE>;

SidBytes copy_sid(PSID sid) {
  SidBytes out(::GetLengthSid(sid));
  if (::CopySid(static_cast<DWORD>(out.size()), out.data(), sid) == 0) return {};
  return out;
}

SidBytes well_known(WELL_KNOWN_SID_TYPE type) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  SidBytes sid(size);
  if (::CreateWellKnownSid(type, nullptr, sid.data(), &size) == 0) return {};
  sid.resize(size);
  return sid;
}

SidBytes from_text(const wchar_t* text) {
  PSID sid = nullptr;
  if (::ConvertStringSidToSidW(text, &sid) == 0) return {};
  const std::unique_ptr<void, LocalFreeDeleter> held(sid);
  return copy_sid(sid);
}

SidBytes token_user() {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  SidBytes out;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0) {
    out = copy_sid(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
  }
  ::CloseHandle(token);
  return out;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (::ConvertSidToStringSidW(sid, &text) == 0) return "an unknown account";
  const std::unique_ptr<void, LocalFreeDeleter> held(text);
  return win32::utf8(text);
}

// "DOMAIN\name" of the account database, or the SID text.
std::string account_name(PSID sid) {
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use{};
  (void)::LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
  if (name_size == 0) return sid_text(sid);
  std::wstring name(name_size, L'\0');
  std::wstring domain(domain_size, L'\0');
  if (::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use) == 0) {
    return sid_text(sid);
  }
  name.resize(name_size);
  domain.resize(domain_size);
  return win32::utf8(domain.empty() ? name : domain + L"\\" + name);
}

// The SIDs the rules know, and the names of those that the texts name; made once.
struct Known {
  SidBytes user = token_user();
  SidBytes administrators = well_known(WinBuiltinAdministratorsSid);
  SidBytes system = well_known(WinLocalSystemSid);
  SidBytes trusted_installer = from_text(kTrustedInstaller);
  std::array<SidBytes, kStandIns.size()> stand_ins = {from_text(kStandIns[0]), from_text(kStandIns[1]),
                                                      from_text(kStandIns[2])};
  std::string user_name = name_of(user);
  std::string administrators_name = name_of(administrators);
  std::string system_name = name_of(system);

  static std::string name_of(SidBytes& sid) { return sid.empty() ? "an unknown account" : account_name(sid.data()); }
};

const Known& known() {
  static const Known sids;
  return sids;
}

bool same(PSID sid, const SidBytes& expected) {
  return !expected.empty() && ::EqualSid(sid, const_cast<BYTE*>(expected.data())) != 0;
}

OwnerKind owner_kind(PSID owner) {
  const Known& sids = known();
  if (owner == nullptr) return OwnerKind::Other;
  if (same(owner, sids.user)) return OwnerKind::User;
  if (same(owner, sids.administrators)) return OwnerKind::Administrators;
  if (same(owner, sids.system) || same(owner, sids.trusted_installer)) return OwnerKind::System;
  return OwnerKind::Other;
}

// The name of the owner; the account database is asked only for an owner the rules refuse.
std::string owner_name(PSID owner, OwnerKind kind) {
  const Known& sids = known();
  switch (kind) {
    case OwnerKind::User: return sids.user_name;
    case OwnerKind::Administrators: return sids.administrators_name;
    case OwnerKind::System: return same(owner, sids.system) ? sids.system_name : account_name(owner);
    case OwnerKind::Other: break;
  }
  return owner == nullptr ? "no owner" : account_name(owner);
}

// The rights that the allowing entries of an access list grant one account on the object itself.
struct Granted {
  SidBytes sid;
  std::uint32_t mask = 0;
};

// The SID of an allowing entry and its mask, or nothing for an entry that allows nothing; the entry
// is `size` bytes, as its header says.
std::optional<std::pair<PSID, std::uint32_t>> allowed_by(void* entry, std::size_t size) {
  auto* bytes = static_cast<BYTE*>(entry);
  const auto* header = static_cast<const ACE_HEADER*>(entry);
  std::size_t sid_at = offsetof(ACCESS_ALLOWED_ACE, SidStart);
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: break;  // the mask, then the SID
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      const auto* object = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(entry);
      sid_at = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
      if ((object->Flags & kObjectTypePresent) != 0) sid_at += sizeof(GUID);
      if ((object->Flags & kInheritedObjectTypePresent) != 0) sid_at += sizeof(GUID);
      break;
    }
    default: return std::nullopt;
  }
  if (sid_at + kSidHeaderBytes > size) return std::nullopt;
  PSID sid = bytes + sid_at;
  if (::IsValidSid(sid) == 0 || sid_at + ::GetLengthSid(sid) > size) return std::nullopt;
  return std::pair{sid, static_cast<const ACCESS_ALLOWED_ACE*>(entry)->Mask};
}

// Whether `sid` may change anything anyway, or stands in for someone (kStandIns).
bool left_out(PSID sid) {
  const Known& sids = known();
  if (same(sid, sids.user) || same(sid, sids.administrators) || same(sid, sids.system) ||
      same(sid, sids.trusted_installer)) {
    return true;
  }
  return std::any_of(sids.stand_ins.begin(), sids.stand_ins.end(), [&](const SidBytes& s) { return same(sid, s); });
}

// Adds `mask` to what `granted` holds for `sid`, as a new account after those it holds when it has none.
void add_grant(std::vector<Granted>& granted, PSID sid, std::uint32_t mask) {
  const auto known_at =
      std::find_if(granted.begin(), granted.end(), [&](const Granted& g) { return same(sid, g.sid); });
  if (known_at != granted.end()) {
    known_at->mask |= mask;
  } else {
    granted.push_back({copy_sid(sid), mask});
  }
}

// What the entries of an access list grant each account but those left out: on the object itself, and
// passed on to what a folder holds; by their first entry.
struct Grants {
  std::vector<Granted> own;
  std::vector<Granted> passed_on;
};

Grants granted_masks(PACL dacl) {
  Grants grants;
  if (dacl == nullptr) {  // no access list: everybody may do everything
    grants.own.push_back({well_known(WinWorldSid), GENERIC_ALL});
    return grants;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == 0) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    const auto allowed = allowed_by(entry, header->AceSize);
    if (!allowed || left_out(allowed->first)) continue;
    if ((header->AceFlags & INHERIT_ONLY_ACE) == 0) add_grant(grants.own, allowed->first, allowed->second);
    if ((header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0) {
      add_grant(grants.passed_on, allowed->first, allowed->second);
    }
  }
  return grants;
}

// The owner and the access list of an open file or folder, in the descriptor that holds them.
struct Descriptor {
  std::unique_ptr<void, LocalFreeDeleter> held;
  PSID owner = nullptr;
  PACL dacl = nullptr;  // nullptr: no access list
};

std::expected<Descriptor, IoError> read_descriptor(NativeFile handle) {
  Descriptor out;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD result =
      ::GetSecurityInfo(handle, SE_FILE_OBJECT, kWanted, &out.owner, nullptr, &out.dacl, nullptr, &descriptor);
  if (result == ERROR_ACCESS_DENIED) {
    // A handle opened without READ_CONTROL: the same file once more, through the handle (no name).
    const HANDLE again = ::ReOpenFile(handle, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (again == INVALID_HANDLE_VALUE) return std::unexpected(win32::error(result));
    const File reopened(again);
    result = ::GetSecurityInfo(again, SE_FILE_OBJECT, kWanted, &out.owner, nullptr, &out.dacl, nullptr, &descriptor);
  }
  if (result != ERROR_SUCCESS) return std::unexpected(win32::error(result));
  out.held.reset(descriptor);
  return out;
}

// Whether the access list entry `header` lets nobody in but the user, the system or the administrators
// (an entry that only denies, or applies only to what a folder holds, lets nobody in). An allowing
// entry of a kind that is not read here counts as letting others in.
bool lets_only_user_in(const ACE_HEADER* header) {
  if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) return true;
  switch (header->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: return true;
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: break;
    default: return false;
  }
  // Both kinds of entry hold the mask and then the SID at the same places.
  const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  auto* sid = const_cast<DWORD*>(&allowed->SidStart);
  const Known& sids = known();
  return allowed->Mask == 0 || same(sid, sids.user) || same(sid, sids.system) || same(sid, sids.administrators);
}

using Held = std::unique_ptr<void, LocalFreeDeleter>;

// `descriptor`, or ERROR_INVALID_SECURITY_DESCR when it could not be made.
std::expected<void*, IoError> or_invalid(void* descriptor) {
  if (descriptor == nullptr) return std::unexpected(win32::error(ERROR_INVALID_SECURITY_DESCR));
  return descriptor;
}

// The security descriptor of the SDDL text `sddl` with "{user}" standing for the SID of this process's
// user; empty when either cannot be made.
Held with_user(std::wstring sddl) {
  const Known& sids = known();
  if (sids.user.empty()) return {};
  constexpr std::wstring_view kUser = L"{user}";
  const std::wstring user = win32::wide(sid_text(const_cast<BYTE*>(sids.user.data())));
  for (std::size_t at = sddl.find(kUser); at != std::wstring::npos; at = sddl.find(kUser, at + user.size())) {
    sddl.replace(at, kUser.size(), user);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) ==
      0) {
    return {};
  }
  return Held(descriptor);
}

std::string quoted(const fs::path& path) { return "\"" + display(path) + "\""; }

}  // namespace

std::optional<Grant> grant_of(std::uint32_t mask) {
  if ((mask & kChanges) != 0) return Grant::Change;
  if ((mask & kAddEntries) != 0) return Grant::AddEntries;
  return std::nullopt;
}

std::expected<SecurityFacts, IoError> read_facts(NativeFile handle) {
  TSM_TRY_ASSIGN(const Descriptor descriptor, read_descriptor(handle));
  return facts_of(descriptor.held.get());
}

std::expected<SecurityFacts, IoError> facts_of(const void* descriptor) {
  auto* read = const_cast<void*>(descriptor);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(read, &owner, &defaulted) == 0) return std::unexpected(win32::last_error());
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (::GetSecurityDescriptorDacl(read, &present, &dacl, &defaulted) == 0) return std::unexpected(win32::last_error());
  SecurityFacts facts;
  facts.owner = owner_kind(owner);
  facts.owner_name = owner_name(owner, facts.owner);
  Grants grants = granted_masks(present != 0 ? dacl : nullptr);
  for (Granted& granted : grants.own) {
    if (const auto grant = grant_of(granted.mask)) {
      facts.writers.push_back({sid_text(granted.sid.data()), account_name(granted.sid.data()), *grant});
    }
  }
  for (Granted& granted : grants.passed_on) {
    if (grant_of(granted.mask)) {
      facts.passed_on.push_back({sid_text(granted.sid.data()), account_name(granted.sid.data()), Grant::Change});
    }
  }
  return facts;
}

void* private_file_descriptor() {
  // Protected ("P"): nothing is inherited from the folder. "FA": every file right.
  static const Held descriptor = with_user(L"D:P(A;;FA;;;{user})(A;;FA;;;SY)");
  return descriptor.get();
}

void* folder_descriptor(FileMode mode) {
  // "OICI": what the folder holds inherits the entry. 0x1200a9: read, execute (pass through) and list.
  const std::wstring own_folder = L"D:P(A;OICI;FA;;;{user})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  static const Held own = with_user(own_folder);
  static const Held shared = with_user(own_folder + L"(A;OICI;0x1200a9;;;BU)");
  return ((mode & kOthersRead) != 0 ? shared : own).get();
}

std::expected<void*, IoError> new_file_security() { return or_invalid(private_file_descriptor()); }

std::expected<void*, IoError> new_folder_security(FileMode mode) { return or_invalid(folder_descriptor(mode)); }

std::expected<bool, IoError> only_user_may_open(NativeFile handle) {
  TSM_TRY_ASSIGN(const Descriptor descriptor, read_descriptor(handle));
  // An elevated administrator's files belong to the Administrators group, not to the user.
  if (owner_kind(descriptor.owner) == OwnerKind::Other || descriptor.dacl == nullptr) return false;
  for (DWORD i = 0; i < descriptor.dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(descriptor.dacl, i, &entry) == 0) return false;
    if (!lets_only_user_in(static_cast<const ACE_HEADER*>(entry))) return false;
  }
  return true;
}

std::expected<bool, IoError> make_file_private(NativeFile handle) {
  TSM_TRY_ASSIGN(const bool already, only_user_may_open(handle));
  if (already) return false;
  void* const made = private_file_descriptor();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (made == nullptr || ::GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted) == 0 || present == 0) {
    return std::unexpected(win32::error(ERROR_INVALID_SECURITY_DESCR));
  }
  TSM_TRY_ASSIGN(const File again, nt::reopen(handle, {.access = WRITE_DAC}));
  const DWORD result =
      ::SetSecurityInfo(again.native(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr);
  if (result != ERROR_SUCCESS) return std::unexpected(win32::error(result));
  return true;
}

std::expected<File, IoError> open_folder_for_facts(const fs::path& path) {
  TSM_TRY_ASSIGN(auto folder, nt::open_path(path, READ_CONTROL | FILE_READ_ATTRIBUTES, nt::kShareAll, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT));
  TSM_TRY_ASSIGN(const auto facts, nt::attributes_of(folder.native()));
  if (facts.is_link()) return std::unexpected(IoError::from_errno(ELOOP));
  if (!facts.is_folder()) return std::unexpected(IoError::from_errno(ENOTDIR));
  return folder;
}

std::string user_name() { return known().user_name; }

std::string writer_names(std::span<const Writer> writers) {
  std::string out;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    if (i > 0) out += i + 1 == writers.size() ? " and " : ", ";
    out += writers[i].name;
  }
  return out;
}

std::string mend_writers_command(const fs::path& path, std::span<const Writer> writers, bool folder) {
  const std::string icacls = "icacls " + quoted(path);
  std::string removed;
  std::string granted;
  for (const Writer& writer : writers) {
    const std::string sid = "*" + writer.sid;
    removed += " " + sid;
    granted += " " + sid + (folder ? ":(OI)(CI)RX" : ":R");
  }
  return icacls + " /inheritance:d && " + icacls + " /remove:g" + removed + " && " + icacls + " /grant" + granted;
}

std::string mend_owner_command(const fs::path& path, std::string_view user) {
  // An account without a name is given by its SID, which icacls takes with a star.
  const std::string account = user.starts_with("S-1-") ? "*" + std::string(user) : "\"" + std::string(user) + "\"";
  return "icacls " + quoted(path) + " /setowner " + account;
}

}  // namespace launcher::platform::acl
