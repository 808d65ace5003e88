#include "e2e_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef TSM_E2E_LAUNCHER
#error "the build defines TSM_E2E_LAUNCHER, TSM_E2E_RELEASE_TOOL and TSM_E2E_DEV_SEED"
#endif

extern char** environ;

namespace tsm_e2e {
namespace fs = std::filesystem;

RunResult run_program(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.cwd) ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : options.env) replaced |= std::string_view(*e).starts_with(name + "=");
    if (!replaced) env_text.emplace_back(*e);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // A child that handed its pipes on (the game it started) may still hold them; the launcher itself
  // has ended when both are closed or the time is up.
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) == pid) {
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  }
  return result;
}

fs::path launcher_path() { return TSM_E2E_LAUNCHER; }

RunResult run_launcher(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(launcher_path(), args, options);
}

std::optional<std::string> publish(const Publish& release) {
  std::vector<std::string> args = {"publish",
                                   "--seed-hex",
                                   TSM_E2E_DEV_SEED,
                                   "--from",
                                   release.from.string(),
                                   "--out",
                                   release.out.string(),
                                   "--channel",
                                   release.channel,
                                   "--version",
                                   release.version,
                                   "--sequence",
                                   std::to_string(release.sequence),
                                   "--published",
                                   release.published,
                                   "--expires",
                                   release.expires};
  args.insert(args.end(), release.extra.begin(), release.extra.end());
  const RunResult result = run_program(TSM_E2E_RELEASE_TOOL, args);
  if (result.code == 0) return std::nullopt;
  return "release-tool failed (" + std::to_string(result.code) + "): " + result.out + result.err;
}

std::vector<std::string> lines_without_progress(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("progress: ")) lines.push_back(line);
  }
  return lines;
}

}  // namespace tsm_e2e
