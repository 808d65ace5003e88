#include "platform/process.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "platform/fs.hpp"
#include "text_util/url.hpp"

extern char** environ;

namespace launcher::platform {
namespace {

// The desktop's own opener of files and folders, which hands a folder to the file manager in use.
constexpr std::string_view kFileManager = "/usr/bin/xdg-open";

// Owns a posix_spawn_file_actions_t.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

std::expected<int, IoError> Child::wait() {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, 0);
    if (done == pid_) break;
    if (done < 0 && errno == EINTR) continue;
    return std::unexpected(IoError::last());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;  // ended by a signal
}

std::expected<Child, IoError> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::optional<std::filesystem::path>& working_folder) {
  if (!program.is_absolute()) {
    return std::unexpected(refusal(std::errc::invalid_argument, "not a full path: " + display(program)));
  }
  FileActions actions;
  if (!actions.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
  // Only the standard streams pass to the child: whatever else is open (the update lock, sockets and
  // pipes that libraries open without close-on-exec) is closed in it.
  if (const int result = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); result != 0) {
    return std::unexpected(IoError::from_errno(result));
  }
  if (working_folder) {
    const int result = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_folder->c_str());
    if (result != 0) return std::unexpected(IoError::from_errno(result));
  }

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program.native());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // glibc reports a failed chdir or exec of the child as the result of posix_spawn itself.
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (result != 0) return std::unexpected(IoError::from_errno(result));
  return Child(pid);
}

bool reap_ended_children() {
  for (;;) {
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) continue;
    if (ended == 0) return true;  // children remain, none has ended
    if (errno == EINTR) continue;
    return false;  // ECHILD: no child at all
  }
}

std::expected<std::filesystem::path, IoError> current_exe() {
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length < 0) return std::unexpected(IoError::last());
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

FolderCommand show_folder_command(const std::filesystem::path& folder) {
  return {std::filesystem::path(kFileManager), text_util::file_url(path_text(folder))};
}

ProcessId current_pid() { return ::getpid(); }

void name_thread(std::thread& thread, const char* name) { (void)::pthread_setname_np(thread.native_handle(), name); }

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

UserId effective_uid() { return ::geteuid(); }

}  // namespace launcher::platform
