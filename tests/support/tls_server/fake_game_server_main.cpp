// fake-game-server BEHAVIOUR [--ipv6] [--port N]
//
// Listens on 127.0.0.1 (or [::1]) on port N or a free port, prints the port on a line of its own, serves one
// connection with the named behaviour and ends; it ends within 30 seconds whatever the client does.
// What the server saw of the client goes to standard error.

#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "tls_server/fake_game_server.hpp"

namespace {

int usage() {
  std::fputs("usage: fake-game-server BEHAVIOUR [--ipv6] [--port N]\nbehaviours:", stderr);
  for (const auto name : tls_server::script_names()) {
    std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
  }
  std::fputs("\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto script = tls_server::script_named(argv[1]);
  if (!script) return usage();
  auto family = tls_server::Family::Ipv4;
  std::uint16_t port = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--ipv6") {
      family = tls_server::Family::Ipv6;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view value(argv[++i]);
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size()) return usage();
    } else {
      return usage();
    }
  }

  auto server = tls_server::FakeGameServer::start(*script, family, std::chrono::seconds(25), port);
  if (!server) {
    std::fprintf(stderr, "fake-game-server: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);

  const tls_server::Observed seen = (*server)->finish();
  std::fprintf(stderr, "fake-game-server: connection %s, handshake %s, hello %s, %zu ping(s)%s%s\n",
               seen.accepted_tcp ? "accepted" : "none", seen.handshake_done ? "done" : "not done",
               !seen.hello                  ? "none"
               : seen.hello_problem.empty() ? "as expected"
                                            : seen.hello_problem.c_str(),
               seen.ping_nonces.size(), seen.server_error.empty() ? "" : "; ", seen.server_error.c_str());
  return 0;
}
