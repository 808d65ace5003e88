#include "e2e_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef TSM_E2E_LAUNCHER
#error "the build defines TSM_E2E_LAUNCHER, TSM_E2E_RELEASE_TOOL and TSM_E2E_DEV_SEED"
#endif

namespace tsm_e2e {
namespace fs = std::filesystem;

namespace {

// Reads the program's standard output and error from `out` and `err` into `result` until the program
// has closed both, or kills it when `timeout` runs out first (timed_out). Closes both descriptors.
void read_outputs(pid_t pid, int out, int err, std::chrono::seconds timeout, RunResult& result) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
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
}

}  // namespace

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
  const pid_t pid = start_program(
      program.string(), args,
      {.env = options.env, .cwd = options.cwd, .out = Stream::to(out_pipe[1]), .err = Stream::to(err_pipe[1])});
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  read_outputs(pid, out_pipe[0], err_pipe[0], options.timeout, result);
  // A child that handed its pipes on (the game it started) may still hold them; the launcher itself
  // has ended when both are closed or the time is up.
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) == pid) {
    result.code = exit_code(status);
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
