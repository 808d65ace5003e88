/*
 * Builds the English message for an FsxError by visiting whichever alternative its variant holds,
 * showing each path in platform::display form.
 */
#include "engine/fsx_error.hpp"

#include "common/overloaded.hpp"
#include "platform/fs.hpp"

namespace launcher::fsx {

std::string FsxError::message() const {
  // InvalidPath passes on the ReleaseError's own text, and Io puts the path before the I/O error's
  // message, as in "{path}: {source}".
  return std::visit(
      common::Overloaded{
          [](const InvalidPath& e) { return e.error.message(); },
          [](const Link& e) {
            return platform::display(e.path) + " goes through a link; refusing to write outside the install folder";
          },
          [](const Outside& e) { return platform::display(e.path) + " is not inside the install folder"; },
          [](const IsFolder& e) { return platform::display(e.path) + " exists but is a folder"; },
          [](const Io& e) { return platform::display(e.path) + ": " + e.source.message(); },
      },
      value);
}

}  // namespace launcher::fsx
