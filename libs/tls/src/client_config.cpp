#include "tls/client_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstddef>
#include <string>

#include "common/try.hpp"
#include "tls/pem.hpp"

extern const unsigned char tsm_game_root_pem[];
extern const std::size_t tsm_game_root_pem_size;

namespace tls {
namespace {

constexpr std::string_view kTrustedCa = "trusted CA";
constexpr std::string_view kClientConfiguration = "client configuration";

struct StoreFree {
  void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct X509Free {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};

std::expected<std::unique_ptr<X509_STORE, StoreFree>, TlsError> root_store(std::string_view pem) {
  TSM_TRY_ASSIGN(auto certificates, pem_certificates(pem, kTrustedCa));

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return std::unexpected(TlsError::tls(std::string(kTrustedCa), take_openssl_error()));
  for (const Der& der : certificates) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
      return std::unexpected(TlsError::tls(std::string(kTrustedCa), "certificate too large"));
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != der.data() + der.size()) {
      return std::unexpected(
          TlsError::tls(std::string(kTrustedCa), take_openssl_error("invalid certificate encoding")));
    }
    if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) {
      return std::unexpected(TlsError::tls(std::string(kTrustedCa), take_openssl_error()));
    }
  }
  // Every certificate given is an anchor of its own, not only the self-signed ones.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

void SslFree::operator()(SSL* ssl) const noexcept { SSL_free(ssl); }

ClientConfig::~ClientConfig() { SSL_CTX_free(context_); }

std::expected<SslHandle, std::string> ClientConfig::new_connection(const ServerName& name) const {
  ERR_clear_error();
  SslHandle ssl(SSL_new(context_));
  if (!ssl) return std::unexpected(take_openssl_error());
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (name.is_ip()) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.text().c_str()) != 1) {
      return std::unexpected(take_openssl_error("cannot set the expected IP address"));
    }
  } else {
    // An absolute name ("game.example.") is the same name: certificates and the server name
    // indication carry it without the final dot, and OpenSSL matches only that form.
    std::string host = name.text();
    if (host.size() > 1 && host.ends_with('.')) host.pop_back();
    if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 || SSL_set1_host(ssl.get(), host.c_str()) != 1) {
      return std::unexpected(take_openssl_error("cannot set the expected host name"));
    }
  }
  SSL_set_verify(ssl.get(), SSL_VERIFY_PEER, nullptr);
  SSL_set_connect_state(ssl.get());
  return ssl;
}

std::expected<SharedClientConfig, TlsError> client_config(std::string_view pem) {
  TSM_TRY_ASSIGN(auto store, root_store(pem));

  ERR_clear_error();
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(TlsError::tls(std::string(kClientConfiguration), take_openssl_error()));
  }
  // Only the given anchors; the system's store is never loaded. The context takes the store over.
  SSL_CTX_set_cert_store(context.get(), store.release());
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
  return std::make_shared<const ClientConfig>(context.release());
}

std::string_view builtin_root_pem() noexcept {
  return {reinterpret_cast<const char*>(tsm_game_root_pem), tsm_game_root_pem_size};
}

std::expected<SharedClientConfig, TlsError> builtin_client_config() { return client_config(builtin_root_pem()); }

}  // namespace tls
