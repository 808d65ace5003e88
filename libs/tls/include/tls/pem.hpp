#pragma once
// Certificates out of PEM text.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "tls/error.hpp"

namespace tls {

using Der = std::vector<std::uint8_t>;

// The DER bytes of every "CERTIFICATE" section of `pem`, in order; sections of other kinds (keys,
// parameters) are skipped, and so is text outside the sections. Fails with `NoCertificate` {source}
// when there is no certificate section, or `BadPem` {source, parser's text} when a section is
// malformed (a missing end line, bad base64). The DER itself is not parsed here.
[[nodiscard]] std::expected<std::vector<Der>, TlsError> pem_certificates(std::string_view pem, std::string_view source);

}  // namespace tls
