// Manifest operations and the manifest rules.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release_manifest/install_path.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/timestamp.hpp"
#include "text_util/ascii.hpp"
#include "text_util/unicode.hpp"
#include "text_util/utf8.hpp"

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

// The lower-cased install paths of a manifest, for the case-insensitive collision checks. Every text lives
// in one buffer and the table finds a text by its hash (open addressing, linear probing, at most half
// full), so adding a path costs no allocation of its own.
class LowercasePathSet {
 public:
  LowercasePathSet() : slots_(16) {}

  // Makes room for `count` texts of `total_bytes` bytes in all (more may be added, at the cost of regrowth).
  void reserve(std::size_t count, std::size_t total_bytes) {
    buffer_.reserve(total_bytes);
    ends_.reserve(count);
    std::size_t slots = slots_.size();
    while (slots < count * 2) slots *= 2;
    if (slots != slots_.size()) rehash(slots);
  }

  // Adds the lower-case form of `path` as the next text; false (and nothing added) when an equal text is
  // present already.
  bool insert_lowercase(std::string_view path) {
    const std::size_t begin = buffer_.size();
    buffer_.append(path);
    const std::span<char> lower_span(buffer_.data() + begin, path.size());
    for (char& c : lower_span) c = text_util::to_lower(c);
    const std::string_view lower(lower_span.data(), lower_span.size());
    const std::size_t hash = std::hash<std::string_view>{}(lower);
    std::size_t slot = find_slot(lower, hash);
    if (slots_[slot].index != 0) {
      buffer_.resize(begin);
      return false;
    }
    ends_.push_back(buffer_.size());
    slots_[slot] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(ends_.size())};
    if (ends_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
    return true;
  }

  // Whether `lower` is one of the texts.
  [[nodiscard]] bool contains(std::string_view lower) const {
    return slots_[find_slot(lower, std::hash<std::string_view>{}(lower))].index != 0;
  }

  // The text added `index`-th (from 0).
  [[nodiscard]] std::string_view text(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(buffer_).substr(begin, ends_[index] - begin);
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;   // the low bits of the text's hash
    std::uint32_t index = 0;  // 1 + the text's index; 0 for an empty slot
  };

  // The slot that holds `lower`, or the empty slot where it would go.
  [[nodiscard]] std::size_t find_slot(std::string_view lower, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& s = slots_[slot];
      if (s.index == 0 || (s.hash == low && text(s.index - 1) == lower)) return slot;
    }
  }

  // Spreads the texts over `count` slots (a power of two, at least twice the texts); the probe start of
  // a text depends on its hash bits below `count`, all of which are kept in `Slot::hash` (count <= 2^32).
  void rehash(std::size_t count) {
    std::vector<Slot> old(count);
    old.swap(slots_);
    const std::size_t mask = count - 1;
    for (const Slot& s : old) {
      if (s.index == 0) continue;
      std::size_t slot = s.hash & mask;
      while (slots_[slot].index != 0) slot = (slot + 1) & mask;
      slots_[slot] = s;
    }
  }

  std::string buffer_;
  std::vector<std::size_t> ends_;  // end offset in buffer_ of each text
  std::vector<Slot> slots_;        // a power of two of them
};

std::size_t common_prefix_length(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t total_path_bytes(const std::vector<FileEntry>& files) {
  std::size_t total = 0;
  for (const FileEntry& file : files) total += file.path.size();
  return total;
}

// `seen` receives the lower-cased paths, in file order.
Result validate_files(const std::vector<FileEntry>& files, LowercasePathSet& seen) {
  if (files.empty()) {
    return invalid("no files");
  }
  if (files.size() > kMaxFiles) {
    return invalid("too many files (max " + std::to_string(kMaxFiles) + ")");
  }
  seen.reserve(files.size(), total_path_bytes(files));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    if (auto ok = install_path::validate_install_path(path); !ok) {
      return ok;
    }
    if (i > 0 && !(files[i - 1].path < path)) {
      return invalid("files must be sorted by path without duplicates (" + quote_text(files[i - 1].path) + " then " +
                     quote_text(path) + ")");
    }
    if (!seen.insert_lowercase(path)) {
      return invalid(quote_text(path) + " collides with another path on a case-insensitive filesystem");
    }
  }
  // Every folder of every path, deepest first, must not be a file. A folder that the path shares with the
  // path before it was checked with that path already (and was no file), as were the shallower folders.
  std::string_view previous;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view lower = seen.text(i);
    const std::size_t shared = common_prefix_length(lower, previous);
    previous = lower;
    for (std::size_t slash = lower.rfind('/'); slash != std::string_view::npos && slash >= shared;
         slash = slash == 0 ? std::string_view::npos : lower.rfind('/', slash - 1)) {
      const std::string_view parent = lower.substr(0, slash);
      if (seen.contains(parent)) {
        return invalid(quote_text(files[i].path) + " is inside " + quote_text(parent) + ", which is also a file");
      }
    }
  }
  return {};
}

Result validate_launcher(const LauncherEntry& launcher, const LowercasePathSet& seen) {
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
  LowercasePathSet seen;
  if (auto ok = validate_files(manifest.files, seen); !ok) {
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
