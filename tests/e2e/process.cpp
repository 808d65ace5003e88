#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string_view>

#include "test_kit/wait.hpp"

extern char** environ;

namespace tsm_e2e {
namespace {

// The environment of a program: the test's, less what `env` sets, then `env`.
std::vector<std::string> environment_with(const Env& env) {
  std::vector<std::string> texts;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool overridden =
        std::any_of(env.begin(), env.end(), [&](const auto& pair) { return entry.starts_with(pair.first + "="); });
    if (!overridden) texts.emplace_back(entry);
  }
  for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
  return texts;
}

// The pointers of an argv or envp array over `texts`, ended by a null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Points the program's descriptor `fd` where `stream` says.
void direct(posix_spawn_file_actions_t& actions, int fd, const Stream& stream) {
  switch (stream.kind) {
    case Stream::Kind::Null: ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0); break;
    case Stream::Kind::Descriptor: ::posix_spawn_file_actions_adddup2(&actions, stream.fd, fd); break;
    case Stream::Kind::Inherited: break;
  }
}

}  // namespace

pid_t start_program(const std::string& program, const std::vector<std::string>& args, const Start& how) {
  std::vector<std::string> arg_texts{program};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(how.env);
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<char*> envp = pointers(env_texts);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  direct(actions, 1, how.out);
  direct(actions, 2, how.err);
  if (how.keep_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, how.keep_fd, how.keep_fd);  // clears FD_CLOEXEC
  if (how.cwd) ::posix_spawn_file_actions_addchdir_np(&actions, how.cwd->c_str());
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

Background::Background(const std::string& program, const std::vector<std::string>& args, const Start& how)
    : pid_(start_program(program, args, how)) {}

Background::~Background() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> Background::wait_for_exit(std::chrono::steady_clock::duration limit) {
  std::optional<int> code;
  (void)tsm::testing::wait_until(
      [&] {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        code = exit_code(status);
        return true;
      },
      limit);
  return code;
}

}  // namespace tsm_e2e
