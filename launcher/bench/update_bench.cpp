// A fresh install of 1 GiB in 50 files from nginx on 127.0.0.1, against curl fetching the same 50 files
// over one connection. Prints the ratio of the best wall times (target: at most 1.25) and the peak
// memory of this process (VmHWM, target: under 64 MiB).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/updater.hpp"
#include "nginx_server.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"

namespace {

namespace fs = std::filesystem;
namespace rm = release_manifest;

constexpr int kFiles = 50;
constexpr std::uint64_t kTotal = 1ULL << 30;
constexpr std::uint64_t kFileSize = kTotal / kFiles;

struct Setup {
  fs::path root;
  fs::path www;
  std::vector<std::string> urls;
  std::optional<tsm_test::NginxServer> server;
  double best_engine = std::numeric_limits<double>::max();
  double best_curl = std::numeric_limits<double>::max();
  double best_curl_flushed = std::numeric_limits<double>::max();
};

Setup* g_setup = nullptr;

// Writes the client files in pieces of 1 MiB, so that this process never holds a whole file.
void write_sources(const fs::path& from) {
  std::vector<char> piece(1 << 20);
  for (int f = 0; f < kFiles; ++f) {
    const fs::path path = from / ("data/file" + std::to_string(f) + ".pak");
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t done = 0; done < kFileSize; done += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); i += 8) piece[i] = static_cast<char>(f * 31 + done / piece.size() + i);
      out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), kFileSize - done)));
    }
  }
  std::ofstream(from / "game.exe") << "game";
}

bool prepare(Setup& s) {
  s.root = fs::temp_directory_path() / ("tsm-update-bench-" + std::to_string(::getpid()));
  fs::remove_all(s.root);
  write_sources(s.root / "src");
  s.www = s.root / "www";
  const std::string command = std::string(RELEASE_TOOL_PATH) + " publish --seed-hex " DEV_RELEASE_SEED " --from " +
                              (s.root / "src").string() + " --out " + s.www.string() +
                              " --channel stable --version 1.0.0 --sequence 1 --published 2024-01-01T00:00:00Z"
                              " --expires 2099-01-01T00:00:00Z > /dev/null";
  if (std::system(command.c_str()) != 0) return false;
  auto server = tsm_test::NginxServer::start(s.www);
  if (!server) {
    std::fprintf(stderr, "nginx: %s\n", server.error().c_str());
    return false;
  }
  s.server.emplace(std::move(*server));
  for (const auto& entry : fs::directory_iterator(s.www / "stable/files")) {
    s.urls.push_back(s.server->base_url() + "/stable/files/" + entry.path().filename().string());
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EngineFreshInstall(benchmark::State& state) {
  Setup& s = *g_setup;
  auto keys = rm::trust::parse_trusted_keys(DEV_RELEASE_PUBKEY);
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path install = s.root / "install";
    fs::remove_all(install);
    const launcher::updater::UpdateOptions options{.install_dir = install,
                                                   .patch_url = s.server->base_url(),
                                                   .channel = "stable",
                                                   .trusted_keys = *keys,
                                                   .launcher = std::nullopt,
                                                   .http = launcher::http::HttpSettings{},
                                                   .self_updated = false,
                                                   .mode = launcher::updater::UpdateMode::Update};
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto result = launcher::updater::start_update(options, {}, cancel);
    const double took = seconds_since(start);
    if (!result) {
      state.SkipWithError(result.error().fmt().c_str());
      return;
    }
    s.best_engine = std::min(s.best_engine, took);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// curl over one connection; with `flush` the files are also flushed to disk afterwards, as the engine
// does with every download before it checks and installs it.
void run_curl(benchmark::State& state, bool flush) {
  Setup& s = *g_setup;
  const fs::path out = s.root / "curl";
  std::string command = "curl -s -f --http1.1";
  for (std::size_t i = 0; i < s.urls.size(); ++i) {
    command += " -o " + (out / std::to_string(i)).string() + " " + s.urls[i];
  }
  if (flush) command += " && sync " + (out / "*").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double took = seconds_since(start);
    if (rc != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    double& best = flush ? s.best_curl_flushed : s.best_curl;
    best = std::min(best, took);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_CurlOneConnection(benchmark::State& state) { run_curl(state, false); }
void BM_CurlOneConnectionFlushed(benchmark::State& state) { run_curl(state, true); }

std::string peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup setup;
  g_setup = &setup;
  if (!prepare(setup)) {
    std::fprintf(stderr, "update_bench: cannot prepare the release\n");
    fs::remove_all(setup.root);
    return 1;
  }
  benchmark::RegisterBenchmark("BM_EngineFreshInstall", BM_EngineFreshInstall)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CurlOneConnection", BM_CurlOneConnection)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CurlOneConnectionFlushed", BM_CurlOneConnectionFlushed)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (setup.best_engine < std::numeric_limits<double>::max() && setup.best_curl < std::numeric_limits<double>::max()) {
    std::printf("fresh install of 1 GiB in %d files: engine %.3f s, curl %.3f s, ratio %.3f (target <= 1.25)\n", kFiles,
                setup.best_engine, setup.best_curl, setup.best_engine / setup.best_curl);
    std::printf("  against curl with its files flushed to disk too: %.3f s, ratio %.3f\n", setup.best_curl_flushed,
                setup.best_engine / setup.best_curl_flushed);
  }
  std::printf("peak memory (VmHWM):%s (target < 64 MiB)\n", peak_memory().c_str());
  setup.server.reset();
  fs::remove_all(setup.root);
  return 0;
}
