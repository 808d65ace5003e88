#include "config.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "i18n.hpp"
#include "platform/fs.hpp"
#include "release_manifest/error.hpp"
#include "release_manifest/manifest.hpp"

// The reader reports its errors as values; no exception leaves it.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#if !defined(TSM_PUBLIC_SERVER) || !defined(TSM_PUBLIC_PATCH_URL)
#error "the build defines TSM_PUBLIC_SERVER and TSM_PUBLIC_PATCH_URL (cmake/BuildInputs.cmake)"
#endif

namespace launcher::config {
namespace {

namespace fs = std::filesystem;
using release_manifest::quote_text;

// The defaults marker, kept in the executable's data so that the build's servers can be read off the
// file.
[[gnu::used]] constexpr char kDefaultsMarker[] =
    "tsm_launcher_defaults=server=" TSM_PUBLIC_SERVER ";patch_url=" TSM_PUBLIC_PATCH_URL ";";

constexpr std::string_view kHeader =
    "# Launcher settings (edited by the launcher's Settings dialog; hand edits are fine too).\n"
    "# patch_url  = patch server base URL (manifest at <patch_url>/<channel>/manifest.json)\n"
    "# channel    = release channel (stable, beta, ...)\n"
    "# server     = game server host:port, passed to the game as --server\n"
    "# after_play = \"minimize\" | \"close\" | \"keep\"\n"
    "# language   = \"auto\" (follow the system) | \"en\" | \"ru\"; an explicit choice is also passed to the "
    "game\n"
    "# keep_local_server = true: don't offer the public server again (only written when set)\n"
    "\n";
static_assert(kHeader.size() == 533);

constexpr std::string_view kWriterError = "an error occurred when writing a value";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// ---- UTF-8 ----

// One decoded scalar value; `size` 0 marks an invalid byte (skipped as one byte).
struct Decoded {
  char32_t cp = 0;
  std::size_t size = 0;
};

// Strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (at + size > text.size()) return {};
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, size};
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.size == 0) return false;
    i += d.size;
  }
  return true;
}

// Unicode white space (the White_Space property).
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const Decoded d = decode(text, i);
    i += d.size == 0 ? 1 : d.size;
  }
  return n;
}

// ---- checks ----

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits with leading zeros allowed, value at most `max`.
std::optional<std::uint32_t> read_number(std::string_view digits, std::uint32_t max) {
  if (!is_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Four decimal octets 0 to 255, each without a leading zero.
bool is_ipv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view octet = part == 3 ? text : text.substr(0, dot);
    if (part < 3 && dot == std::string_view::npos) return false;
    if (octet.size() > 3 || (octet.size() > 1 && octet[0] == '0') || !read_number(octet, 255)) return false;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  return true;
}

bool is_ipv6(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  const std::string copy(text);
  unsigned char out[16];
  return ::inet_pton(AF_INET6, copy.c_str(), out) == 1;
}

// The standard notation of an IP socket address: "a.b.c.d:port" or "[v6]:port" / "[v6%scope]:port".
bool is_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    std::string_view address = text.substr(1, close - 1);
    if (const std::size_t percent = address.find('%'); percent != std::string_view::npos) {
      if (!read_number(address.substr(percent + 1), 0xFFFFFFFFu)) return false;
      address = address.substr(0, percent);
    }
    return is_ipv6(address) && read_number(text.substr(close + 2), 65535).has_value();
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return false;
  return is_ipv4(text.substr(0, colon)) && read_number(text.substr(colon + 1), 65535).has_value();
}

// An unsigned 16-bit number: optional "+", then digits.
std::optional<std::uint32_t> read_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return read_number(text, 65535);
}

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// ---- TOML reading ----

std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + quote_text(node.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      char buffer[64];
      const double value = node.as_floating_point()->get();
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("?");
      if (text.find_first_of(".eEan") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    case toml::node_type::none: break;
  }
  return "unit value";
}

// The line `line` (from 1) of `text`, without its line end.
std::string line_of(std::string_view text, std::uint32_t line) {
  for (std::uint32_t n = 1; n < line; ++n) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  std::string_view out = text.substr(0, text.find('\n'));
  if (out.ends_with('\r')) out.remove_suffix(1);
  return std::string(out);
}

// Reads the record field by field; the first problem ends it.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  std::expected<Config, TomlError> read(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> known;
    for (const auto& [key, node] : table) {
      if (is_field(key.str())) known.emplace_back(&key, &node);
    }
    // Document order, as the file states them.
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) {
      const toml::source_position pa = a.first->source().begin;
      const toml::source_position pb = b.first->source().begin;
      return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    Config config = Config::defaults();
    for (const auto& [key, node] : known) {
      if (auto done = read_field(config, key->str(), *node); !done) return std::unexpected(std::move(done.error()));
    }
    return config;
  }

 private:
  static bool is_field(std::string_view name) {
    return name == "patch_url" || name == "channel" || name == "server" || name == "after_play" ||
           name == "language" || name == "keep_local_server";
  }

  TomlError error_at(const toml::source_region& region, std::string reason) const {
    TomlError error;
    error.reason = std::move(reason);
    error.line = static_cast<std::uint32_t>(region.begin.line);
    error.column = static_cast<std::uint32_t>(region.begin.column);
    error.source_line = line_of(text_, error.line);
    return error;
  }

  std::expected<std::string, TomlError> string_value(const toml::node& node) const {
    if (const auto* text = node.as_string()) return text->get();
    return std::unexpected(error_at(node.source(), "invalid type: " + found_text(node) + ", expected a string"));
  }

  std::expected<void, TomlError> read_field(Config& config, std::string_view name, const toml::node& node) const {
    if (name == "patch_url" || name == "channel" || name == "server") {
      auto text = string_value(node);
      if (!text) return std::unexpected(std::move(text.error()));
      (name == "patch_url" ? config.patch_url : name == "channel" ? config.channel : config.server) = std::move(*text);
      return {};
    }
    if (name == "keep_local_server") {
      const auto* flag = node.as_boolean();
      if (!flag) {
        return std::unexpected(
            error_at(node.source(), "invalid type: " + found_text(node) + ", expected a boolean"));
      }
      config.keep_local_server = flag->get();
      return {};
    }
    if (name == "after_play") {
      auto value = after_play_value(node);
      if (!value) return std::unexpected(std::move(value.error()));
      config.after_play = *value;
      return {};
    }
    auto text = string_value(node);
    if (!text) return std::unexpected(std::move(text.error()));
    const LanguageSetting setting = parse_language_setting(*text);
    if (setting.kind == LanguageSetting::Kind::Invalid) {
      return std::unexpected(error_at(
          node.source(), "language must be \"auto\" or a two-letter code like \"en\" (got " + quote_text(*text) + ")"));
    }
    config.language = setting.kind == LanguageSetting::Kind::Code ? std::optional(setting.code) : std::nullopt;
    return {};
  }

  std::expected<AfterPlay, TomlError> variant_named(const toml::source_region& where, std::string_view name) const {
    if (auto value = after_play_from_name(name)) return *value;
    return std::unexpected(error_at(where, "unknown variant `" + std::string(name) +
                                               "`, expected one of `minimize`, `close`, `keep`"));
  }

  // A string naming the value, or a table of one entry named so whose value is empty.
  std::expected<AfterPlay, TomlError> after_play_value(const toml::node& node) const {
    if (const auto* text = node.as_string()) return variant_named(node.source(), text->get());
    const auto* table = node.as_table();
    if (!table) return std::unexpected(error_at(node.source(), "wanted string or table"));
    if (table->empty()) return std::unexpected(error_at(node.source(), "wanted exactly 1 element, found 0 elements"));
    if (table->size() > 1) {
      return std::unexpected(error_at(node.source(), "wanted exactly 1 element, more than 1 element"));
    }
    // The iterator owns the entry it refers to; keep it alive while the entry is used.
    const auto entry = table->begin();
    const auto& [key, value] = *entry;
    auto named = variant_named(key.source(), key.str());
    if (!named) return named;
    const bool empty =
        (value.is_table() && value.as_table()->empty()) || (value.is_array() && value.as_array()->empty());
    if (!empty) {
      return std::unexpected(
          error_at(value.source(), "invalid type: " + found_text(value) + ", expected unit variant"));
    }
    return named;
  }

  std::string_view text_;
};

// A TOML basic string, or nothing for text that is not UTF-8.
std::optional<std::string> basic_string(std::string_view text) {
  if (!is_utf8(text)) return std::nullopt;
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", byte);
      out += buffer;
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// ---- AfterPlay ----

std::string_view after_play_name(AfterPlay value) {
  switch (value) {
    case AfterPlay::Minimize: return "minimize";
    case AfterPlay::Close: return "close";
    case AfterPlay::Keep: return "keep";
  }
  return "minimize";
}

std::optional<AfterPlay> after_play_from_name(std::string_view name) {
  for (const AfterPlay value : kAfterPlayValues) {
    if (after_play_name(value) == name) return value;
  }
  return std::nullopt;
}

std::string_view after_play_label_key(AfterPlay value) {
  switch (value) {
    case AfterPlay::Minimize: return "launcher.after_play.minimize";
    case AfterPlay::Close: return "launcher.after_play.close";
    case AfterPlay::Keep: return "launcher.after_play.keep";
  }
  return "launcher.after_play.minimize";
}

std::string after_play_label(AfterPlay value) { return i18n::translate(after_play_label_key(value)); }

// ---- build values ----

std::string_view public_server() { return TSM_PUBLIC_SERVER; }
std::string_view public_patch_url() { return TSM_PUBLIC_PATCH_URL; }
std::string_view defaults_marker() { return {kDefaultsMarker, sizeof kDefaultsMarker - 1}; }
std::string_view file_header() { return kHeader; }

// ---- errors ----

std::string TomlError::text() const {
  std::string out = "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + "\n";
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  // The quoted line is escaped so that a control character in the file never reaches a terminal.
  const std::string shown = release_manifest::escape_text(source_line);
  std::size_t marker = 0;
  if (column > 1) {
    std::size_t bytes = 0;
    for (std::uint32_t n = 1; n < column && bytes < source_line.size(); ++n) {
      const Decoded d = decode(source_line, bytes);
      bytes += d.size == 0 ? 1 : d.size;
    }
    marker = count_chars(release_manifest::escape_text(std::string_view(source_line).substr(0, bytes)));
  }
  out += gutter + " |\n";
  out += number + " | " + shown + "\n";
  out += gutter + " | " + std::string(marker, ' ') + "^\n";
  out += reason;
  return out;
}

std::string ConfigError::message() const {
  struct Visitor {
    std::string operator()(const Read& e) const {
      return "cannot read " + platform::display(e.path) + ": " + e.error.message();
    }
    std::string operator()(const Invalid& e) const {
      return platform::display(e.path) + " is not valid: " + e.error.text();
    }
    std::string operator()(const Write& e) const {
      return "cannot write " + platform::display(e.path) + ": " + e.error.message();
    }
    std::string operator()(const Message& e) const { return e.text; }
  };
  return std::visit(Visitor{}, value);
}

// ---- Config ----

Config Config::defaults() {
  return Config{.patch_url = std::string(public_patch_url()),
                .channel = "stable",
                .server = std::string(public_server()),
                .after_play = AfterPlay::Minimize,
                .language = std::nullopt,
                .keep_local_server = false};
}

std::expected<void, ConfigError> Config::validate() const {
  if (auto message = validate_patch_url(patch_url)) return std::unexpected(ConfigError{ConfigError::Message{*message}});
  if (auto message = validate_server(server)) return std::unexpected(ConfigError{ConfigError::Message{*message}});
  if (auto ok = release_manifest::manifest::validate_channel_name(channel); !ok) {
    return std::unexpected(ConfigError{ConfigError::Message{ok.error().message()}});
  }
  return {};
}

std::optional<PublicOffer> Config::public_offer() const {
  if (server != kDevServer || patch_url != kDevPatchUrl || keep_local_server) return std::nullopt;
  return PublicOffer{.server = std::string(public_server()), .patch_url = std::string(public_patch_url())};
}

void Config::accept_public_offer(const PublicOffer& offer) {
  server = offer.server;
  patch_url = offer.patch_url;
  keep_local_server = false;
}

LoadedConfig Config::load(const fs::path& path) {
  const auto failed = [](ConfigError error) { return LoadedConfig{std::move(error), Config::defaults(), true}; };
  auto file = platform::File::open_read(path);
  if (!file) {
    if (platform::is_not_found(file.error())) return LoadedConfig{std::nullopt, Config::defaults(), false};
    return failed(ConfigError{ConfigError::Read{path, std::move(file.error())}});
  }
  auto text = file->read_to_end();
  if (!text) return failed(ConfigError{ConfigError::Read{path, std::move(text.error())}});
  if (!is_utf8(*text)) {
    return failed(ConfigError{ConfigError::Read{
        path, platform::IoError(std::make_error_code(std::errc::illegal_byte_sequence), std::string(kNotUtf8))}});
  }
  auto config = from_toml(*text);
  if (!config) return failed(ConfigError{ConfigError::Invalid{path, std::move(config.error())}});
  if (auto ok = config->validate(); !ok) return failed(std::move(ok.error()));
  return LoadedConfig{std::nullopt, std::move(*config), true};
}

std::expected<void, ConfigError> Config::save(const fs::path& path) const {
  if (auto ok = validate(); !ok) return ok;
  auto body = to_toml(*this);
  if (!body) return std::unexpected(ConfigError{ConfigError::Message{std::move(body.error())}});
  const std::string text = std::string(kHeader) + *body;
  const auto write_error = [&](platform::IoError error) {
    return std::unexpected(ConfigError{ConfigError::Write{path, std::move(error)}});
  };

  const fs::path temp = temp_path(path);
  // A stale temporary (or a link planted in its place) is removed and made anew, never written through.
  (void)platform::remove_file(temp);
  auto file = platform::File::create_new(temp, 0644);
  if (!file) return write_error(std::move(file.error()));
  if (auto written = file->write_all(text); !written) return write_error(std::move(written.error()));
  if (auto synced = file->sync(); !synced) return write_error(std::move(synced.error()));
  if (auto closed = file->close(); !closed) return write_error(std::move(closed.error()));
  if (auto renamed = platform::rename_replace(temp, path); !renamed) return write_error(std::move(renamed.error()));
  (void)platform::sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

fs::path temp_path(const fs::path& path) {
  fs::path out = path;
  out.replace_extension("toml.tmp");
  return out;
}

// ---- language ----

LanguageSetting parse_language_setting(std::string_view text) {
  // Trim Unicode white space at both ends.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    const std::size_t size = d.size == 0 ? 1 : d.size;
    if (d.size == 0 || !is_white_space(d.cp)) {
      begin = std::min(begin, i);
      end = i + size;
    }
    i += size;
  }
  const std::string_view trimmed = begin < end ? text.substr(begin, end - begin) : std::string_view();
  if (trimmed.empty()) return {};
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "auto") return {};
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  const bool code = lower.size() == 2 && letter(lower[0]) && letter(lower[1]);
  if (!code) return {LanguageSetting::Kind::Invalid, {}};
  return {LanguageSetting::Kind::Code, std::move(lower)};
}

// ---- overrides ----

Config Overrides::apply(Config config) const {
  if (patch_url) config.patch_url = *patch_url;
  if (channel) config.channel = *channel;
  if (server) config.server = *server;
  if (language) config.language = *language;
  return config;
}

Config record_to_save(const Config& loaded, const Config& in_force, const Config& edited) {
  Config out = loaded;
  if (edited.patch_url != in_force.patch_url) out.patch_url = edited.patch_url;
  if (edited.channel != in_force.channel) out.channel = edited.channel;
  if (edited.server != in_force.server) out.server = edited.server;
  if (edited.after_play != in_force.after_play) out.after_play = edited.after_play;
  if (edited.language != in_force.language) out.language = edited.language;
  if (edited.keep_local_server != in_force.keep_local_server) out.keep_local_server = edited.keep_local_server;
  return out;
}

// ---- the file's body ----

std::expected<std::string, std::string> to_toml(const Config& config) {
  std::string out;
  const auto line = [&](std::string_view key, std::string_view text) -> bool {
    auto value = basic_string(text);
    if (!value) return false;
    out += key;
    out += " = ";
    out += *value;
    out += '\n';
    return true;
  };
  const bool ok = line("patch_url", config.patch_url) && line("channel", config.channel) &&
                  line("server", config.server) && line("after_play", after_play_name(config.after_play)) &&
                  line("language", config.language ? std::string_view(*config.language) : "auto");
  if (!ok) return std::unexpected(std::string(kWriterError));
  if (config.keep_local_server) out += "keep_local_server = true\n";
  return out;
}

std::expected<Config, TomlError> from_toml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    TomlError out;
    // The reader's text may quote a key of the file; it is escaped like the quoted line.
    out.reason = release_manifest::escape_text(error.description());
    out.line = static_cast<std::uint32_t>(error.source().begin.line);
    out.column = static_cast<std::uint32_t>(error.source().begin.column);
    out.source_line = line_of(text, out.line);
    return std::unexpected(std::move(out));
  }
  return RecordReader(text).read(parsed.table());
}

// ---- checks ----

std::optional<std::string> validate_patch_url(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else {
    return "patch URL must start with http:// or https:// (got " + quote_text(text) + ")";
  }
  if (rest.empty() || rest.front() == '/') return "patch URL has no host: " + quote_text(text);
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.size != 0 && (is_white_space(d.cp) || is_control(d.cp))) {
      return "patch URL contains whitespace: " + quote_text(text);
    }
    i += d.size == 0 ? 1 : d.size;
  }
  if (text.find_first_of("?#") != std::string_view::npos) {
    return "patch URL must not have a query or fragment: " + quote_text(text);
  }
  return std::nullopt;
}

std::optional<std::string> validate_server(std::string_view text) {
  if (is_socket_address(text)) return std::nullopt;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return "server must be host:port (got " + quote_text(text) + ")";
  const std::optional<std::uint32_t> port = read_port(text.substr(colon + 1));
  if (!port) return "server port is not a number 1-65535: " + quote_text(text);
  if (*port == 0) return "server port must not be 0: " + quote_text(text);
  // A host beginning with "-" would reach the game client as an option of its own.
  if (!is_host_name(text.substr(0, colon))) return "server host is not a valid name: " + quote_text(text);
  return std::nullopt;
}

}  // namespace launcher::config
