#include "platform/path_form_win.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/system_error_win.hpp"

namespace launcher::platform::winpath {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kDeviceUncPrefix = L"\\\\.\\UNC\\";
constexpr std::wstring_view kSeparators = L"\\/";
// Below this length a path needs no prefix: CreateDirectoryW leaves room for an 8.3 name below
// MAX_PATH.
constexpr std::size_t kShortLimit = MAX_PATH - 12;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive(std::wstring_view text) {
  return text.size() >= 2 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
         text[1] == L':';
}

// The end of `names` more names of `path` from `from` on, after the separator that ends the last one
// (the end of the path where it ends first).
std::size_t after_names(std::wstring_view path, std::size_t from, int names) {
  std::size_t at = from;
  for (int i = 0; i < names; ++i) {
    at = path.find_first_of(kSeparators, at);
    if (at == std::wstring_view::npos) return path.size();
    ++at;
  }
  return at;
}

// The drive "X:" at `from`, with the separator after it where there is one.
std::size_t drive_end(std::wstring_view path, std::size_t from) {
  const std::size_t end = from + 2;
  return end < path.size() && is_separator(path[end]) ? end + 1 : end;
}

// Whether some name of `path` after its root is longer than kMaxNameChars.
bool has_long_name(std::wstring_view path) {
  std::size_t start = root_length(path);
  while (start < path.size()) {
    std::size_t end = path.find_first_of(kSeparators, start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end - start > kMaxNameChars) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

IoError path_too_long() { return win32::error(ERROR_FILENAME_EXCED_RANGE); }

std::size_t root_length(std::wstring_view path) {
  if (path.starts_with(kLongUncPrefix) || path.starts_with(kDeviceUncPrefix)) {
    return after_names(path, kLongUncPrefix.size(), 2);
  }
  if (path.starts_with(kLongPrefix) || path.starts_with(kDevicePrefix)) {
    const std::wstring_view rest = path.substr(kLongPrefix.size());
    if (is_drive(rest)) return drive_end(path, kLongPrefix.size());
    return after_names(path, kLongPrefix.size(), 1);
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return after_names(path, 2, 2);
  if (is_drive(path)) return drive_end(path, 0);
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

bool is_root(std::wstring_view path) { return !path.empty() && root_length(path) >= path.size(); }

std::wstring long_form(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < kShortLimit || text.starts_with(kLongPrefix) || text.starts_with(kDevicePrefix)) return text;
  std::wstring full(text.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return text;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.starts_with(L"\\\\")) return std::wstring(kLongUncPrefix) + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

std::expected<std::wstring, IoError> checked_long_form(const std::filesystem::path& path) {
  std::wstring text = long_form(path);
  if (text.size() > kMaxPathChars || has_long_name(text)) return std::unexpected(path_too_long());
  return text;
}

std::wstring plain_form(std::wstring_view path) {
  if (path.starts_with(kLongUncPrefix)) return L"\\\\" + std::wstring(path.substr(kLongUncPrefix.size()));
  const std::wstring_view rest = path.substr(std::min(path.size(), kLongPrefix.size()));
  if (path.starts_with(kLongPrefix) && is_drive(rest) && rest.size() > 2 && rest[2] == L'\\') return std::wstring(rest);
  return std::wstring(path);
}

}  // namespace launcher::platform::winpath
