// Windows side of the folder-trust rule: a placeholder that refuses nothing.
#include "platform/trust.hpp"

namespace launcher::platform {

FolderViewer this_user() { return {}; }

std::optional<FolderRefusal> folder_refusal(const std::filesystem::path&, const Attributes&, FolderPlace,
                                            const FolderViewer&) {
  return std::nullopt;
}

std::optional<FolderRefusal> check_folder(const Dir&, FolderPlace) { return std::nullopt; }

std::optional<FolderRefusal> check_folder(const std::filesystem::path&, FolderPlace) { return std::nullopt; }

std::optional<FolderRefusal> check_folders_above(const std::filesystem::path&) { return std::nullopt; }

}  // namespace launcher::platform
