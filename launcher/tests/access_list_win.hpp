#pragma once
// Changing the access list of a file or folder in the Windows tests. Wine keeps an access list only as
// far as a POSIX mode holds it (the owner and Everyone, as the bits of others), so the tests that must
// also run there give rights to Everyone.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace launcher::testing {

inline constexpr wchar_t kEveryone[] = L"S-1-1-0";

// Gives (GRANT_ACCESS) or takes away (REVOKE_ACCESS) `rights` of the group `sid` (a SID text) on `path`,
// with an entry of its own that what a folder holds inherits. Whether it was done.
inline bool set_access(const std::filesystem::path& path, const wchar_t* sid_text, DWORD rights, ACCESS_MODE mode) {
  PSID sid = nullptr;
  if (::ConvertStringSidToSidW(sid_text, &sid) == 0) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = mode;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL old_acl = nullptr;
  PACL new_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool done = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            &old_acl, nullptr, &descriptor) == ERROR_SUCCESS &&
                    ::SetEntriesInAclW(1, &access, old_acl, &new_acl) == ERROR_SUCCESS &&
                    ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, new_acl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(new_acl);
  ::LocalFree(descriptor);
  ::LocalFree(sid);
  return done;
}

// The SID of this process's user as text ("S-1-5-21-..."); empty when it cannot be read.
inline std::string user_sid_text() {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::string text;
  LPSTR sid = nullptr;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
      ::ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &sid) != 0) {
    text = sid;
    ::LocalFree(sid);
  }
  ::CloseHandle(token);
  return text;
}

struct LocalFreed {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// The self-relative security descriptor that the SDDL text `sddl` describes; empty when the system
// cannot read the text.
inline std::unique_ptr<void, LocalFreed> descriptor_of(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) ==
      0) {
    return nullptr;
  }
  return std::unique_ptr<void, LocalFreed>(descriptor);
}

// The rights that the allowing entries of `descriptor` give the account `sid` (a SID text) on the object
// itself (inherit-only entries left out).
inline std::uint32_t allowed_to(const void* descriptor, const std::string& sid) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID wanted = nullptr;
  if (::GetSecurityDescriptorDacl(const_cast<void*>(descriptor), &present, &dacl, &defaulted) == 0 || dacl == nullptr ||
      ::ConvertStringSidToSidA(sid.c_str(), &wanted) == 0) {
    return 0;
  }
  std::uint32_t mask = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    if (::EqualSid(const_cast<DWORD*>(&allowed->SidStart), wanted) != 0) mask |= allowed->Mask;
  }
  ::LocalFree(wanted);
  return mask;
}

// The security descriptor (owner and access list) of the file or folder at `path`, itself (a link is
// not followed); empty when it cannot be read.
inline std::unique_ptr<void, LocalFreed> descriptor_at(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::unique_ptr<void, LocalFreed>(descriptor);
}

// Lets Everyone write `path`.
inline bool let_everyone_write(const std::filesystem::path& path) {
  return set_access(path, kEveryone, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, GRANT_ACCESS);
}

}  // namespace launcher::testing
