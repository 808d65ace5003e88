// parse_signature_file over arbitrary bytes, and verify_signature of whatever it accepts.
#include <cstdint>

#include "release_manifest/trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parsed once per process and kept; if the key text is refused, `keys` holds the error and
  // verification is skipped.
  static const auto keys =
      release_manifest::trust::parse_trusted_keys("d0860969ab4fbf94969a4e899f8febbdabcddc384b3bb67486cf624c53ec80eb");
  const std::span<const std::uint8_t> input(data, size);
  auto file = release_manifest::trust::parse_signature_file(input);
  if (!file) {
    (void)file.error().message();
    return 0;
  }
  if (keys) {
    // The same input bytes stand in as the signed message, so every file the parser accepts also
    // drives verify_signature.
    auto ok = release_manifest::trust::verify_signature(*file, release_manifest::trust::kManifestSignatureContext,
                                                        input, *keys);
    // Building the message exercises the error formatting for each refusal.
    if (!ok) (void)ok.error().message();
  }
  return 0;
}
