// load_manifest over arbitrary bytes with one fixed signature file (the signature of the seed corpus's
// signed manifest, so that input reaches every later check), and the Manifest reader and rules over any
// JSON document.
#include <cstdint>
#include <string_view>

#include "release_manifest/manifest.hpp"
#include "release_manifest/trust.hpp"

namespace {

constexpr std::string_view kSignature =
    R"sig({"algorithm":"ed25519","key_id":"41f35ee4a300b218","signature":"6e34f07ad59fd3c1b25668fcd674a9b79488255eb476ecc1d6123313478c967c140e14ad5ec573dd13e954c8195333e597d6e12204f4d90d007309af63a8540f"})sig";

const release_manifest::trust::TrustedKeys& keys() {
  static const auto parsed =
      release_manifest::trust::parse_trusted_keys("d0860969ab4fbf94969a4e899f8febbdabcddc384b3bb67486cf624c53ec80eb");
  static const release_manifest::trust::TrustedKeys value = parsed ? *parsed : release_manifest::trust::TrustedKeys{};
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const std::span<const std::uint8_t> signature(reinterpret_cast<const std::uint8_t*>(kSignature.data()),
                                                kSignature.size());
  auto loaded = release_manifest::trust::load_manifest(input, signature, keys());
  if (!loaded) {
    (void)loaded.error().message();
  }
  auto value = release_manifest::canonical::parse_json_value(input);
  if (value) {
    auto manifest = release_manifest::manifest::Manifest::from_json_value(std::move(*value));
    if (manifest) {
      auto ok = release_manifest::manifest::validate_manifest(*manifest);
      if (!ok) (void)ok.error().message();
      (void)manifest->total_size();
    } else {
      (void)manifest.error().text();
    }
  }
  return 0;
}
