// load_channel_record over arbitrary bytes, and the Envelope and ChannelPointer readers and rules over any
// JSON document (past the signature check that guards them in the loader).
#include <cstdint>

#include "release_manifest/channel.hpp"
#include "release_manifest/trust.hpp"

namespace {

const release_manifest::trust::TrustedKeys& keys() {
  // The key is parsed once. If parsing fails, an empty key set is used and the loader's other
  // paths are still exercised.
  static const auto parsed =
      release_manifest::trust::parse_trusted_keys("d0860969ab4fbf94969a4e899f8febbdabcddc384b3bb67486cf624c53ec80eb");
  static const release_manifest::trust::TrustedKeys value = parsed ? *parsed : release_manifest::trust::TrustedKeys{};
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto loaded = release_manifest::channel::load_channel_record(input, keys());
  // Formatting the error message is exercised on each failure.
  if (!loaded) (void)loaded.error().message();
  // The same bytes are also read as JSON directly, reaching the Envelope and ChannelPointer
  // readers without the signature check.
  auto value = release_manifest::canonical::parse_json_value(input);
  if (!value) return 0;
  auto envelope = release_manifest::channel::Envelope::from_json_value(*value);
  if (envelope) {
    // The signed value is moved out of the envelope.
    auto pointer = release_manifest::channel::ChannelPointer::from_json_value(std::move(envelope->signed_value));
    if (pointer) {
      auto ok = release_manifest::channel::validate_channel_pointer(*pointer);
      if (!ok) (void)ok.error().message();
    }
  }
  // The whole document is also tried as a pointer; `value` is moved here and not used afterward.
  auto pointer = release_manifest::channel::ChannelPointer::from_json_value(std::move(*value));
  if (pointer) (void)release_manifest::channel::validate_channel_pointer(*pointer);
  return 0;
}
