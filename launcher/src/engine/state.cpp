#include "engine/state.hpp"

#include <cerrno>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/log.hpp"
#include "common/try.hpp"
#include "engine/fsx.hpp"
#include "release_manifest/canonical.hpp"
#include "release_manifest/json_reader.hpp"

namespace launcher::state {
namespace {

namespace fs = std::filesystem;
using release_manifest::JsonMember;
using release_manifest::JsonReader;
using release_manifest::JsonValue;

constexpr std::string_view kLogTarget = "launcher::updater";

// ---- the indented writer of the stored manifests ----

class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  // An array without elements is written `[]`.
  void end_array() { close(']'); }

  // The key of the next object member, at the right indentation.
  void key(std::string_view name) {
    element();
    release_manifest::canonical::write_json_string(out_, name);
    out_ += ": ";
  }
  // The start of the next array element.
  void element() {
    out_ += counts_.back() == 0 ? "\n" : ",\n";
    ++counts_.back();
    indent(counts_.size());
  }

  void string(std::string_view text) { release_manifest::canonical::write_json_string(out_, text); }
  void number(std::uint64_t value) { out_ += std::to_string(value); }
  void literal(std::string_view text) { out_ += text; }

 private:
  void open(char bracket) {
    out_.push_back(bracket);
    counts_.push_back(0);
  }
  void close(char bracket) {
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) {
      out_.push_back('\n');
      indent(counts_.size());
    }
    out_.push_back(bracket);
  }
  void indent(std::size_t level) { out_.append(level * 2, ' '); }

  std::string& out_;
  std::vector<std::size_t> counts_;  // members written so far, per open container
};

void write_member(PrettyWriter& w, std::string_view name, std::string_view text) {
  w.key(name);
  w.string(text);
}

void write_member(PrettyWriter& w, std::string_view name, std::uint64_t number) {
  w.key(name);
  w.number(number);
}

void write_file_entry(PrettyWriter& w, const release_manifest::manifest::FileEntry& entry) {
  w.begin_object();
  write_member(w, "path", entry.path);
  write_member(w, "size", entry.size);
  write_member(w, "sha256", release_manifest::digest::to_hex(entry.sha256));
  if (entry.exec) {
    w.key("exec");
    w.literal("true");
  }
  w.end_object();
}

void write_news_item(PrettyWriter& w, const release_manifest::manifest::NewsItem& item) {
  w.begin_object();
  write_member(w, "date", item.date);
  write_member(w, "title", item.title);
  write_member(w, "body", item.body);
  if (!item.l10n.empty()) {
    w.key("l10n");
    w.begin_object();
    for (const auto& [code, text] : item.l10n) {  // std::map: ascending byte order of the codes
      w.key(code);
      w.begin_object();
      write_member(w, "title", text.title);
      write_member(w, "body", text.body);
      w.end_object();
    }
    w.end_object();
  }
  w.end_object();
}

// ---- reading a stored manifest ----

bool has_repeated_key(const JsonValue& value) {
  return value.type() == JsonValue::Type::Object &&
         release_manifest::canonical::find_repeated_key(value.as_object()) != nullptr;
}

// Whether any record object of the manifest holds a key twice: the top level, a file entry, the
// launcher entry, a news item and a translation. The l10n map itself may repeat a language code.
bool repeats_a_record_key(const JsonValue& top) {
  if (has_repeated_key(top)) return true;
  if (top.type() != JsonValue::Type::Object) return false;
  for (const JsonMember& member : top.as_object()) {
    const JsonValue& value = member.value;
    if (member.key == "launcher" && has_repeated_key(value)) return true;
    if ((member.key == "files" || member.key == "news") && value.type() == JsonValue::Type::Array) {
      for (const JsonValue& element : value.as_array()) {
        if (has_repeated_key(element)) return true;
        if (member.key != "news" || element.type() != JsonValue::Type::Object) continue;
        for (const JsonMember& field : element.as_object()) {
          if (field.key != "l10n" || field.value.type() != JsonValue::Type::Object) continue;
          for (const JsonMember& translation : field.value.as_object()) {
            if (has_repeated_key(translation.value)) return true;
          }
        }
      }
    }
  }
  return false;
}

// ---- reading the hash index ----

// A pull reader over index.json; every method gives false when the text is refused.
class IndexReader {
 public:
  explicit IndexReader(std::string_view text) : text_(text), reader_(text) {}

  bool read(HashIndex& index) {
    auto kind = reader_.peek();
    if (!kind) return false;
    bool ok = false;
    if (*kind == JsonReader::Kind::Object) {
      ok = read_index_object(index);
    } else if (*kind == JsonReader::Kind::Array) {
      ok = read_index_array(index);
    }
    return ok && reader_.finish().has_value();
  }

 private:
  bool read_index_object(HashIndex& index) {
    if (!begin_object()) return false;
    bool have_version = false;
    bool have_entries = false;
    std::string key;
    for (;;) {
      auto next = reader_.next_key(key);
      if (!next) return false;
      if (!*next) break;
      if (key == "version") {
        if (have_version || !read_u32(index.version)) return false;
        have_version = true;
      } else if (key == "entries") {
        if (have_entries || !read_entries(index)) return false;
        have_entries = true;
      } else if (!reader_.skip_value()) {
        return false;
      }
    }
    return have_version && have_entries;
  }

  bool read_index_array(HashIndex& index) {
    if (!begin_array()) return false;
    if (!element() || !read_u32(index.version)) return false;
    if (!element() || !read_entries(index)) return false;
    return end_of_array();
  }

  bool read_entries(HashIndex& index) {
    if (!begin_object()) return false;
    std::string path;
    for (;;) {
      auto next = reader_.next_key(path);
      if (!next) return false;
      if (!*next) return true;
      IndexEntry entry;
      if (!read_entry(entry)) return false;
      index.entries.insert_or_assign(path, entry);  // a repeated path: the later member wins
    }
  }

  bool read_entry(IndexEntry& entry) {
    auto kind = reader_.peek();
    if (!kind) return false;
    if (*kind == JsonReader::Kind::Array) {
      if (!begin_array()) return false;
      if (!element() || !read_u64(entry.size)) return false;
      if (!element() || !read_mtime(entry.mtime_ns)) return false;
      if (!element() || !read_sha256(entry.sha256)) return false;
      return end_of_array();
    }
    if (!begin_object()) return false;
    bool have_size = false;
    bool have_mtime = false;
    bool have_sha256 = false;
    std::string key;
    for (;;) {
      auto next = reader_.next_key(key);
      if (!next) return false;
      if (!*next) break;
      if (key == "size") {
        if (have_size || !read_u64(entry.size)) return false;
        have_size = true;
      } else if (key == "mtime_ns") {
        if (have_mtime || !read_mtime(entry.mtime_ns)) return false;
        have_mtime = true;
      } else if (key == "sha256") {
        if (have_sha256 || !read_sha256(entry.sha256)) return false;
        have_sha256 = true;
      } else if (!reader_.skip_value()) {
        return false;
      }
    }
    return have_size && have_mtime && have_sha256;
  }

  bool begin_object() {
    auto begun = reader_.begin_object();
    return begun && *begun;
  }
  bool begin_array() {
    auto begun = reader_.begin_array();
    return begun && *begun;
  }
  bool element() {
    auto next = reader_.next_element();
    return next && *next;
  }
  bool end_of_array() {
    auto next = reader_.next_element();
    return next && !*next;
  }

  // A JSON integer without sign, fraction or exponent.
  bool read_u64(std::uint64_t& out) {
    auto kind = reader_.peek();
    if (!kind || *kind != JsonReader::Kind::Number) return false;
    auto value = reader_.read_value();
    if (!value || value->type() != JsonValue::Type::Unsigned) return false;
    out = value->as_unsigned();
    return true;
  }

  bool read_u32(std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!read_u64(value) || value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  // A run of decimal digits below 2^128 (the JSON grammar already refuses a leading zero before digits).
  bool read_mtime(MtimeNs& out) {
    auto kind = reader_.peek();
    if (!kind || *kind != JsonReader::Kind::Number) return false;
    const std::size_t begin = reader_.offset();
    if (!reader_.skip_value()) return false;
    const std::string_view digits = text_.substr(begin, reader_.offset() - begin);
    constexpr MtimeNs kMax = ~MtimeNs{0};
    MtimeNs value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<unsigned>(c - '0');
      if (value > (kMax - digit) / 10) return false;
      value = value * 10 + digit;
    }
    out = value;
    return !digits.empty();
  }

  bool read_sha256(Sha256& out) {
    std::string text;
    auto is_string = reader_.read_string(text);
    if (!is_string || !*is_string) return false;
    auto digest = release_manifest::digest::parse_sha256_hex(text);
    if (!digest) return false;
    out = *digest;
    return true;
  }

  std::string_view text_;
  JsonReader reader_;
};

}  // namespace

// ---- stored manifests ----

std::optional<Manifest> parse_manifest_text(std::string_view text) {
  const release_manifest::canonical::JsonParseOptions options{.duplicate_keys =
                                                                  release_manifest::canonical::DuplicateKeys::KeepAll};
  auto value = release_manifest::canonical::parse_json_value(text, options);
  if (!value || repeats_a_record_key(*value)) return std::nullopt;
  auto manifest = Manifest::from_json_value(std::move(*value));
  if (!manifest || !release_manifest::manifest::validate_manifest(*manifest)) return std::nullopt;
  return std::move(*manifest);
}

std::optional<Manifest> read_manifest_file(const fs::path& path) {
  auto text = read_state_text(path, kStoredManifestLimit);
  if (!text) return std::nullopt;
  return parse_manifest_text(*text);
}

std::string manifest_text(const Manifest& manifest) {
  std::string out;
  out.reserve(256 + manifest.files.size() * 160);
  PrettyWriter w(out);
  w.begin_object();
  if (!manifest.product.empty()) write_member(w, "product", manifest.product);
  write_member(w, "format", std::uint64_t{manifest.format});
  write_member(w, "version", manifest.version.to_string());
  write_member(w, "channel", manifest.channel);
  write_member(w, "created", manifest.created);
  w.key("files");
  w.begin_array();
  for (const auto& entry : manifest.files) {
    w.element();
    write_file_entry(w, entry);
  }
  w.end_array();
  w.key("launcher");
  w.begin_object();
  write_member(w, "path", manifest.launcher.path);
  write_member(w, "size", manifest.launcher.size);
  write_member(w, "sha256", release_manifest::digest::to_hex(manifest.launcher.sha256));
  write_member(w, "version", manifest.launcher.version.to_string());
  w.end_object();
  write_member(w, "client_exe", manifest.client_exe);
  w.key("news");
  w.begin_array();
  for (const auto& item : manifest.news) {
    w.element();
    write_news_item(w, item);
  }
  w.end_array();
  write_member(w, "min_launcher_version", manifest.min_launcher_version.to_string());
  w.end_object();
  return out;
}

std::expected<void, IoError> write_manifest_file(const fs::path& path, const Manifest& manifest) {
  return fsx::write_atomic(path, std::string_view(manifest_text(manifest)));
}

std::expected<void, updater::UpdateError> save_install_state(const fs::path& state_dir, const Manifest& release,
                                                             HashIndex& index) {
  SavedTexts unknown;
  return save_install_state(state_dir, release, index, unknown);
}

std::expected<void, updater::UpdateError> save_install_state(const fs::path& state_dir, const Manifest& release,
                                                             HashIndex& index, SavedTexts& saved) {
  std::unordered_set<std::string_view> listed;
  listed.reserve(release.files.size());
  for (const auto& entry : release.files) listed.insert(entry.path);
  if (std::erase_if(index.entries, [&](const auto& item) { return !listed.contains(item.first); }) > 0) {
    saved.index_current = false;
  }

  const fs::path index_path = state_dir / kIndexFile;
  if (!saved.index_current || !saved.index) {
    if (auto written = save_index(index, index_path, saved.index); !written) {
      return std::unexpected(updater::UpdateError::state_io(index_path, std::move(written.error())));
    }
    saved.index_current = true;
  }
  if (saved.installed && saved.installed_release == &release) return {};
  const fs::path installed_path = state_dir / kInstalledFile;
  std::string text = manifest_text(release);
  if (saved.installed != text) {
    if (auto written = fsx::write_atomic(installed_path, std::string_view(text)); !written) {
      return std::unexpected(updater::UpdateError::state_io(installed_path, std::move(written.error())));
    }
    saved.installed = std::move(text);
  }
  saved.installed_release = &release;
  return {};
}

std::optional<std::string> read_state_text(const fs::path& path, std::size_t max_bytes) {
  auto text = fsx::read_state_file(path, max_bytes);
  if (text) return std::move(*text);
  if (text.error().errno_value() == EFBIG) {
    log::warn(kLogTarget, "state file too large, read as damaged", {{"path", path}, {"limit", max_bytes}});
  }
  return std::nullopt;
}

// ---- hash index ----

std::optional<HashIndex> parse_index_text(std::string_view text) {
  HashIndex index;
  IndexReader reader(text);
  if (!reader.read(index) || index.version != 1) return std::nullopt;
  return index;
}

HashIndex read_index(const fs::path& path) {
  auto text = read_state_text(path, kIndexLimit);
  if (!text) return HashIndex{};
  auto index = parse_index_text(*text);
  return index ? std::move(*index) : HashIndex{};
}

std::string index_text(const HashIndex& index) {
  std::string out;
  out.reserve(32 + index.entries.size() * 150);
  out += R"({"version":1,"entries":{)";
  bool first = true;
  for (const auto& [path, entry] : index.entries) {
    if (!first) out.push_back(',');
    first = false;
    release_manifest::canonical::write_json_string(out, path);
    out += R"(:{"size":)";
    out += std::to_string(entry.size);
    out += R"(,"mtime_ns":)";
    out += mtime_text(entry.mtime_ns);
    out += R"(,"sha256":")";
    out += release_manifest::digest::to_hex(entry.sha256);
    out += "\"}";
  }
  out += "}}";
  return out;
}

std::expected<void, IoError> write_index(const HashIndex& index, const fs::path& path) {
  return fsx::write_atomic(path, std::string_view(index_text(index)));
}

std::expected<void, IoError> save_index(const HashIndex& index, const fs::path& path,
                                        std::optional<std::string>& saved) {
  std::string text = index_text(index);
  if (saved == text) return {};
  TSM_TRY(fsx::write_atomic(path, std::string_view(text)));
  saved = std::move(text);
  return {};
}

void record_installed_file(HashIndex& index, std::string_view manifest_path, const platform::Attributes& installed,
                           const Sha256& sha256) {
  index.entries.insert_or_assign(std::string(manifest_path),
                                 IndexEntry{.size = installed.size, .mtime_ns = mtime_ns(installed), .sha256 = sha256});
}

MtimeNs mtime_ns(const platform::Attributes& attributes) {
  if (attributes.mtime_sec < 0) return 0;
  return static_cast<MtimeNs>(attributes.mtime_sec) * 1000000000u + attributes.mtime_nsec;
}

std::string mtime_text(MtimeNs value) {
  if (value == 0) return "0";
  char digits[40];
  std::size_t n = 0;
  while (value != 0) {
    digits[n++] = static_cast<char>('0' + static_cast<unsigned>(value % 10));
    value /= 10;
  }
  std::string out(n, '0');
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return out;
}

}  // namespace launcher::state
