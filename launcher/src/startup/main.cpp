// The process entry of the launcher: parses the command line, builds the start-up environment and
// runs the console mode (with one of the console options) or the window.
//
// First of all, before any static initialiser, the DLLs that the process loads from then on are
// kept to the system folder (Windows; nothing elsewhere). Then, before anything else opens a file, a
// closed standard input, output or error is reopened on /dev/null, so that no file the program opens
// later takes its place. A write to a closed pipe fails with EPIPE instead of ending the process
// (SIGPIPE is caught by a handler that does nothing; unlike an ignored signal, a caught one is back
// to its default in the programs we start). An exception that reaches this entry is reported as a
// start-up failure. The process ends with its exit code after flushing its standard streams, without
// running static destructors while worker threads may still run.

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "console/headless.hpp"
#include "gui/gui.hpp"
#include "platform/program.hpp"
#include "startup/cli.hpp"
#include "startup/env.hpp"

namespace {

void write_stderr(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

int run(int argc, char** argv) {
  auto args = launcher::cli::parse_args(launcher::platform::program_arguments(argc, argv));
  if (!args) {
    const launcher::cli::ParseStop& stop = args.error();
    std::FILE* out = stop.to_stdout ? stdout : stderr;
    (void)std::fwrite(stop.text.data(), 1, stop.text.size(), out);
    return stop.exit_code;
  }

  auto env = launcher::env::Env::setup(*args);
  if (!env) {
    write_stderr("launcher: " + env.error().text() + "\n");
    return 1;
  }
  if (args->console()) {
    launcher::console::Request request{.check = args->check,
                                       .update = args->update,
                                       .verify = args->verify,
                                       .status = args->status,
                                       .play = args->play,
                                       .game_args = args->game_args};
    return launcher::console::run_headless(request, std::move(*env));
  }
  launcher::gui::WindowRequest request{.demo = args->demo, .screenshot = args->screenshot};
  return launcher::gui::run_window(request, std::move(*env));
}

// Runs before every other static initialiser of the program, ours and the libraries' (101 is the
// first priority a program may use): the stack protector's own set-up already loads a DLL on Windows
// (its random guard comes from the system's cryptographic provider, which loads the DLLs it needs).
[[gnu::constructor(101)]] void restrict_library_search_first() { launcher::platform::restrict_library_search(); }

}  // namespace

int main(int argc, char** argv) {
  launcher::platform::reopen_closed_standard_streams();
  launcher::platform::survive_closed_pipes();
  int code = 1;
  try {
    code = run(argc, argv);
  } catch (const std::exception& error) {
    write_stderr(std::string("launcher: internal error: ") + error.what() + "\n");
  } catch (...) {
    write_stderr("launcher: internal error\n");
  }
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  launcher::platform::exit_now(code);
}
