#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "commands.hpp"
#include "engine/release_check.hpp"
#include "file_io.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/paths.hpp"
#include "release_manifest/trust.hpp"
#include "text_util/escape.hpp"

namespace release_tool {
namespace {

namespace rm = release_manifest;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The refusal as the tool prints it: the release error's own text, or the detail of a disagreement.
std::string verdict(const launcher::updater::UpdateError& error) {
  using launcher::updater::UpdateError;
  if (const auto* untrusted = std::get_if<UpdateError::Untrusted>(&error.value)) return untrusted->error.message();
  if (const auto* invalid = std::get_if<UpdateError::Invalid>(&error.value)) return invalid->detail;
  return error.fmt();
}

int fail(const std::string& message) {
  std::printf("error: %s\n", text_util::escape_text(message).c_str());
  return 1;
}

}  // namespace

// Judges a release with the launcher's own release check over the three documents' bytes: channel
// record, its channel, the manifest's digest against the record, the manifest with its signature, then
// channel and version agreement.
int verify(const std::string& key_text, const std::string& channel, const std::string& root) {
  auto keys = rm::trust::parse_trusted_keys(key_text);
  if (!keys) return fail(keys.error().message());
  if (auto ok = rm::manifest::validate_channel_name(channel); !ok) return fail(ok.error().message());
  const auto read_document =
      [&](const std::expected<std::string, rm::ReleaseError>& path) -> std::expected<std::string, std::string> {
    auto file = server_file(root, path);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_file(*file);
  };

  auto record_bytes = read_document(rm::paths::channel_record_path(channel));
  if (!record_bytes) return fail(record_bytes.error());
  auto manifest_bytes = read_document(rm::paths::manifest_path(channel));
  if (!manifest_bytes) return fail(manifest_bytes.error());
  auto signature_bytes = read_document(rm::paths::signature_path(channel));
  if (!signature_bytes) return fail(signature_bytes.error());
  auto release = launcher::release_check::check_release(as_bytes(*record_bytes), as_bytes(*manifest_bytes),
                                                        as_bytes(*signature_bytes), channel, *keys);
  if (!release) return fail(verdict(release.error()));
  std::printf("ok %s %s %zu files\n", channel.c_str(), release->manifest.version.to_string().c_str(),
              release->manifest.files.size());
  return 0;
}

}  // namespace release_tool
