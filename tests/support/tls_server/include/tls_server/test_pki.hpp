#pragma once
// Certificates for the tests, made at run time: the development root of tests/pki (whose key the tests
// hold), fresh certificate authorities, and server leaves signed by either or by themselves.

#include <openssl/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tls_server {

struct X509Free {
  void operator()(X509* certificate) const noexcept;
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept;
};
using X509Handle = std::unique_ptr<X509, X509Free>;
using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A certificate with its private key.
struct Credential {
  X509Handle certificate;
  PkeyHandle key;

  // The certificate as one PEM section.
  [[nodiscard]] std::string certificate_pem() const;
  // The private key as one PEM section (PKCS#8).
  [[nodiscard]] std::string private_key_pem() const;
};

// The PEM text of the development root certificate (tests/pki/dev-root.pem).
[[nodiscard]] std::string_view dev_root_pem() noexcept;

// The development root with its key (tests/pki/dev-root.key).
[[nodiscard]] std::expected<Credential, std::string> dev_root();

// A new self-signed certificate authority (ECDSA P-256) named `common_name`.
[[nodiscard]] std::expected<Credential, std::string> make_ca(std::string_view common_name);

struct LeafSpec {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
  // Validity relative to now.
  std::chrono::hours not_before = std::chrono::hours(-1);
  std::chrono::hours not_after = std::chrono::hours(24);
};

// A server certificate (ECDSA P-256, server authentication) for `spec`, signed by `issuer`, or by
// its own key when `issuer` is null.
[[nodiscard]] std::expected<Credential, std::string> make_leaf(const LeafSpec& spec, const Credential* issuer);

}  // namespace tls_server
