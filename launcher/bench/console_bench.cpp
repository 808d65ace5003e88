// Wall time and peak memory of the launcher's console runs, as a player's machine sees them: the
// built launcher run as a program.
//   BM_CheckUpToDate: `launcher --check` on an up-to-date install of 20,000 files served by nginx
//                     (targets: under 0.5 s and 64 MiB).
//   BM_StatusOnline:  `launcher --status` against the local fake game server.
// Each iteration's time is the program's wall time; the counter peak_rss_MiB is its peak resident
// memory (the largest of the iterations).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e_support.hpp"
#include "nginx_server.hpp"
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

void BM_CheckUpToDate(benchmark::State& state) {
  static BigInstall big;
  if (!big.error.empty()) {
    state.SkipWithError(big.error.c_str());
    return;
  }
  std::uint64_t peak_kib = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = tsm_e2e::run_launcher(
        {"--install-dir", big.install.string(), "--patch-url", big.nginx->base_url(), "--no-self-update", "--check"});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    report(state, result, 0, peak_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["files"] = kFiles;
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
    const auto result = tsm_e2e::run_launcher({"--install-dir", temp.path().string(), "--no-self-update",
                                               "--server", (*server)->address(), "--status"});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    report(state, result, 0, peak_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_StatusOnline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
