// What both systems' sides share: built on the calls of sockets_posix.cpp or sockets_win.cpp.
#include "test_net/sockets.hpp"

#include "common/try.hpp"

namespace tsm::testing::net {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

std::expected<std::pair<Socket, Socket>, std::string> connected_pair() {
  TSM_TRY_ASSIGN(auto listener, listen_on_loopback(Family::Ipv4, 0, 1));
  Socket near = connect_to_loopback(listener.port);
  if (!near.is_open()) return std::unexpected(std::string("cannot connect to the listener on 127.0.0.1"));
  Socket far = accept_within(listener.socket.handle(), std::chrono::seconds(30));
  if (!far.is_open()) return std::unexpected(std::string("the listener on 127.0.0.1 took no connection"));
  return std::pair{std::move(near), std::move(far)};
}

std::uint16_t unused_loopback_port() {
  auto listener = listen_on_loopback(Family::Ipv4, 0, 1);
  return listener ? listener->port : 0;
}

bool send_all(Handle socket, std::string_view data) {
  while (!data.empty()) {
    const Transfer sent = send_some(socket, data);
    if (sent.status != Io::Done) return false;
    data.remove_prefix(sent.bytes);
  }
  return true;
}

}  // namespace tsm::testing::net
