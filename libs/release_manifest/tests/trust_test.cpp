/*
 * Tests the trust layer: parsing the trusted-key text, refusing weak public keys, verifying
 * detached Ed25519 signatures, the ordered checks of load_manifest and
 * channel::load_channel_record, and the download path builders. Signatures come from
 * release_test_support, which signs with libsodium directly. Most tests are tables that pair an
 * input with its exact message. The rows also show which check fires first when several would
 * fail. For a manifest the order is size limits, then the signature file, the signature, JSON
 * parsing, canonical form, the struct read and finally the manifest rules.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "manifest_test_data.hpp"
#include "release_manifest/paths.hpp"
#include "release_manifest/trust.hpp"
#include "release_test_support.hpp"

namespace release_manifest::trust {
namespace {

using release_test::bytes;
using release_test::dev_key;
using release_test::dev_keys;
using release_test::kDevPublicHex;
using release_test::sign_hex;

// Adds the number of keys to "ok", so the rows can show duplicates being merged.
std::string key_error(std::string_view text) {
  auto keys = parse_trusted_keys(text);
  return keys ? "ok " + std::to_string(keys->size()) : keys.error().message();
}

const std::string kOther = release_test::hex(release_test::other_key().public_key);

TEST(TrustedKeyText, Rows) {
  const std::string dev(kDevPublicHex);
  std::string upper = dev;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Keys may be separated by newlines, CRLF, spaces, commas or a UTF-8 no-break space, and '#'
  // starts a comment. The same key in upper and lower case counts once. The first bad token is
  // quoted in the message. Some 32-byte values fail point decompression and one decompresses and
  // is accepted.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "ok 0"},
      {"# only a comment\n\n", "ok 0"},
      {dev, "ok 1"},
      {dev + "\n" + dev, "ok 1"},
      {dev + " " + upper, "ok 1"},
      {dev + "," + kOther, "ok 2"},
      {dev + " " + kOther, "ok 2"},
      {dev + "\r\n" + kOther + "\r\n", "ok 2"},
      {dev + "\xC2\xA0" + kOther, "ok 2"},
      {dev + " # release key\n", "ok 1"},
      {dev.substr(1) + " " + dev, "invalid public key: " + dev.substr(1) + ": Odd number of digits"},
      {dev + "00", "invalid public key: " + dev + "00: Invalid string length"},
      {"z" + dev.substr(1), "invalid public key: z" + dev.substr(1) + ": Invalid character 'z' at position 0"},
      {"0200000000000000000000000000000000000000000000000000000000000000",
       "invalid public key: signature error: Cannot decompress Edwards point"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "invalid public key: signature error: Cannot decompress Edwards point"},
      {"0100000000000000000000000000000000000000000000000000000000000080",
       "invalid public key: signature error: Cannot decompress Edwards point"},
      {"0300000000000000000000000000000000000000000000000000000000000000", "ok 1"},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(key_error(text), expected) << text;
  }
  // Keys keep the order they were given in. The id of a parsed key matches the id the support
  // helper computes.
  auto keys = parse_trusted_keys(kOther + "," + dev);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(release_test::hex(keys->keys()[0].bytes()), kOther);
  EXPECT_EQ(keys->keys()[1].id_hex(), release_test::key_id_hex(dev_key()));
}

TEST(PublicKey, SmallOrderPointsAreWeak) {
  const char* small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
  };
  // Each listed value must fail with the weak-key message rather than the decompression message.
  for (const char* key : small_order) {
    EXPECT_EQ(key_error(key), "invalid public key: weak (small-order) key") << key;
  }
}

TEST(PublicKey, MixedOrderKeyIsAccepted) {
  ASSERT_GE(sodium_init(), 0);
  const auto torsion = release_test::unhex<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  std::array<std::uint8_t, 32> mixed{};
  // crypto_core_ed25519_add returns 0 on success. The sum of the dev key and one of the weak
  // points above is the mixed-order input.
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), dev_key().public_key.data(), torsion.data()), 0);
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(mixed.data()), 0);  // libsodium refuses it; we do not
  EXPECT_TRUE(public_key_from_bytes(mixed).has_value());
}

const std::string kPayload = "payload bytes";

// Verifies a signature over kPayload in the manifest context, against dev_keys() unless another
// key set is passed in.
std::string verify_error(const channel::SignatureFile& file, const TrustedKeys& keys = dev_keys()) {
  auto ok = verify_signature(file, kManifestSignatureContext, bytes(kPayload), keys);
  return ok ? "ok" : ok.error().message();
}

TEST(VerifySignature, Rows) {
  const std::string id = release_test::key_id_hex(dev_key());
  const std::string good = sign_hex(kManifestSignatureContext, kPayload);
  std::string upper_id = id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = good;
  // Changing one hex digit corrupts one byte of the signature while keeping it valid hex.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  const std::string untrusted =
      "signed by key 0123456789abcdef, which this build does not trust (if the game switched to a new signing "
      "key, this launcher is too old: reinstall it from a trusted source)";
  // Key ids match regardless of case. The key_id hex is parsed first, then the key is looked up,
  // and only then is the signature hex parsed: an untrusted id with the signature "not hex"
  // reports the trust error. A signature made in the channel context does not verify in the
  // manifest context.
  const std::vector<std::pair<channel::SignatureFile, std::string>> rows = {
      {{"ed25519", id, good}, "ok"},
      {{"ed25519", upper_id, good}, "ok"},
      {{"ed25519", id.substr(1), good}, "invalid signature file: key_id: Odd number of digits"},
      {{"ed25519", id + "00", good}, "invalid signature file: key_id: Invalid string length"},
      {{"ed25519", "z" + id.substr(1), good}, "invalid signature file: key_id: Invalid character 'z' at position 0"},
      {{"ed25519", "\x1b" + id.substr(1), good},
       "invalid signature file: key_id: Invalid character '\\u{1b}' at position 0"},
      {{"ed25519", "0123456789ABCDEF", "not hex"}, untrusted},
      {{"ed25519", id, "abc"}, "invalid signature file: signature: Odd number of digits"},
      {{"ed25519", id, good + "00"}, "invalid signature file: signature: Invalid string length"},
      {{"ed25519", id, "\xE9" + good.substr(1)},
       "invalid signature file: signature: Invalid character 'é' at position 0"},
      {{"ed25519", id, flipped}, "signature does not match the manifest (tampered or corrupted)"},
      {{"ed25519", id, sign_hex(kChannelSignatureContext, kPayload)},
       "signature does not match the manifest (tampered or corrupted)"},
  };
  for (const auto& [file, expected] : rows) {
    EXPECT_EQ(verify_error(file), expected) << file.key_id << " " << file.signature;
  }
  // With no trusted keys, even a correct signature fails, and the message quotes the lowercase key
  // id.
  EXPECT_EQ(verify_error({"ed25519", id, good}, TrustedKeys{}),
            "signed by key " + id +
                ", which this build does not trust (if the game switched to a new signing key, this launcher is too "
                "old: reinstall it from a trusted source)");
}

// ---- load_manifest ----

const std::string& golden() { return release_test::kGoldenManifest; }

std::string load_error(std::string_view manifest, std::string_view sig) {
  auto loaded = load_manifest(bytes(manifest), bytes(sig), dev_keys());
  return loaded ? "ok" : loaded.error().message();
}

// from must occur in text; otherwise find returns npos and replace throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(LoadManifest, AcceptsSignedCanonicalManifest) {
  auto loaded = load_manifest(bytes(golden()), bytes(release_test::manifest_sig(golden())), dev_keys());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->channel, "stable");
  EXPECT_EQ(loaded->files.size(), 2u);
}

TEST(LoadManifest, ChecksInOrder) {
  const auto sig = [](std::string_view m) { return release_test::manifest_sig(m); };
  const std::string bad_sig = release_test::signature_json(release_test::key_id_hex(dev_key()), std::string(128, '0'));
  // The trailing newline leaves the JSON valid but no longer canonical.
  const std::string spaced = golden() + "\n";
  // big is one byte over the manifest limit of 4194304 bytes; limit is exactly at it and passes
  // the size check.
  const std::string big(4194305, ' ');
  const std::string limit(4194304, ' ');
  std::string padded_sig = sig(golden());
  // Pads the signature file with spaces to exactly its 1024-byte limit, which shows that trailing
  // whitespace there is accepted.
  padded_sig.append(1024 - padded_sig.size(), ' ');
  // The unknown member holds a float; the canonical check refuses it before the struct read would
  // see the extra key.
  const std::string with_float = replaced(golden(), R"("format":1)", R"("extra":1.5,"format":1)");
  const std::string bad_version = replaced(golden(), R"("version":"1.4.0"})", R"("version":"1.2"})");
  const std::string bad_rule = replaced(golden(), R"("channel":"stable")", R"("channel":"Beta")");
  // The pairs built on the same manifest show the order: with a bad signature, an input that is
  // not JSON or not canonical is reported as a signature mismatch. A JSON or canonical error
  // therefore shows up only once the signature has passed.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {big, "", "manifest.json is too large (4194305 bytes, max 4194304)"},
      {limit, bad_sig, "signature does not match the manifest (tampered or corrupted)"},
      {golden(), std::string(1025, ' '), "manifest.sig is too large (1025 bytes, max 1024)"},
      {golden(), padded_sig, "ok"},
      {golden(), R"({"algorithm":"Ed25519","key_id":"k","signature":"s"})",
       R"(invalid signature file: unsupported algorithm "Ed25519")"},
      {golden(), "{\"algorithm\":\"ed25519\",\n\"signature\":\"s\"}",
       "invalid signature file: missing field `key_id` at line 2 column 17"},
      {"not json", sig("not json"), "manifest is not valid JSON: expected ident at line 1 column 2"},
      {"not json", bad_sig, "signature does not match the manifest (tampered or corrupted)"},
      {spaced, sig(spaced), "manifest is not canonical JSON (re-encoded bytes differ)"},
      {spaced, bad_sig, "signature does not match the manifest (tampered or corrupted)"},
      {with_float, sig(with_float), "JSON value not allowed in canonical form: floating-point number"},
      {"[]", sig("[]"), "manifest is not valid JSON: invalid type: sequence, expected struct Manifest"},
      {bad_version, sig(bad_version),
       R"(manifest is not valid JSON: invalid version "1.2" (expected MAJOR.MINOR.PATCH))"},
      {bad_rule, sig(bad_rule), R"(invalid manifest: channel "Beta" must match [a-z0-9][a-z0-9-]{0,31})"},
  };
  for (const auto& [manifest, signature, expected] : rows) {
    EXPECT_EQ(load_error(manifest, signature), expected) << manifest.substr(0, 60) << " / " << signature.substr(0, 60);
  }
}

// ---- load_channel_record ----

const std::string kSignedPointer =
    R"({"channel":"stable","expires":"2030-01-01T00:00:00Z","format":1,"manifest_sha256":")" + std::string(64, 'e') +
    R"(","published":"2024-05-01T12:00:00Z","sequence":7,"version":"1.4.0"})";

// Keys are written in sorted order ("signature" before "signed"), so the outer object stays
// canonical whenever signed_text is canonical.
std::string record(std::string_view signed_text, std::string_view context = kChannelSignatureContext,
                   std::string_view algorithm = "ed25519") {
  return R"({"signature":)" +
         release_test::signature_json(release_test::key_id_hex(dev_key()), sign_hex(context, signed_text), algorithm) +
         R"(,"signed":)" + std::string(signed_text) + "}";
}

std::string channel_error(std::string_view bytes_text) {
  auto loaded = channel::load_channel_record(bytes(bytes_text), dev_keys());
  return loaded ? "ok" : loaded.error().message();
}

TEST(LoadChannelRecord, AcceptsSignedRecord) {
  auto loaded = channel::load_channel_record(bytes(record(kSignedPointer)), dev_keys());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->sequence, 7u);
  EXPECT_EQ(loaded->channel, "stable");
}

TEST(LoadChannelRecord, ChecksInOrder) {
  const std::string unsigned_text =
      "invalid channel record: unsigned (written by an older release tool); re-publish the channel with "
      "`release-tool publish --version <version> --channel <channel>`";
  // Adds a member "zz", which sorts last inside the signed pointer, to hold padding.
  std::string at_limit = replaced(kSignedPointer, R"("version":"1.4.0"})", R"("version":"1.4.0","zz":""})");
  const std::size_t short_by = 4096 - record(at_limit).size();
  // The padding goes inside the empty "zz" string, just before its closing quote and brace. This
  // makes the record exactly 4096 bytes, the limit.
  at_limit.insert(at_limit.size() - 2, short_by, 'x');
  ASSERT_EQ(record(at_limit).size(), 4096u);
  // A space after a colon makes the signed part non-canonical even though the signature over those
  // bytes is valid.
  const std::string spaced_signed = replaced(kSignedPointer, R"("format":1)", R"("format": 1)");
  const std::string bad_sequence_signed = replaced(kSignedPointer, R"("sequence":7)", R"("sequence":-1)");
  const std::string beta_signed = replaced(kSignedPointer, R"("channel":"stable")", R"("channel":"Beta")");
  // Expiry equal to publication is refused, so expires must be strictly later than published.
  const std::string same_time = replaced(kSignedPointer, "2030-01-01T00:00:00Z", "2024-05-01T12:00:00Z");
  std::string tampered = record(kSignedPointer);
  // The sequence is changed after signing, so the signature no longer covers the bytes.
  tampered = replaced(tampered, R"("sequence":7)", R"("sequence":8)");
  // Order shown by the rows: size, JSON parse, the unsigned old form, the outer fields, canonical
  // form, the signature algorithm, the signature, the ChannelPointer read, the channel rule and
  // finally the expiry check. Unknown members are refused in the outer object but tolerated inside
  // signed, as the "zz" padding shows.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {std::string(4097, ' '), "channel record is too large (4097 bytes, max 4096)"},
      {record(at_limit), "ok"},
      {"{", "manifest is not valid JSON: EOF while parsing an object at line 1 column 2"},
      {R"({"channel":"stable","version":"1.0.0"})", unsigned_text},
      {R"( {"version":"1.0.0"})", unsigned_text},  // the old form is named before the canonical check
      {"{}", "manifest is not valid JSON: missing field `signed`"},
      {R"({"signed":{},"version":"1"})",
       "manifest is not valid JSON: unknown field `version`, expected `signed` or `signature`"},
      {record(kSignedPointer) + "\n", "manifest is not canonical JSON (re-encoded bytes differ)"},
      {R"({"signature":)" +
           release_test::signature_json(release_test::key_id_hex(dev_key()),
                                        sign_hex(kChannelSignatureContext, spaced_signed)) +
           R"(,"signed":)" + spaced_signed + "}",
       "manifest is not canonical JSON (re-encoded bytes differ)"},
      {R"({"signed":[1.5]})", "JSON value not allowed in canonical form: floating-point number"},
      {replaced(record(kSignedPointer), R"({"signature":)", R"({"note":1,"signature":)"),
       "manifest is not valid JSON: unknown field `note`, expected `signed` or `signature`"},
      {record(kSignedPointer, kChannelSignatureContext, "Ed25519"),
       R"(invalid signature file: unsupported algorithm "Ed25519")"},
      {record(kSignedPointer, kManifestSignatureContext),
       "signature does not match the manifest (tampered or corrupted)"},
      {tampered, "signature does not match the manifest (tampered or corrupted)"},
      {record(bad_sequence_signed), "manifest is not valid JSON: invalid value: integer `-1`, expected u64"},
      {record("5"), "manifest is not valid JSON: invalid type: integer `5`, expected struct ChannelPointer"},
      {record(beta_signed), R"(invalid manifest: channel "Beta" must match [a-z0-9][a-z0-9-]{0,31})"},
      {record(same_time), "invalid channel record: expires before it was published"},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(channel_error(text), expected) << text.substr(0, 80);
  }
}

TEST(Paths, DocumentAndFilePaths) {
  // Every digest byte is 0xAB, so the file name is "ab" repeated 32 times, the lowercase hex of
  // the digest.
  Sha256 digest;
  digest.fill(0xAB);
  std::string expected = "/beta/files/";
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(paths::file_path("beta", digest).value(), expected);
  EXPECT_EQ(paths::channel_record_path("stable").value(), "/stable/channel.json");
  EXPECT_EQ(paths::manifest_path("stable").value(), "/stable/manifest.json");
  EXPECT_EQ(paths::signature_path("stable").value(), "/stable/manifest.sig");
  // Every path builder checks the channel with the same rule, so "../x" and "Beta" fail with the
  // channel message.
  EXPECT_EQ(paths::manifest_path("../x").error().message(),
            R"(invalid manifest: channel "../x" must match [a-z0-9][a-z0-9-]{0,31})");
  EXPECT_FALSE(paths::file_path("a/b", digest).has_value());
  EXPECT_EQ(paths::launcher_download_path("beta-2", "launcher.exe").value(), "/beta-2/launcher.exe");
  EXPECT_EQ(paths::launcher_download_path("Beta", "launcher.exe").error().message(),
            R"(invalid manifest: channel "Beta" must match [a-z0-9][a-z0-9-]{0,31})");
}

}  // namespace
}  // namespace release_manifest::trust
