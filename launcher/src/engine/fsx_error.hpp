#pragma once
// The error of fsx's file operations: which rule refused a manifest path, or which I/O call failed at
// which path. A value type only, for the engine's error types; the operations are in fsx.hpp.

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "platform/io_error.hpp"
#include "release_manifest/error.hpp"

namespace launcher::fsx {

using platform::IoError;

struct FsxError {
  // The install-path rules refused the manifest path; the text is the ReleaseError's own.
  struct InvalidPath {
    release_manifest::ReleaseError error;
    friend bool operator==(const InvalidPath&, const InvalidPath&) = default;
  };
  // "{path} goes through a link; refusing to write outside the install folder"
  struct Link {
    std::filesystem::path path;
    friend bool operator==(const Link&, const Link&) = default;
  };
  // "{path} is not inside the install folder"
  struct Outside {
    std::filesystem::path path;
    friend bool operator==(const Outside&, const Outside&) = default;
  };
  // "{path} exists but is a folder"
  struct IsFolder {
    std::filesystem::path path;
    friend bool operator==(const IsFolder&, const IsFolder&) = default;
  };
  // "{path}: {source}"
  struct Io {
    std::filesystem::path path;
    IoError source;
    friend bool operator==(const Io&, const Io&) = default;
  };

  std::variant<InvalidPath, Link, Outside, IsFolder, Io> value;

  // The English text of the table above; paths in their display form (platform::display).
  [[nodiscard]] std::string message() const;
  // The variant's position: 0 InvalidPath ... 4 Io.
  [[nodiscard]] std::size_t tag() const { return value.index(); }
  friend bool operator==(const FsxError&, const FsxError&) = default;
};

}  // namespace launcher::fsx
