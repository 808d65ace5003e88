/*
 * Builds the paths of a release channel's documents, each of the form "/" + channel + "/" + name.
 * The channel name goes through manifest::validate_channel_name first, so an invalid channel
 * yields that ReleaseError instead of a path. Content files are addressed by the hex text of their
 * SHA-256 under "files/", while the channel record, manifest and signature have fixed names.
 */
#include "release_manifest/paths.hpp"

#include "common/try.hpp"
#include "release_manifest/manifest.hpp"

namespace release_manifest::paths {
namespace {

std::expected<std::string, ReleaseError> document_path(std::string_view channel, std::string_view name) {
  TSM_TRY(manifest::validate_channel_name(channel));
  std::string path;
  // The extra 2 covers the two slashes. For example, channel "stable" with name "manifest.json"
  // gives "/stable/manifest.json", which is 21 characters.
  path.reserve(channel.size() + name.size() + 2);
  path.push_back('/');
  path.append(channel);
  path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace

std::expected<std::string, ReleaseError> file_path(std::string_view channel, const Sha256& sha256) {
  std::string name = "files/";
  name.append(digest::to_hex(sha256));
  return document_path(channel, name);
}

std::expected<std::string, ReleaseError> channel_record_path(std::string_view channel) {
  return document_path(channel, "channel.json");
}

std::expected<std::string, ReleaseError> manifest_path(std::string_view channel) {
  return document_path(channel, "manifest.json");
}

std::expected<std::string, ReleaseError> signature_path(std::string_view channel) {
  return document_path(channel, "manifest.sig");
}

std::expected<std::string, ReleaseError> launcher_download_path(std::string_view channel,
                                                                std::string_view launcher_file) {
  // Only the channel goes through validation; launcher_file is appended as given.
  return document_path(channel, launcher_file);
}

}  // namespace release_manifest::paths
