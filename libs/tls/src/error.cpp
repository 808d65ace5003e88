#include "tls/error.hpp"

#include <openssl/err.h>

#include <array>
#include <utility>

namespace tls {

TlsError TlsError::read(std::string source, std::string io_error) {
  return TlsError(Kind::Read, std::move(source), std::move(io_error));
}

TlsError TlsError::no_certificate(std::string source) { return TlsError(Kind::NoCertificate, std::move(source), {}); }

TlsError TlsError::no_private_key(std::string source) { return TlsError(Kind::NoPrivateKey, std::move(source), {}); }

TlsError TlsError::bad_pem(std::string source, std::string pem_error) {
  return TlsError(Kind::BadPem, std::move(source), std::move(pem_error));
}

TlsError TlsError::tls(std::string context, std::string tls_error) {
  return TlsError(Kind::Tls, std::move(context), std::move(tls_error));
}

TlsError TlsError::server_name(std::string name) { return TlsError(Kind::ServerName, std::move(name), {}); }

std::string TlsError::message() const {
  switch (kind_) {
    case Kind::Read: return "cannot read " + subject_ + ": " + detail_;
    case Kind::NoCertificate: return subject_ + ": no PEM certificate in it";
    case Kind::NoPrivateKey: return subject_ + ": no PEM private key in it";
    case Kind::BadPem: return subject_ + ": bad PEM: " + detail_;
    case Kind::Tls: return subject_ + ": " + detail_;
    case Kind::ServerName: return subject_ + " is not a valid server name (DNS name or IP address)";
  }
  return subject_;
}

std::string take_openssl_error(std::string_view fallback) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return std::string(fallback);
  if (const char* reason = ERR_reason_error_string(first)) return reason;
  std::array<char, 256> text{};
  ERR_error_string_n(first, text.data(), text.size());
  return text.data();
}

}  // namespace tls
