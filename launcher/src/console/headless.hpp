#pragma once
// headless: the console mode. run_headless runs one update or one status probe on the calling thread and
// writes English lines to standard output, each whole under the stream's lock and flushed; write errors
// are ignored. It returns the process exit code.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update_types.hpp"
#include "release_manifest/digest.hpp"
#include "startup/env.hpp"
#include "texts/progress.hpp"

namespace launcher::console {

// What one console run does: the console option given (at most one of them) and the game's arguments.
struct Request {
  bool check = false;
  bool update = false;
  bool verify = false;
  bool status = false;
  bool play = false;
  std::vector<std::string> game_args;  // after "--"
};

// Writes `text` and one line feed to standard output under its lock, then flushes; errors ignored.
void print_str(std::string_view text);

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

// Starts the running launcher's path (where the new executable now lies) with relaunch_arguments() of
// the Env's args, once its content is `launcher_sha256` (the release's launcher; the file that was
// hashed is the one started), waits for it and returns its exit code (1 when it is above 255). 1
// without a launcher identity; "error: cannot start the new launcher: {}" and 1 when it cannot be
// started or is not the release's launcher.
[[nodiscard]] int rerun_launcher(const env::Env& env, const release_manifest::Sha256& launcher_sha256);

// The console mode; see the header comment. Owns the Env until it returns.
[[nodiscard]] int run_headless(const Request& args, env::Env env);

}  // namespace launcher::console
