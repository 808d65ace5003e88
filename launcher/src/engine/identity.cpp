#include "engine/identity.hpp"

#include <cstddef>
#include <utility>

#include "common/try.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "release_manifest/error.hpp"

#ifndef TSM_LAUNCHER_VERSION
#error "TSM_LAUNCHER_VERSION must name the launcher's version"
#endif

namespace launcher::identity {
namespace {

// The build marker. Volatile, so that every read takes the bytes from the executable's image and the
// compiler never folds the version into the code: patching the marker in the file changes the version
// the program reports.
[[gnu::used]] volatile const char kVersionMarker[] = "tsm_launcher_version=" TSM_LAUNCHER_VERSION ";";

}  // namespace

std::string version_marker() {
  std::string out;
  out.reserve(sizeof kVersionMarker);
  for (std::size_t i = 0; i + 1 < sizeof kVersionMarker; ++i) out.push_back(kVersionMarker[i]);
  return out;
}

release_manifest::Version marker_version(std::string_view marker) {
  if (marker.size() <= kVersionMarkerPrefix.size() || !marker.starts_with(kVersionMarkerPrefix) ||
      !marker.ends_with(';')) {
    return {};
  }
  const std::string_view text =
      marker.substr(kVersionMarkerPrefix.size(), marker.size() - kVersionMarkerPrefix.size() - 1);
  auto version = release_manifest::version::parse_version(text);
  return version ? *version : release_manifest::Version{};
}

std::expected<LauncherIdentity, platform::IoError> current_launcher() {
  TSM_TRY_ASSIGN(auto path, platform::current_exe());
  TSM_TRY_ASSIGN(auto file, platform::File::open_read(path));
  auto digest = release_manifest::digest::sha256_file(file.release_descriptor());
  if (!digest) return std::unexpected(platform::IoError(digest.error()));
  return LauncherIdentity{
      .path = std::move(path), .sha256 = digest->sha256, .version = marker_version(version_marker())};
}

}  // namespace launcher::identity
