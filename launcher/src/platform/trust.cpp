#include "platform/trust.hpp"

namespace launcher::platform {

std::vector<std::filesystem::path> folders_above(const std::filesystem::path& folder) {
  const std::filesystem::path relative = folder.relative_path();
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing separator
  if (!parts.empty()) parts.pop_back();                          // the folder itself
  std::vector<std::filesystem::path> out = {folder.root_path()};
  for (const std::filesystem::path& part : parts) out.push_back(out.back() / part);
  return out;
}

}  // namespace launcher::platform
