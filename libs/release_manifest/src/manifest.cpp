// Manifest operations and the manifest rules.
#include <limits>
#include <string>
#include <unordered_set>

#include "release_manifest/install_path.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/timestamp.hpp"
#include "text_util.hpp"

namespace release_manifest::manifest {
namespace {

using Result = std::expected<void, ReleaseError>;

std::unexpected<ReleaseError> invalid(std::string text) {
  return std::unexpected(ReleaseError::invalid_manifest(std::move(text)));
}

bool product_ok(std::string_view product) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < product.size();) {
    if (text_util::is_control(text_util::next_scalar(product, pos))) {
      return false;
    }
    ++count;
  }
  return count <= kMaxProductChars;
}

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!text_util::is_white_space(text_util::next_scalar(text, pos))) {
      return false;
    }
  }
  return true;
}

bool has_control_other_than_line_feed(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text_util::next_scalar(text, pos);
    if (c != U'\n' && text_util::is_control(c)) {
      return true;
    }
  }
  return false;
}

bool is_language_code(std::string_view code) {
  return code.size() == 2 && code[0] >= 'a' && code[0] <= 'z' && code[1] >= 'a' && code[1] <= 'z';
}

// `lowered` receives the lower-cased paths; `seen` views them.
Result validate_files(const std::vector<FileEntry>& files, std::vector<std::string>& lowered,
                      std::unordered_set<std::string_view>& seen) {
  if (files.empty()) {
    return invalid("no files");
  }
  if (files.size() > kMaxFiles) {
    return invalid("too many files (max " + std::to_string(kMaxFiles) + ")");
  }
  lowered.reserve(files.size());  // no reallocation: `seen` keeps views into these strings
  seen.reserve(files.size() * 2);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    if (auto ok = install_path::validate_install_path(path); !ok) {
      return ok;
    }
    if (i > 0 && !(files[i - 1].path < path)) {
      return invalid("files must be sorted by path without duplicates (" + quote_text(files[i - 1].path) + " then " +
                     quote_text(path) + ")");
    }
    lowered.push_back(install_path::ascii_lowercase(path));
    if (!seen.insert(lowered.back()).second) {
      return invalid(quote_text(path) + " collides with another path on a case-insensitive filesystem");
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view lower = lowered[i];
    for (std::size_t slash = lower.rfind('/'); slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : lower.rfind('/', slash - 1)) {
      const std::string_view parent = lower.substr(0, slash);
      if (seen.contains(parent)) {
        return invalid(quote_text(files[i].path) + " is inside " + quote_text(parent) + ", which is also a file");
      }
    }
  }
  return {};
}

Result validate_launcher(const LauncherEntry& launcher, const std::unordered_set<std::string_view>& seen) {
  if (auto ok = install_path::validate_install_path(launcher.path); !ok) {
    return ok;
  }
  if (launcher.path.find('/') != std::string::npos) {
    return invalid("launcher.path must be a bare file name");
  }
  if (seen.contains(install_path::ascii_lowercase(launcher.path))) {
    return invalid("launcher.path " + quote_text(launcher.path) + " collides with a client file");
  }
  return {};
}

Result validate_news(const std::vector<NewsItem>& news) {
  if (news.size() > kMaxNewsItems) {
    return invalid("too many news items (max " + std::to_string(kMaxNewsItems) + ")");
  }
  for (const NewsItem& item : news) {
    if (!timestamp::is_date(item.date)) {
      return invalid("news date " + quote_text(item.date) + " is not YYYY-MM-DD");
    }
    if (auto ok = validate_news_text(item.title, item.body, "news"); !ok) {
      return ok;
    }
    if (item.l10n.size() > kMaxTranslations) {
      return invalid("too many news translations (max " + std::to_string(kMaxTranslations) + ")");
    }
    for (const auto& [code, text] : item.l10n) {
      if (!is_language_code(code)) {
        return invalid("news language " + quote_text(code) + " must be two lowercase letters");
      }
      if (auto ok = validate_news_text(text.title, text.body, "news (" + code + ")"); !ok) {
        return ok;
      }
    }
  }
  return {};
}

}  // namespace

NewsTextView NewsItem::text_for(std::string_view language) const {
  if (auto it = l10n.find(std::string(language)); it != l10n.end()) {
    return {it->second.title, it->second.body};
  }
  return {title, body};
}

std::uint64_t Manifest::total_size() const {
  std::uint64_t total = 0;
  for (const FileEntry& file : files) {
    if (file.size > std::numeric_limits<std::uint64_t>::max() - total) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    total += file.size;
  }
  return total;
}

const FileEntry* find_file(std::span<const FileEntry> files, std::string_view path) {
  for (const FileEntry& file : files) {
    if (file.path == path) {
      return &file;
    }
  }
  return nullptr;
}

Result validate_channel_name(std::string_view channel) {
  bool ok = !channel.empty() && channel.size() <= 32 && channel.front() != '-';
  for (char c : channel) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (!ok) {
    return invalid("channel " + quote_text(clip_text(channel, 40)) + " must match [a-z0-9][a-z0-9-]{0,31}");
  }
  return {};
}

Result validate_news_text(std::string_view title, std::string_view body, std::string_view label) {
  const std::string name(label);
  if (is_blank(title) || text_util::count_scalars(title) > kMaxNewsTitleChars) {
    return invalid(name + " title must be 1..=" + std::to_string(kMaxNewsTitleChars) + " characters");
  }
  if (text_util::count_scalars(body) > kMaxNewsBodyChars) {
    return invalid(name + " body must be at most " + std::to_string(kMaxNewsBodyChars) + " characters");
  }
  if (has_control_other_than_line_feed(title) || has_control_other_than_line_feed(body)) {
    return invalid(name + " text contains control characters");
  }
  return {};
}

Result validate_manifest(const Manifest& manifest) {
  if (manifest.format != kManifestFormat) {
    return invalid("unsupported manifest format " + std::to_string(manifest.format) + " (this build understands " +
                   std::to_string(kManifestFormat) + ")");
  }
  if (!product_ok(manifest.product)) {
    return invalid("product must be at most " + std::to_string(kMaxProductChars) +
                   " characters without control characters");
  }
  if (auto ok = validate_channel_name(manifest.channel); !ok) {
    return ok;
  }
  if (!timestamp::is_timestamp(manifest.created)) {
    return invalid("created " + quote_text(manifest.created) + " is not YYYY-MM-DDTHH:MM:SSZ");
  }
  std::vector<std::string> lowered;
  std::unordered_set<std::string_view> seen;
  if (auto ok = validate_files(manifest.files, lowered, seen); !ok) {
    return ok;
  }
  if (auto ok = validate_launcher(manifest.launcher, seen); !ok) {
    return ok;
  }
  if (manifest.min_launcher_version > manifest.launcher.version) {
    return invalid("min_launcher_version " + manifest.min_launcher_version.to_string() +
                   " is newer than the shipped launcher " + manifest.launcher.version.to_string());
  }
  const FileEntry* exe = find_file(manifest.files, manifest.client_exe);
  if (exe == nullptr) {
    return invalid("client_exe " + quote_text(manifest.client_exe) + " is not one of the files");
  }
  if (!exe->exec) {
    return invalid("client_exe is not marked exec");
  }
  return validate_news(manifest.news);
}

}  // namespace release_manifest::manifest
