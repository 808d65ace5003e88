/*
 * Builds a release from a folder of client files, signs it and writes it into a patch-server tree.
 * collect_files lists and hashes the files, and build_manifest fills the manifest while gathering
 * a SourceFile for every file body the server must carry. publish turns the manifest into
 * canonical bytes, signs them and makes a signed channel record that names the manifest's digest.
 * It checks both with the launcher's loaders and only then hands everything to write_release.
 * Bodies are stored under their SHA-256, and the three documents are written after all bodies.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "commands.hpp"
#include "common/try.hpp"
#include "file_io.hpp"
#include "record_writer.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/paths.hpp"
#include "release_manifest/trust.hpp"
#include "signing.hpp"

namespace release_tool {
namespace {

namespace fs = std::filesystem;
namespace rm = release_manifest;

// A file to publish under its digest: `source` is read again, in pieces, when it is copied; an empty
// `source` stands for the empty file.
struct SourceFile {
  fs::path source;
  // Size and SHA-256 from hashing `source`; write_release names the server file after this digest
  // and gives it to copy_file_checked as the expected content.
  rm::digest::FileDigest digest;
};

// Views the characters as bytes without copying, so the view is only valid while the string behind
// `text` lives.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Prints to stderr and returns 1, the exit code that every refusal in this file ends with.
int fail(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return 1;
}

// Every regular file below `root` as a manifest entry (path order), with its source and digest in `sources`.
std::expected<std::vector<rm::manifest::FileEntry>, std::string> collect_files(const fs::path& root,
                                                                               std::vector<SourceFile>& sources) {
  // One error code serves both the constructor and increment, so a failure opening `root` or at
  // any later step ends the loop and is reported below.
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> found;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) {
      // The key is the path relative to `root` with '/' separators, e.g. root/data/a.pak gives
      // "data/a.pak"; directories and other non-regular entries are skipped.
      found.emplace_back(it->path().lexically_relative(root).generic_string(), it->path());
    }
  }
  if (ec) {
    return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  }
  // Sorts by the relative path as bytes, so upper case sorts before lower case and "data/a.pak"
  // precedes "game.exe"; `files` and `sources` come out in this same order.
  std::sort(found.begin(), found.end());
  std::vector<rm::manifest::FileEntry> files;
  for (auto& [path, source] : found) {
    TSM_TRY_ASSIGN(auto digest, hash_file(source));
    // Every entry starts with exec false; build_manifest marks the client executable afterwards.
    files.push_back({path, digest.size, digest.sha256, false});
    sources.push_back({source, digest});
  }
  return files;
}

std::expected<std::vector<rm::manifest::NewsItem>, std::string> read_news(const fs::path& path) {
  TSM_TRY_ASSIGN(auto bytes, read_file(path));
  // The news file must be a JSON array, and each element must convert to a NewsItem; the first
  // element that fails ends the read, with the file name put before the error.
  auto value = rm::canonical::parse_json_value(bytes);
  if (!value) return std::unexpected(path.string() + ": " + value.error().text());
  if (value->type() != rm::JsonValue::Type::Array) return std::unexpected(path.string() + ": expected an array");
  std::vector<rm::manifest::NewsItem> news;
  for (auto& element : value->as_array()) {
    auto item = rm::manifest::NewsItem::from_json_value(std::move(element));
    if (!item) return std::unexpected(path.string() + ": " + item.error().text());
    news.push_back(std::move(*item));
  }
  return news;
}

// Puts the option's name before a parse error so the user sees which flag held the bad version.
std::expected<rm::Version, std::string> version_option(const std::string& name, const std::string& text) {
  auto version = rm::version::parse_version(text);
  if (!version) return std::unexpected(name + ": " + version.error().message());
  return *version;
}

std::expected<rm::manifest::Manifest, std::string> build_manifest(const PublishOptions& options,
                                                                  std::vector<SourceFile>& sources) {
  rm::manifest::Manifest manifest;
  manifest.format = rm::manifest::kManifestFormat;
  TSM_TRY_ASSIGN(auto version, version_option("--version", options.version));
  manifest.version = version;
  TSM_TRY_ASSIGN(auto min_version, version_option("--min-launcher-version", options.min_launcher_version));
  manifest.min_launcher_version = min_version;
  manifest.channel = options.channel;
  // Without --created, the manifest's creation time is the publish time.
  manifest.created = options.created.value_or(options.published);

  // `sources` gets the client files here in path order; the launcher's body is appended after
  // them.
  TSM_TRY_ASSIGN(auto files, collect_files(options.from, sources));
  manifest.files = std::move(files);
  if (options.client_exe) {
    manifest.client_exe = *options.client_exe;
  } else {
    // Without --client-exe, the first path in sorted order ending in lower-case ".exe" is taken;
    // the match is case-sensitive, so a lone Game.EXE would not be found.
    auto exe = std::find_if(manifest.files.begin(), manifest.files.end(),
                            [](const auto& file) { return file.path.ends_with(".exe"); });
    if (exe == manifest.files.end()) return std::unexpected("no .exe file in --from; name one with --client-exe");
    manifest.client_exe = exe->path;
  }
  // Only an entry whose path equals client_exe is marked executable, so a --client-exe that names
  // no listed file marks none.
  for (auto& file : manifest.files) file.exec = file.path == manifest.client_exe;

  if (options.launcher) {
    TSM_TRY_ASSIGN(auto digest, hash_file(*options.launcher));
    TSM_TRY_ASSIGN(auto launcher_version, version_option("--launcher-version", *options.launcher_version));
    // The launcher is entered by file name only, whatever folder --launcher points into; it is
    // hashed and stored but not listed among `files`.
    manifest.launcher = {fs::path(*options.launcher).filename().string(), digest.size, digest.sha256, launcher_version};
    sources.push_back({*options.launcher, digest});
  } else {
    // No launcher of its own: an empty entry of version 0.0.0, which never triggers a self-update.
    manifest.launcher = {"launcher.exe", 0, rm::digest::sha256_bytes(std::string_view()), rm::Version{}};
    // The empty source makes write_release store a zero-length file under the digest of empty
    // content, so the launcher entry's digest still names a file on the server.
    sources.push_back({"", {rm::digest::sha256_bytes(std::string_view()), 0}});
  }
  if (options.news) {
    TSM_TRY_ASSIGN(auto news, read_news(*options.news));
    manifest.news = std::move(news);
  }
  // Validation runs on the finished manifest, after files, client_exe, launcher and news are all
  // set; its refusals, such as two paths differing only in case, come back as text.
  if (auto ok = rm::manifest::validate_manifest(manifest); !ok) return std::unexpected(ok.error().message());
  return manifest;
}

// A release document's bytes and its path on the patch server.
struct Document {
  // Kept as the path builder's result, so an invalid path is reported by server_file when the
  // document is written.
  std::expected<std::string, rm::ReleaseError> path;
  // Points at a string owned by publish, which must outlive the Document list.
  const std::string* bytes;
};

// Writes the files of `sources` and then `documents`, in their order, below the patch-server folder `out`.
int write_release(const fs::path& out, const std::string& channel, const std::vector<SourceFile>& sources,
                  const std::vector<Document>& documents) {
  // Each body goes under file_path(channel, sha256); two sources with equal content map to the
  // same target, which is then simply written again.
  for (const SourceFile& source : sources) {
    auto target = server_file(out, rm::paths::file_path(channel, source.digest.sha256));
    if (!target) return fail(target.error());
    std::error_code ec;
    fs::create_directories(target->parent_path(), ec);
    if (ec) return fail("cannot create " + target->parent_path().string() + ": " + ec.message());
    auto ok =
        source.source.empty() ? write_file(*target, {}) : copy_file_checked(source.source, *target, source.digest);
    // The first failure stops everything; files already written stay, and no document has been
    // written yet.
    if (!ok) return fail(ok.error());
  }
  for (const Document& document : documents) {
    auto target = server_file(out, document.path);
    if (!target) return fail(target.error());
    if (auto ok = write_file(*target, *document.bytes); !ok) return fail(ok.error());
  }
  return 0;
}

}  // namespace

// Returns 0 on success and 1 on any refusal; the key and channel name are checked before any file
// is listed or hashed.
int publish(const PublishOptions& options) {
  auto key = SigningKey::from_seed_hex(options.seed_hex);
  if (!key) return fail(key.error());
  if (auto ok = rm::manifest::validate_channel_name(options.channel); !ok) return fail(ok.error().message());

  std::vector<SourceFile> sources;
  auto manifest = build_manifest(options, sources);
  if (!manifest) return fail(manifest.error());
  // These exact bytes are signed, hashed into the channel record and written, so all three agree
  // byte for byte.
  auto manifest_bytes = rm::canonical::to_canonical_json(to_json_value(*manifest));
  if (!manifest_bytes) return fail(manifest_bytes.error().message());
  // Checked before signing, so a manifest over the size limit the trust module sets is never
  // signed or written.
  if (manifest_bytes->size() > rm::trust::kMaxManifestBytes) {
    return fail(
        rm::ReleaseError::too_large("manifest.json", manifest_bytes->size(), rm::trust::kMaxManifestBytes).message());
  }
  // The manifest signature covers the manifest context followed by the manifest bytes, under this
  // key's id.
  const rm::channel::SignatureFile manifest_signature{
      "ed25519", key->key_id_hex(), key->sign_hex(rm::trust::kManifestSignatureContext, *manifest_bytes)};
  auto signature_text = rm::canonical::to_canonical_json(to_json_value(manifest_signature));
  if (!signature_text) return fail(signature_text.error().message());
  *signature_text += "\n";

  // The record names the manifest by the SHA-256 of its canonical bytes and carries the sequence,
  // publish time and expiry given on the command line.
  rm::channel::ChannelPointer pointer{rm::channel::kChannelRecordFormat,
                                      options.channel,
                                      manifest->version,
                                      rm::digest::sha256_bytes(*manifest_bytes),
                                      options.sequence,
                                      options.published,
                                      options.expires};
  if (auto ok = rm::channel::validate_channel_pointer(pointer); !ok) return fail(ok.error().message());
  // The channel signature covers the pointer's canonical bytes; the record then embeds the same
  // pointer as "signed" beside that signature.
  auto signed_bytes = rm::canonical::to_canonical_json(to_json_value(pointer));
  if (!signed_bytes) return fail(signed_bytes.error().message());
  const rm::channel::SignatureFile record_signature{"ed25519", key->key_id_hex(),
                                                    key->sign_hex(rm::trust::kChannelSignatureContext, *signed_bytes)};
  auto record = rm::canonical::to_canonical_json(
      rm::JsonValue::object({{"signed", to_json_value(pointer)}, {"signature", to_json_value(record_signature)}}));
  if (!record) return fail(record.error().message());

  // Check the documents with the loaders the launcher uses before anything is written.
  auto own_keys = rm::trust::parse_trusted_keys(key->public_key_hex());
  // Trusts only this key's public half, so the checks below show that the documents verify under
  // the key that signed them.
  if (!own_keys) return fail(own_keys.error().message());
  if (auto ok = rm::channel::load_channel_record(as_bytes(*record), *own_keys); !ok) return fail(ok.error().message());
  if (auto ok = rm::trust::load_manifest(as_bytes(*manifest_bytes), as_bytes(*signature_text), *own_keys); !ok) {
    return fail(ok.error().message());
  }

  // channel.json last: it names the manifest, which must already be in place.
  const std::vector<Document> documents = {{rm::paths::manifest_path(options.channel), &*manifest_bytes},
                                           {rm::paths::signature_path(options.channel), &*signature_text},
                                           {rm::paths::channel_record_path(options.channel), &*record}};
  // Nothing has been written before this call, so every refusal above leaves the output folder
  // untouched.
  if (int failed = write_release(options.out, options.channel, sources, documents); failed != 0) return failed;
  // The count is of manifest files, so the launcher is not included.
  std::printf("published %s %s %zu files\n", options.channel.c_str(), manifest->version.to_string().c_str(),
              manifest->files.size());
  return 0;
}

}  // namespace release_tool
