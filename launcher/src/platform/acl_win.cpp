#include "platform/acl_win.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/win32.hpp"
#include "platform/win_path.hpp"

namespace launcher::platform::acl {
namespace {

namespace fs = std::filesystem;

// The rights to create files and folders in a folder (to write and append to a file).
constexpr std::uint32_t kAddEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
// Every other right that changes a file or folder or what it holds.
constexpr std::uint32_t kChanges = FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::size_t kGroups = 3;
// The SIDs of the broad groups, by BroadGroup, as icacls takes them.
constexpr std::array<std::string_view, kGroups> kGroupSids = {"*S-1-1-0", "*S-1-5-32-545", "*S-1-5-11"};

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
  std::array<SidBytes, kGroups> groups = {well_known(WinWorldSid), well_known(WinBuiltinUsersSid),
                                          well_known(WinAuthenticatedUserSid)};
  std::string user_name = name_of(user);
  std::string administrators_name = name_of(administrators);
  std::string system_name = name_of(system);
  std::array<std::string, kGroups> group_names = {name_of(groups[0]), name_of(groups[1]), name_of(groups[2])};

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

// The rights that the entries of `dacl` grant each broad group on the object itself.
std::array<std::uint32_t, kGroups> granted_masks(PACL dacl) {
  std::array<std::uint32_t, kGroups> masks{};
  if (dacl == nullptr) {  // no access list: everybody may do everything
    masks[static_cast<std::size_t>(BroadGroup::Everyone)] = GENERIC_ALL;
    return masks;
  }
  const Known& sids = known();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == 0) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    // Both kinds of entry hold the mask and then the SID at the same places.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    for (std::size_t g = 0; g < kGroups; ++g) {
      if (same(&allowed->SidStart, sids.groups[g])) masks[g] |= allowed->Mask;
    }
  }
  return masks;
}

std::string quoted(const fs::path& path) { return "\"" + display(path) + "\""; }

}  // namespace

std::optional<Grant> grant_of(std::uint32_t mask) {
  if ((mask & kChanges) != 0) return Grant::Change;
  if ((mask & kAddEntries) != 0) return Grant::AddEntries;
  return std::nullopt;
}

std::expected<SecurityFacts, IoError> read_facts(NativeFile handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT, kWanted, &owner, nullptr, &dacl, nullptr, &descriptor);
  if (result == ERROR_ACCESS_DENIED) {
    // A handle opened without READ_CONTROL: the same file once more, through the handle (no name).
    const HANDLE again = ::ReOpenFile(handle, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (again == INVALID_HANDLE_VALUE) return std::unexpected(win32::error(result));
    const File reopened(again);
    result = ::GetSecurityInfo(again, SE_FILE_OBJECT, kWanted, &owner, nullptr, &dacl, nullptr, &descriptor);
  }
  if (result != ERROR_SUCCESS) return std::unexpected(win32::error(result));
  const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
  SecurityFacts facts;
  facts.owner = owner_kind(owner);
  facts.owner_name = owner_name(owner, facts.owner);
  const auto masks = granted_masks(dacl);
  for (std::size_t g = 0; g < kGroups; ++g) {
    if (const auto grant = grant_of(masks[g])) {
      facts.writers.push_back({static_cast<BroadGroup>(g), known().group_names[g], *grant});
    }
  }
  return facts;
}

std::expected<File, IoError> open_folder_for_facts(const fs::path& path) {
  const HANDLE handle = ::CreateFileW(winpath::long_form(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  File folder(handle);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
    return std::unexpected(win32::last_error());
  }
  const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse && IsReparseTagNameSurrogate(tag.ReparseTag)) return std::unexpected(IoError::from_errno(ELOOP));
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(IoError::from_errno(ENOTDIR));
  return folder;
}

std::string user_name() { return known().user_name; }

std::string writer_names(std::span<const GroupGrant> writers) {
  std::string out;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    if (i > 0) out += i + 1 == writers.size() ? " and " : ", ";
    out += writers[i].name;
  }
  return out;
}

std::string mend_writers_command(const fs::path& path, std::span<const GroupGrant> writers, bool folder) {
  const std::string icacls = "icacls " + quoted(path);
  std::string removed;
  std::string granted;
  for (const GroupGrant& writer : writers) {
    const std::string_view sid = kGroupSids[static_cast<std::size_t>(writer.group)];
    removed += " " + std::string(sid);
    granted += " " + std::string(sid) + (folder ? ":(OI)(CI)RX" : ":R");
  }
  return icacls + " /inheritance:d && " + icacls + " /remove:g" + removed + " && " + icacls + " /grant" + granted;
}

std::string mend_owner_command(const fs::path& path, std::string_view user) {
  // An account without a name is given by its SID, which icacls takes with a star.
  const std::string account = user.starts_with("S-1-") ? "*" + std::string(user) : "\"" + std::string(user) + "\"";
  return "icacls " + quoted(path) + " /setowner " + account;
}

}  // namespace launcher::platform::acl
