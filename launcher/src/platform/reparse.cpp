#include "platform/reparse.hpp"

#include <cstdio>
#include <system_error>

namespace launcher::platform::reparse {
namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kNameFieldsBytes = 8;  // the offsets and lengths of the two names
constexpr std::size_t kFlagsBytes = 4;
constexpr std::uint32_t kRelative = 1;  // SYMLINK_FLAG_RELATIVE
constexpr std::u16string_view kNtPrefix = u"\\??\\";
constexpr std::u16string_view kUnc = u"UNC\\";

std::uint32_t read_le(std::span<const std::byte> data, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
  return value;
}

std::unexpected<IoError> malformed() {
  return std::unexpected(refusal(std::errc::invalid_argument, "malformed link data"));
}

std::unexpected<IoError> not_followed(std::string text) {
  return std::unexpected(refusal(std::errc::not_supported, std::move(text)));
}

bool is_drive(std::u16string_view name) {
  if (name.size() < 2 || name[1] != u':') return false;
  const char16_t letter = name[0];
  return (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
}

}  // namespace

std::expected<LinkTarget, IoError> link_target(std::span<const std::byte> data) {
  if (data.size() < kHeaderBytes) return malformed();
  const std::uint32_t tag = read_le(data, 0, 4);
  if (tag != kMountPointTag && tag != kSymlinkTag) {
    char text[80];
    (void)std::snprintf(text, sizeof text, "a link of a kind the launcher does not follow (reparse tag 0x%08X)",
                        static_cast<unsigned>(tag));
    return not_followed(text);
  }
  const std::size_t length = read_le(data, 4, 2);
  if (data.size() < kHeaderBytes + length) return malformed();
  const std::span<const std::byte> body = data.subspan(kHeaderBytes, length);
  const std::size_t names_at = kNameFieldsBytes + (tag == kSymlinkTag ? kFlagsBytes : 0);
  if (body.size() < names_at) return malformed();
  const std::size_t offset = read_le(body, 0, 2);
  const std::size_t bytes = read_le(body, 2, 2);
  const bool relative = tag == kSymlinkTag && (read_le(body, kNameFieldsBytes, 4) & kRelative) != 0;
  const std::span<const std::byte> names = body.subspan(names_at);
  if (bytes == 0 || bytes % 2 != 0 || offset % 2 != 0 || offset + bytes > names.size()) return malformed();
  std::u16string name(bytes / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(read_le(names, offset + 2 * i, 2));
  if (relative) return LinkTarget{std::move(name), true};
  if (!name.starts_with(kNtPrefix)) return not_followed("a link to a name the launcher does not follow");
  return LinkTarget{dos_form(name), false};
}

std::u16string dos_form(std::u16string_view name) {
  if (!name.starts_with(kNtPrefix)) return std::u16string(name);
  const std::u16string_view rest = name.substr(kNtPrefix.size());
  if (is_drive(rest)) return std::u16string(rest);
  if (rest.starts_with(kUnc)) return u"\\\\" + std::u16string(rest.substr(kUnc.size()));
  return u"\\\\?\\" + std::u16string(rest);
}

}  // namespace launcher::platform::reparse
