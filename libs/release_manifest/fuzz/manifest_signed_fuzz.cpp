// load_manifest past its signature check: every input is signed inside the harness with the test key,
// so the JSON, canonical-form, record and rule checks all see fuzzed bytes.
// The first byte chooses how the rest is read:
// - even: the rest is the manifest's bytes as they stand;
// - odd: the rest is choices from which a manifest is built (mostly valid, with a fault here and there)
//   and written canonically.
// Checks, for any input: a harness-signed manifest never fails the signature check; what loads passes
// the rules again, reads back from its own bytes to the same record and fails no later check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support/release_records.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/trust.hpp"

namespace {

using release_manifest::ReleaseError;
using namespace tsm::fuzzing;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in({data, size});
  const bool built = (in.byte() & 1) != 0;
  std::string bytes;
  if (built) {
    bytes = canonical_bytes(make_manifest(in));
  } else {
    const auto rest = in.rest();
    bytes.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
  }
  const std::string signature = manifest_signature_file(bytes);
  auto loaded = release_manifest::trust::load_manifest(as_bytes(bytes), as_bytes(signature), test_keys());
  if (!loaded) {
    const ReleaseError& error = loaded.error();
    if (std::getenv("FUZZ_DEBUG")) std::fprintf(stderr, "%s\n", error.message().c_str());
    check(error.kind != ReleaseError::Kind::SignatureMismatch && error.kind != ReleaseError::Kind::UntrustedKey &&
          error.kind != ReleaseError::Kind::InvalidSignatureFile);
    // What the canonical writer wrote is canonical (the reader may still refuse text that is not UTF-8).
    if (built) check(error.kind != ReleaseError::Kind::NotCanonical);
    check(!error.message().empty());
    return 0;
  }
  check(release_manifest::manifest::validate_manifest(*loaded).has_value());
  auto value = release_manifest::canonical::parse_json_value(bytes);
  check(value.has_value());
  auto again = release_manifest::manifest::Manifest::from_json_value(std::move(*value));
  check(again.has_value() && *again == *loaded);
  check(release_manifest::manifest::find_file(loaded->files, loaded->client_exe) != nullptr);
  (void)loaded->total_size();
  for (const auto& item : loaded->news) (void)item.text_for("ru");
  return 0;
}
