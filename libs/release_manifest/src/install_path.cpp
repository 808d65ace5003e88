#include "release_manifest/install_path.hpp"

#include "text_util/ascii.hpp"

#include <algorithm>
#include <array>

namespace release_manifest::install_path {
namespace {

constexpr std::array<std::string_view, 26> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "conin$", "conout$", "com0", "com1", "com2", "com3", "com4", "com5", "com6",
    "com7", "com8", "com9", "lpt0", "lpt1",   "lpt2",    "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

constexpr std::size_t kShortestDeviceName = 3;  // "con"
constexpr std::size_t kLongestDeviceName = 7;   // "conout$"
static_assert(std::ranges::all_of(kDeviceNames, [](std::string_view name) {
  return name.size() >= kShortestDeviceName && name.size() <= kLongestDeviceName;
}));

struct AllowedBytes {
  bool allowed[256] = {};
  constexpr AllowedBytes() {
    for (int c = 0; c < 256; ++c) {
      allowed[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == '+' || c == '-';
    }
  }
};
constexpr AllowedBytes kAllowed;

bool is_allowed_byte(unsigned char c) { return kAllowed.allowed[c]; }

// The reason for the first byte outside [A-Za-z0-9._+-], or an empty view when every byte is allowed.
std::string_view byte_reason(std::string_view component) {
  for (char ch : component) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_allowed_byte(c)) {
      continue;
    }
    if (c <= 0x1F || c == 0x7F) {
      return "control character";
    }
    if (c == ' ') {
      return "space";
    }
    if (c == ':') {
      return "colon (drive letter / alternate data stream)";
    }
    if (c == '\\') {
      return "backslash";
    }
    if (c >= 0x80) {
      return "non-ASCII character";
    }
    return "character outside [A-Za-z0-9._+-]";
  }
  return {};
}

bool is_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() < kShortestDeviceName || stem.size() > kLongestDeviceName) {
    return false;
  }
  for (std::string_view name : kDeviceNames) {
    if (stem.size() != name.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; same && i < stem.size(); ++i) {
      same = text_util::to_lower(stem[i]) == name[i];
    }
    if (same) {
      return true;
    }
  }
  return false;
}

// The reason a single component is refused, or an empty view.
std::string_view component_reason(std::string_view component) {
  if (component == "." || component == "..") {
    return "`.` or `..` component";
  }
  if (component.empty()) {
    return "empty component (`//` or trailing `/`)";
  }
  if (component.size() > kMaxComponentBytes) {
    return "component too long";
  }
  if (auto reason = byte_reason(component); !reason.empty()) {
    return reason;
  }
  if (component.back() == '.') {
    return "component ends with `.`";
  }
  if (is_device_name(component)) {
    return "reserved Windows device name";
  }
  return {};
}

}  // namespace

std::expected<void, ReleaseError> validate_install_path(std::string_view path) {
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(ReleaseError::invalid_path(path, std::string(reason)));
  };
  if (path.empty()) {
    return fail("empty");
  }
  if (path.size() > kMaxPathBytes) {
    return fail("too long");
  }
  if (path.front() == '/') {
    return fail("absolute");
  }
  std::size_t start = 0;
  for (std::size_t index = 0;; ++index) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (index >= kMaxComponents) {
      return fail("too deep");
    }
    if (auto reason = component_reason(component); !reason.empty()) {
      return fail(reason);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return {};
}

}  // namespace release_manifest::install_path
