#pragma once
// The pinned TLS client configuration: TLS 1.3 only, trusting exactly the certificates of one PEM text,
// no client certificate, no session resumption, and the server's name checked on every connection.

#include <openssl/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tls/error.hpp"
#include "tls/server_name.hpp"

namespace tls {

struct SslFree {
  void operator()(SSL* ssl) const noexcept;
};
using SslHandle = std::unique_ptr<SSL, SslFree>;

// An immutable client configuration. It may serve several connections on several threads at once.
class ClientConfig {
 public:
  explicit ClientConfig(SSL_CTX* context) noexcept : context_(context) {}
  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;
  ~ClientConfig();

  // A new client connection state for `name`, not yet bound to any I/O. The server's certificate must
  // chain to one of the trusted certificates and name `name` in its subject-alternative names (a DNS
  // entry for a DNS name, with no partial wildcards, or an IP entry for an address; the subject's
  // common name is never used). A DNS name is also sent as the server name indication; an absolute
  // name ("game.example.") is checked and sent without its final dot.
  // Fails with the TLS client's text.
  [[nodiscard]] std::expected<SslHandle, std::string> new_connection(const ServerName& name) const;

 private:
  SSL_CTX* context_;
};

using SharedClientConfig = std::shared_ptr<const ClientConfig>;

// Builds the configuration trusting every certificate of `pem` (each one a trust anchor, whether or
// not it is self-signed) and nothing else; no system store. Errors: those of `pem_certificates` under
// the source "trusted CA"; `Tls` {"trusted CA", ...} for the first certificate the TLS client refuses;
// `Tls` {"client configuration", ...} when TLS 1.3 cannot be set up.
[[nodiscard]] std::expected<SharedClientConfig, TlsError> client_config(std::string_view pem);

// The game's root certificate compiled into the program (the build input TSM_GAME_ROOT_PEM).
[[nodiscard]] std::string_view builtin_root_pem() noexcept;

// `client_config` over `builtin_root_pem()`.
[[nodiscard]] std::expected<SharedClientConfig, TlsError> builtin_client_config();

}  // namespace tls
