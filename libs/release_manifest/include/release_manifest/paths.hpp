#pragma once
// Paths of a channel's documents and files on the patch server, relative to the configured patch URL.
// The channel is inserted as it is, so each function first checks it with validate_channel_name and
// returns that InvalidManifest error for any other text.

#include <expected>
#include <string>
#include <string_view>

#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"

namespace release_manifest::paths {

// "/{channel}/files/{64 lowercase hex digits}".
[[nodiscard]] std::expected<std::string, ReleaseError> file_path(std::string_view channel, const Sha256& sha256);
// "/{channel}/channel.json".
[[nodiscard]] std::expected<std::string, ReleaseError> channel_record_path(std::string_view channel);
// "/{channel}/manifest.json".
[[nodiscard]] std::expected<std::string, ReleaseError> manifest_path(std::string_view channel);
// "/{channel}/manifest.sig".
[[nodiscard]] std::expected<std::string, ReleaseError> signature_path(std::string_view channel);
// "/{channel}/{launcher_file}": where a player whose launcher is too old to replace itself is sent for
// the new one. `launcher_file` is the release's launcher path (a bare file name), inserted as it is.
[[nodiscard]] std::expected<std::string, ReleaseError> launcher_download_path(std::string_view channel,
                                                                              std::string_view launcher_file);

}  // namespace release_manifest::paths
