/*
 * Verifies a channel release in a fixed order. The signed channel record is loaded and its channel
 * compared, the manifest's bytes are hashed against the digest the record names, and only then is
 * the manifest loaded with its signature and its channel and version compared. Loader failures
 * become Untrusted with the loader's error, mismatches between loaded documents become Invalid,
 * and the first failure ends the check.
 */
#include "engine/release_check.hpp"

#include <string>
#include <utility>

#include "common/try.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::release_check {

using updater::UpdateError;

namespace {

namespace rm = release_manifest;

UpdateError invalid(std::string detail) { return UpdateError{UpdateError::Invalid{std::move(detail)}}; }
UpdateError untrusted(rm::ReleaseError error) { return UpdateError{UpdateError::Untrusted{std::move(error)}}; }

}  // namespace

UpdateError manifest_not_named_error() {
  return untrusted(rm::ReleaseError::invalid_manifest(std::string(kManifestNotNamed)));
}

std::expected<rm::channel::ChannelPointer, UpdateError> check_channel_document(
    std::span<const std::uint8_t> record_bytes, std::string_view channel, const rm::trust::TrustedKeys& keys) {
  auto pointer = rm::channel::load_channel_record(record_bytes, keys);
  if (!pointer) return std::unexpected(untrusted(std::move(pointer.error())));
  // The comparison is exact, so a record for "Stable" does not pass as "stable".
  if (pointer->channel != channel) {
    return std::unexpected(invalid("the release record is for channel \"" + pointer->channel + "\", not \"" +
                                   std::string(channel) + "\""));
  }
  return std::move(*pointer);
}

bool manifest_matches_record(const rm::channel::ChannelPointer& pointer, std::span<const std::uint8_t> manifest_bytes) {
  // The digest is over the bytes as fetched, so any change to them, even in whitespace, fails the
  // match.
  return rm::digest::sha256_bytes(manifest_bytes) == pointer.manifest_sha256;
}

std::expected<rm::manifest::Manifest, UpdateError> check_manifest_document(
    const rm::channel::ChannelPointer& pointer, std::span<const std::uint8_t> manifest_bytes,
    std::span<const std::uint8_t> signature_bytes, std::string_view channel, const rm::trust::TrustedKeys& keys) {
  auto manifest = rm::trust::load_manifest(manifest_bytes, signature_bytes, keys);
  if (!manifest) return std::unexpected(untrusted(std::move(manifest.error())));
  if (manifest->channel != channel) {
    return std::unexpected(
        invalid("the manifest is for channel \"" + manifest->channel + "\", not \"" + std::string(channel) + "\""));
  }
  // A validly signed manifest of another release of the same channel would pass the loader; the
  // version comparison ties it to this record.
  if (manifest->version != pointer.version) {
    return std::unexpected(invalid("the release record names " + pointer.version.to_string() + ", the manifest is " +
                                   manifest->version.to_string()));
  }
  return std::move(*manifest);
}

std::expected<Release, UpdateError> check_release(std::span<const std::uint8_t> record_bytes,
                                                  std::span<const std::uint8_t> manifest_bytes,
                                                  std::span<const std::uint8_t> signature_bytes,
                                                  std::string_view channel, const rm::trust::TrustedKeys& keys) {
  // Empty keys are reported before any loader runs, so a build without keys is told apart from a
  // failed signature.
  if (keys.empty()) return std::unexpected(UpdateError{UpdateError::NoKeys{}});
  TSM_TRY_ASSIGN(auto pointer, check_channel_document(record_bytes, channel, keys));
  // The digest is checked before the manifest's loader, so a manifest the record does not name is
  // refused without being loaded.
  if (!manifest_matches_record(pointer, manifest_bytes)) {
    return std::unexpected(manifest_not_named_error());
  }
  TSM_TRY_ASSIGN(auto manifest, check_manifest_document(pointer, manifest_bytes, signature_bytes, channel, keys));
  return Release{.pointer = std::move(pointer), .manifest = std::move(manifest)};
}

}  // namespace launcher::release_check
