#include "tls_server/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "tls_server/test_pki.hpp"

namespace tls_server {

struct TlsFront::Context {
  SSL_CTX* ssl = nullptr;
  ~Context() { SSL_CTX_free(ssl); }
};

namespace {

constexpr int kPollMs = 50;

std::string openssl_failure(std::string_view step) {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  ERR_clear_error();
  return std::string(step) + ": " + text.data();
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

void set_timeouts(int fd) {
  const timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

std::expected<std::unique_ptr<TlsFront>, std::string> TlsFront::start(std::uint16_t backend_port,
                                                                     std::chrono::milliseconds lifetime) {
  auto root = dev_root();
  if (!root) return std::unexpected(root.error());
  auto leaf = make_leaf(LeafSpec{}, &*root);
  if (!leaf) return std::unexpected(leaf.error());

  auto context = std::make_shared<Context>();
  context->ssl = SSL_CTX_new(TLS_server_method());
  if (context->ssl == nullptr) return std::unexpected(openssl_failure("SSL_CTX_new"));
  if (SSL_CTX_use_certificate(context->ssl, leaf->certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context->ssl, leaf->key.get()) != 1) {
    return std::unexpected(openssl_failure("server certificate"));
  }

  std::unique_ptr<TlsFront> front(new TlsFront());
  front->context_ = std::move(context);
  front->backend_port_ = backend_port;
  front->end_ = std::chrono::steady_clock::now() + lifetime;
  front->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  if (front->listener_ < 0 || ::bind(front->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(front->listener_, 16) != 0) {
    return std::unexpected(std::string("cannot listen on 127.0.0.1"));
  }
  socklen_t length = sizeof address;
  ::getsockname(front->listener_, reinterpret_cast<sockaddr*>(&address), &length);
  front->port_ = ntohs(address.sin_port);
  front->acceptor_ = std::thread([raw = front.get()] { raw->accept_loop(); });
  return front;
}

TlsFront::~TlsFront() { stop(); }

std::string TlsFront::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TlsFront::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void TlsFront::accept_loop() {
  while (!stopping_ && std::chrono::steady_clock::now() < end_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void TlsFront::serve(int client) {
  set_timeouts(client);
  SSL* tls = SSL_new(context_->ssl);
  const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(backend_port_);
  const bool ready = tls != nullptr && backend >= 0 && SSL_set_fd(tls, client) == 1 && SSL_accept(tls) == 1 &&
                     ::connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  std::array<char, 16 * 1024> buffer{};
  while (ready && !stopping_ && std::chrono::steady_clock::now() < end_) {
    std::array<pollfd, 2> waiting{pollfd{client, POLLIN, 0}, pollfd{backend, POLLIN, 0}};
    if (SSL_pending(tls) == 0 && ::poll(waiting.data(), waiting.size(), kPollMs) <= 0) continue;
    if (SSL_pending(tls) > 0 || (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const int n = SSL_read(tls, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0 || !send_all(backend, buffer.data(), static_cast<std::size_t>(n))) break;
    }
    if ((waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(backend, buffer.data(), buffer.size(), 0);
      if (n <= 0 || SSL_write(tls, buffer.data(), static_cast<int>(n)) <= 0) break;
    }
  }
  if (tls != nullptr) SSL_free(tls);
  if (backend >= 0) ::close(backend);
  ::close(client);
}

}  // namespace tls_server
