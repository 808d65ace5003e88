#pragma once
// cli: the launcher's command line.
//
// The command line is parsed by parse_args(): the arguments are split at the first literal "--"
// (everything after it is the game's, taken as is), the part before it goes to the parser. Every
// option may appear at most once, the five console options exclude each other, the hidden options
// are accepted but not listed in the help text, and every usage error is a ParseStop with exit
// code 2. Nothing here throws; the parser's exceptions are caught inside cli.cpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::cli {

inline constexpr std::string_view kCommandName = "launcher";
inline constexpr std::string_view kAbout = "Tesmir Online launcher: updates the game and starts it";

// The parsed command line.
struct Args {
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::filesystem::path> config;
  std::optional<std::string> patch_url;
  std::optional<std::string> channel;
  std::optional<std::string> server;
  // Outer: given; inner: the two-letter code, or nothing for automatic.
  std::optional<std::optional<std::string>> language;
  bool check = false;
  bool update = false;
  bool verify = false;
  bool status = false;
  bool play = false;
  std::vector<std::string> game_args;  // after "--"
  bool no_self_update = false;
  bool self_updated = false;                        // hidden
  std::optional<std::filesystem::path> screenshot;  // hidden
  std::optional<std::string> demo;                  // hidden
  // The process arguments after the program name, exactly as given.
  std::vector<std::string> raw;

  // True when one of --check, --update, --verify, --status, --play was given.
  [[nodiscard]] bool console() const { return check || update || verify || status || play; }
};

// A parse outcome that ends the process: the help or version text (standard output, exit code 0) or
// a usage error with the usage line and a hint (standard error, exit code 2). `text` ends with a line
// feed.
struct ParseStop {
  int exit_code = 2;
  bool to_stdout = false;
  std::string text;
};

// Parses `argv` (the program name first; its file name names the program in the usage line).
[[nodiscard]] std::expected<Args, ParseStop> parse_args(std::span<const std::string> argv);

// The value of --language: nothing for automatic ("auto" in any case, or blank), the lower-case code,
// or the error's cause text: expected "auto" or a two-letter code like "ru" (got "<value>").
[[nodiscard]] std::expected<std::optional<std::string>, std::string> language_value_parser(std::string_view raw);

}  // namespace launcher::cli
