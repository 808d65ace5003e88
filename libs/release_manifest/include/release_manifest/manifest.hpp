#pragma once
// The release manifest of one channel and its records, their readers and their validation rules.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release_manifest/canonical.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/version.hpp"

namespace release_manifest::manifest {

// Every reader below takes over the value (its texts move into the record) and returns the whole record
// or one error without position; see record_reader.hpp for the reading rules and texts.

// One file of the game client.
struct FileEntry {
  std::string path;  // install path below `client`, "/"-separated
  std::uint64_t size = 0;
  Sha256 sha256{};
  bool exec = false;  // optional member, false when absent

  [[nodiscard]] static std::expected<FileEntry, JsonError> from_json_value(JsonValue value);
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The launcher executable that belongs to a release.
struct LauncherEntry {
  std::string path;  // a bare file name
  std::uint64_t size = 0;
  Sha256 sha256{};
  Version version;

  [[nodiscard]] static std::expected<LauncherEntry, JsonError> from_json_value(JsonValue value);
  friend bool operator==(const LauncherEntry&, const LauncherEntry&) = default;
};

// One translation of a news item.
struct NewsText {
  std::string title;
  std::string body;

  [[nodiscard]] static std::expected<NewsText, JsonError> from_json_value(JsonValue value);
  friend bool operator==(const NewsText&, const NewsText&) = default;
};

// Borrowed title and body, both from the same place.
struct NewsTextView {
  std::string_view title;
  std::string_view body;
};

// One dated news entry.
struct NewsItem {
  std::string date;  // YYYY-MM-DD
  std::string title;
  std::string body;
  std::map<std::string, NewsText> l10n;  // by language code, ascending byte order; optional member

  [[nodiscard]] static std::expected<NewsItem, JsonError> from_json_value(JsonValue value);
  // The translation whose code equals `language` byte for byte, else the item's own title and body.
  [[nodiscard]] NewsTextView text_for(std::string_view language) const;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

// The release manifest of one channel.
struct Manifest {
  std::string product;  // optional member, empty when absent
  std::uint32_t format = 0;
  Version version;
  std::string channel;
  std::string created;
  std::vector<FileEntry> files;
  LauncherEntry launcher;
  std::string client_exe;
  std::vector<NewsItem> news;  // optional member, empty when absent
  Version min_launcher_version;

  [[nodiscard]] static std::expected<Manifest, JsonError> from_json_value(JsonValue value);
  // Sum of the file sizes, saturating at the largest u64.
  [[nodiscard]] std::uint64_t total_size() const;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::uint32_t kManifestFormat = 1;
inline constexpr std::size_t kMaxProductChars = 64;
inline constexpr std::size_t kMaxFiles = 20000;
inline constexpr std::size_t kMaxNewsItems = 32;
inline constexpr std::size_t kMaxTranslations = 8;
inline constexpr std::size_t kMaxNewsTitleChars = 120;
inline constexpr std::size_t kMaxNewsBodyChars = 2000;

// The first entry, in list order, whose path equals `path` byte for byte; nullptr when none does.
[[nodiscard]] const FileEntry* find_file(std::span<const FileEntry> files, std::string_view path);

// Every manifest rule, in a fixed order; the first failure is returned (InvalidManifest or InvalidPath).
[[nodiscard]] std::expected<void, ReleaseError> validate_manifest(const Manifest& manifest);

// 1 to 32 bytes of [a-z0-9-], not starting with `-`; otherwise InvalidManifest naming the channel
// (clipped to 40 characters, quoted).
[[nodiscard]] std::expected<void, ReleaseError> validate_channel_name(std::string_view channel);

// A news title (1..=120 characters, not only white space) and body (at most 2000 characters) without
// control characters other than line feed; `label` names the text in the InvalidManifest messages.
[[nodiscard]] std::expected<void, ReleaseError> validate_news_text(std::string_view title, std::string_view body,
                                                                   std::string_view label);

}  // namespace release_manifest::manifest
