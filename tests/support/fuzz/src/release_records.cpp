#include "fuzz_support/release_records.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "release_manifest/digest.hpp"

namespace tsm::fuzzing {
namespace {

using release_manifest::JsonMember;
using release_manifest::JsonValue;

struct TestKey {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  release_manifest::trust::TrustedKeys keys;
  std::string id;
};

const TestKey& test_key() {
  static const TestKey key = [] {
    TestKey made;
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x5a ^ (i * 7));
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_seed_keypair(public_key.data(), made.secret.data(), seed.data());
    auto parsed = release_manifest::trust::public_key_from_bytes(std::span<const std::uint8_t, 32>(public_key));
    if (!parsed) std::abort();
    made.id = parsed->id_hex();
    made.keys.add(*parsed);
    return made;
  }();
  return key;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

JsonValue str(std::string text) { return JsonValue::string(std::move(text)); }

std::string fuzz_text(FuzzInput& in, std::size_t max_size);

// A value of another type than a record member expects.
JsonValue wrong_value(FuzzInput& in) {
  switch (in.number(6)) {
    case 0: return JsonValue::null();
    case 1: return JsonValue::boolean(in.flag());
    case 2: return JsonValue::unsigned_integer(in.number(UINT64_MAX));
    case 3: return JsonValue::negative_integer(-1 - static_cast<std::int64_t>(in.number(INT64_MAX - 1)));
    case 4: return JsonValue::array({});
    case 5: return JsonValue::object({});
    default: return str(fuzz_text(in, 40));
  }
}

// Every choice below gives a sound value when the input is used up (a choice of 0), so that the tail of
// any input builds a sound record.

constexpr std::array<std::string_view, 10> kWideCharacters = {
    "\xc3\xa9",     "\xd0\xb6",         "\xe2\x80\xa8", "\xe2\x80\x8b", "\xe2\x80\xae",
    "\xef\xbb\xbf", "\xf0\x9f\x98\x80", "\xee\x80\x80", "\xcc\x81",     "\xc2\xa0"};

// Up to `max_size` bytes of text: now and then the input's bytes as they are, otherwise valid UTF-8
// in which every byte above 0x7f stands for one of a few characters the text rules look at (format,
// separator, private-use, combining, outside the BMP).
std::string fuzz_text(FuzzInput& in, std::size_t max_size) {
  const bool raw = in.one_in(16);
  std::string bytes = in.text(max_size);
  if (raw) return bytes;
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += kWideCharacters[b % kWideCharacters.size()];
    }
  }
  return out;
}

// Adds `key` with `value` to `members`, or, now and then, leaves it out or gives it a wrong value.
void member(FuzzInput& in, JsonValue::Object& members, std::string key, JsonValue value) {
  if (in.one_in(128)) return;
  if (in.one_in(128)) value = wrong_value(in);
  members.push_back(JsonMember{std::move(key), std::move(value)});
}

// Now and then an unknown member.
void maybe_unknown(FuzzInput& in, JsonValue::Object& members) {
  if (in.one_in(30)) members.push_back(JsonMember{fuzz_text(in, 12), wrong_value(in)});
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// One of `good` mostly, one of `bad` now and then.
template <typename Good, typename Bad>
std::string good_or_bad(FuzzInput& in, const Good& good, const Bad& bad) {
  return std::string(in.one_in(12) ? in.pick(bad) : in.pick(good));
}

// Valid paths, among them the ones that break a rule together (case, a file that is also a folder, the
// launcher's name).
constexpr std::array<std::string_view, 10> kGoodPaths = {"game.exe", "data/a.pak", "data/b.pak", "data/sub/c.bin",
                                                         "x+y-z_.1", "Data/A.pak", "data",       "launcher.exe",
                                                         "DATA/sub", "readme.txt"};
constexpr std::array<std::string_view, 12> kBadPaths = {
    "a/./b", "a/../b", "/abs", "a\\b", "CON", "lpt1.log", "end.", "a//b", "a/", "a:b", "\xc3\xa9t\xc3\xa9", "com9"};

std::string make_path(FuzzInput& in) {
  switch (in.number(15)) {
    case 12: return fuzz_text(in, 80);
    case 13: return repeated("a", 199 + in.number(3));        // around the byte limit
    case 14: return repeated("d/", 7 + in.number(2)) + "f";   // around the component limit
    case 15: return repeated("c", 63 + in.number(2)) + "/x";  // around the component size
    default: return good_or_bad(in, kGoodPaths, kBadPaths);
  }
}

constexpr std::array<std::string_view, 12> kTexts = {"Patch",
                                                     "Text\nmore",
                                                     " ",
                                                     "",
                                                     "\t",
                                                     "a\rb",
                                                     "\xe2\x80\xae"
                                                     "evil",
                                                     "\xd0\x9f\xd0\xb0\xd1\x82\xd1\x87",
                                                     "\xef\xbb\xbf",
                                                     "\x7f",
                                                     "\xe2\x80\xa8",
                                                     "\xc2\x85"};

std::string make_news_text(FuzzInput& in, std::size_t limit) {
  switch (in.number(5)) {
    case 4: return fuzz_text(in, 60);
    case 5: return repeated("\xd0\xb6", limit + in.number(2) - 1);  // characters, not bytes, are counted
    default: return std::string(in.pick(kTexts));
  }
}

JsonValue make_news_translation(FuzzInput& in) {
  JsonValue::Object members;
  member(in, members, "body", str(make_news_text(in, release_manifest::manifest::kMaxNewsBodyChars)));
  member(in, members, "title", str(make_news_text(in, release_manifest::manifest::kMaxNewsTitleChars)));
  maybe_unknown(in, members);
  return JsonValue::object(std::move(members));
}

constexpr std::array<std::string_view, 8> kDates = {"2024-05-01", "2024-02-29", "2023-02-29", "2024-13-01",
                                                    "2024-00-10", "2024-5-01",  "0000-01-01", "9999-12-31"};
constexpr std::array<std::string_view, 7> kLanguages = {"ru", "en", "de", "RU", "r", "rus", "r1"};

JsonValue make_news_item(FuzzInput& in) {
  JsonValue::Object members;
  member(in, members, "body", str(make_news_text(in, release_manifest::manifest::kMaxNewsBodyChars)));
  member(in, members, "date", str(in.one_in(6) ? fuzz_text(in, 12) : std::string(in.pick(kDates))));
  if (in.flag()) {
    JsonValue::Object l10n;
    const std::uint64_t count = in.one_in(8) ? 9 : in.number(3);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string code = i < 3 ? std::string(in.pick(kLanguages)) : fuzz_text(in, 3);
      l10n.push_back(JsonMember{std::move(code), make_news_translation(in)});
    }
    member(in, members, "l10n", JsonValue::object(std::move(l10n)));
  }
  member(in, members, "title", str(make_news_text(in, release_manifest::manifest::kMaxNewsTitleChars)));
  maybe_unknown(in, members);
  return JsonValue::object(std::move(members));
}

std::uint64_t make_size(FuzzInput& in) {
  switch (in.number(4)) {
    case 0: return 0;
    case 1: return UINT64_MAX - in.number(2);
    case 2: return in.number(UINT64_MAX);
    default: return in.number(1 << 20);
  }
}

JsonValue make_file(FuzzInput& in, std::string path, bool client_exe) {
  JsonValue::Object members;
  if (client_exe ? !in.one_in(10) : in.flag()) member(in, members, "exec", JsonValue::boolean(client_exe || in.flag()));
  member(in, members, "path", str(std::move(path)));
  member(in, members, "sha256", str(make_sha256_hex(in)));
  member(in, members, "size", JsonValue::unsigned_integer(make_size(in)));
  maybe_unknown(in, members);
  return JsonValue::object(std::move(members));
}

}  // namespace

const release_manifest::trust::TrustedKeys& test_keys() { return test_key().keys; }
const std::string& test_key_id() { return test_key().id; }

JsonValue signature_value(std::string_view context, std::string_view payload) {
  std::string message(context);
  message += payload;
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), test_key().secret.data());
  return JsonValue::object({JsonMember{"algorithm", str("ed25519")}, JsonMember{"key_id", str(test_key_id())},
                            JsonMember{"signature", str(hex(signature))}});
}

std::string manifest_signature_file(std::string_view manifest_bytes) {
  return canonical_bytes(signature_value(release_manifest::trust::kManifestSignatureContext, manifest_bytes));
}

std::string canonical_bytes(const JsonValue& value) {
  auto bytes = release_manifest::canonical::to_canonical_json(value);
  return bytes ? std::move(*bytes) : std::string("null");
}

constexpr std::array<std::string_view, 8> kGoodTimestamps = {
    "2024-05-01T12:00:00Z", "2030-01-01T00:00:00Z", "2024-02-29T23:59:59Z", "2024-05-01T12:00:01Z",
    "1970-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2029-12-31T23:59:59Z", "2016-12-31T23:59:60Z"};
constexpr std::array<std::string_view, 9> kBadTimestamps = {
    "2023-02-29T00:00:00Z",  "2024-05-01T24:00:00Z",   "2024-05-01T12:00:00+01:00",
    "2024-05-01 12:00:00Z",  "2024-05-01T12:00:00.5Z", "2024-05-01t12:00:00z",
    "2024-05-01T12:00:00Z ", "2024-05-01T12:00Z",      "2024-04-31T00:00:00Z"};

std::string make_timestamp(FuzzInput& in) {
  if (in.one_in(16)) return fuzz_text(in, 24);
  return good_or_bad(in, kGoodTimestamps, kBadTimestamps);
}

constexpr std::array<std::string_view, 5> kGoodChannels = {"stable", "beta", "beta-2", "0", "qa"};
constexpr std::array<std::string_view, 5> kBadChannels = {"-x", "Stable", "", "a_b",
                                                          "st\xc3\xa4"
                                                          "ble"};

std::string make_channel_name(FuzzInput& in) {
  switch (in.number(15)) {
    case 14: return fuzz_text(in, 40);
    case 15: return repeated("c", 32 + in.number(1));  // around the length limit
    default: return good_or_bad(in, kGoodChannels, kBadChannels);
  }
}

constexpr std::array<std::string_view, 5> kGoodVersions = {"1.4.0", "0.0.0", "1.4.1", "2.0.0", "4294967295.0.1"};
constexpr std::array<std::string_view, 7> kBadVersions = {
    "4294967296.0.0", "01.2.3", "1.2", "1.2.3.4", "1.2.3-rc.1", "+1.2.3", "12345678901.0.0"};

std::string make_version(FuzzInput& in) {
  if (in.one_in(32)) return fuzz_text(in, 20);
  return good_or_bad(in, kGoodVersions, kBadVersions);
}

std::string make_sha256_hex(FuzzInput& in) {
  std::array<std::uint8_t, 32> digest{};
  digest.fill(in.byte());  // few digests, so that records often share one
  if (in.one_in(8)) {
    for (auto& b : digest) b = in.byte();
  }
  std::string text = hex(digest);
  switch (in.number(127)) {
    case 124: return text.substr(0, 63);
    case 125: return text + "0";
    case 126: text[0] = 'A'; return text;
    case 127: text[5] = 'g'; return text;
    default: return text;
  }
}

JsonValue make_manifest(FuzzInput& in) {
  JsonValue::Object members;
  std::vector<std::string> paths;
  const std::uint64_t count = in.one_in(20) ? 0 : 1 + in.number(5);
  JsonValue::Array files;
  for (std::uint64_t i = 0; i < count; ++i) {
    paths.push_back(i == 0 && in.flag() ? std::string("game.exe") : make_path(in));
  }
  // The files are listed in byte order of their paths, but now and then not.
  if (!in.one_in(10)) std::sort(paths.begin(), paths.end());
  const std::uint64_t exe = paths.empty() ? 0 : in.number(paths.size() - 1);
  for (std::size_t i = 0; i < paths.size(); ++i) files.push_back(make_file(in, paths[i], i == exe));
  std::string client_exe = paths.empty() || in.one_in(6) ? make_path(in) : paths[exe];
  member(in, members, "channel", str(make_channel_name(in)));
  member(in, members, "client_exe", str(std::move(client_exe)));
  member(in, members, "created", str(make_timestamp(in)));
  member(in, members, "files", JsonValue::array(std::move(files)));
  member(in, members, "format", JsonValue::unsigned_integer(in.one_in(10) ? in.number(3) : 1));
  {
    JsonValue::Object launcher;
    member(in, launcher, "path", str(in.one_in(4) ? make_path(in) : std::string("launcher.exe")));
    member(in, launcher, "sha256", str(make_sha256_hex(in)));
    member(in, launcher, "size", JsonValue::unsigned_integer(make_size(in)));
    member(in, launcher, "version", str(make_version(in)));
    maybe_unknown(in, launcher);
    member(in, members, "launcher", JsonValue::object(std::move(launcher)));
  }
  member(in, members, "min_launcher_version", str(make_version(in)));
  if (in.flag()) {
    JsonValue::Array news;
    const std::uint64_t items = in.one_in(10) ? 33 : in.number(3);
    for (std::uint64_t i = 0; i < items; ++i) news.push_back(make_news_item(in));
    member(in, members, "news", JsonValue::array(std::move(news)));
  }
  if (in.flag()) {
    member(in, members, "product",
           str(in.one_in(4) ? repeated("p", 64 + in.number(1))
               : in.flag()  ? std::string("Tesmir")
                            : fuzz_text(in, 70)));
  }
  member(in, members, "version", str(make_version(in)));
  maybe_unknown(in, members);
  return JsonValue::object(std::move(members));
}

JsonValue make_channel_pointer(FuzzInput& in) {
  JsonValue::Object members;
  member(in, members, "channel", str(make_channel_name(in)));
  // Mostly an expiry after any publication time the choices give, now and then any time.
  member(in, members, "expires", str(in.one_in(4) ? make_timestamp(in) : std::string("2030-01-01T00:00:00Z")));
  member(in, members, "format", JsonValue::unsigned_integer(in.one_in(10) ? in.number(3) : 1));
  member(in, members, "manifest_sha256", str(make_sha256_hex(in)));
  member(in, members, "published", str(make_timestamp(in)));
  std::uint64_t sequence = in.one_in(10) ? 0 : 1 + in.number(6);
  if (in.one_in(8)) sequence = UINT64_MAX - in.number(1);
  member(in, members, "sequence", JsonValue::unsigned_integer(sequence));
  member(in, members, "version", str(make_version(in)));
  maybe_unknown(in, members);
  return JsonValue::object(std::move(members));
}

std::string make_channel_record(FuzzInput& in, std::string_view signed_bytes) {
  JsonValue signature = signature_value(release_manifest::trust::kChannelSignatureContext, signed_bytes);
  switch (in.number(24)) {  // 0, and any input used up: a sound record
    case 1:                 // the other record's context
      signature = signature_value(release_manifest::trust::kManifestSignatureContext, signed_bytes);
      break;
    case 2: *signature.find("algorithm") = str("Ed25519"); break;
    case 3: *signature.find("key_id") = str("0000000000000000"); break;
    case 4: *signature.find("key_id") = str(fuzz_text(in, 20)); break;
    case 5: {
      std::string& text = signature.find("signature")->as_string();
      text[in.number(text.size() - 1)] ^= 1;
      break;
    }
    case 6: signature.as_object().push_back(JsonMember{"extra", wrong_value(in)}); break;
    default: break;
  }
  std::string record = "{\"signature\":" + canonical_bytes(signature);
  if (in.one_in(30)) record += ",\"other\":1";
  record += ",\"signed\":";
  record += signed_bytes;
  record += "}";
  return record;
}

}  // namespace tsm::fuzzing
