#pragma once
// TlsError: the error of the pinned TLS client configuration library, with its English display texts.

#include <string>
#include <string_view>
#include <utility>

namespace tls {

class TlsError {
 public:
  // The variants, in declaration order.
  enum class Kind {
    Read,           // a source could not be read: "cannot read {source}: {detail}"
    NoCertificate,  // "{source}: no PEM certificate in it"
    NoPrivateKey,   // "{source}: no PEM private key in it"
    BadPem,         // "{source}: bad PEM: {detail}"
    Tls,            // a step of the TLS client failed: "{context}: {detail}"
    ServerName,     // "{name} is not a valid server name (DNS name or IP address)"
  };

  [[nodiscard]] static TlsError read(std::string source, std::string io_error);
  [[nodiscard]] static TlsError no_certificate(std::string source);
  [[nodiscard]] static TlsError no_private_key(std::string source);
  [[nodiscard]] static TlsError bad_pem(std::string source, std::string pem_error);
  [[nodiscard]] static TlsError tls(std::string context, std::string tls_error);
  [[nodiscard]] static TlsError server_name(std::string name);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The source, the context or the name, depending on the variant.
  [[nodiscard]] const std::string& subject() const noexcept { return subject_; }
  // The inner error's text (empty for the variants without one).
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

  // The display text of the variant; it never fails.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const TlsError&, const TlsError&) = default;

 private:
  TlsError(Kind kind, std::string subject, std::string detail)
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string subject_;
  std::string detail_;
};

// Takes every error queued by OpenSSL on this thread, leaving the queue empty, and returns the short
// text of the first one (for example "certificate verify failed"); `fallback` when none is queued.
[[nodiscard]] std::string take_openssl_error(std::string_view fallback = "unknown TLS error");

}  // namespace tls
