#pragma once
// cli: the launcher's command line and its console mode.
//
// The command line is parsed by parse_args(): the arguments are split at the first literal "--"
// (everything after it is the game's, taken as is), the part before it goes to the parser. Every
// option may appear at most once, the five console options exclude each other, the hidden options
// are accepted but not listed in the help text, and every usage error is a ParseStop with exit
// code 2. Nothing here throws; the parser's exceptions are caught inside cli.cpp.
//
// The console mode (run_headless) runs one update or one status probe on the calling thread and
// writes English lines to standard output, each whole under the stream's lock and flushed; write
// errors are ignored. It returns the process exit code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update_types.hpp"
#include "startup/env.hpp"
#include "texts/progress.hpp"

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
  bool self_updated = false;                          // hidden
  std::optional<std::filesystem::path> screenshot;    // hidden
  std::optional<std::string> demo;                    // hidden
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

// The help text for the program named `program`: the about text, the usage line, the positional and
// the visible options with their value names and help texts.
[[nodiscard]] std::string help_text(std::string_view program);

// The value of --language: nothing for automatic ("auto" in any case, or blank), the lower-case code,
// or the error's cause text: expected "auto" or a two-letter code like "ru" (got "<value>").
[[nodiscard]] std::expected<std::optional<std::string>, std::string> language_value_parser(std::string_view raw);

// Writes `text` and one line feed to standard output under its lock, then flushes; errors ignored.
void print_str(std::string_view text);
inline void print_line(const std::string& text) { print_str(text); }

// The state of the console's progress sink for one update run. Every event's line is printed when the
// event arrives; the Release event's line is release_line() with the event's `installed_copy`, so the
// installed copy that the offline fallback reports is never called signed.
struct ConsoleProgress {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  progress::RateWindow window;
  std::optional<std::chrono::steady_clock::time_point> last_progress_line;

  // The lines for one event at time `now`: none or one.
  [[nodiscard]] std::vector<std::string> lines_for(const updater::UpdateEvent& event,
                                                   std::chrono::steady_clock::time_point now);

  // The sink's call: prints lines_for(event, now).
  void on_event(const updater::UpdateEvent& event);
};

// Prints the lines of one event.
void print_progress(ConsoleProgress& progress, const updater::UpdateEvent& event);

// "release {version} ({channel}), {files} files, {size} — signature OK" for a verified release, or
// "installed release {version} ({channel}), {files} files, {size}" for the installed copy; the size
// is the sum of the file sizes, saturating at the largest unsigned 64-bit value.
[[nodiscard]] std::string release_line(const release_manifest::manifest::Manifest& manifest, bool installed_copy);

// The arguments of the re-run after a self-update: `args` with every "--self-updated" before the
// first "--" left out, and one "--self-updated" put just before that "--" (at the end when there is
// none). Arguments after the "--" are the game's and are kept as they are.
[[nodiscard]] std::vector<std::string> rerun_arguments(std::span<const std::string> args);

// Starts the running launcher's path (where the new executable now lies) with rerun_arguments() of
// the Env's args, waits for it and returns its exit code (1 when it is above 255). 1 without a
// launcher identity; "error: cannot start the new launcher: {}" and 1 when it cannot be started.
[[nodiscard]] int rerun_launcher(const env::Env& env);

// The console mode; see the header comment. Owns the Env until it returns.
[[nodiscard]] int run_headless(const Args& args, env::Env env);

}  // namespace launcher::cli
