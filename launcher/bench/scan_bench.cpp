// The local scan against the system's own tools on the same tree:
//  - an install of 20,000 files with a valid hash index (no hashing) against
//    `find client -type f -printf '%s %T@\n'` (target: at most 2x);
//  - a scan in mode Verify of 1 GiB in 200 files against eight `openssl dgst -sha256` processes run at
//    once, each over an eighth of the same files (target: at most 1.5x).
// Both trees are made once in a temporary folder and removed at exit; the page cache is warm for both
// sides.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/scan.hpp"
#include "engine/state.hpp"
#include "release_manifest/digest.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::state::HashIndex;
using release_manifest::manifest::FileEntry;
using Clock = std::chrono::steady_clock;

struct Tree {
  fs::path root;  // holds `client`
  std::vector<FileEntry> files;
  HashIndex index;

  fs::path client() const { return root / "client"; }
};

fs::path make_temp_root(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string("scan-bench-") + tag + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// `count` files of `size` bytes in folders of 100, with pseudo-random content.
Tree make_tree(const char* tag, std::size_t count, std::size_t size) {
  Tree tree{.root = make_temp_root(tag), .files = {}, .index = {}};
  std::string content(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  char name[64];
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < size; j += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (std::size_t k = 0; k < 8 && j + k < size; ++k) content[j + k] = static_cast<char>(state >> (8 * k));
    }
    std::snprintf(name, sizeof name, "d%03zu/f%06zu.pak", i / 100, i);
    const fs::path path = tree.client() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    tree.files.push_back(FileEntry{
        .path = name, .size = size, .sha256 = release_manifest::digest::sha256_bytes(content), .exec = false});
  }
  std::sort(tree.files.begin(), tree.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // One scan fills the index, as a run over this tree would have left it.
  (void)launcher::scan::scan_files(tree.client(), tree.files, tree.index, false, nullptr);
  return tree;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The fastest of `runs` runs of a shell command, in seconds.
double best_command_time(const std::string& command, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
    best = std::min(best, seconds_since(start));
  }
  return best;
}

void report(benchmark::State& state, const char* what, double ours, double theirs, double target) {
  const double ratio = ours / theirs;
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["reference_ms"] = theirs * 1e3;
  state.counters["ratio"] = ratio;
  std::printf("%s: scan %.1f ms, reference %.1f ms, ratio %.2f (target <= %.2f) %s\n", what, ours * 1e3, theirs * 1e3,
              ratio, target, ratio <= target ? "ok" : "OVER TARGET");
}

void BM_ScanWithValidIndex(benchmark::State& state) {
  static Tree tree = make_tree("index", 20000, 64);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto states = launcher::scan::scan_files(tree.client(), tree.files, tree.index, false, nullptr);
    best = std::min(best, seconds_since(start));
    benchmark::DoNotOptimize(states);
  }
  const double find =
      best_command_time("cd '" + tree.root.string() + "' && find client -type f -printf '%s %T@\\n' > /dev/null", 5);
  report(state, "scan of 20,000 files with a valid index vs find", best, find, 2.0);
  fs::remove_all(tree.root);
}

void BM_VerifyScan(benchmark::State& state) {
  static Tree tree = make_tree("verify", 200, (std::size_t{1} << 30) / 200);  // 1 GiB in all
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto states = launcher::scan::scan_files(tree.client(), tree.files, tree.index, true, nullptr);
    best = std::min(best, seconds_since(start));
    benchmark::DoNotOptimize(states);
  }
  std::string command = "cd '" + tree.client().string() + "' && {";
  for (std::size_t group = 0; group < 8; ++group) {
    command += " openssl dgst -sha256";
    for (std::size_t i = group; i < tree.files.size(); i += 8) command += " " + tree.files[i].path;
    command += " > /dev/null &";
  }
  command += " wait; }";
  const double openssl = best_command_time(command, 3);
  report(state, "Verify scan of 1 GiB in 200 files vs eight openssl dgst -sha256 at once", best, openssl, 1.5);
  fs::remove_all(tree.root);
}

BENCHMARK(BM_ScanWithValidIndex)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyScan)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
