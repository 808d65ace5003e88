#pragma once
// Starting a program from a whole-program test: the one way the console, window and Wine tests start
// one, with the test's environment and more, standard input on /dev/null and each output where the
// test asks; and a program left running beside the test. Test threads only.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tsm_e2e {

// Environment variables, by name and value.
using Env = std::vector<std::pair<std::string, std::string>>;

// Where a started program's standard output or error goes: /dev/null, the test's own, or a descriptor
// of the test.
struct Stream {
  enum class Kind { Null, Inherited, Descriptor };
  Kind kind = Kind::Null;
  int fd = -1;
  [[nodiscard]] static Stream null() { return {}; }
  [[nodiscard]] static Stream inherited() { return {Kind::Inherited, -1}; }
  [[nodiscard]] static Stream to(int fd) { return {Kind::Descriptor, fd}; }
};

// How a program starts.
struct Start {
  Env env{};                                   // set in addition to the test's, and winning over them
  std::optional<std::filesystem::path> cwd{};  // the test's own when not given
  Stream out = Stream::null();
  Stream err = Stream::inherited();
  int keep_fd = -1;  // a descriptor of the test that stays open in the program
};

// Starts `program` (looked up in PATH when it names no folder) with `args`; its process id, or -1 when
// it did not start. The caller reaps it.
[[nodiscard]] pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                                  const Start& how = {});

// The exit code in a wait status: 128 + the signal for a death by a signal.
[[nodiscard]] int exit_code(int status);

// A program running beside the test (start_program()). Killed and reaped when the value goes away.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args, const Start& how = {});
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool started() const { return pid_ > 0; }

  // The exit code once the program has ended within `limit` (exit_code()); none while it runs on.
  [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::steady_clock::duration limit);

 private:
  pid_t pid_ = -1;
};

}  // namespace tsm_e2e
