#include "fuzz_support/release_records.hpp"

#include <sodium.h>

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

// A value of another type than a record member expects.
JsonValue wrong_value(FuzzInput& in) {
  switch (in.number(6)) {
    case 0: return JsonValue::null();
    case 1: return JsonValue::boolean(in.flag());
    case 2: return JsonValue::unsigned_integer(in.number(UINT64_MAX));
    case 3: return JsonValue::negative_integer(-1 - static_cast<std::int64_t>(in.number(INT64_MAX - 1)));
    case 4: return JsonValue::array({});
    case 5: return JsonValue::object({});
    default: return str(in.text(40));
  }
}

// Every choice below gives a sound value when the input is used up (a choice of 0), so that the tail of
// any input builds a sound record.

// Adds `key` with `value` to `members`, or, now and then, leaves it out or gives it a wrong value.
void member(FuzzInput& in, JsonValue::Object& members, std::string key, JsonValue value) {
  if (in.one_in(40)) return;
  if (in.one_in(40)) value = wrong_value(in);
  members.push_back(JsonMember{std::move(key), std::move(value)});
}

// Now and then an unknown member.
void maybe_unknown(FuzzInput& in, JsonValue::Object& members) {
  if (in.one_in(30)) members.push_back(JsonMember{in.text(12), wrong_value(in)});
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

constexpr std::array<std::string_view, 20> kPaths = {
    "game.exe",      "data/a.pak",     "data/b.pak", "Data/A.pak", "data",      "data/sub/c.bin",
    "a/./b",         "a/../b",         "/abs",       "a\\b",       "CON",       "lpt1.log",
    "end.",          "a//b",           "a/",         "a:b",        "x+y-z_.1",  "\xc3\xa9t\xc3\xa9",
    "com9",          "launcher.exe"};

std::string make_path(FuzzInput& in) {
  switch (in.number(7)) {
    case 4: return in.text(80);
    case 5: return repeated("a", 199 + in.number(3));                       // around the byte limit
    case 6: return repeated("d/", 7 + in.number(2)) + "f";                  // around the component limit
    case 7: return repeated("c", 63 + in.number(2)) + "/x";                 // around the component size
    default: return std::string(in.pick(kPaths));
  }
}

constexpr std::array<std::string_view, 12> kTexts = {
    "Patch", "Text\nmore", " ", "", "\t", "a\rb", "\xe2\x80\xae" "evil", "\xd0\x9f\xd0\xb0\xd1\x82\xd1\x87",
    "\xef\xbb\xbf", "\x7f", "\xe2\x80\xa8", "\xc2\x85"};

std::string make_news_text(FuzzInput& in, std::size_t limit) {
  switch (in.number(5)) {
    case 4: return in.text(60);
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
  member(in, members, "date", str(in.one_in(6) ? in.text(12) : std::string(in.pick(kDates))));
  if (in.flag()) {
    JsonValue::Object l10n;
    const std::uint64_t count = in.one_in(8) ? 9 : in.number(3);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string code = i < 3 ? std::string(in.pick(kLanguages)) : in.text(3);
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

JsonValue make_file(FuzzInput& in, std::string path) {
  JsonValue::Object members;
  if (in.flag()) member(in, members, "exec", JsonValue::boolean(in.flag()));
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

constexpr std::array<std::string_view, 14> kTimestamps = {
    "2024-05-01T12:00:00Z", "2030-01-01T00:00:00Z", "2024-02-29T23:59:59Z", "2023-02-29T00:00:00Z",
    "2016-12-31T23:59:60Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:00+01:00", "2024-05-01 12:00:00Z",
    "2024-05-01T12:00:00.5Z", "2024-05-01t12:00:00z", "1970-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
    "2024-05-01T12:00:00Z ", "2024-05-01T12:00Z"};

std::string make_timestamp(FuzzInput& in) {
  if (in.one_in(8)) return in.text(24);
  return std::string(in.pick(kTimestamps));
}

constexpr std::array<std::string_view, 10> kChannels = {"stable", "beta", "beta-2", "0", "-x",   "Stable",
                                                        "",       "a_b",  "st\xc3\xa4" "ble", "qa"};

std::string make_channel_name(FuzzInput& in) {
  switch (in.number(9)) {
    case 8: return in.text(40);
    case 9: return repeated("c", 32 + in.number(1));
    default: return std::string(in.pick(kChannels));
  }
}

constexpr std::array<std::string_view, 12> kVersions = {
    "1.4.0", "0.0.0", "1.4.1", "2.0.0", "4294967295.0.1", "4294967296.0.0", "01.2.3", "1.2",
    "1.2.3.4", "1.2.3-rc.1", "+1.2.3", "12345678901.0.0"};

std::string make_version(FuzzInput& in) {
  if (in.one_in(10)) return in.text(20);
  return std::string(in.pick(kVersions));
}

std::string make_sha256_hex(FuzzInput& in) {
  std::array<std::uint8_t, 32> digest{};
  for (auto& b : digest) b = in.byte();
  std::string text = hex(digest);
  switch (in.number(15)) {
    case 12: return text.substr(0, 63);
    case 13: return text + "0";
    case 14: text[0] = 'A'; return text;
    case 15: text[5] = 'g'; return text;
    default: return text;
  }
}

JsonValue make_manifest(FuzzInput& in) {
  JsonValue::Object members;
  std::vector<std::string> paths;
  const std::uint64_t count = in.one_in(20) ? 0 : 1 + in.number(5);
  JsonValue::Array files;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string path = i == 0 && in.flag() ? std::string("game.exe") : make_path(in);
    paths.push_back(path);
    files.push_back(make_file(in, std::move(path)));
  }
  std::string client_exe = in.one_in(6) || paths.empty() ? make_path(in) : paths[in.number(paths.size() - 1)];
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
           str(in.one_in(4) ? repeated("p", 64 + in.number(1)) : in.flag() ? std::string("Tesmir") : in.text(70)));
  }
  member(in, members, "version", str(make_version(in)));
  maybe_unknown(in, members);
  return JsonValue::object(std::move(members));
}

JsonValue make_channel_pointer(FuzzInput& in) {
  JsonValue::Object members;
  member(in, members, "channel", str(make_channel_name(in)));
  member(in, members, "expires", str(make_timestamp(in)));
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
    case 1:  // the other record's context
      signature = signature_value(release_manifest::trust::kManifestSignatureContext, signed_bytes);
      break;
    case 2: *signature.find("algorithm") = str("Ed25519"); break;
    case 3: *signature.find("key_id") = str("0000000000000000"); break;
    case 4: *signature.find("key_id") = str(in.text(20)); break;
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
