// Where the program's DLLs come from on Windows: a delay-loaded DLL is loaded by the first call into
// it, which gets every argument as it was passed, and once the program has restricted the search, a
// DLL loaded by name comes from the system folder only, never from the program's folder or the
// current folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "delay_probe/delay_probe_win.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "test_files/files.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using tsm::testing::TempDir;

constexpr wchar_t kProbe[] = L"tsm_delay_probe.dll";

// The probe DLL is delay-loaded (this program's link, launcher/CMakeLists.txt): nothing loads it
// before the first call. The first call of each function goes through the delay-load code, which must
// keep the arguments in their registers and on the stack, the floating-point ones too.
TEST(DelayLoad, TheFirstCallLoadsTheDllAndKeepsEveryArgument) {
  EXPECT_EQ(::GetModuleHandleW(kProbe), nullptr) << "loaded with the program";

  EXPECT_EQ(tsm_probe_floats(1.0, 2.0F, 3.0, 4.0F), 1234.0);
  EXPECT_NE(::GetModuleHandleW(kProbe), nullptr);
  EXPECT_EQ(tsm_probe_floats(5.0, 6.0F, 7.0, 8.0F), 5678.0);

  ProbeArguments first{};
  tsm_probe_mixed(&first, 0.5, -7, 2.25F, 1e300, 42);
  EXPECT_EQ(first.second, 0.5);
  EXPECT_EQ(first.third, -7);
  EXPECT_EQ(first.fourth, 2.25F);
  EXPECT_EQ(first.fifth, 1e300);
  EXPECT_EQ(first.sixth, 42);
  ProbeArguments again{};
  tsm_probe_mixed(&again, -0.25, 9, 0.125F, -3.5, -1);
  EXPECT_EQ(again.second, -0.25);
  EXPECT_EQ(again.fourth, 0.125F);
  EXPECT_EQ(again.fifth, -3.5);
}

// A copy of the probe DLL beside this program and one in the current folder load by name before the
// restriction, as Windows' usual search order finds them; after it neither does, while a system DLL
// that is not a known one still loads (from the system folder).
TEST(LibrarySearch, AfterTheRestrictionNoDllComesFromBesideTheProgramOrTheCurrentFolder) {
  const auto exe = current_exe();
  ASSERT_TRUE(exe.has_value());
  const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
  const std::wstring beside_name = L"tsm-beside-" + pid + L".dll";
  const std::wstring here_name = L"tsm-here-" + pid + L".dll";
  TempDir here;
  const fs::path beside = exe->parent_path() / beside_name;
  fs::copy_file(exe->parent_path() / kProbe, beside, fs::copy_options::overwrite_existing);
  fs::copy_file(exe->parent_path() / kProbe, here.path() / here_name, fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(here.path());

  for (const std::wstring& name : {beside_name, here_name}) {
    const HMODULE module = ::LoadLibraryW(name.c_str());
    EXPECT_NE(module, nullptr) << "the usual search order does not find the copy";
    if (module != nullptr) ::FreeLibrary(module);
  }
  restrict_library_search();
  for (const std::wstring& name : {beside_name, here_name}) {
    EXPECT_EQ(::LoadLibraryW(name.c_str()), nullptr) << "found outside the system folder";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  EXPECT_NE(::LoadLibraryW(L"dwmapi.dll"), nullptr);

  fs::current_path(previous);
  fs::remove(beside);
}

}  // namespace
}  // namespace launcher::platform
