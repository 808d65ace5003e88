// fake-game-server BEHAVIOUR [--ipv6]
//
// Listens on 127.0.0.1 (or [::1]) on a free port, prints the port on a line of its own, serves one
// connection with the named behaviour and ends; it ends within 30 seconds whatever the client does.
// What the server saw of the client goes to standard error.

#include <chrono>
#include <cstdio>
#include <string_view>

#include "tls_server/fake_game_server.hpp"

namespace {

int usage() {
  std::fputs("usage: fake-game-server BEHAVIOUR [--ipv6]\nbehaviours:", stderr);
  for (const auto name : tls_server::script_names()) {
    std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
  }
  std::fputs("\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  auto script = tls_server::script_named(argv[1]);
  if (!script) return usage();
  auto family = tls_server::Family::Ipv4;
  if (argc == 3) {
    if (std::string_view(argv[2]) != "--ipv6") return usage();
    family = tls_server::Family::Ipv6;
  }

  auto server = tls_server::FakeGameServer::start(*script, family, std::chrono::seconds(25));
  if (!server) {
    std::fprintf(stderr, "fake-game-server: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);

  const tls_server::Observed seen = (*server)->finish();
  std::fprintf(stderr, "fake-game-server: connection %s, handshake %s, hello %s, %zu ping(s)%s%s\n",
               seen.accepted_tcp ? "accepted" : "none", seen.handshake_done ? "done" : "not done",
               !seen.hello ? "none" : seen.hello_problem.empty() ? "as expected" : seen.hello_problem.c_str(),
               seen.ping_nonces.size(), seen.server_error.empty() ? "" : "; ",
               seen.server_error.c_str());
  return 0;
}
