#pragma once
// identity: the running launcher as the update engine sees it (its executable's path, digest and
// version) and the build marker that carries the version in the executable's data.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/version.hpp"

namespace launcher::identity {

// The running launcher.
struct LauncherIdentity {
  std::filesystem::path path;         // full path of the running executable, as the system reports it
  release_manifest::Sha256 sha256{};  // SHA-256 of that file's content
  release_manifest::Version version;  // from the build marker
  friend bool operator==(const LauncherIdentity&, const LauncherIdentity&) = default;
};

// The prefix of the build marker "tsm_launcher_version=<version>;" kept in the executable's data.
inline constexpr std::string_view kVersionMarkerPrefix = "tsm_launcher_version=";

// The build marker's bytes as they are stored in the running executable, read at run time (a patched
// executable gives its patched bytes), without a terminating NUL.
[[nodiscard]] std::string version_marker();

// The version of a marker: longer than the prefix, beginning with it and ending with ";", with a version
// text between that parse_version accepts; 0.0.0 for anything else. Never fails.
[[nodiscard]] release_manifest::Version marker_version(std::string_view marker);

// The identity of the running launcher: its executable's path (/proc/self/exe), the SHA-256 of that
// file and the marker's version; the I/O error that stopped it otherwise.
[[nodiscard]] std::expected<LauncherIdentity, platform::IoError> current_launcher();

}  // namespace launcher::identity
