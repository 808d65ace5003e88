#include "tls/server_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#ifdef _WIN32
#include "address_text_win.hpp"
#else
#include "address_text_posix.hpp"
#endif

namespace tls {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::size_t kMaxDnsName = 253;
constexpr std::size_t kMaxLabel = 63;

std::string_view trim(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_label_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool is_valid_label(std::string_view label) noexcept {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, is_label_char);
}

bool is_valid_dns_name(std::string_view name) noexcept {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxDnsName) return false;
  std::string_view last_label;
  while (true) {
    const auto dot = name.find('.');
    last_label = name.substr(0, dot);
    if (!is_valid_label(last_label)) return false;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return !std::ranges::all_of(last_label, is_digit);
}

// The standard text form of an address literal of `family`, or empty when `text` is not one.
std::string ip_text(int family, const std::string& text) {
  if (text.find('\0') != std::string::npos) return {};
  std::array<unsigned char, 16> address{};
  if (inet_pton(family, text.c_str(), address.data()) != 1) return {};
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (inet_ntop(family, address.data(), out.data(), out.size()) == nullptr) return {};
  return out.data();
}

}  // namespace

std::expected<ServerName, TlsError> parse_server_name(std::string_view text) {
  std::string_view name = trim(text);
  if (name.size() > 1 && name.starts_with('[') && name.ends_with(']')) {
    name = name.substr(1, name.size() - 2);
  }
  const std::string owned(name);
  if (auto v4 = ip_text(AF_INET, owned); !v4.empty()) {
    return ServerName(ServerName::Kind::Ipv4, std::move(v4));
  }
  if (auto v6 = ip_text(AF_INET6, owned); !v6.empty()) {
    return ServerName(ServerName::Kind::Ipv6, std::move(v6));
  }
  if (is_valid_dns_name(name)) return ServerName(ServerName::Kind::Dns, owned);
  return std::unexpected(TlsError::server_name(std::string(text)));
}

std::string_view split_host_port(std::string_view text) noexcept {
  const std::string_view trimmed = trim(text);
  if (trimmed.starts_with('[')) {
    const std::string_view rest = trimmed.substr(1);
    return rest.substr(0, rest.find(']'));
  }
  if (std::ranges::count(trimmed, ':') == 1) return trimmed.substr(0, trimmed.find(':'));
  return trimmed;
}

}  // namespace tls
