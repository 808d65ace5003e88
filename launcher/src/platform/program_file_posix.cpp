#include "platform/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "common/try.hpp"

extern char** environ;

namespace launcher::platform {
namespace {

// The first bytes of a script, whose interpreter the system starts with the script's name.
constexpr char kScriptMark[] = {'#', '!'};

bool is_script(int fd) {
  char head[sizeof kScriptMark] = {};
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof head) && std::equal(head, head + sizeof head, kScriptMark);
}

// The full path of the file `name` of the open folder `folder` as the kernel names that folder now,
// when that path leads to the open file `file` itself (a regular file, same device and inode);
// nothing otherwise, or where /proc cannot name the folder.
std::optional<std::string> start_path(int folder, int file, const std::filesystem::path& name) {
  if (folder < 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (length <= 0 || buffer[0] != '/') return std::nullopt;
  const std::string path =
      (std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length))) / name).native();
  struct stat at_path {};
  struct stat opened {};
  if (::lstat(path.c_str(), &at_path) != 0 || ::fstat(file, &opened) != 0) return std::nullopt;
  if (!S_ISREG(at_path.st_mode) || at_path.st_dev != opened.st_dev || at_path.st_ino != opened.st_ino) {
    return std::nullopt;
  }
  return path;
}

// Closes every descriptor from 3 up, except `keep_a` and `keep_b`. Only system calls: safe after fork().
void close_all_but(int keep_a, int keep_b) {
  const unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
  const unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
  if (low > 3) (void)::close_range(3, low - 1, 0);
  if (high > low + 1) (void)::close_range(low + 1, high - 1, 0);
  (void)::close_range(high + 1, ~0U, 0);
}

// Sends errno to the parent through `report` and ends the child.
[[noreturn]] void fail_child(int report) {
  const int error = errno;
  ssize_t written;
  do {
    written = ::write(report, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  ::_exit(127);
}

// How the child starts its program: from the open descriptor `program`, or, for a script, by its
// full path `path` or from the descriptor kept open for its interpreter.
struct StartWay {
  int program = -1;
  bool script = false;
  const char* path = nullptr;  // a script's full path, or nullptr
};

// The child's side, between fork() and exec: only async-signal-safe calls.
[[noreturn]] void run_child(const StartWay& way, int folder, int report, char* const argv[]) {
  if (folder >= 0 && ::fchdir(folder) != 0) fail_child(report);
  close_all_but(way.program, report);
  if (way.path != nullptr) {
    ::execve(way.path, argv, environ);
    fail_child(report);
  }
  // The interpreter of a script started from its descriptor opens it again through that descriptor,
  // so it must outlive the exec.
  if (way.script && ::fcntl(way.program, F_SETFD, 0) != 0) fail_child(report);
  ::fexecve(way.program, argv, environ);
  fail_child(report);
}

// What the child reported: 0 when it reached its program (the pipe closed on exec), else its errno.
int read_report(int report) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(report, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error ? error : 0;
}

// A copy of `exe` at the free name `old`, with `exe`'s permission bits; a failed copy is deleted.
std::expected<void, IoError> copy_program(const std::filesystem::path& exe, const std::filesystem::path& old) {
  TSM_TRY_ASSIGN(auto source, File::open_read(exe));
  TSM_TRY_ASSIGN(auto attributes, source.attributes());
  TSM_TRY_ASSIGN(auto copy, File::create_new(old, attributes.mode & 0777));
  auto done = copy.copy_from(source);
  if (done) done = copy.set_mode(attributes.mode & 0777);
  if (done) done = copy.close();
  if (!done) (void)remove_file(old);
  return done;
}

// Puts the program under `old` as well: a second link, else a copy.
std::expected<void, IoError> keep_old(const std::filesystem::path& exe, const std::filesystem::path& old,
                                      const ReplaceHooks& hooks) {
  auto linked = hooks.link ? hooks.link(exe, old) : hard_link(exe, old);
  if (linked) return {};
  return copy_program(exe, old);
}

}  // namespace

std::expected<void, ReplaceError> replace_program_file(const std::filesystem::path& exe,
                                                       const std::filesystem::path& old,
                                                       const std::filesystem::path& new_file,
                                                       const ReplaceHooks& hooks) {
  const auto failed = [](IoError error) { return std::unexpected(ReplaceError{std::move(error), std::nullopt}); };
  if (auto made = set_file_mode(new_file, 0755); !made) return failed(std::move(made.error()));
  if (auto kept = keep_old(exe, old, hooks); !kept) return failed(std::move(kept.error()));
  if (hooks.after) hooks.after(ReplaceStep::OldKept);
  if (auto moved_in = rename_replace(new_file, exe); !moved_in) {
    (void)remove_file(old);
    return failed(std::move(moved_in.error()));
  }
  if (hooks.after) hooks.after(ReplaceStep::NewInPlace);
  return {};
}

std::expected<ProgramFile, IoError> ProgramFile::open(const Dir& folder, std::string_view name) {
  TSM_TRY_ASSIGN(auto file, folder.open_regular(name));
  const int held = ::fcntl(folder.native(), F_DUPFD_CLOEXEC, 0);
  if (held < 0) return std::unexpected(IoError::last());
  return ProgramFile(std::move(file), folder.child(name), File(held));
}

std::expected<Child, IoError> spawn_program(const ProgramFile& program, const std::vector<std::string>& args,
                                            const Dir* working_folder) {
  const int fd = program.file_.native();
  const bool script = is_script(fd);
  const std::optional<std::string> path =
      script ? start_path(program.folder_.native(), fd, program.path().filename()) : std::nullopt;

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(path ? *path : program.path().native());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const StartWay way{fd, script, path ? path->c_str() : nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(IoError::last());
  const pid_t pid = ::fork();
  if (pid == 0) run_child(way, working_folder ? working_folder->native() : -1, report[1], argv.data());
  const IoError fork_error = IoError::last();
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  const int error = read_report(report[0]);
  ::close(report[0]);
  if (error == 0) return Child(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(IoError::from_errno(error));
}

}  // namespace launcher::platform
