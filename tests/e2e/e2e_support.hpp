#pragma once
// Whole-program test support: runs a built program (started as process.hpp starts every program) with
// captured standard output, standard error and exit code under a time limit, publishes releases with
// release-tool and the development key, and makes temporary folders.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"
#include "test_files/files.hpp"
#include "test_kit/wait.hpp"

namespace tsm_e2e {

struct RunResult {
  int code = -1;  // the exit code; 128 + the signal for a death by a signal; -1 when it did not start
  std::string out;
  std::string err;
  bool timed_out = false;
  std::uint64_t max_rss_kib = 0;  // the program's peak resident memory
};

struct RunOptions {
  std::optional<std::filesystem::path> cwd;
  Env env;                            // set in addition to the inherited ones
  std::chrono::seconds timeout{180};  // far beyond any run, also on a loaded machine
};

// Runs `program` with `args` (start_program()), its standard output and error captured. A program that
// outlives the time limit is killed (timed_out).
[[nodiscard]] RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const RunOptions& options = {});

// The built launcher, release-tool and the development release seed.
[[nodiscard]] std::filesystem::path launcher_path();
[[nodiscard]] RunResult run_launcher(const std::vector<std::string>& args, const RunOptions& options = {});

// The temporary folder, the file helpers and the wait of every test.
using tsm::testing::read_file;
using tsm::testing::TempDir;
using tsm::testing::wait_until;
using tsm::testing::write_file;

struct Publish {
  std::filesystem::path from;  // the game files
  std::filesystem::path out;   // the patch server's root
  std::string channel = "stable";
  std::string version = "1.0.0";
  int sequence = 1;
  std::string published = "2026-01-01T00:00:00Z";
  std::string expires = "2099-01-01T00:00:00Z";
  std::vector<std::string> extra;  // further release-tool options
};

// Publishes a release with the development key; the tool's output on failure.
[[nodiscard]] std::optional<std::string> publish(const Publish& release);

// The lines of `text` without the "progress:" lines (their number depends on timing).
[[nodiscard]] std::vector<std::string> lines_without_progress(const std::string& text);

}  // namespace tsm_e2e
