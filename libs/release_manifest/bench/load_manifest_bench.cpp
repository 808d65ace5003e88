// load_manifest of a signed manifest as large as the rules allow: 20000 files (the most a manifest may
// list) with paths long enough that the document comes as close to the 4 MiB limit as it can.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <string>

#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"

namespace {

namespace rm = release_manifest;

// Together with the game.exe entry appended after the loop, this gives 20000 entries.
constexpr std::size_t kFiles = 19999;  // and game.exe
// The seed derives the signing key pair. kPublicHex must be that pair's public half, or the check
// before timing fails and the benchmark is skipped.
constexpr const char* kSeedHex = "70eb5a2cae4aa3b39726839ee4908da5560fc87ff6fb47f30f677b2c16cc3e66";
constexpr const char* kPublicHex = "d0860969ab4fbf94969a4e899f8febbdabcddc384b3bb67486cf624c53ec80eb";

// Zero-pads to `width`, which must be at least the digit count. Every call here meets that: i/1000
// is at most 19 (width 3), i/50 is at most 399 (width 4), and i is at most 19998 (width 5).
std::string padded(std::size_t value, int width) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

// The canonical manifest text, with a folder and the file name of each path padded by `pad` letters.
std::string manifest_text(std::size_t pad) {
  // Keys are written in sorted order at every level, as the canonical check expects.
  std::string out = R"({"channel":"stable","client_exe":"game.exe","created":"2024-05-01T12:00:00Z","files":[)";
  const std::string filler(pad, 'x');
  for (std::size_t i = 0; i < kFiles; ++i) {
    // Each path holds the filler twice, so one unit of `pad` adds two bytes per file.
    const std::string path = "content/pack-" + padded(i / 1000, 3) + "/group-" + padded(i / 50, 4) + "-" + filler +
                             "/asset-" + padded(i, 5) + "-" + filler + ".pak";
    const std::string digest = rm::digest::to_hex(rm::digest::sha256_bytes(path));
    // Every entry ends with a comma; the final game.exe entry has none and closes the array.
    out += R"({"path":")" + path + R"(","sha256":")" + digest + R"(","size":)" + std::to_string(1000 + i * 7) + "},";
  }
  out += R"({"exec":true,"path":"game.exe","sha256":")" + std::string(64, 'a') + R"(","size":123456}],)";
  out += R"("format":1,"launcher":{"path":"launcher.exe","sha256":")" + std::string(64, 'b') +
         R"(","size":5000000,"version":"1.4.0"},"min_launcher_version":"1.0.0","news":[],"product":"Tesmir Online",)"
         R"("version":"1.4.0"})";
  return out;
}

struct SignedManifest {
  std::string manifest;
  std::string signature;
};

SignedManifest make_signed_manifest() {
  std::size_t pad = 64 - 34;  // longest file name component: 64 bytes
  std::string text = manifest_text(pad);
  // The loop shrinks `pad` until the text fits the limit or `pad` reaches zero. Each step removes
  // ceil(excess / kFiles) units; for example, an excess of 50000 removes 3.
  while (text.size() > rm::trust::kMaxManifestBytes && pad > 0) {
    const std::size_t excess = text.size() - rm::trust::kMaxManifestBytes;
    pad -= std::min(pad, (excess + kFiles - 1) / kFiles);
    text = manifest_text(pad);
  }
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t seed_len = 0;
  sodium_hex2bin(seed.data(), seed.size(), kSeedHex, 64, nullptr, &seed_len, nullptr);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // The same seed always yields the same key pair, so the signature is reproducible.
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  // The context string is prepended before signing; verify_signature is given the same context.
  const std::string message = std::string(rm::trust::kManifestSignatureContext) + text;
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       sk.data());
  // The key_id is the first 8 bytes of the public key's SHA-256, written as 16 lowercase hex
  // digits.
  const auto id = rm::digest::sha256_bytes(std::span<const std::uint8_t>(pk));
  const std::string signature = R"({"algorithm":"ed25519","key_id":")" + rm::digest::hex_lower(std::span(id).first(8)) +
                                R"(","signature":")" + rm::digest::hex_lower(sig) + R"("})";
  return {std::move(text), signature};
}

// A non-owning view, so the string must outlive it; the inputs here are function statics.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_LoadManifest(benchmark::State& state) {
  // Built once, on the first call, before the timed loop starts.
  static const SignedManifest input = make_signed_manifest();
  const auto keys = rm::trust::parse_trusted_keys(kPublicHex);
  if (!keys) {
    state.SkipWithError("bad key");
    return;
  }
  // One untimed load first confirms the input is accepted, so the loop does not time an error
  // path.
  auto check = rm::trust::load_manifest(as_bytes(input.manifest), as_bytes(input.signature), *keys);
  if (!check) {
    state.SkipWithError(check.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto loaded = rm::trust::load_manifest(as_bytes(input.manifest), as_bytes(input.signature), *keys);
    benchmark::DoNotOptimize(loaded);
  }
  // Bytes processed is the number of iterations times the manifest size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.manifest.size()));
  state.counters["files"] = static_cast<double>(check->files.size());
  state.counters["manifest_bytes"] = static_cast<double>(input.manifest.size());
}

BENCHMARK(BM_LoadManifest)->Unit(benchmark::kMillisecond);

// The stages of one load, to see where the time goes.
void BM_StageSignature(benchmark::State& state) {
  static const SignedManifest input = make_signed_manifest();
  const auto keys = rm::trust::parse_trusted_keys(kPublicHex);
  auto file = rm::trust::parse_signature_file(as_bytes(input.signature));
  if (!keys || !file) {
    state.SkipWithError("setup");
    return;
  }
  for (auto _ : state) {
    auto ok = rm::trust::verify_signature(*file, rm::trust::kManifestSignatureContext, as_bytes(input.manifest), *keys);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_StageSignature)->Unit(benchmark::kMillisecond);

void BM_StageCanonical(benchmark::State& state) {
  static const SignedManifest input = make_signed_manifest();
  for (auto _ : state) {
    auto value = rm::canonical::check_canonical(as_bytes(input.manifest));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_StageCanonical)->Unit(benchmark::kMillisecond);

void BM_StageReadAndValidate(benchmark::State& state) {
  static const SignedManifest input = make_signed_manifest();
  auto value = rm::canonical::check_canonical(as_bytes(input.manifest));
  if (!value) {
    state.SkipWithError("setup");
    return;
  }
  for (auto _ : state) {
    // from_json_value takes its argument by move, so each round needs a fresh copy; making that
    // copy is kept out of the timing.
    state.PauseTiming();
    rm::JsonValue copy = *value;
    state.ResumeTiming();
    auto manifest = rm::manifest::Manifest::from_json_value(std::move(copy));
    auto ok = rm::manifest::validate_manifest(*manifest);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_StageReadAndValidate)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs all the registered benchmarks.
BENCHMARK_MAIN();
