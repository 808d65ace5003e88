#include "engine/fetch.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "release_manifest/digest.hpp"

namespace launcher::updater {
namespace {

namespace rm = release_manifest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTarget = "launcher::updater";

UpdateError invalid(std::string detail) { return UpdateError{UpdateError::Invalid{std::move(detail)}}; }
UpdateError untrusted(rm::ReleaseError error) { return UpdateError{UpdateError::Untrusted{std::move(error)}}; }

bool is_status(const http::HttpError& error, std::uint16_t status) {
  return std::holds_alternative<http::HttpError::Status>(error.value) && error.status() == status;
}

bool is_signature_mismatch(const UpdateError& error) {
  const auto* u = std::get_if<UpdateError::Untrusted>(&error.value);
  return u != nullptr && u->error.kind == rm::ReleaseError::Kind::SignatureMismatch;
}

}  // namespace

std::expected<rm::channel::ChannelPointer, UpdateError> check_channel_document(std::span<const std::uint8_t> record_bytes,
                                                                               std::string_view channel,
                                                                               const rm::trust::TrustedKeys& keys) {
  auto pointer = rm::channel::load_channel_record(record_bytes, keys);
  if (!pointer) return std::unexpected(untrusted(std::move(pointer.error())));
  if (pointer->channel != channel) {
    return std::unexpected(invalid("the release record is for channel \"" + pointer->channel + "\", not \"" +
                                   std::string(channel) + "\""));
  }
  return std::move(*pointer);
}

bool manifest_matches_record(const rm::channel::ChannelPointer& pointer, std::span<const std::uint8_t> manifest_bytes) {
  return rm::digest::sha256_bytes(manifest_bytes) == pointer.manifest_sha256;
}

std::expected<rm::manifest::Manifest, UpdateError> check_manifest_document(const rm::channel::ChannelPointer& pointer,
                                                                           std::span<const std::uint8_t> manifest_bytes,
                                                                           std::span<const std::uint8_t> signature_bytes,
                                                                           std::string_view channel,
                                                                           const rm::trust::TrustedKeys& keys) {
  auto manifest = rm::trust::load_manifest(manifest_bytes, signature_bytes, keys);
  if (!manifest) return std::unexpected(untrusted(std::move(manifest.error())));
  if (manifest->channel != channel) {
    return std::unexpected(invalid("the manifest is for channel \"" + manifest->channel + "\", not \"" +
                                   std::string(channel) + "\""));
  }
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
  if (keys.empty()) return std::unexpected(UpdateError{UpdateError::NoKeys{}});
  auto pointer = check_channel_document(record_bytes, channel, keys);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  if (!manifest_matches_record(*pointer, manifest_bytes)) {
    return std::unexpected(untrusted(rm::ReleaseError::invalid_manifest(std::string(kManifestNotNamed))));
  }
  auto manifest = check_manifest_document(*pointer, manifest_bytes, signature_bytes, channel, keys);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return Release{.pointer = std::move(*pointer), .manifest = std::move(*manifest)};
}

std::expected<Release, UpdateError> fetch_release(const http::HttpAgent& agent, std::string_view patch_url,
                                                  std::string_view channel, const rm::trust::TrustedKeys& keys) {
  if (keys.empty()) return std::unexpected(UpdateError{UpdateError::NoKeys{}});
  const std::string prefix = "/" + std::string(channel) + "/";
  const std::string record_url = http::join_url(patch_url, prefix + "channel.json");
  const std::string manifest_url = http::join_url(patch_url, prefix + "manifest.json");
  const std::string signature_url = http::join_url(patch_url, prefix + "manifest.sig");

  bool second_pass = false;
  // Uses up the single refetch; false when it was already used.
  const auto again = [&](std::string_view message) {
    if (second_pass) return false;
    log::info(kTarget, message);
    second_pass = true;
    return true;
  };
  const auto fetch_error = [&](http::HttpError error) {
    return std::unexpected(release_fetch_error(channel, std::move(error)));
  };

  for (;;) {
    auto record_bytes = http::get_bytes(agent, record_url, kChannelRecordCap);
    if (!record_bytes) return fetch_error(std::move(record_bytes.error()));
    auto pointer = check_channel_document(*record_bytes, channel, keys);
    if (!pointer) return std::unexpected(std::move(pointer.error()));

    auto manifest_bytes = http::get_bytes(agent, manifest_url, kManifestCap);
    if (!manifest_bytes) {
      // A 404 after the record was found: the release is being published or a cache lags behind.
      if (is_status(manifest_bytes.error(), 404) && again("manifest changed while fetching; fetching again")) continue;
      return fetch_error(std::move(manifest_bytes.error()));
    }
    if (!manifest_matches_record(*pointer, *manifest_bytes)) {
      if (again("manifest changed while fetching; fetching again")) continue;
      return std::unexpected(untrusted(rm::ReleaseError::invalid_manifest(std::string(kManifestNotNamed))));
    }

    auto signature_bytes = http::get_bytes(agent, signature_url, kSignatureCap);
    if (!signature_bytes) {
      if (is_status(signature_bytes.error(), 404) && again("signature changed while fetching; fetching again")) continue;
      return fetch_error(std::move(signature_bytes.error()));
    }
    auto manifest = check_manifest_document(*pointer, *manifest_bytes, *signature_bytes, channel, keys);
    if (!manifest) {
      if (is_signature_mismatch(manifest.error()) && again("signature changed while fetching; fetching again")) continue;
      return std::unexpected(std::move(manifest.error()));
    }
    return Release{.pointer = std::move(*pointer), .manifest = std::move(*manifest)};
  }
}

}  // namespace launcher::updater
