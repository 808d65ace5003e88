// Wall time and peak memory of the launcher's console runs, as a player's machine sees them: the
// built launcher run as a program.
//   BM_CheckUpToDate: `launcher --check` on an up-to-date install of 20,000 files served by nginx,
//                     against `find` reading every file's size and time (targets: at most 3x find,
//                     under 0.25 s and 64 MiB, and no file of .launcher but the log modified).
//   BM_StatusOnline:  `launcher --status` against the local fake game server.
//   BM_FreshInstallSmallFiles: `launcher --update` into an empty folder, 20,000 files of 1-4 KiB, against
//                     curl fetching the same files over one connection (target: at most 2.5x curl).
//   BM_VerifyLargeInstall: `launcher --verify` of an intact install of 1 GiB in 200 files, against eight
//                     `openssl dgst -sha256` processes run at once over the same files (target: at most
//                     1.5x, and under 64 MiB).
// Each iteration's time is the program's wall time; the counter peak_rss_MiB is its peak resident
// memory (the largest of the iterations). The comparisons run the launcher and its peer in turn in each
// iteration and compare the best times.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "nginx_server.hpp"
#include "release_manifest/digest.hpp"
#include "tls_server/fake_game_server.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 20'000;

// The published release of 20,000 small files, served by nginx, and an install folder brought up to
// date once.
struct BigInstall {
  tsm_e2e::TempDir temp;
  std::optional<tsm_test::NginxServer> nginx;
  fs::path install;
  std::string error;

  BigInstall() {
    const fs::path files = temp.path() / "files";
    tsm_e2e::write_file(files / "game.exe", "#!/bin/sh\n", true);
    for (int i = 1; i < kFiles; ++i) {
      tsm_e2e::write_file(files / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".dat"),
                          "file " + std::to_string(i) + "\n");
    }
    tsm_e2e::Publish release;
    release.from = files;
    release.out = temp.path() / "patch";
    if (auto failed = tsm_e2e::publish(release)) {
      error = *failed;
      return;
    }
    auto server = tsm_test::NginxServer::start(release.out);
    if (!server) {
      error = server.error();
      return;
    }
    nginx.emplace(std::move(*server));
    install = temp.path() / "install";
    tsm_e2e::RunOptions options;
    options.timeout = std::chrono::seconds(600);
    const auto result = tsm_e2e::run_launcher(
        {"--install-dir", install.string(), "--patch-url", nginx->base_url(), "--no-self-update", "--update"}, options);
    if (result.code != 0) error = "the first update failed: " + result.out + result.err;
  }
};

void report(benchmark::State& state, const tsm_e2e::RunResult& result, int want, std::uint64_t& peak_kib) {
  if (result.code != want) {
    state.SkipWithError(("exit code " + std::to_string(result.code) + ": " + result.out + result.err).c_str());
  }
  peak_kib = std::max(peak_kib, result.max_rss_kib);
}

void print_ratio(benchmark::State& state, const char* what, double ours, const char* peer, double theirs, double target,
                 std::uint64_t peak_kib) {
  const double ratio = ours / theirs;
  state.counters["launcher_ms"] = ours * 1e3;
  state.counters["peer_ms"] = theirs * 1e3;
  state.counters["ratio"] = ratio;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  std::printf("%s: launcher %.3f s, %s %.3f s, ratio %.2f (target <= %.2f) %s; peak memory %.1f MiB (target < 64)\n",
              what, ours, peer, theirs, ratio, target, ratio <= target ? "ok" : "OVER TARGET",
              static_cast<double>(peak_kib) / 1024.0);
}

// Every entry of the state folder `folder` (recursively) with its last-write time, but the log, which
// records every start of the launcher.
std::map<std::string, fs::file_time_type> write_times(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("launcher.log")) continue;
    times[fs::relative(entry.path(), folder).string()] = fs::last_write_time(entry.path());
  }
  return times;
}

void BM_CheckUpToDate(benchmark::State& state) {
  static BigInstall big;
  if (!big.error.empty()) {
    state.SkipWithError(big.error.c_str());
    return;
  }
  const std::vector<std::string> check = {"--install-dir",       big.install.string(), "--patch-url",
                                          big.nginx->base_url(), "--no-self-update",   "--check"};
  // The first check after the install may still record what it learnt of the files.
  (void)tsm_e2e::run_launcher(check);
  const fs::path state_folder = big.install / ".launcher";
  const auto times_before = write_times(state_folder);
  // find reads the size and time of every installed file, as the check must.
  const std::string find = "find '" + (big.install / "client").string() + "' -printf '%s %T@\\n' > /dev/null";
  std::uint64_t peak_kib = 0;
  double best_launcher = 1e9;
  double best_find = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = tsm_e2e::run_launcher(check);
    const double launcher = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(launcher);
    report(state, result, 0, peak_kib);
    const auto find_start = std::chrono::steady_clock::now();
    if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
    best_find =
        std::min(best_find, std::chrono::duration<double>(std::chrono::steady_clock::now() - find_start).count());
    best_launcher = std::min(best_launcher, launcher);
  }
  const bool untouched = write_times(state_folder) == times_before;
  if (!untouched) state.SkipWithError("--check modified a state file of .launcher");
  state.counters["files"] = kFiles;
  print_ratio(state, "--check of an up-to-date install of 20,000 files", best_launcher, "find -printf '%s %T@'",
              best_find, 3.0, peak_kib);
  std::printf("  launcher %.3f s (target < 0.25 s) %s; .launcher %s\n", best_launcher,
              best_launcher < 0.25 ? "ok" : "OVER TARGET",
              untouched ? "state files untouched (ok)" : "state files MODIFIED");
}
BENCHMARK(BM_CheckUpToDate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StatusOnline(benchmark::State& state) {
  tsm_e2e::TempDir temp;
  std::uint64_t peak_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto server = tls_server::FakeGameServer::start(*tls_server::script_named("accept"));
    state.ResumeTiming();
    if (!server) {
      state.SkipWithError(server.error().c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto result = tsm_e2e::run_launcher(
        {"--install-dir", temp.path().string(), "--no-self-update", "--server", (*server)->address(), "--status"});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    report(state, result, 0, peak_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_StatusOnline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Pseudo-random bytes, different for each `seed`.
void fill(std::string& bytes, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 8 == 0) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    bytes[i] = static_cast<char>(x >> (8 * (i % 8)));
  }
}

// A release published from `files` and served by nginx.
struct Served {
  std::optional<tsm_test::NginxServer> nginx;
  std::string error;

  void start(const fs::path& files, const fs::path& out) {
    tsm_e2e::Publish release;
    release.from = files;
    release.out = out;
    if (auto failed = tsm_e2e::publish(release)) {
      error = "publish: " + *failed;
      return;
    }
    auto server = tsm_test::NginxServer::start(out);
    if (!server) {
      error = server.error();
      return;
    }
    nginx.emplace(std::move(*server));
  }
};

constexpr int kSmallFiles = 20'000;

// 20,000 files of 1-4 KiB in 100 folders, published and served; the list of their install paths and
// published names, for curl.
struct SmallFiles {
  tsm_e2e::TempDir temp;
  Served served;
  std::vector<std::pair<std::string, std::string>> paths_and_names;

  SmallFiles() {
    const fs::path files = temp.path() / "files";
    std::string bytes;
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string path = i == 0 ? "game.exe" : "d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".dat";
      bytes.resize(1024 + (static_cast<std::size_t>(i) * 2654435761u) % 3073);
      fill(bytes, static_cast<std::uint64_t>(i));
      tsm_e2e::write_file(files / path, bytes, i == 0);
      namespace digest = release_manifest::digest;
      paths_and_names.emplace_back(path, digest::to_hex(digest::sha256_bytes(bytes)));
    }
    served.start(files, temp.path() / "patch");
  }
};

void BM_FreshInstallSmallFiles(benchmark::State& state) {
  static SmallFiles small;
  if (!small.served.error.empty()) {
    state.SkipWithError(small.served.error.c_str());
    return;
  }
  // curl fetches every file over one connection into the same folder layout (-K: the URLs in a file,
  // since 20,000 of them do not fit on a command line).
  const fs::path curl_config = small.temp.path() / "curl.config";
  const fs::path curl_out = small.temp.path() / "curl-out";
  {
    std::ofstream config(curl_config);
    for (const auto& [path, name] : small.paths_and_names) {
      config << "url = \"" << small.served.nginx->base_url() << "/stable/files/" << name << "\"\n";
      config << "output = \"" << (curl_out / path).string() << "\"\n";
    }
  }
  const std::string curl = "curl -s -f --http1.1 --create-dirs -K '" + curl_config.string() + "'";
  const fs::path install = small.temp.path() / "install";
  double best_launcher = 1e9;
  double best_curl = 1e9;
  std::uint64_t peak_kib = 0;
  for (auto _ : state) {
    fs::remove_all(install);
    fs::remove_all(curl_out);
    tsm_e2e::RunOptions options;
    options.timeout = std::chrono::seconds(600);
    auto start = Clock::now();
    const auto result = tsm_e2e::run_launcher({"--install-dir", install.string(), "--patch-url",
                                               small.served.nginx->base_url(), "--no-self-update", "--update"},
                                              options);
    const double launcher = seconds_since(start);
    report(state, result, 0, peak_kib);
    start = Clock::now();
    if (std::system(curl.c_str()) != 0) state.SkipWithError("curl failed");
    const double fetched = seconds_since(start);
    state.SetIterationTime(launcher);
    best_launcher = std::min(best_launcher, launcher);
    best_curl = std::min(best_curl, fetched);
  }
  print_ratio(state, "fresh install of 20,000 files of 1-4 KiB", best_launcher, "curl over one connection", best_curl,
              2.5, peak_kib);
  fs::remove_all(install);
  fs::remove_all(curl_out);
}
BENCHMARK(BM_FreshInstallSmallFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kLargeFiles = 200;
constexpr std::size_t kLargeFileSize = (std::size_t{1} << 30) / kLargeFiles;  // 1 GiB in all

// 1 GiB in 200 files, published, served and installed once.
struct LargeInstall {
  tsm_e2e::TempDir temp;
  Served served;
  fs::path install;
  std::vector<std::string> paths;

  LargeInstall() {
    const fs::path files = temp.path() / "files";
    tsm_e2e::write_file(files / "game.exe", "#!/bin/sh\n", true);
    std::string bytes(kLargeFileSize, '\0');
    for (int i = 0; i < kLargeFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d%d/f%03d.pak", i / 50, i);
      fill(bytes, static_cast<std::uint64_t>(i) + 7);
      tsm_e2e::write_file(files / name, bytes);
      paths.emplace_back(name);
    }
    served.start(files, temp.path() / "patch");
    fs::remove_all(files);
    if (!served.error.empty()) return;
    install = temp.path() / "install";
    tsm_e2e::RunOptions options;
    options.timeout = std::chrono::seconds(600);
    const auto result = tsm_e2e::run_launcher(
        {"--install-dir", install.string(), "--patch-url", served.nginx->base_url(), "--no-self-update", "--update"},
        options);
    if (result.code != 0) served.error = "the first update failed: " + result.out + result.err;
  }
};

void BM_VerifyLargeInstall(benchmark::State& state) {
  static LargeInstall large;
  if (!large.served.error.empty()) {
    state.SkipWithError(large.served.error.c_str());
    return;
  }
  // Eight openssl processes at once, each over an eighth of the files.
  std::string openssl = "cd '" + (large.install / "client").string() + "' && {";
  for (int group = 0; group < 8; ++group) {
    openssl += " openssl dgst -sha256";
    for (std::size_t i = static_cast<std::size_t>(group); i < large.paths.size(); i += 8) {
      openssl += " " + large.paths[i];
    }
    openssl += " > /dev/null &";
  }
  openssl += " wait; }";
  double best_launcher = 1e9;
  double best_openssl = 1e9;
  std::uint64_t peak_kib = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto result = tsm_e2e::run_launcher({"--install-dir", large.install.string(), "--patch-url",
                                               large.served.nginx->base_url(), "--no-self-update", "--verify"});
    const double launcher = seconds_since(start);
    report(state, result, 0, peak_kib);
    start = Clock::now();
    if (std::system(openssl.c_str()) != 0) state.SkipWithError("openssl failed");
    const double hashed = seconds_since(start);
    state.SetIterationTime(launcher);
    best_launcher = std::min(best_launcher, launcher);
    best_openssl = std::min(best_openssl, hashed);
  }
  print_ratio(state, "--verify of 1 GiB in 200 files", best_launcher, "eight openssl dgst at once", best_openssl, 1.5,
              peak_kib);
}
BENCHMARK(BM_VerifyLargeInstall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
