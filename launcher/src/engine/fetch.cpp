/*
 * Fetches a channel's release in three requests, in this order: the signed channel record, the
 * manifest it names, and the manifest's signature. After each request, release_check verifies the
 * document before the next one is fetched. The server's documents can change between requests
 * while a release is being published. For that reason, a 404 on the manifest or signature, a
 * manifest whose digest differs from the record's, or a signature mismatch restarts the loop from
 * the record. A single `second_pass` flag, shared by all these retry points, allows one restart in
 * total.
 */
#include "engine/fetch.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "common/try.hpp"
#include "release_manifest/paths.hpp"

namespace launcher::fetch {

using release_check::Release;
using updater::UpdateError;

namespace {

namespace rm = release_manifest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTarget = "launcher::updater";

// Only an HTTP status reply counts; transport failures never match, so they are never retried.
bool is_status(const http::HttpError& error, std::uint16_t status) {
  return std::holds_alternative<http::HttpError::Status>(error.value) && error.status() == status;
}

// Only a signature mismatch triggers a refetch; every other failure of the manifest check is
// final.
bool is_signature_mismatch(const UpdateError& error) {
  const auto* u = std::get_if<UpdateError::Untrusted>(&error.value);
  return u != nullptr && u->error.kind == rm::ReleaseError::Kind::SignatureMismatch;
}

}  // namespace

std::expected<std::string, UpdateError> server_url(std::string_view patch_url,
                                                   const std::expected<std::string, rm::ReleaseError>& path) {
  // A path error means the channel name could not form a server path; its message becomes the
  // Invalid text.
  if (!path) return std::unexpected(UpdateError{UpdateError::Invalid{path.error().message()}});
  return http::join_url(patch_url, *path);
}

std::expected<Release, UpdateError> fetch_release(const http::HttpAgent& agent, std::string_view patch_url,
                                                  std::string_view channel, const rm::trust::TrustedKeys& keys) {
  // The key check comes first, so with no keys neither URLs are built nor requests made.
  if (keys.empty()) return std::unexpected(UpdateError{UpdateError::NoKeys{}});
  TSM_TRY_ASSIGN(const std::string record_url, server_url(patch_url, rm::paths::channel_record_path(channel)));
  TSM_TRY_ASSIGN(const std::string manifest_url, server_url(patch_url, rm::paths::manifest_path(channel)));
  TSM_TRY_ASSIGN(const std::string signature_url, server_url(patch_url, rm::paths::signature_path(channel)));

  // The flag is shared by the manifest and signature retry sites, so the second pass gets no
  // further refetch from any of them.
  bool second_pass = false;
  // Uses up the single refetch; false when it was already used.
  const auto again = [&](std::string_view message) {
    if (second_pass) return false;
    log::info(kTarget, message);
    second_pass = true;
    return true;
  };
  const auto fetch_error = [&](http::HttpError error) {
    return std::unexpected(updater::release_fetch_error(channel, std::move(error)));
  };

  for (;;) {
    // Each pass fetches the record again, so a second pass checks the pointer the server now
    // publishes, not the old one.
    auto record_bytes = http::get_bytes(agent, record_url, kChannelRecordCap);
    if (!record_bytes) return fetch_error(std::move(record_bytes.error()));
    // A failed record check is final and never restarts the loop.
    TSM_TRY_ASSIGN(auto pointer, release_check::check_channel_document(*record_bytes, channel, keys));

    auto manifest_bytes = http::get_bytes(agent, manifest_url, kManifestCap);
    if (!manifest_bytes) {
      // A 404 after the record was found: the release is being published or a cache lags behind.
      if (is_status(manifest_bytes.error(), 404) && again("manifest changed while fetching; fetching again")) continue;
      return fetch_error(std::move(manifest_bytes.error()));
    }
    // The manifest must be the one whose digest the record names; this check happens before the
    // signature is even fetched.
    if (!release_check::manifest_matches_record(pointer, *manifest_bytes)) {
      if (again("manifest changed while fetching; fetching again")) continue;
      return std::unexpected(release_check::manifest_not_named_error());
    }

    auto signature_bytes = http::get_bytes(agent, signature_url, kSignatureCap);
    if (!signature_bytes) {
      if (is_status(signature_bytes.error(), 404) && again("signature changed while fetching; fetching again"))
        continue;
      return fetch_error(std::move(signature_bytes.error()));
    }
    // The signature is judged against the record's pointer as well as the keys, which ties all
    // three documents together.
    auto manifest = release_check::check_manifest_document(pointer, *manifest_bytes, *signature_bytes, channel, keys);
    if (!manifest) {
      if (is_signature_mismatch(manifest.error()) && again("signature changed while fetching; fetching again"))
        continue;
      return std::unexpected(std::move(manifest.error()));
    }
    return Release{.pointer = std::move(pointer), .manifest = std::move(*manifest)};
  }
}

}  // namespace launcher::fetch
