/*
 * Turns the manifest, the channel pointer and a signature file into JsonValue trees for the
 * canonical writer, whose output publish signs and writes. Small helpers wrap each kind of field:
 * strings as text, sizes and formats as unsigned integers, digests as hex text and versions as
 * their string form. The three public overloads therefore only choose member names and which
 * optional members appear.
 */
#include "record_writer.hpp"

#include "release_manifest/digest.hpp"

namespace release_tool {
namespace {

using release_manifest::JsonMember;
using release_manifest::JsonValue;
namespace rm = release_manifest;

JsonValue text(std::string value) { return JsonValue::string(std::move(value)); }
// Sizes, formats and sequence numbers are all written as unsigned 64-bit integers.
JsonValue number(std::uint64_t value) { return JsonValue::unsigned_integer(value); }
// Digests become hex text from to_hex, the same form that names the stored files on the server.
JsonValue digest(const rm::Sha256& value) { return text(rm::digest::to_hex(value)); }
JsonValue version(const rm::Version& value) { return text(value.to_string()); }

JsonValue file_entry(const rm::manifest::FileEntry& file) {
  JsonValue::Object members = {{"path", text(file.path)}, {"sha256", digest(file.sha256)}, {"size", number(file.size)}};
  // The member is added only for the executable, so a plain file has just path, sha256 and size.
  if (file.exec) members.push_back({"exec", JsonValue::boolean(true)});
  return JsonValue::object(std::move(members));
}

JsonValue news_item(const rm::manifest::NewsItem& item) {
  JsonValue::Object members = {{"body", text(item.body)}, {"date", text(item.date)}, {"title", text(item.title)}};
  if (!item.l10n.empty()) {
    JsonValue::Object translations;
    // Each language code becomes a member holding that translation's body and title, e.g. "ru"
    // gives {"body": ..., "title": ...}.
    for (const auto& [code, translation] : item.l10n) {
      translations.push_back(
          {code, JsonValue::object({{"body", text(translation.body)}, {"title", text(translation.title)}})});
    }
    members.push_back({"l10n", JsonValue::object(std::move(translations))});
  }
  return JsonValue::object(std::move(members));
}

}  // namespace

JsonValue to_json_value(const rm::manifest::Manifest& manifest) {
  JsonValue::Array files;
  files.reserve(manifest.files.size());
  // The array keeps manifest.files in its order, which publish has already sorted by path.
  for (const auto& file : manifest.files) files.push_back(file_entry(file));
  JsonValue::Array news;
  for (const auto& item : manifest.news) news.push_back(news_item(item));
  const auto& launcher = manifest.launcher;
  JsonValue::Object members = {
      {"format", number(manifest.format)},
      {"version", version(manifest.version)},
      {"channel", text(manifest.channel)},
      {"created", text(manifest.created)},
      {"files", JsonValue::array(std::move(files))},
      {"launcher", JsonValue::object({{"path", text(launcher.path)},
                                      {"size", number(launcher.size)},
                                      {"sha256", digest(launcher.sha256)},
                                      {"version", version(launcher.version)}})},
      {"client_exe", text(manifest.client_exe)},
      {"news", JsonValue::array(std::move(news))},
      {"min_launcher_version", version(manifest.min_launcher_version)},
  };
  if (!manifest.product.empty()) members.push_back({"product", text(manifest.product)});
  return JsonValue::object(std::move(members));
}

JsonValue to_json_value(const rm::channel::ChannelPointer& pointer) {
  // All seven pointer fields are always written; publish signs this value and also embeds it in
  // the channel record.
  return JsonValue::object({
      {"format", number(pointer.format)},
      {"channel", text(pointer.channel)},
      {"version", version(pointer.version)},
      {"manifest_sha256", digest(pointer.manifest_sha256)},
      {"sequence", number(pointer.sequence)},
      {"published", text(pointer.published)},
      {"expires", text(pointer.expires)},
  });
}

JsonValue to_json_value(const rm::channel::SignatureFile& file) {
  return JsonValue::object(
      {{"algorithm", text(file.algorithm)}, {"key_id", text(file.key_id)}, {"signature", text(file.signature)}});
}

}  // namespace release_tool
