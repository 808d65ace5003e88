// Channel-record readers, rules and loader.
#include "release_manifest/channel.hpp"

#include <algorithm>
#include <array>

#include "common/try.hpp"
#include "release_manifest/manifest.hpp"
#include "release_manifest/record_reader.hpp"
#include "release_manifest/timestamp.hpp"
#include "release_manifest/trust.hpp"

namespace release_manifest::channel {
namespace {

using record_reader::assign;
using record_reader::Field;
using record_reader::read_record;
using record_reader::ReadResult;
using record_reader::UnknownMembers;

template <typename R, auto Member, auto Rule>
ReadResult<void> field_rule(R& record, JsonValue& value) {
  return assign(record.*Member, Rule(value));
}

ReadResult<std::string> read_text(JsonValue& value) { return record_reader::read_string(value); }
ReadResult<std::uint32_t> read_u32(JsonValue& value) { return record_reader::read_u32(value); }
ReadResult<std::uint64_t> read_u64(JsonValue& value) { return record_reader::read_u64(value); }
ReadResult<Sha256> read_sha256(JsonValue& value) { return record_reader::read_sha256(value); }
ReadResult<Version> read_version(JsonValue& value) { return record_reader::read_version(value); }
ReadResult<JsonValue> read_any_value(JsonValue& value) { return std::move(value); }
ReadResult<SignatureFile> read_signature_file(JsonValue& value) {
  return SignatureFile::from_json_value(std::move(value));
}

std::unexpected<ReleaseError> invalid(std::string text) {
  return std::unexpected(ReleaseError::invalid_channel_record(std::move(text)));
}

constexpr std::string_view kUnsignedRecordText =
    "unsigned (written by an older release tool); re-publish the channel with "
    "`release-tool publish --version <version> --channel <channel>`";

// An object of the older release tool's form: members, no "signed", a "version".
bool is_unsigned_record(const JsonValue& value) {
  return value.type() == JsonValue::Type::Object && !value.as_object().empty() && value.find("signed") == nullptr &&
         value.find("version") != nullptr;
}

}  // namespace

std::expected<SignatureFile, JsonError> SignatureFile::from_json_value(JsonValue value) {
  static constexpr std::array<Field<SignatureFile>, 3> kFields = {{
      {"algorithm", true, field_rule<SignatureFile, &SignatureFile::algorithm, read_text>},
      {"key_id", true, field_rule<SignatureFile, &SignatureFile::key_id, read_text>},
      {"signature", true, field_rule<SignatureFile, &SignatureFile::signature, read_text>},
  }};
  return read_record(value, "struct SignatureFile", kFields, UnknownMembers::Refuse);
}

std::expected<Envelope, JsonError> Envelope::from_json_value(JsonValue value) {
  static constexpr std::array<Field<Envelope>, 2> kFields = {{
      {"signed", true, field_rule<Envelope, &Envelope::signed_value, read_any_value>},
      {"signature", true, field_rule<Envelope, &Envelope::signature, read_signature_file>},
  }};
  return read_record(value, "struct Envelope", kFields, UnknownMembers::Refuse);
}

std::expected<ChannelPointer, JsonError> ChannelPointer::from_json_value(JsonValue value) {
  static constexpr std::array<Field<ChannelPointer>, 7> kFields = {{
      {"format", true, field_rule<ChannelPointer, &ChannelPointer::format, read_u32>},
      {"channel", true, field_rule<ChannelPointer, &ChannelPointer::channel, read_text>},
      {"version", true, field_rule<ChannelPointer, &ChannelPointer::version, read_version>},
      {"manifest_sha256", true, field_rule<ChannelPointer, &ChannelPointer::manifest_sha256, read_sha256>},
      {"sequence", true, field_rule<ChannelPointer, &ChannelPointer::sequence, read_u64>},
      {"published", true, field_rule<ChannelPointer, &ChannelPointer::published, read_text>},
      {"expires", true, field_rule<ChannelPointer, &ChannelPointer::expires, read_text>},
  }};
  return read_record(value, "struct ChannelPointer", kFields);
}

std::expected<void, ReleaseError> validate_channel_pointer(const ChannelPointer& pointer) {
  if (pointer.format != kChannelRecordFormat) {
    return invalid("unsupported format " + std::to_string(pointer.format) + " (this build understands " +
                   std::to_string(kChannelRecordFormat) + ")");
  }
  if (auto ok = manifest::validate_channel_name(pointer.channel); !ok) {
    return ok;
  }
  if (pointer.sequence == 0) {
    return invalid("sequence must be > 0");
  }
  if (!timestamp::is_timestamp(pointer.published)) {
    return invalid("published " + quote_text(pointer.published) + " is not YYYY-MM-DDTHH:MM:SSZ");
  }
  if (!timestamp::is_timestamp(pointer.expires)) {
    return invalid("expires " + quote_text(pointer.expires) + " is not YYYY-MM-DDTHH:MM:SSZ");
  }
  if (!(pointer.expires > pointer.published)) {
    return invalid("expires before it was published");
  }
  return {};
}

std::expected<ChannelPointer, ReleaseError> load_channel_record(std::span<const std::uint8_t> bytes,
                                                                const trust::TrustedKeys& keys) {
  if (bytes.size() > kMaxChannelRecordBytes) {
    return std::unexpected(ReleaseError::too_large("channel record", bytes.size(), kMaxChannelRecordBytes));
  }
  auto value = canonical::parse_json_value(bytes);
  if (!value) {
    return std::unexpected(ReleaseError::json_error(std::move(value.error())));
  }
  if (is_unsigned_record(*value)) {
    return invalid(std::string(kUnsignedRecordText));
  }
  TSM_TRY_ASSIGN(auto canonical_bytes, canonical::to_canonical_json(*value));
  if (!std::equal(canonical_bytes.begin(), canonical_bytes.end(), bytes.begin(), bytes.end(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::unexpected(ReleaseError::not_canonical());
  }
  auto envelope = Envelope::from_json_value(std::move(*value));
  if (!envelope) {
    return std::unexpected(ReleaseError::json_error(std::move(envelope.error())));
  }
  if (envelope->signature.algorithm != "ed25519") {
    return std::unexpected(
        ReleaseError::invalid_signature_file("unsupported algorithm " + quote_text(envelope->signature.algorithm)));
  }
  TSM_TRY_ASSIGN(auto signed_bytes, canonical::to_canonical_json(envelope->signed_value));
  const auto* payload = reinterpret_cast<const std::uint8_t*>(signed_bytes.data());
  TSM_TRY(trust::verify_signature(envelope->signature, trust::kChannelSignatureContext,
                                  std::span<const std::uint8_t>(payload, signed_bytes.size()), keys));
  auto pointer = ChannelPointer::from_json_value(std::move(envelope->signed_value));
  if (!pointer) {
    return std::unexpected(ReleaseError::json_error(std::move(pointer.error())));
  }
  TSM_TRY(validate_channel_pointer(*pointer));
  return std::move(*pointer);
}

}  // namespace release_manifest::channel
