#pragma once
// The parsed command line of the start-up tests, and the log file the start-up opens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/capture_sink.hpp"
#include "startup/cli.hpp"

namespace launcher::testing {

// Lets go, when it goes away, of the log file that Env::setup opens in the install folder for the
// process (Windows removes no folder that holds an open file): declare it after the test's folder.
using LogFileGuard = log::ScopedCapture;

// The parsed arguments `words` (the program name is put before them).
inline cli::Args args_of(std::vector<std::string> words) {
  words.insert(words.begin(), "launcher");
  auto args = cli::parse_args(words);
  EXPECT_TRUE(args.has_value()) << args.error().text;
  return args ? *args : cli::Args{};
}

}  // namespace launcher::testing
