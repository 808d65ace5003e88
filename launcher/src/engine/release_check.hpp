#pragma once
// release_check: the checks of a channel's three release documents (channel.json, manifest.json,
// manifest.sig) over their bytes, by the release loaders under the build's keys, tied to each other and
// to the requested channel. The fetch and the release tool judge a published release with the same code.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "engine/update_types.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/trust.hpp"

namespace launcher::release_check {

// A verified release of one channel. Both documents passed their loaders; the channel of each equals
// the requested one byte for byte, the versions are equal and the SHA-256 of the manifest's bytes is the
// record's manifest_sha256.
struct Release {
  release_manifest::channel::ChannelPointer pointer;
  release_manifest::manifest::Manifest manifest;
};

// The text of the error for a manifest whose digest is not the record's.
inline constexpr std::string_view kManifestNotNamed =
    "the manifest is not the one the channel's signed release record names";

// The error for a manifest whose digest is not the record's: Untrusted, InvalidManifest kManifestNotNamed.
[[nodiscard]] updater::UpdateError manifest_not_named_error();

// channel.json: its loader (Untrusted with the loader's error), then its channel (Invalid).
[[nodiscard]] std::expected<release_manifest::channel::ChannelPointer, updater::UpdateError> check_channel_document(
    std::span<const std::uint8_t> record_bytes, std::string_view channel,
    const release_manifest::trust::TrustedKeys& keys);

// Whether the SHA-256 of `manifest_bytes` is the one the record names.
[[nodiscard]] bool manifest_matches_record(const release_manifest::channel::ChannelPointer& pointer,
                                           std::span<const std::uint8_t> manifest_bytes);

// manifest.json with manifest.sig: the loader (Untrusted with its error, SignatureMismatch included),
// the manifest's channel and its version against the record's (Invalid). The digest is not checked here.
[[nodiscard]] std::expected<release_manifest::manifest::Manifest, updater::UpdateError> check_manifest_document(
    const release_manifest::channel::ChannelPointer& pointer, std::span<const std::uint8_t> manifest_bytes,
    std::span<const std::uint8_t> signature_bytes, std::string_view channel,
    const release_manifest::trust::TrustedKeys& keys);

// The whole release check over the three documents' bytes, in the fetch's order: NoKeys for empty keys,
// the record, the manifest's digest (Untrusted, InvalidManifest kManifestNotNamed), then the manifest.
[[nodiscard]] std::expected<Release, updater::UpdateError> check_release(
    std::span<const std::uint8_t> record_bytes, std::span<const std::uint8_t> manifest_bytes,
    std::span<const std::uint8_t> signature_bytes, std::string_view channel,
    const release_manifest::trust::TrustedKeys& keys);

}  // namespace launcher::release_check
