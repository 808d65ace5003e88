// A stand-in for the Windows game client in the whole-program tests under Wine: it writes where it was
// started and what it was given to the file that the environment variable TSM_FAKE_GAME_RECORD names,
// and ends with 0. The record is UTF-8, one item a line: the working folder, the program's own file,
// then each argument after the program name. It is written under a temporary name and renamed into
// place, so a record that exists is whole.
//
// A window program, as the game is: started by a launcher without a console, it opens none.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return {};
  return std::wstring(buffer, length);
}

std::string record_text() {
  wchar_t folder[MAX_PATH * 4];
  wchar_t module[MAX_PATH * 4];
  std::string text;
  text += (::GetCurrentDirectoryW(MAX_PATH * 4, folder) != 0 ? utf8(folder) : std::string()) + "\n";
  text += (::GetModuleFileNameW(nullptr, module, MAX_PATH * 4) != 0 ? utf8(module) : std::string()) + "\n";
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; args != nullptr && i < count; ++i) text += utf8(args[i]) + "\n";
  ::LocalFree(args);
  return text;
}

bool write_whole(const std::wstring& path, const std::string& text) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 && written == text.size();
  ::CloseHandle(file);
  return ok;
}

}  // namespace

int main() {
  const std::wstring record = environment(L"TSM_FAKE_GAME_RECORD");
  if (record.empty()) return 1;
  const std::wstring temporary = record + L".tmp";
  if (!write_whole(temporary, record_text())) return 1;
  return ::MoveFileExW(temporary.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : 1;
}
