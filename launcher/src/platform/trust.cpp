#include "platform/trust.hpp"

#include <deque>
#include <utility>

#include "common/try.hpp"
#include "platform/trust_shared.hpp"

namespace launcher::platform {

namespace trust_shared {

FolderRefusal cannot_check(const std::filesystem::path& path, const IoError& error) {
  return {"cannot check " + display(path), error.message()};
}

std::expected<std::filesystem::path, FolderRefusal> followed_link(const Dir& holder, std::string_view name,
                                                                  const File& link) {
  const std::filesystem::path shown = holder.child(name);
  if (auto refusal = check_link_owner(shown, link)) return std::unexpected(std::move(*refusal));
  auto target = link_target(link);
  if (!target) return std::unexpected(cannot_check(shown, target.error()));
  return std::move(*target);
}

}  // namespace trust_shared

namespace {

namespace fs = std::filesystem;
using trust_shared::cannot_check;
using trust_shared::PathParts;
using trust_shared::Start;

// How often a missing folder is made and looked at again before the walk gives up (another program
// removes it each time).
constexpr int kMakeTries = 3;
constexpr FileMode kFolderMode = 0755;

std::unexpected<WalkFailure> refused(FolderRefusal refusal) { return std::unexpected(WalkFailure(std::move(refusal))); }

// One walk of open_trusted_folder(): the folders from the root to where the walk is, each held open,
// and the names still to walk.
class Walk {
 public:
  explicit Walk(const WalkOptions& options) : options_(options) {}

  std::expected<Dir, WalkFailure> run(const fs::path& folder) {
    const auto full = absolute_path(folder);
    if (!full) return refused(cannot_check(folder, full.error()));
    const PathParts parts = trust_shared::split_path(*full);
    if (parts.start != Start::Root) return refused(cannot_check(folder, IoError::from_errno(EINVAL)));
    TSM_TRY(start(parts));
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      TSM_TRY(step(name));
    }
    const Dir& reached = chain_.back();
    if (auto refusal = check_folder(reached, options_.last)) return refused(std::move(*refusal));
    auto held = reached.reopen();
    if (!held) return refused(cannot_check(reached.path(), held.error()));
    return std::move(*held);
  }

 private:
  // Goes to where `parts` start and puts their names before those still to walk.
  std::expected<void, WalkFailure> start(const PathParts& parts) {
    pending_.insert(pending_.begin(), parts.names.begin(), parts.names.end());
    if (parts.start == Start::DriveRoot) chain_.resize(1);
    if (parts.start != Start::Root) return {};
    auto root = Dir::open(parts.root);
    if (!root) return refused(cannot_check(parts.root, root.error()));
    chain_.clear();
    return enter(std::move(*root));
  }

  // Holds `folder` as the one the walk is in, judged by the Above rule when more names follow (the
  // folder reached is judged at the end).
  std::expected<void, WalkFailure> enter(Dir folder) {
    if (!pending_.empty()) {
      if (auto refusal = check_folder(folder, FolderPlace::Above)) return refused(std::move(*refusal));
    }
    chain_.push_back(std::move(folder));
    return {};
  }

  std::expected<void, WalkFailure> step(const std::string& name) {
    if (name == "..") {
      if (chain_.size() > 1) chain_.pop_back();
      return {};
    }
    for (int tries = 0;; ++tries) {
      const Dir& here = chain_.back();
      auto entry = here.open_entry(name);
      if (entry) return go_in(name, std::move(*entry));
      const int reason = entry.error().errno_value();
      // A name too long for the system cannot be there either: making it is what fails.
      if (reason == ENAMETOOLONG && options_.create) return std::unexpected(WalkFailure(std::move(entry.error())));
      if (reason != ENOENT || !options_.create) return refused(cannot_check(here.child(name), entry.error()));
      if (tries == kMakeTries) return std::unexpected(WalkFailure(std::move(entry.error())));
      auto made = here.make_folder(name, kFolderMode);
      if (!made && made.error().errno_value() != EEXIST) return std::unexpected(WalkFailure(std::move(made.error())));
    }
  }

  // Goes into the entry `name` of the folder the walk is in: a folder, or where a link leads.
  std::expected<void, WalkFailure> go_in(const std::string& name, File entry) {
    const Dir& here = chain_.back();
    const auto attributes = entry.attributes();
    if (!attributes) return refused(cannot_check(here.child(name), attributes.error()));
    if (attributes->is_link()) return follow(name, entry);
    if (!attributes->is_folder()) {
      const IoError not_folder = IoError::from_errno(ENOTDIR);
      if (options_.create) return std::unexpected(WalkFailure(not_folder));
      return refused(cannot_check(here.child(name), not_folder));
    }
    auto folder = here.adopt(std::move(entry), name);
    if (!folder) return refused(cannot_check(here.child(name), folder.error()));
    return enter(std::move(*folder));
  }

  std::expected<void, WalkFailure> follow(const std::string& name, const File& link) {
    const Dir& here = chain_.back();
    if (++links_ > kMaxLinks) {
      return refused({"cannot check " + display(here.child(name)),
                      "more than " + std::to_string(kMaxLinks) + " links on the way (a loop of links?)"});
    }
    auto target = trust_shared::followed_link(here, name, link);
    if (!target) return refused(std::move(target.error()));
    return start(trust_shared::split_path(*target));
  }

  const WalkOptions& options_;
  std::vector<Dir> chain_;
  std::deque<std::string> pending_;
  int links_ = 0;
};

}  // namespace

std::expected<Dir, WalkFailure> open_trusted_folder(const fs::path& folder, const WalkOptions& options) {
  return Walk(options).run(folder);
}

std::optional<FolderRefusal> check_folders_above(const fs::path& folder) {
  const fs::path named = folder.has_filename() ? folder : folder.parent_path();
  auto walked = open_trusted_folder(named.parent_path(), {.create = false, .last = FolderPlace::Above});
  if (walked) return std::nullopt;
  if (auto* refusal = std::get_if<FolderRefusal>(&walked.error())) return std::move(*refusal);
  return cannot_check(named.parent_path(), std::get<IoError>(walked.error()));
}

std::vector<fs::path> folders_above(const fs::path& folder) {
  const fs::path relative = folder.relative_path();
  std::vector<fs::path> parts(relative.begin(), relative.end());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing separator
  if (!parts.empty()) parts.pop_back();                          // the folder itself
  std::vector<fs::path> out = {folder.root_path()};
  for (const fs::path& part : parts) out.push_back(out.back() / part);
  return out;
}

}  // namespace launcher::platform
