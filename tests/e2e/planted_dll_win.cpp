// A DLL that records its loading, for the Wine tests that plant it beside a program under the names
// of system DLLs: loaded into a process, it appends its own file's path and a line break (UTF-8) to
// the file that the environment variable TSM_PLANTED_DLL_RECORD names, then stays loaded. It imports
// nothing but kernel32 and the C runtime (known DLLs, which Windows takes from the system folder), and
// exports one function that does nothing, record_load, so that rundll32 can load it by its path.

#include <windows.h>

#include <string>

namespace {

constexpr DWORD kLongestPath = 32768;

std::string utf8(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void record(HINSTANCE self) {
  std::wstring path(kLongestPath, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"TSM_PLANTED_DLL_RECORD", path.data(), kLongestPath);
  if (length == 0 || length >= kLongestPath) return;
  path.resize(length);
  std::wstring module(kLongestPath, L'\0');
  module.resize(::GetModuleFileNameW(self, module.data(), kLongestPath));
  const std::string line = utf8(module) + "\n";
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  (void)::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) record(self);
  return TRUE;
}

extern "C" __declspec(dllexport) void CALLBACK
    record_load(HWND /*window*/, HINSTANCE /*instance*/, LPSTR /*line*/, int /*show*/) {}
