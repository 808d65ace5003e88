#include <cstdio>
#include <filesystem>

#include "commands.hpp"
#include "file_io.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"

namespace release_tool {
namespace {

namespace rm = release_manifest;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int fail(const std::string& message) {
  std::printf("error: %s\n", rm::escape_text(message).c_str());
  return 1;
}

}  // namespace

// Judges a release as the launcher's release fetch does: channel record, its channel, the manifest's
// digest against the record, the manifest with its signature, then channel and version agreement.
int verify(const std::string& key_text, const std::string& channel, const std::string& root) {
  auto keys = rm::trust::parse_trusted_keys(key_text);
  if (!keys) return fail(keys.error().message());
  if (auto ok = rm::manifest::validate_channel_name(channel); !ok) return fail(ok.error().message());
  const std::filesystem::path folder = std::filesystem::path(root) / channel;

  auto record_bytes = read_file(folder / "channel.json");
  if (!record_bytes) return fail(record_bytes.error());
  auto pointer = rm::channel::load_channel_record(as_bytes(*record_bytes), *keys);
  if (!pointer) return fail(pointer.error().message());
  if (pointer->channel != channel) {
    return fail("the release record is for channel \"" + pointer->channel + "\", not \"" + channel + "\"");
  }
  auto manifest_bytes = read_file(folder / "manifest.json");
  if (!manifest_bytes) return fail(manifest_bytes.error());
  if (rm::digest::sha256_bytes(*manifest_bytes) != pointer->manifest_sha256) {
    return fail(rm::ReleaseError::invalid_manifest("the manifest is not the one the channel's signed release record names")
                    .message());
  }
  auto signature_bytes = read_file(folder / "manifest.sig");
  if (!signature_bytes) return fail(signature_bytes.error());
  auto manifest = rm::trust::load_manifest(as_bytes(*manifest_bytes), as_bytes(*signature_bytes), *keys);
  if (!manifest) return fail(manifest.error().message());
  if (manifest->channel != channel) {
    return fail("the manifest is for channel \"" + manifest->channel + "\", not \"" + channel + "\"");
  }
  if (manifest->version != pointer->version) {
    return fail("the release record names " + pointer->version.to_string() + ", the manifest is " +
                manifest->version.to_string());
  }
  std::printf("ok %s %s %zu files\n", channel.c_str(), manifest->version.to_string().c_str(), manifest->files.size());
  return 0;
}

}  // namespace release_tool
