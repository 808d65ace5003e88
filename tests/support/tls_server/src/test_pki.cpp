/*
 * Builds X.509 credentials with OpenSSL for a test TLS server: it loads an embedded development
 * root certificate and key, makes self-signed certificate authorities, and makes server leaf
 * certificates signed by a given issuer or by their own key. new_certificate creates a fresh P-256
 * key and an unsigned certificate with a random serial, a subject CN and a validity window;
 * make_ca and make_leaf then set the issuer name, add extensions and sign with SHA-256. Credential
 * owns its certificate and key through the custom deleters and can render either as PEM. Every
 * failure comes back as text naming the step, followed by OpenSSL's oldest queued error.
 */
#include "tls_server/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstddef>

// The development root's certificate and private key as PEM bytes with their lengths; dev_root_pem
// and dev_root read them.
extern const unsigned char tsm_test_dev_root_pem[];
extern const std::size_t tsm_test_dev_root_pem_size;
extern const unsigned char tsm_test_dev_root_key[];
extern const std::size_t tsm_test_dev_root_key_size;

namespace tls_server {
namespace {

// Deleter so a BioHandle frees its BIO on every return path.
struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioFree>;

// ERR_get_error pops only the oldest queued error, so the rest of the queue is cleared to keep a
// later failure from reporting a stale entry; the text is cut to 255 characters.
std::string openssl_failure(std::string_view step) {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  ERR_clear_error();
  return std::string(step) + ": " + text.data();
}

// BIO_new_mem_buf reads the bytes in place, so `data` must outlive the handle.
BioHandle memory_source(const unsigned char* data, std::size_t size) {
  return BioHandle(BIO_new_mem_buf(data, static_cast<int>(size)));
}

// The context names `issuer` for extensions derived from the signer and `certificate` for those
// derived from the subject, such as "hash" key identifiers. X509_add_ext appends a copy (position
// -1), so the local extension is freed either way; false on a bad value or a failed add.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

bool set_random_serial(X509* certificate) {
  std::array<unsigned char, 12> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
  // Clearing the top bit keeps the serial below 2^95, so its DER integer fits in 12 octets without
  // a leading zero byte.
  bytes[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (number == nullptr) return false;
  // Writes into the certificate's own serial field rather than allocating a new integer.
  const bool set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
  BN_free(number);
  return set;
}

bool set_name(X509_NAME* name, std::string_view common_name) {
  // Copied so the text is NUL-terminated, since length -1 makes OpenSSL measure it; the entry is
  // appended as a new RDN.
  const std::string text(common_name);
  return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.c_str()), -1,
                                    -1, 0) == 1;
}

// A certificate over a new P-256 key, valid between the two offsets from now; not yet signed.
std::expected<Credential, std::string> new_certificate(std::string_view common_name, std::chrono::hours not_before,
                                                       std::chrono::hours not_after) {
  Credential made;
  made.key.reset(EVP_EC_gen("P-256"));
  if (!made.key) return std::unexpected(openssl_failure("key generation"));
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  // The chain stops at the first failing step. Offsets become seconds from now, so hours(-1) sets
  // notBefore 3600 seconds in the past.
  if (certificate == nullptr || X509_set_version(certificate, X509_VERSION_3) != 1 || !set_random_serial(certificate) ||
      X509_set_pubkey(certificate, made.key.get()) != 1 || !set_name(X509_get_subject_name(certificate), common_name) ||
      X509_gmtime_adj(X509_getm_notBefore(certificate), std::chrono::seconds(not_before).count()) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), std::chrono::seconds(not_after).count()) == nullptr) {
    return std::unexpected(openssl_failure("certificate"));
  }
  // The certificate has no issuer name or signature yet; callers must add both.
  return made;
}

std::string join_alt_names(const LeafSpec& spec) {
  std::string names;
  for (const auto& dns : spec.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : spec.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  return names;
}

}  // namespace

void X509Free::operator()(X509* certificate) const noexcept { X509_free(certificate); }
void PkeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

// Empty string when the BIO cannot be made or writing fails. The data pointer belongs to the BIO,
// so it is copied before `out` is freed.
std::string Credential::certificate_pem() const {
  BioHandle out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), certificate.get()) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string Credential::private_key_pem() const {
  BioHandle out(BIO_new(BIO_s_mem()));
  // The key is written without encryption (null cipher and passphrase).
  if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string_view dev_root_pem() noexcept {
  return {reinterpret_cast<const char*>(tsm_test_dev_root_pem), tsm_test_dev_root_pem_size};
}

// Both reads run before one check, so a failure in either yields the same "development root"
// error.
std::expected<Credential, std::string> dev_root() {
  Credential root;
  BioHandle pem = memory_source(tsm_test_dev_root_pem, tsm_test_dev_root_pem_size);
  root.certificate.reset(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
  BioHandle key = memory_source(tsm_test_dev_root_key, tsm_test_dev_root_key_size);
  root.key.reset(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
  if (!root.certificate || !root.key) return std::unexpected(openssl_failure("development root"));
  return root;
}

std::expected<Credential, std::string> make_ca(std::string_view common_name) {
  // Valid from one hour ago for 24 * 365 hours.
  auto ca = new_certificate(common_name, std::chrono::hours(-1), std::chrono::hours(24 * 365));
  if (!ca) return ca;
  X509* certificate = ca->certificate.get();
  // Self-signed: the issuer name is the CA's own subject and the certificate is its own extension
  // issuer.
  if (X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) != 1 ||
      !add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(certificate, certificate, NID_subject_key_identifier, "hash") ||
      X509_sign(certificate, ca->key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openssl_failure("certificate authority"));
  }
  return ca;
}

std::expected<Credential, std::string> make_leaf(const LeafSpec& spec, const Credential* issuer) {
  auto leaf = new_certificate(spec.common_name, spec.not_before, spec.not_after);
  if (!leaf) return leaf;
  X509* certificate = leaf->certificate.get();
  // With no issuer, the leaf is self-signed with its own key.
  X509* issuer_certificate = issuer != nullptr ? issuer->certificate.get() : certificate;
  EVP_PKEY* issuer_key = issuer != nullptr ? issuer->key.get() : leaf->key.get();
  const std::string alt_names = join_alt_names(spec);
  if (X509_set_issuer_name(certificate, X509_get_subject_name(issuer_certificate)) != 1 ||
      !add_extension(certificate, issuer_certificate, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(certificate, issuer_certificate, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(certificate, issuer_certificate, NID_ext_key_usage, "serverAuth") ||
      (!alt_names.empty() &&
       !add_extension(certificate, issuer_certificate, NID_subject_alt_name, alt_names.c_str())) ||
      X509_sign(certificate, issuer_key, EVP_sha256()) == 0) {
    return std::unexpected(openssl_failure("server certificate"));
  }
  return leaf;
}

}  // namespace tls_server
