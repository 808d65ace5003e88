/*
 * Serves one scripted game connection on a thread of its own. start builds the TLS context from a
 * certificate chosen by the Leaf, starts listening on loopback and starts serve. serve accepts a
 * single connection before the deadline, closes the listener and hands the socket to a Session.
 * The Session runs plain TCP or a TLS handshake, then reads and checks the hello, greets and
 * answers pings as the Script says. It writes what it sees into observed_ under mutex_, which
 * finish reads after joining the thread. stop_ and the deadline together bound every loop, so the
 * destructor's join returns within about one poll step.
 */
#include "tls_server/fake_game_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <utility>

#include "common/try.hpp"
#include "protocol/frame.hpp"
#include "test_kit/wait.hpp"
#include "tls_server/test_pki.hpp"

#ifndef TSM_EXPECTED_CLIENT_NAME
#error "TSM_EXPECTED_CLIENT_NAME must name the client the server expects"
#endif

namespace tls_server {

namespace codec = protocol::codec;
namespace net = tsm::testing::net;
using Clock = std::chrono::steady_clock;

// Owns the SSL_CTX, which stays null for PlainTcp; Sessions only borrow the pointer, and the
// server outlives them because its destructor joins the thread.
struct FakeGameServer::Secrets {
  SSL_CTX* context = nullptr;
  ~Secrets() { SSL_CTX_free(context); }
};

namespace {

// The longest single wait anywhere in a session, so that stop_ and the deadline are checked at
// least this often.
constexpr auto kPollStep = std::chrono::milliseconds(100);
// The frame limit given to the FrameReader.
constexpr std::size_t kFrameLimit = 65536;

// Takes the oldest error in this thread's OpenSSL queue and clears the rest, so a later failure is
// not reported with an old error.
std::string openssl_text() {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_get_error(), text.data(), text.size());
  ERR_clear_error();
  return text.data();
}

// OtherCa and SelfSigned return early with their own signer; every other leaf adjusts the default
// spec and is signed by the development root. WrongHost keeps the common name localhost but lists
// other names and addresses.
std::expected<Credential, std::string> make_server_credential(Leaf leaf) {
  LeafSpec spec;
  switch (leaf) {
    case Leaf::Good: break;
    case Leaf::OtherCa: {
      auto other = make_ca("Other test authority");
      if (!other) return other;
      return make_leaf(spec, &*other);
    }
    case Leaf::Expired:
      spec.not_before = std::chrono::hours(-48);
      spec.not_after = std::chrono::hours(-24);
      break;
    case Leaf::WrongHost:
      spec.common_name = "localhost";
      spec.dns_names = {"game.invalid"};
      spec.ip_addresses = {"192.0.2.1"};
      break;
    case Leaf::SelfSigned: return make_leaf(spec, nullptr);
    case Leaf::DnsOnly: spec.ip_addresses = {}; break;
  }
  auto root = dev_root();
  if (!root) return root;
  return make_leaf(spec, &*root);
}

std::expected<SSL_CTX*, std::string> make_context(const Script& script) {
  TSM_TRY_ASSIGN(auto credential, make_server_credential(script.leaf));
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return std::unexpected(openssl_text());
  const bool tls12 = script.transport == Transport::Tls12Only;
  // Setting the minimum and maximum to the same version allows exactly one: TLS 1.2 for Tls12Only
  // and TLS 1.3 for every other transport.
  if (SSL_CTX_set_min_proto_version(context, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(context, credential.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, credential.key.get()) != 1) {
    SSL_CTX_free(context);
    return std::unexpected(openssl_text());
  }
  // Lets OpenSSL retry a read internally after non-application records instead of reporting them
  // to the caller.
  SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
  return context;
}

std::vector<std::uint8_t> frame_of(const codec::Message& message) {
  codec::ByteBuffer bytes;
  codec::write_message(message, bytes);
  return bytes;
}

// The hello check; the problem's text, or empty.
std::string hello_problem(const codec::ClientHello& hello) {
  // The checks run in order and only the first mismatch is reported; for example, a hello with
  // version 6 gives "protocol version 6" whatever its other fields hold.
  if (hello.protocol_version != kExpectedProtocolVersion) {
    return "protocol version " + std::to_string(hello.protocol_version);
  }
  if (hello.protocol_fingerprint != kExpectedFingerprint) {
    return "fingerprint " + std::to_string(hello.protocol_fingerprint);
  }
  if (hello.client_kind != codec::ClientKind::Launcher) return "client kind is not Launcher";
  if (hello.client_name != TSM_EXPECTED_CLIENT_NAME) return "client name " + hello.client_name;
  return {};
}

// One served connection.
class Session {
 public:
  // script, stop, observed and mutex are references into the FakeGameServer, which outlives the
  // Session because serve runs it on the joined thread; socket_ owns the descriptor and fd_ is a
  // copy of its handle.
  Session(const Script& script, net::Socket socket, SSL_CTX* context, const std::atomic<bool>& stop,
          Clock::time_point deadline, Observed& observed, std::mutex& mutex)
      : script_(script),
        socket_(std::move(socket)),
        fd_(socket_.handle()),
        context_(context),
        stop_(stop),
        deadline_(deadline),
        observed_(observed),
        mutex_(mutex) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // ssl_ is still null for plain TCP or a failed setup; SSL_free also frees the BIOs attached to
  // it.
  ~Session() { SSL_free(ssl_); }

  void run() {
    // Every wait is a step of kPollStep at most, so that the server sees its stop and its deadline.
    net::set_non_blocking(fd_);
    net::set_no_delay(fd_);
    if (script_.transport == Transport::PlainTcp) return run_plain();
    if (!handshake()) return;
    // The first message must be a ClientHello. It is recorded even when it fails the check, so a
    // test can see what the client sent.
    auto hello = read_message();
    if (!hello) return note_error("no client hello: " + hello.error());
    const auto* client_hello = std::get_if<codec::ClientHello>(&*hello);
    if (client_hello == nullptr) return note_error("the first message is not a ClientHello");
    std::string problem = hello_problem(*client_hello);
    {
      std::lock_guard lock(mutex_);
      observed_.hello = *client_hello;
      observed_.hello_problem = problem;
    }
    if (!problem.empty()) {
      // After a refused hello the server keeps reading until the client closes, so the client can
      // read the refusal before the connection ends.
      send_message(codec::ServerRefuse{codec::DisconnectReason::ProtocolError, "unexpected client hello: " + problem});
      return hold();
    }
    greet();
  }

 private:
  // False once the owner's destructor sets stop_ or the lifetime is over; every loop in the
  // session checks it.
  bool live() const { return !stop_.load() && Clock::now() < deadline_; }

  void note_error(std::string text) {
    std::lock_guard lock(mutex_);
    // Only the first error is kept, because later failures usually follow from it.
    if (observed_.server_error.empty()) observed_.server_error = std::move(text);
  }

  // Waits one step for what OpenSSL's last call `result` wanted; false for any other failure.
  bool wait_for_tls(int result) {
    // SSL_get_error only interprets the result of the call just made on ssl_, so this runs
    // immediately after that call.
    const int error = SSL_get_error(ssl_, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
    const auto wanted = error == SSL_ERROR_WANT_READ ? net::Readiness::Readable : net::Readiness::Writable;
    (void)net::wait_ready(fd_, wanted, kPollStep);
    return true;
  }

  // Waits `length`, or less when the server stops or its deadline comes first.
  void pause(std::chrono::milliseconds length) const {
    (void)tsm::testing::wait_until([this] { return !live(); }, length);
  }

  // ---- plain TCP ----

  void run_plain() {
    // Over plain TCP only SendRaw sends anything, and Close and CloseNotify both just end the
    // sending side. Accept, Refuse, ExtraFramesThenAccept and Silent send nothing here.
    switch (script_.greeting) {
      case Greeting::SendRaw: send_plain(script_.raw); break;
      case Greeting::Close:
      case Greeting::CloseNotify: net::shutdown_send(fd_); break;
      default: break;
    }
    drain_plain();
  }

  bool send_plain(std::span<const std::uint8_t> bytes) {
    // Sends partial writes until everything is out; false when the stop or the deadline comes
    // first or a send fails.
    while (!bytes.empty() && live()) {
      const net::Transfer sent =
          net::send_some(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (sent.status == net::Io::WouldBlock) {
        (void)net::wait_ready(fd_, net::Readiness::Writable, kPollStep);
        continue;
      }
      if (sent.status != net::Io::Done) return false;
      bytes = bytes.subspan(sent.bytes);
    }
    return bytes.empty();
  }

  // Reads and drops whatever comes until the client closes, so that closing never resets the
  // connection under data the client is still to read.
  void drain_plain() {
    std::array<char, 4096> piece{};
    while (live()) {
      const net::Transfer received = net::receive_some(fd_, piece);
      if (received.status == net::Io::WouldBlock) {
        (void)net::wait_ready(fd_, net::Readiness::Readable, kPollStep);
        continue;
      }
      // A status other than Done or WouldBlock ends the drain.
      if (received.status != net::Io::Done) return;
    }
  }

  // ---- TLS ----

  bool handshake() {
    ssl_ = SSL_new(context_);
    if (ssl_ == nullptr || !attach_socket()) {
      note_error("TLS setup: " + openssl_text());
      return false;
    }
    // Only Trickle::Handshake trickles the handshake itself; once the handshake is done,
    // trickling_ turns on for both Handshake and AfterHandshake.
    trickling_ = script_.trickle == Trickle::Handshake;
    while (live()) {
      const int done = SSL_accept(ssl_);
      // Pumped after every SSL_accept call, because with a memory buffer the handshake bytes reach
      // the client only through pump.
      if (!pump()) {
        note_error("handshake: the client has gone");
        return false;
      }
      if (done == 1) {
        trickling_ = script_.trickle != Trickle::Never;
        std::lock_guard lock(mutex_);
        observed_.handshake_done = true;
        return true;
      }
      if (wait_for_tls(done)) continue;
      note_error("handshake: " + openssl_text());
      return false;
    }
    note_error("handshake: stopped");
    return false;
  }

  // TLS reads from the socket; writes too, unless the script trickles: then they collect in a
  // memory buffer that `pump` sends. (OpenSSL takes a socket as an int on every system.)
  bool attach_socket() {
    const int fd = static_cast<int>(fd_);
    // Without trickling, OpenSSL reads and writes the socket directly and pump has nothing to do.
    if (script_.trickle == Trickle::Never) return SSL_set_fd(ssl_, fd) == 1;
    // BIO_NOCLOSE leaves closing the descriptor to socket_; SSL_set_bio hands both BIOs to ssl_,
    // which frees them.
    BIO* incoming = BIO_new_socket(fd, BIO_NOCLOSE);
    BIO* outgoing = BIO_new(BIO_s_mem());
    if (incoming == nullptr || outgoing == nullptr) {
      BIO_free(incoming);
      BIO_free(outgoing);
      return false;
    }
    SSL_set_bio(ssl_, incoming, outgoing);
    return true;
  }

  // Sends what the TLS server has written into its memory buffer: at once, or while trickling one
  // byte per `trickle_every`. False when the client has gone or the server must stop.
  bool pump() {
    if (script_.trickle == Trickle::Never) return true;
    BIO* outgoing = SSL_get_wbio(ssl_);
    std::array<std::uint8_t, 4096> piece{};
    for (;;) {
      // BIO_read on an empty memory buffer returns 0 or less, which ends the pump with everything
      // sent.
      const int taken = BIO_read(outgoing, piece.data(), static_cast<int>(piece.size()));
      if (taken <= 0) return true;
      std::span<const std::uint8_t> bytes(piece.data(), static_cast<std::size_t>(taken));
      if (!trickling_) {
        if (!send_plain(bytes)) return false;
        continue;
      }
      for (const std::uint8_t byte : bytes) {
        // A pause before every byte, on the wire records included. At 2000 ms a byte, a few
        // hundred handshake bytes take longer than the 25-second lifetime that fake-game-server
        // gives, so pause returns early and pump returns false.
        pause(script_.trickle_every);
        if (!live() || !send_plain(std::span(&byte, 1))) return false;
      }
    }
  }

  // Bytes from the client; 0 when it has closed (or the server must stop).
  std::size_t read_some(std::span<std::uint8_t> out) {
    while (live()) {
      // Clears the queue first so that SSL_get_error reflects this SSL_read only.
      ERR_clear_error();
      const int got = SSL_read(ssl_, out.data(), static_cast<int>(out.size()));
      // Reading can make OpenSSL write as well, so the memory buffer is pumped after each read.
      if (!pump()) return 0;
      if (got > 0) return static_cast<std::size_t>(got);
      // kNothingYet tells the caller to try again after a wait; 0 is kept for a closed or failed
      // connection.
      return wait_for_tls(got) ? kNothingYet : 0;
    }
    return 0;
  }

  // The next message from the client, or why there is none.
  std::expected<codec::Message, std::string> read_message(std::optional<Clock::time_point> until = std::nullopt) {
    std::array<std::uint8_t, 4096> piece{};
    while (live()) {
      // A frame already buffered by earlier reads is returned before anything more is read.
      auto frame = reader_.next_frame();
      if (!frame) return std::unexpected("bad frame: " + frame.error().text());
      if (frame->has_value()) {
        auto message = (*frame)->decode();
        if (!message) return std::unexpected("bad message: " + message.error().text());
        return std::move(*message);
      }
      // The only result that keep_sending_wrong_pongs treats as "keep going"; it matches that
      // caller's string comparison.
      if (until && Clock::now() >= *until) return std::unexpected("nothing yet");
      const std::size_t got = read_some(piece);
      if (got == kNothingYet) continue;
      if (got == 0) return std::unexpected("closed");
      reader_.extend(std::span(piece.data(), got));
    }
    return std::unexpected("stopped");
  }

  void send_bytes(std::span<const std::uint8_t> bytes) {
    // one_byte_records makes each SSL_write carry a single byte, so a 9-byte frame goes out as 9
    // TLS records.
    const std::size_t step = script_.one_byte_records ? 1 : bytes.size();
    while (!bytes.empty() && live()) {
      const std::size_t now = std::min(step, bytes.size());
      const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(now));
      if (written <= 0) {
        // A write that must wait is made again with the same bytes.
        const bool waited = wait_for_tls(written);
        ERR_clear_error();
        if (waited) continue;
        return;
      }
      // Each record written is pumped at once, so while trickling the bytes leave one by one at
      // the scripted pace.
      if (!pump()) return;
      bytes = bytes.subspan(now);
    }
  }

  void send_message(const codec::Message& message) { send_bytes(frame_of(message)); }

  // Reads and drops client messages until the client closes.
  void hold() {
    // Any message is dropped; a closed connection, a bad frame or a stop ends the hold.
    while (live()) {
      auto message = read_message();
      if (!message) return;
    }
  }

  void greet() {
    switch (script_.greeting) {
      case Greeting::Accept: send_accept(); return answer_pings();
      case Greeting::Refuse:
        send_message(codec::ServerRefuse{script_.refuse_reason, script_.refuse_text});
        return hold();
      case Greeting::ExtraFramesThenAccept: {
        // A notice, a frame the client does not know, then a Pong with nonce 77 that no Ping asked
        // for. All three come before the accept, so the client must pass over them.
        send_message(codec::SessionNotice{"maintenance", {}, "later today"});
        send_bytes(std::vector<std::uint8_t>{0x05, 0x00, 0x00, 0x00, 0x03, 0x0f, 1, 2, 3});
        send_message(codec::Pong{.nonce = 77, .f1 = 0});
        send_accept();
        return answer_pings();
      }
      case Greeting::SendRaw: send_bytes(script_.raw); return hold();
      case Greeting::Silent: return hold();
      case Greeting::CloseNotify:
        // SSL_shutdown writes the TLS close; pump pushes it out when writes are buffered, and then
        // the case joins Close.
        SSL_shutdown(ssl_);
        if (!pump()) return;
        [[fallthrough]];
      // Only the sending side is shut, and the drain goes on reading until the client closes.
      case Greeting::Close: net::shutdown_send(fd_); return drain_plain();
    }
  }

  // f0, f1 and f2 are fixed values; only dev comes from the script.
  void send_accept() { send_message(codec::ServerAccept{.f0 = 1, .f1 = 2, .f2 = 3, .dev = script_.dev}); }

  void answer_pings() {
    int pings = 0;
    while (live()) {
      auto message = read_message();
      if (!message) return;
      const auto* ping = std::get_if<codec::Ping>(&*message);
      // Messages other than Ping are skipped and not recorded.
      if (ping == nullptr) continue;
      ++pings;
      {
        std::lock_guard lock(mutex_);
        observed_.ping_nonces.push_back(ping->nonce);
      }
      const std::uint32_t nonce = ping->nonce;
      switch (script_.pongs) {
        case Pongs::Echo: send_message(codec::Pong{.nonce = nonce, .f1 = 0}); break;
        case Pongs::Delayed:
          pause(script_.pong_delay);
          send_message(codec::Pong{.nonce = nonce, .f1 = 0});
          break;
        case Pongs::WrongNonceFirst:
          // nonce + 1 is uint32 arithmetic, so for nonce 0xFFFFFFFF the wrong Pong carries 0,
          // which still differs from the Ping's nonce.
          send_message(codec::Pong{.nonce = nonce + 1, .f1 = 0});
          send_message(codec::Pong{.nonce = nonce, .f1 = 0});
          break;
        case Pongs::WrongNonceForever: return keep_sending_wrong_pongs(nonce);
        case Pongs::Silent: break;
        // With RefuseAfterFirst, the first Ping (say nonce 5) gets Pong 5; the second gets a
        // Kicked refusal with refuse_text, and the server then holds until the client closes.
        case Pongs::RefuseAfterFirst:
          if (pings == 1) {
            send_message(codec::Pong{.nonce = nonce, .f1 = 0});
          } else {
            send_message(codec::ServerRefuse{codec::DisconnectReason::Kicked, script_.refuse_text});
            return hold();
          }
          break;
      }
    }
  }

  void keep_sending_wrong_pongs(std::uint32_t nonce) {
    while (live()) {
      send_message(codec::Pong{.nonce = nonce + 1, .f1 = 0});
      // Waits at most one kPollStep for a message, so a wrong Pong goes out about every 100 ms.
      // Messages that arrive are read and dropped, and their nonces are not recorded.
      auto message = read_message(Clock::now() + kPollStep);
      if (!message && message.error() != "nothing yet") return;
    }
  }

  // The largest size_t value, which no read of a 4096-byte buffer can return, so it cannot be
  // mistaken for a byte count.
  static constexpr std::size_t kNothingYet = static_cast<std::size_t>(-1);

  const Script& script_;
  net::Socket socket_;
  net::Handle fd_;
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  bool trickling_ = false;
  const std::atomic<bool>& stop_;
  Clock::time_point deadline_;
  Observed& observed_;
  std::mutex& mutex_;
  // Keeps partial frames across reads, so a frame split over many records or trickled bytes is
  // still read whole.
  protocol::frame::FrameReader reader_{kFrameLimit};
};

}  // namespace

// The deadline is fixed here, so the lifetime counts from start, including the time spent waiting
// for a connection.
FakeGameServer::FakeGameServer(Script script, Family family, std::chrono::milliseconds lifetime)
    : script_(std::move(script)),
      family_(family),
      deadline_(Clock::now() + lifetime),
      secrets_(std::make_unique<Secrets>()) {}

std::expected<std::unique_ptr<FakeGameServer>, std::string> FakeGameServer::start(Script script, Family family,
                                                                                  std::chrono::milliseconds lifetime,
                                                                                  std::uint16_t port) {
  std::unique_ptr<FakeGameServer> server(new FakeGameServer(std::move(script), family, lifetime));
  // The context is built before listening, so a certificate or OpenSSL failure returns an error
  // before any port is taken.
  if (server->script_.transport != Transport::PlainTcp) {
    TSM_TRY_ASSIGN(auto context, make_context(server->script_));
    server->secrets_->context = context;
  }
  TSM_TRY_ASSIGN(auto listener,
                 net::listen_on_loopback(family == Family::Ipv4 ? net::Family::Ipv4 : net::Family::Ipv6, port, 4));
  server->listener_ = std::move(listener.socket);
  server->port_ = listener.port;
  // The thread uses the raw pointer; the destructor joins it before the object goes away.
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

FakeGameServer::~FakeGameServer() {
  // Makes every live() check fail, so the session ends within about one poll step and join
  // returns.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::string FakeGameServer::address() const {
  const std::string port = std::to_string(port_);
  return family_ == Family::Ipv4 ? "127.0.0.1:" + port : "[::1]:" + port;
}

Observed FakeGameServer::finish() {
  // Joins without setting stop_, so it waits for the session to end or the deadline to pass. A
  // second call finds the thread joined and returns the same observations.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return observed_;
}

void FakeGameServer::serve() {
  // A client that has gone away makes writes fail with EPIPE here, not end the process.
  net::keep_broken_pipes_off_this_thread();

  net::Socket socket;
  // Each accept waits at most kPollStep, so a stop or the deadline ends the wait for a client.
  while (!socket.is_open() && !stop_.load() && Clock::now() < deadline_) {
    socket = net::accept_within(listener_.handle(), kPollStep);
  }
  // One connection only: later connections are refused.
  listener_.close();
  // No connection before the stop or the deadline: observed_ keeps accepted_tcp false.
  if (!socket.is_open()) return;
  {
    std::lock_guard lock(mutex_);
    observed_.accepted_tcp = true;
  }
  Session session(script_, std::move(socket), secrets_->context, stop_, deadline_, observed_, mutex_);
  session.run();
}

namespace {

struct NamedScript {
  std::string_view name;
  Script script;
};

// Built once on the first call. Each entry starts from the default Script (TLS 1.3, Good leaf,
// Accept, Echo) and its lambda changes only the fields it names. For example, refuse-kicked is a
// Refuse greeting with reason Kicked and the default text "Please update".
const std::vector<NamedScript>& named_scripts() {
  static const std::vector<NamedScript> scripts = [] {
    using codec::DisconnectReason;
    std::vector<NamedScript> all;
    auto add = [&all](std::string_view name, auto&& adjust) {
      Script script;
      adjust(script);
      all.push_back({name, std::move(script)});
    };
    add("accept", [](Script&) {});
    add("accept-dev", [](Script& s) { s.dev = true; });
    add("refuse-version", [](Script& s) { s.greeting = Greeting::Refuse; });
    add("refuse-kicked", [](Script& s) {
      s.greeting = Greeting::Refuse;
      s.refuse_reason = DisconnectReason::Kicked;
    });
    add("tls12", [](Script& s) { s.transport = Transport::Tls12Only; });
    add("plain-silent", [](Script& s) {
      s.transport = Transport::PlainTcp;
      s.greeting = Greeting::Silent;
    });
    add("plain-close", [](Script& s) {
      s.transport = Transport::PlainTcp;
      s.greeting = Greeting::Close;
    });
    add("plain-raw", [](Script& s) {
      s.transport = Transport::PlainTcp;
      s.greeting = Greeting::SendRaw;
      const std::string_view text = "HTTP/1.1 400 Bad Request\r\n\r\n";
      s.raw.assign(text.begin(), text.end());
    });
    add("other-ca", [](Script& s) { s.leaf = Leaf::OtherCa; });
    add("expired", [](Script& s) { s.leaf = Leaf::Expired; });
    add("wrong-host", [](Script& s) { s.leaf = Leaf::WrongHost; });
    add("self-signed", [](Script& s) { s.leaf = Leaf::SelfSigned; });
    add("silent", [](Script& s) { s.greeting = Greeting::Silent; });
    add("close", [](Script& s) { s.greeting = Greeting::Close; });
    add("extra-frames", [](Script& s) { s.greeting = Greeting::ExtraFramesThenAccept; });
    add("malformed-accept", [](Script& s) {
      s.greeting = Greeting::SendRaw;
      s.raw = {0x0b, 0x00, 0x00, 0x00, 0x02, 0x00, 1, 0, 2, 3, 0, 0, 0, 0, 0xff};
    });
    add("pong-delay", [](Script& s) {
      s.pongs = Pongs::Delayed;
      s.pong_delay = std::chrono::milliseconds(5000);
    });
    add("wrong-nonce", [](Script& s) { s.pongs = Pongs::WrongNonceFirst; });
    add("pong-silent", [](Script& s) { s.pongs = Pongs::Silent; });
    add("split-records", [](Script& s) { s.one_byte_records = true; });
    add("trickle-handshake", [](Script& s) {
      s.trickle = Trickle::Handshake;
      s.trickle_every = std::chrono::milliseconds(2000);
    });
    add("trickle-greeting", [](Script& s) {
      s.trickle = Trickle::AfterHandshake;
      s.trickle_every = std::chrono::milliseconds(2000);
    });
    return all;
  }();
  return scripts;
}

}  // namespace

// A linear search that returns a copy of the first entry with that name, so the caller may change
// it freely.
std::optional<Script> script_named(std::string_view name) {
  for (const auto& entry : named_scripts()) {
    if (entry.name == name) return entry.script;
  }
  return std::nullopt;
}

// Names in table order; the span refers to a static vector, so it stays valid for the rest of the
// program.
std::span<const std::string_view> script_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& entry : named_scripts()) all.push_back(entry.name);
    return all;
  }();
  return names;
}

}  // namespace tls_server
