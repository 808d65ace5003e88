#include "platform/process.hpp"

#include <windows.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/path_form_win.hpp"
#include "platform/process_win.hpp"
#include "platform/system_error_win.hpp"

namespace launcher::platform {

static_assert(winproc::kStartPathMax == MAX_PATH - 2);

namespace {

// The longest path GetModuleFileNameW can give (the extended-length limit of Windows paths).
constexpr DWORD kLongestPath = 32768;
constexpr DWORD kFirstPathBuffer = MAX_PATH;
// The length of ".bat" and ".cmd".
constexpr std::size_t kBatchExtensionSize = 4;

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription of kernel32 where the system has it (Windows 10 1607 and later); mingw-w64's
// headers do not declare it, so it is looked up once, at run time.
SetThreadDescriptionFunction set_thread_description() {
  static const SetThreadDescriptionFunction function = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetThreadDescriptionFunction{nullptr};
    return reinterpret_cast<SetThreadDescriptionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return function;
}

void describe_thread(HANDLE thread, const char* name) {
  const SetThreadDescriptionFunction describe = set_thread_description();
  if (describe == nullptr || thread == nullptr) return;
  (void)describe(thread, win32::wide(name).c_str());
}

// Whether an argument needs quotes: an empty one, or one with a blank, tab, line break or double quote.
bool needs_quotes(std::wstring_view arg) {
  return arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

// A standard handle of this process duplicated for a child (inheritable), or null when this process has
// none there. Owned: closed when the value goes away.
class InheritedHandle {
 public:
  explicit InheritedHandle(DWORD which) {
    const HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return;
    const HANDLE self = ::GetCurrentProcess();
    if (::DuplicateHandle(self, own, self, &handle_, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0) handle_ = nullptr;
  }
  ~InheritedHandle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  InheritedHandle(const InheritedHandle&) = delete;
  InheritedHandle& operator=(const InheritedHandle&) = delete;

  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// A thread attribute list that names the handles a child inherits. Owned.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (::InitializeProcThreadAttributeList(list_, 1, 0, &size) == 0) {
      error_ = win32::last_error();
      list_ = nullptr;
      return;
    }
    if (::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
      error_ = win32::last_error();
    }
  }
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  [[nodiscard]] const std::optional<IoError>& error() const { return error_; }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<std::byte> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  std::optional<IoError> error_;
};

}  // namespace

namespace winproc {

bool is_batch_file(std::wstring_view path) {
  while (!path.empty() && (path.back() == L'.' || path.back() == L' ')) path.remove_suffix(1);
  if (path.size() < kBatchExtensionSize) return false;
  std::wstring extension(path.substr(path.size() - kBatchExtensionSize));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
  return extension == L".bat" || extension == L".cmd";
}

std::wstring quote_argument(std::wstring_view arg) {
  if (!needs_quotes(arg)) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them: then each one is doubled.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args) {
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (const std::string& arg : args) {
    line += L' ';
    line += quote_argument(win32::wide(arg));
  }
  return line;
}

std::expected<Child, IoError> start_process(const std::wstring& application, std::wstring command_line,
                                            const std::wstring& folder) {
  if (is_batch_file(application)) {
    return std::unexpected(refusal(std::errc::executable_format_error,
                                   "a batch file is not started: " + display(std::filesystem::path(application))));
  }
  if (application.size() > kStartPathMax || folder.size() > kStartPathMax) {
    return std::unexpected(winpath::path_too_long());
  }
  const std::array<InheritedHandle, 3> standard = {
      InheritedHandle(STD_INPUT_HANDLE), InheritedHandle(STD_OUTPUT_HANDLE), InheritedHandle(STD_ERROR_HANDLE)};
  std::vector<HANDLE> inherited;
  for (const InheritedHandle& handle : standard) {
    if (handle.get() != nullptr) inherited.push_back(handle.get());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::optional<HandleList> list;
  if (!inherited.empty()) {
    list.emplace(inherited);
    if (list->error()) return std::unexpected(*list->error());
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0].get();
    startup.StartupInfo.hStdOutput = standard[1].get();
    startup.StartupInfo.hStdError = standard[2].get();
    startup.lpAttributeList = list->get();
  }
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, list ? TRUE : FALSE,
                                        EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process);
  if (started == 0) return std::unexpected(win32::last_error());
  ::CloseHandle(process.hThread);
  return Child(process.dwProcessId, process.hProcess);
}

}  // namespace winproc

void Child::CloseHandle::operator()(void* handle) const { ::CloseHandle(handle); }

std::expected<int, IoError> Child::wait() {
  if (!process_) return std::unexpected(IoError::from_errno(ECHILD));
  if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(win32::last_error());
  DWORD code = 0;
  if (::GetExitCodeProcess(process_.get(), &code) == 0) return std::unexpected(win32::last_error());
  return static_cast<int>(code);
}

std::expected<Child, IoError> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::optional<std::filesystem::path>& working_folder) {
  if (!program.is_absolute()) {
    return std::unexpected(refusal(std::errc::invalid_argument, "not a full path: " + display(program)));
  }
  const std::wstring folder = working_folder ? working_folder->native() : std::wstring();
  return winproc::start_process(program.native(), winproc::command_line(program.native(), args), folder);
}

bool reap_ended_children() { return false; }

std::expected<std::filesystem::path, IoError> current_exe() {
  std::wstring buffer(kFirstPathBuffer, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::unexpected(win32::last_error());
    // A path that fills the whole buffer may have been cut short.
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (size >= kLongestPath) return std::unexpected(win32::error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(std::min<DWORD>(size * 2, kLongestPath));
  }
}

std::filesystem::path windows_program(std::string_view file_name) {
  const std::filesystem::path name = win32::wide(file_name);
  std::wstring folder(kFirstPathBuffer, L'\0');
  for (;;) {
    const UINT length = ::GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= kLongestPath) return name;
    // Too small a buffer gives the size it needs, with the terminating NUL.
    if (length < folder.size()) {
      folder.resize(length);
      return std::filesystem::path(folder) / name;
    }
    folder.resize(length);
  }
}

FolderCommand show_folder_command(const std::filesystem::path& folder) {
  return {windows_program("explorer.exe"), path_text(folder)};
}

ProcessId current_pid() { return ::GetCurrentProcessId(); }

void name_thread(std::thread& thread, const char* name) {
  describe_thread(static_cast<HANDLE>(::pthread_gethandle(thread.native_handle())), name);
}

void name_this_thread(const char* name) { describe_thread(::GetCurrentThread(), name); }

UserId effective_uid() { return current_user(); }

}  // namespace launcher::platform
