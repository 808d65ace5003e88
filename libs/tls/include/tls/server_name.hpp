#pragma once
// The name a server's certificate must be valid for, and the host part of a "host:port" text.

#include <expected>
#include <string>
#include <string_view>

#include "tls/error.hpp"

namespace tls {

class ServerName {
 public:
  enum class Kind { Dns, Ipv4, Ipv6 };

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_ip() const noexcept { return kind_ != Kind::Dns; }
  // A DNS name as given (trimmed); an IP address in its standard text form (for example "::1").
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  friend bool operator==(const ServerName&, const ServerName&) = default;

 private:
  friend std::expected<ServerName, TlsError> parse_server_name(std::string_view text);
  ServerName(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// `text` trimmed of white space at both ends, one pair of enclosing brackets dropped ("[::1]"), as an
// IPv4 or IPv6 address literal or else a DNS name: labels of 1 to 63 letters, digits, '-' or '_' that
// neither start nor end with '-', at most 253 characters in all, an optional final '.', and a last
// label that is not all digits. Anything else is `ServerName` {text exactly as passed, untrimmed}.
[[nodiscard]] std::expected<ServerName, TlsError> parse_server_name(std::string_view text);

// The host part of an address text, as a view into `text`, after trimming white space: for a text
// starting with '[' the part up to the first ']' (or the end); for a text with exactly one ':' the
// part before it; otherwise (no colon, or several, as in a bare IPv6 literal) the whole trimmed text.
[[nodiscard]] std::string_view split_host_port(std::string_view text) noexcept;

}  // namespace tls
