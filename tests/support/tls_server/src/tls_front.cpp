#include "tls_server/tls_front.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <tuple>

#include "common/try.hpp"
#include "tls_server/test_pki.hpp"

namespace tls_server {

// Owns the SSL_CTX and frees it when the last shared owner goes.
struct TlsFront::Context {
  SSL_CTX* ssl = nullptr;
  ~Context() { SSL_CTX_free(ssl); }
};

namespace {

namespace net = tsm::testing::net;

// Bounds each accept and readiness wait, so loops notice stopping_ or the deadline within about 50
// ms; kIoLimit caps each blocking socket operation at 2000 ms.
constexpr std::chrono::milliseconds kPollStep{50};
constexpr std::chrono::milliseconds kIoLimit{2000};

std::string openssl_failure(std::string_view step) {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  ERR_clear_error();
  return std::string(step) + ": " + text.data();
}

}  // namespace

std::expected<std::unique_ptr<TlsFront>, std::string> TlsFront::start(std::uint16_t backend_port,
                                                                      std::chrono::milliseconds lifetime) {
  TSM_TRY_ASSIGN(auto root, dev_root());
  TSM_TRY_ASSIGN(auto leaf, make_leaf(LeafSpec{}, &root));

  auto context = std::make_shared<Context>();
  context->ssl = SSL_CTX_new(TLS_server_method());
  if (context->ssl == nullptr) return std::unexpected(openssl_failure("SSL_CTX_new"));
  // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so `leaf` may be
  // freed when start returns.
  if (SSL_CTX_use_certificate(context->ssl, leaf.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context->ssl, leaf.key.get()) != 1) {
    return std::unexpected(openssl_failure("server certificate"));
  }

  std::unique_ptr<TlsFront> front(new TlsFront());
  front->context_ = std::move(context);
  front->backend_port_ = backend_port;
  front->end_ = std::chrono::steady_clock::now() + lifetime;
  auto listener = net::listen_on_loopback(net::Family::Ipv4, 0, 16);
  if (!listener) return std::unexpected("cannot listen on 127.0.0.1: " + listener.error());
  front->listener_ = std::move(listener->socket);
  // port_ records the port actually bound, which url() reports.
  front->port_ = listener->port;
  // The thread holds a raw pointer; the destructor calls stop, which joins it before the object
  // goes away.
  front->acceptor_ = std::thread([raw = front.get()] { raw->accept_loop(); });
  return front;
}

TlsFront::~TlsFront() { stop(); }

std::string TlsFront::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// stopping_ is set first so every loop exits. The acceptor is joined before the swap, so no thread
// is appended after connections_ is emptied; the joins run outside the lock. A second call finds
// nothing to join.
void TlsFront::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  listener_.close();
}

void TlsFront::accept_loop() {
  // Each wait lasts at most kPollStep, so the loop rechecks both exit conditions at least that
  // often.
  while (!stopping_ && std::chrono::steady_clock::now() < end_) {
    net::Socket client = net::accept_within(listener_.handle(), kPollStep);
    if (!client.is_open()) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client = std::move(client)]() mutable { serve(std::move(client)); });
  }
}

void TlsFront::serve(net::Socket client) {
  net::limit_blocking_io(client.handle(), kIoLimit);
  SSL* tls = SSL_new(context_->ssl);
  // OpenSSL takes a socket as an int on every system.
  const bool ready = tls != nullptr && SSL_set_fd(tls, static_cast<int>(client.handle())) == 1 && SSL_accept(tls) == 1;
  // When setup or the handshake fails, no backend connection is opened and the loop below is
  // skipped.
  const net::Socket backend = ready ? net::connect_to_loopback(backend_port_) : net::Socket();
  std::array<char, 16 * 1024> buffer{};
  while (backend.is_open() && !stopping_ && std::chrono::steady_clock::now() < end_) {
    // SSL_pending sees bytes OpenSSL already decrypted and buffered, which a socket readiness wait
    // cannot report.
    bool from_client = SSL_pending(tls) > 0;
    bool from_backend = false;
    if (!from_client) {
      std::tie(from_client, from_backend) = net::wait_readable(client.handle(), backend.handle(), kPollStep);
    }
    if (from_client) {
      const int n = SSL_read(tls, buffer.data(), static_cast<int>(buffer.size()));
      // Zero or less means the client closed or TLS failed, ending the connection.
      if (n <= 0) break;
      if (!net::send_all(backend.handle(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    }
    if (from_backend) {
      const net::Transfer got = net::receive_some(backend.handle(), buffer);
      // Any backend error or close, or a failed TLS write, ends the connection.
      if (got.status != net::Io::Done || SSL_write(tls, buffer.data(), static_cast<int>(got.bytes)) <= 0) break;
    }
  }
  if (tls != nullptr) SSL_free(tls);
}

}  // namespace tls_server
