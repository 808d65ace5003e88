// Benchmarks of the release-manifest core:
// - sha256_file on a 256 MiB file against `openssl dgst -sha256` on the same file (counter "ratio" =
//   openssl's time / ours; target >= 0.9);
// - parse_json_value + check_canonical of a generated canonical 4 MiB manifest of 25,000 files, in MB/s
//   (target: the whole load of a 4 MiB manifest in under 40 ms on one core), with a fresh heap (as at the
//   launcher's one load) and with a warm one (the code's own cost); then parse alone and write alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "release_manifest/canonical.hpp"
#include "release_manifest/digest.hpp"
#include "test_files/files.hpp"

namespace {

using namespace release_manifest;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = std::size_t{256} << 20;

// A 256 MiB file of pseudo-random bytes in a temporary folder, removed at exit.
struct BigFile {
  tsm::testing::TempDir dir{"sha256_bench"};
  std::filesystem::path path;
  BigFile() {
    path = dir.path() / "big.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t written = 0; written < kFileSize; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      if (std::fwrite(block.data(), 8, block.size(), f) != block.size()) std::abort();
    }
    std::fclose(f);
  }
};

const BigFile& big_file() {
  static BigFile file;
  return file;
}

double time_ours(const std::filesystem::path& path) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  auto digest = digest::sha256_file(fd);
  if (!digest || digest->size != kFileSize) std::abort();
  benchmark::DoNotOptimize(digest->sha256);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_openssl(const std::filesystem::path& path) {
  const std::string command = "openssl dgst -sha256 '" + path.string() + "' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Sha256File_vs_OpensslDgst(benchmark::State& state) {
  const auto& file = big_file();
  (void)time_openssl(file.path);  // warm the page cache and the binary
  (void)time_ours(file.path);
  double ours_total = 0;
  double openssl_total = 0;
  for (auto _ : state) {
    const double ours = time_ours(file.path);
    const double theirs = time_openssl(file.path);
    ours_total += ours;
    openssl_total += theirs;
    state.SetIterationTime(ours);
  }
  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_MiB/s"] = mib * n / ours_total;
  state.counters["openssl_MiB/s"] = mib * n / openssl_total;
  state.counters["ratio"] = openssl_total / ours_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
}
BENCHMARK(BM_Sha256File_vs_OpensslDgst)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Sha256Bytes_1MiB(benchmark::State& state) {
  std::string data(1 << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(digest::sha256_bytes(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(data.size()) * state.iterations());
}
BENCHMARK(BM_Sha256Bytes_1MiB);

// A canonical manifest-like document of about 4 MiB and 25,000 files.
const std::string& manifest_4mib() {
  static const std::string text = [] {
    std::mt19937_64 rng(7);
    JsonValue::Array files;
    constexpr int kFiles = 25000;
    files.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      digest::Sha256 sha{};
      for (auto& b : sha) b = static_cast<std::uint8_t>(rng());
      std::string path = "client/data/pack" + std::to_string(i % 97) + "/assets_" + std::to_string(i) + "_texture_lod" +
                         std::to_string(i % 4) + ".pak";
      files.push_back(JsonValue::object({
          {"exec", JsonValue::boolean(i % 1000 == 0)},
          {"path", JsonValue::string(std::move(path))},
          {"sha256", JsonValue::string(digest::to_hex(sha))},
          {"size", JsonValue::unsigned_integer(rng() % 100000000)},
      }));
    }
    JsonValue doc = JsonValue::object({
        {"channel", JsonValue::string("stable")},
        {"client_exe", JsonValue::string("client/game.exe")},
        {"created", JsonValue::string("2024-05-01T12:00:00Z")},
        {"files", JsonValue::array(std::move(files))},
        {"format", JsonValue::unsigned_integer(1)},
        {"launcher", JsonValue::null()},
        {"min_launcher_version", JsonValue::string("0.4.0")},
        {"news", JsonValue::array({})},
        {"product", JsonValue::string("Tesmir Online")},
        {"version", JsonValue::string("1.4.0")},
    });
    auto out = canonical::to_canonical_json(doc);
    if (!out) std::abort();
    return *out;
  }();
  return text;
}

// The heap as the launcher meets it at its one load of a manifest: every page of the value's ~12 MB is
// touched for the first time (malloc_trim before each round gives the freed pages back to the system).
// On a virtual machine a first touch can cost tens of microseconds per page, which then dominates.
void BM_ParseAndCheckCanonical_4MiB_FreshHeap(benchmark::State& state) {
  const std::string& text = manifest_4mib();
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
    auto value = canonical::check_canonical(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value->type());
    state.PauseTiming();
    value = JsonValue();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndCheckCanonical_4MiB_FreshHeap)->Unit(benchmark::kMillisecond);

// The same with the freed memory kept by the allocator: the reader's and writer's own cost (and the
// value's destruction, which is part of every load).
void BM_ParseAndCheckCanonical_4MiB_WarmHeap(benchmark::State& state) {
  const std::string& text = manifest_4mib();
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (auto _ : state) {
    auto value = canonical::check_canonical(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value->type());
  }
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndCheckCanonical_4MiB_WarmHeap)->Unit(benchmark::kMillisecond);

void BM_ParseOnly_4MiB_WarmHeap(benchmark::State& state) {
  const std::string& text = manifest_4mib();
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (auto _ : state) {
    auto value = canonical::parse_json_value(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value->type());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseOnly_4MiB_WarmHeap)->Unit(benchmark::kMillisecond);

void BM_WriteCanonical_4MiB(benchmark::State& state) {
  const std::string& text = manifest_4mib();
  auto value = canonical::parse_json_value(text);
  if (!value) std::abort();
  for (auto _ : state) {
    auto out = canonical::to_canonical_json(*value);
    if (!out) std::abort();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_WriteCanonical_4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
