#pragma once
// The release fetch: the three release documents of a channel (channel.json, manifest.json,
// manifest.sig) fetched over HTTP and judged by the release check (release_check.hpp).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/http.hpp"
#include "engine/release_check.hpp"
#include "engine/update_types.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/trust.hpp"

namespace launcher::fetch {

inline constexpr std::uint64_t kChannelRecordCap = 4096;
inline constexpr std::uint64_t kManifestCap = 4194304;
inline constexpr std::uint64_t kSignatureCap = 1024;

// The URL of the patch-server path `path` (one of release_manifest::paths) on `patch_url`, joined by
// http::join_url; Invalid with the path's error text when the channel was not a valid name.
[[nodiscard]] std::expected<std::string, updater::UpdateError> server_url(
    std::string_view patch_url, const std::expected<std::string, release_manifest::ReleaseError>& path);

// Fetches and checks the channel's release from `patch_url`. Empty keys fail with NoKeys before any
// request, and so does a channel that is not a valid name (Invalid). A failed request is mapped by
// release_fetch_error. When the manifest's digest is not the record's, its signature does not match,
// or manifest.json or manifest.sig is answered HTTP 404 (a release being published), the fetch starts
// over from channel.json once; the second pass's verdict is final.
[[nodiscard]] std::expected<release_check::Release, updater::UpdateError> fetch_release(
    const http::HttpAgent& agent, std::string_view patch_url, std::string_view channel,
    const release_manifest::trust::TrustedKeys& keys);

}  // namespace launcher::fetch
