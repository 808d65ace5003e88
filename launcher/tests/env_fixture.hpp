#pragma once
// The parsed command line of the start-up tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/cli.hpp"

namespace launcher::testing {

// The parsed arguments `words` (the program name is put before them).
inline cli::Args args_of(std::vector<std::string> words) {
  words.insert(words.begin(), "launcher");
  auto args = cli::parse_args(words);
  EXPECT_TRUE(args.has_value()) << args.error().text;
  return args ? *args : cli::Args{};
}

}  // namespace launcher::testing
