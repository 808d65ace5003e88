// The patch-server client against the scripted test server on 127.0.0.1, with millisecond limits.

#include "engine/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <variant>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "common/try.hpp"
#include "http_server/http_test_server.hpp"
#include "test_files/files.hpp"
#include "test_kit/ports.hpp"
#include "test_kit/wait.hpp"
#include "test_net/environment.hpp"
#include "test_net/sockets.hpp"
#include "tls_server/test_pki.hpp"
#include "tls_server/tls_front.hpp"

namespace launcher::http {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::HasSubstr;
using tsm::testing::HttpTestServer;
using tsm::testing::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Short pauses between attempts; limits that a loaded machine never reaches, so that only the tests
// of a limit, which set that limit low, ever see one.
HttpSettings fast_settings() {
  HttpSettings s;
  s.connect_timeout = milliseconds(10'000);
  s.response_timeout = milliseconds(10'000);
  s.block_time = milliseconds(60'000);
  s.stall_timeout = milliseconds(10'000);
  s.retry_step = milliseconds(10);
  s.max_retries = 3;
  return s;
}

// The same with one time limit set.
HttpSettings with_limit(milliseconds HttpSettings::*limit, milliseconds value) {
  HttpSettings s = fast_settings();
  s.*limit = value;
  return s;
}

// A stall longer than any test: the server stays silent until the test ends and stops it.
constexpr milliseconds kSilent{600'000};

// A bound on how long something that should end at once may take, far above its normal time.
constexpr milliseconds kPrompt{20'000};

// Pseudo-random bytes that repeat with a prime period, so that any shift of a range shows.
std::string pattern(std::size_t size, unsigned seed = 1) {
  constexpr std::size_t kPeriod = 65521;
  std::string block(std::min(size, kPeriod), '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : block) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    out.append(block, 0, std::min(block.size(), size - out.size()));
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out(fs::file_size(path), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

void write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

using tsm::testing::closed_port;

void set_env(const char* name, const std::string& value) { tsm::testing::net::set_environment(name, value); }
void unset_env(const char* name) { tsm::testing::net::set_environment(name, std::nullopt); }

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Waits until every body reader of the process has ended, at most `limit`.
bool readers_end_within(milliseconds limit) {
  return tsm::testing::wait_until([] { return live_body_readers_for_testing() == 0; }, limit);
}

// Whole-file answers (the Range ignored), each closed after its length of `lengths`.
std::vector<Reply> whole_file_cut_at(const std::vector<std::uint64_t>& lengths) {
  std::vector<Reply> replies;
  for (const auto length : lengths) {
    replies.push_back(Reply{.range = Reply::RangeMode::Ignore, .close_after = length});
  }
  return replies;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      unset_env(name);
    }
    temp_.emplace("tsm-http-test");
    dir_ = temp_->path();
    part_ = dir_ / "file.part";
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) {
      unset_env(name);
    }
    server_.stop();
    EXPECT_TRUE(readers_end_within(kPrompt));
    temp_.reset();
  }

  // Every download runs with the hash taken as it is written; whenever one succeeds, that hash must be
  // the hash of the file it leaves (resumed, started over, cut short or not).
  std::expected<void, HttpError> download(const std::string& path, std::uint64_t size,
                                          const HttpSettings& settings = fast_settings()) {
    const HttpAgent agent = build_agent(settings);
    const auto progress = [this](std::uint64_t n) { progress_.push_back(n); };
    auto file = launcher::platform::File::open_or_create(part_);
    if (!file) {
      return download_resumable(agent, server_.url(path), part_, size, progress,
                                cancel_);  // names the failure
    }
    TSM_TRY_ASSIGN(auto digest, download_and_hash(agent, server_.url(path), *file, part_, size, progress, cancel_));
    EXPECT_EQ(digest.size, fs::file_size(part_));
    EXPECT_EQ(digest.sha256, release_manifest::digest::sha256_bytes(read_file(part_)));
    return {};
  }

  std::vector<std::string> ranges(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests(path)) {
      out.push_back(r.header("range").value_or("-"));
    }
    return out;
  }

  HttpTestServer server_;
  std::optional<tsm::testing::TempDir> temp_;
  fs::path dir_;
  fs::path part_;
  std::vector<std::uint64_t> progress_;
  std::atomic<bool> cancel_{false};
};

// ---------------------------------------------------------------------------------------------
// Pure functions.

TEST(HttpJoinUrl, JoinsWithOneSlashAndEncodesNothing) {
  EXPECT_EQ(join_url("https://patch.example//", "/live/channel.json"), "https://patch.example/live/channel.json");
  EXPECT_EQ(join_url("http://h/base", "files/ab"), "http://h/base/files/ab");
  EXPECT_EQ(join_url("http://h/a b%20", "//c%2fd e"), "http://h/a b%20/c%2fd e");
  EXPECT_EQ(join_url("", ""), "/");
}

TEST(HttpContentRange, ParsesTheFirstOffset) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> first;
  } cases[] = {
      {"bytes 100-199/1000", 100},
      {" bytes 0-0/*", 0},
      {"bytes 5-5", 5},
      {"bytes +7-9/10", 7},
      {"bytes  3 - 9 /10", 3},
      {"bytes 0-18446744073709551615/*", 0},
      {"bytes */1000", std::nullopt},
      {"bytes 5-4/10", std::nullopt},
      {"bytes 7/10", std::nullopt},
      {"bytes=0-1/2", std::nullopt},
      {"Bytes 0-1/2", std::nullopt},
      {"bytes -1/2", std::nullopt},
      {"bytes +-1/2", std::nullopt},
      {"bytes 1-+/2", std::nullopt},
      {"bytes 0-18446744073709551616/*", std::nullopt},
      {"bytes -5-6/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_range(c.text), c.first) << c.text;
  }
}

TEST(HttpShownUrl, MasksUserNameAndPasswordOnly) {
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"https://user:secret@patch.example:8443/live", "https://***@patch.example:8443/live"},
      {"http://user@h/x", "http://***@h/x"},
      {"http://:secret@h", "http://***@h"},
      {"HTTPS://a@b:p@ss@h/x@y", "HTTPS://***@h/x@y"},  // the last "@" before the path ends the user part
      {"user:secret@proxy:3128", "***@proxy:3128"},     // no scheme, as proxy settings are often written
      {"http://h/files/a@b", "http://h/files/a@b"},     // "@" in the path only
      {"http://h?q=a@b", "http://h?q=a@b"},
      {"http://@h/", "http://@h/"},
      {"http://patch.example/", "http://patch.example/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
  }
}

TEST(HttpErrorText, ClientFailuresAndEveryVariant) {
  using K = ClientFailure::Kind;
  EXPECT_EQ(transport_error_text("u", {K::Refused, ""}).message(), "u: connection refused (patch server down?)");
  EXPECT_EQ(transport_error_text("u", {K::TimedOut, "connect"}).message(), "u: timed out (connect)");
  EXPECT_EQ(transport_error_text("u", {K::HostNotFound, ""}).message(), "u: host not found");
  EXPECT_EQ(transport_error_text("u", {K::NoConnection, ""}).message(), "u: cannot connect (patch server down?)");
  EXPECT_EQ(transport_error_text("u", {K::Other, "TLS failed"}).message(), "u: TLS failed");
  EXPECT_EQ(transport_error_text("http://a:b@h/x", {K::ProxyRefused, "http://c:d@p:3128"}).message(),
            "http://***@h/x: connection refused by the proxy http://***@p:3128 (proxy down?)");
  EXPECT_EQ(transport_error_text("u", {K::ProxyNoConnection, "p:3128"}).message(),
            "u: cannot connect to the proxy p:3128 (proxy down?)");
  EXPECT_EQ(transport_error_text("u", {K::ProxyNotFound, "http://p:3128"}).message(),
            "u: proxy host not found (http://p:3128)");
}

// ---------------------------------------------------------------------------------------------
// Documents.

TEST_F(HttpTest, GetBytesSendsTheFixedRequestAndReusesOneConnection) {
  server_.set_content("/live/channel.json", "{\"a\":1}");
  server_.set_content("/live/manifest.json", pattern(100'000));
  const HttpAgent agent = build_agent(fast_settings());
  for (int i = 0; i < 3; ++i) {
    auto doc = get_bytes(agent, server_.url("/live/channel.json"), 4096);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(text_of(*doc), "{\"a\":1}");
    auto big = get_bytes(agent, server_.url("/live/manifest.json"), 4 * kMiB);
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(text_of(*big), pattern(100'000));
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.connection, 1u);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_EQ(r.header("user-agent"), std::string("TesmirOnline-launcher/") + TSM_LAUNCHER_VERSION);
    EXPECT_EQ(r.header("accept-encoding"), std::nullopt);
    EXPECT_EQ(r.header("range"), std::nullopt);
  }
  // One connection, one reader thread: it read every response and waits for the agent's next one.
  EXPECT_EQ(live_body_readers_for_testing(), 1u);
}

TEST_F(HttpTest, GetBytesCapIsExactAndTooLargeIsNotRetried) {
  server_.set_content("/exact", pattern(4096));
  server_.set_content("/over", pattern(4097));
  const HttpAgent agent = build_agent(fast_settings());
  auto exact = get_bytes(agent, server_.url("/exact"), 4096);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 4096u);
  auto over = get_bytes(agent, server_.url("/over"), 4096);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), server_.url("/over") + ": response larger than 4096 bytes");
  EXPECT_EQ(server_.requests("/over").size(), 1u);
}

TEST_F(HttpTest, GetBytesRetriesOnlyTemporaryStatuses) {
  const HttpAgent agent = build_agent(fast_settings());
  const struct {
    std::vector<int> statuses;
    std::optional<std::string> error;  // nothing: success
    std::size_t requests;
  } cases[] = {
      {{503, 429, 0}, std::nullopt, 3}, {{408, 500, 0}, std::nullopt, 3},
      {{503}, "HTTP 503", 3},  // max_retries attempts
      {{404, 0}, "HTTP 404", 1},        {{410, 0}, "HTTP 410", 1},
      {{403, 0}, "HTTP 403", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/doc" + std::to_string(n++);
    server_.set_content(path, "body");
    std::vector<Reply> replies;
    for (const int status : c.statuses) {
      replies.push_back(Reply{.status = status});
    }
    server_.script(path, replies);
    auto result = get_bytes(agent, server_.url(path), 4096);
    if (c.error) {
      ASSERT_FALSE(result) << path;
      EXPECT_EQ(result.error().message(), server_.url(path) + ": " + *c.error);
    } else {
      ASSERT_TRUE(result) << path << ": " << result.error().message();
      EXPECT_EQ(text_of(*result), "body");
    }
    EXPECT_EQ(server_.requests(path).size(), c.requests) << path;
  }
}

TEST_F(HttpTest, GetBytesTransportFailures) {
  HttpSettings settings = fast_settings();
  settings.max_retries = 1;
  settings.response_timeout = milliseconds(500);
  settings.block_time = milliseconds(400);
  const HttpAgent agent = build_agent(settings);
  server_.set_content("/slow-head", "x");
  server_.script("/slow-head", {Reply{.hold = true}});
  server_.set_content("/slow-body", pattern(1000));
  server_.script("/slow-body", {Reply{.stall_after = 10, .stall = kSilent}});
  server_.set_content("/short", pattern(1000));
  server_.script("/short", {Reply{.close_after = 300}});

  const struct {
    std::string path;
    std::string detail;
  } cases[] = {
      {"/slow-head", "timed out (receive response)"},
      {"/slow-body", "timed out (receive body)"},
      {"/short", "connection ended early (300 of 1000 bytes)"},
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    auto result = get_bytes(agent, server_.url(c.path), 4096);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message(), server_.url(c.path) + ": " + c.detail);
    EXPECT_LT(Clock::now() - started, kPrompt) << c.path;
  }
}

TEST_F(HttpTest, GetBytesRetriesARefusedConnection) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  auto result = get_bytes(build_agent(fast_settings()), url, 10);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), url + ": connection refused (patch server down?)");
}

TEST_F(HttpTest, AProxyThatIsDownIsNamedInsteadOfThePatchServer) {
  server_.set_content("/doc", "body");
  HttpSettings settings = fast_settings();
  settings.max_retries = 1;
  const HttpAgent agent = build_agent(settings);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  const std::string url = server_.url("/doc");

  set_env("http_proxy", proxy);
  auto refused = get_bytes(agent, url, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), url + ": connection refused by the proxy " + proxy + " (proxy down?)");

  // The same through all_proxy, with credentials that are never shown.
  unset_env("http_proxy");
  const std::string with_password = "http://proxyuser:proxysecret@" + proxy.substr(7);
  set_env("ALL_PROXY", with_password);
  HttpSettings download_settings = fast_settings();
  download_settings.max_retries = 1;
  auto download_failure = download("/doc", 4, download_settings);
  ASSERT_FALSE(download_failure);
  EXPECT_EQ(download_failure.error().message(),
            url + ": connection refused by the proxy http://***@" + proxy.substr(7) + " (proxy down?)");

  // A host that no_proxy names is reached directly, and its failures name the patch server again.
  set_env("NO_PROXY", "localhost, 127.0.0.1");
  auto direct = get_bytes(agent, url, 100);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(text_of(*direct), "body");
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  auto down = get_bytes(agent, closed, 100);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), closed + ": connection refused (patch server down?)");
}

TEST_F(HttpTest, CredentialsInTheUrlAreSentButNeverShown) {
  const std::string content = pattern(300'000);
  server_.set_content("/f", content);
  // One broken answer (logged as a warning), then a refusal (the returned error).
  server_.script("/f", {Reply{.close_after = 100'000}, Reply{.status = 404}});
  server_.set_content("/doc", "x");
  server_.script("/doc", {Reply{.status = 404}});
  server_.set_content("/long", pattern(1000));
  server_.script("/long", {Reply{.extra_bytes = 0, .content_length = 999}});
  const auto with_password = [&](std::string_view path) {
    return "http://player:hunter2@" + server_.url(path).substr(7);
  };
  const auto shown = [&](std::string_view path) { return "http://***@" + server_.url(path).substr(7); };
  log::ScopedCapture capture;
  const HttpAgent agent = build_agent(fast_settings());
  std::vector<std::string> texts;

  auto downloaded = download_resumable(
      agent, with_password("/f"), part_, content.size(), [](std::uint64_t) {}, cancel_);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message(), shown("/f") + ": HTTP 404");
  texts.push_back(downloaded.error().message());
  auto fetched = get_bytes(agent, with_password("/doc"), 100);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), shown("/doc") + ": HTTP 404");
  texts.push_back(fetched.error().message());
  auto too_large = get_bytes(agent, with_password("/long"), 10);
  ASSERT_FALSE(too_large);
  texts.push_back(too_large.error().message());
  const std::string closed = "http://player:hunter2@127.0.0.1:" + std::to_string(closed_port()) + "/x";
  auto refused = get_bytes(agent, closed, 100);
  ASSERT_FALSE(refused);
  texts.push_back(refused.error().message());
  EXPECT_THAT(refused.error().message(), testing::StartsWith("http://***@127.0.0.1:"));

  // The requests carried the credentials.
  EXPECT_EQ(server_.requests("/f").at(0).header("authorization"), "Basic cGxheWVyOmh1bnRlcjI=");
  const auto warnings = capture->find("download interrupted, resuming");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("url"), shown("/f"));
  for (const auto& event : capture->events()) {
    texts.push_back(event.message);
    for (const auto& [name, value] : event.fields) {
      texts.push_back(value);
    }
  }
  for (const auto& text : texts) {
    EXPECT_THAT(text, testing::Not(HasSubstr("hunter2"))) << text;
    EXPECT_THAT(text, testing::Not(HasSubstr("player"))) << text;
  }
}

TEST_F(HttpTest, RedirectsUpToThreeOverHttpOnly) {
  server_.set_content("/target", "done");
  for (int i = 1; i <= 4; ++i) {
    const std::string next = i == 4 ? "/target" : "/r" + std::to_string(i + 1);
    server_.script("/r" + std::to_string(i), {Reply{.status = 302, .location = next}});
    server_.set_content("/r" + std::to_string(i), "");
  }
  server_.script("/ftp", {Reply{.status = 302, .location = "ftp://127.0.0.1/target"}});
  server_.script("/file", {Reply{.status = 301, .location = "file:///etc/passwd"}});
  server_.set_content("/ftp", "");
  server_.set_content("/file", "");
  HttpSettings settings = fast_settings();
  settings.max_retries = 1;
  const HttpAgent agent = build_agent(settings);

  auto three = get_bytes(agent, server_.url("/r2"), 100);
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_EQ(text_of(*three), "done");

#ifdef _WIN32
  // The Windows build's HTTP library knows no other scheme, so it cannot even read such a target.
  const std::string ftp_refused = "Unsupported URL scheme";
  const std::string file_refused = "bad/illegal format";
#else
  const std::string ftp_refused = "\"ftp\" not supported";
  const std::string file_refused = "\"file\" not supported";
#endif
  const struct {
    std::string path;
    std::string text;  // part of the client's own text
  } refused[] = {
      {"/r1", "Maximum (3) redirects followed"},
      {"/ftp", ftp_refused},
      {"/file", file_refused},
  };
  for (const auto& c : refused) {
    auto result = get_bytes(agent, server_.url(c.path), 100);
    ASSERT_FALSE(result) << c.path;
    EXPECT_TRUE(std::holds_alternative<HttpError::Transport>(result.error().value)) << result.error().message();
    EXPECT_THAT(result.error().message(), testing::StartsWith(server_.url(c.path) + ": "));
    EXPECT_THAT(result.error().message(), HasSubstr(c.text));
  }
  // The agent still works after failed requests.
  auto again = get_bytes(agent, server_.url("/r2"), 100);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(server_.requests("/target").size(), 2u);  // only the three-hop chain got there
}

TEST_F(HttpTest, HttpsRequestsFollowRedirectsToHttpsOnly) {
  auto front = tls_server::TlsFront::start(server_.port());
  ASSERT_TRUE(front) << front.error();
  server_.set_content("/target", "done");
  server_.set_content("/to-http", "");
  server_.set_content("/to-https", "");
  server_.set_content("/file", "");
  server_.script("/to-http", {Reply{.status = 302, .location = server_.url("/target")}});
  server_.script("/to-https", {Reply{.status = 302, .location = (*front)->url("/target")}});
  server_.script("/file", {Reply{.status = 307, .location = server_.url("/target")}});
  // Credentials in the refused address are never shown.
  const std::string with_password = "http://u:pw@" + server_.url("/target").substr(7);
  server_.set_content("/to-http-password", "");
  server_.script("/to-http-password", {Reply{.status = 302, .location = with_password}});
  HttpSettings settings = fast_settings();
  settings.max_retries = 1;
  settings.ca_pem = std::string(tls_server::dev_root_pem());
  const HttpAgent agent = build_agent(settings);

  // https to https, and http to either, are followed.
  for (const std::string& url : {(*front)->url("/to-https"), server_.url("/to-https"), server_.url("/to-http")}) {
    auto followed = get_bytes(agent, url, 100);
    ASSERT_TRUE(followed) << url << ": " << followed.error().message();
    EXPECT_EQ(text_of(*followed), "done");
  }
  const auto reached = server_.requests("/target").size();
  EXPECT_EQ(reached, 3u);

  // https to http is not, for documents and downloads alike; nothing is asked over http, and the
  // refusal, which asking again cannot change, names both addresses at the first request.
  settings.max_retries = 3;
  const HttpAgent retrying = build_agent(settings);
  auto document = get_bytes(retrying, (*front)->url("/to-http"), 100);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(),
            (HttpError{HttpError::InsecureRedirect{(*front)->url("/to-http"), server_.url("/target")}}));
  EXPECT_EQ(document.error().message(),
            (*front)->url("/to-http") + ": refused the redirect to " + server_.url("/target") + ", which is not https");
  auto file = download_resumable(
      retrying, (*front)->url("/file"), part_, 4, [](std::uint64_t) {}, cancel_);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(),
            (*front)->url("/file") + ": refused the redirect to " + server_.url("/target") + ", which is not https");
  auto masked = get_bytes(retrying, (*front)->url("/to-http-password"), 100);
  ASSERT_FALSE(masked);
  EXPECT_EQ(masked.error().message(), (*front)->url("/to-http-password") + ": refused the redirect to http://***@" +
                                          server_.url("/target").substr(7) + ", which is not https");
  EXPECT_EQ(server_.requests("/to-http").size(), 2u);  // once by the first agent, once here
  EXPECT_EQ(server_.requests("/file").size(), 1u);
  EXPECT_EQ(server_.requests("/target").size(), reached);
}

// Without a root of its own the client trusts the public certificate authorities only (on Windows, the
// system's certificate store): a server under the development root is refused before any request.
TEST_F(HttpTest, HttpsWithoutARootOfItsOwnTrustsThePublicAuthorities) {
  auto front = tls_server::TlsFront::start(server_.port());
  ASSERT_TRUE(front) << front.error();
  server_.set_content("/doc", "body");
  HttpSettings settings = fast_settings();
  settings.max_retries = 1;
  auto refused = get_bytes(build_agent(settings), (*front)->url("/doc"), 100);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<HttpError::Transport>(refused.error().value));
  EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));
  EXPECT_TRUE(server_.requests("/doc").empty());
}

// ---------------------------------------------------------------------------------------------
// Downloads.

TEST_F(HttpTest, DownloadFetchesEightMebibyteRangesOverOneConnection) {
  const std::string content = pattern(20 * kMiB);
  server_.set_content("/f", content);
  auto result = download("/f", content.size());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  EXPECT_EQ(ranges("/f"),
            (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-16777215", "bytes=16777216-20971519"}));
  for (const auto& r : server_.requests("/f")) {
    EXPECT_EQ(r.connection, 1u);
    EXPECT_EQ(r.header("accept-encoding"), std::nullopt);
  }
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), 0u);
  EXPECT_EQ(progress_.back(), content.size());
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  // The body reaches the file in pieces of at most 64 KiB, each reported once written.
  std::uint64_t largest = 0;
  for (std::size_t i = 1; i < progress_.size(); ++i) largest = std::max(largest, progress_[i] - progress_[i - 1]);
  EXPECT_LE(largest, 64u * 1024u);
}

TEST_F(HttpTest, DownloadStartsFromWhatThePartialFileHolds) {
  const std::string content = pattern(300'000);
  server_.set_content("/f", content);
  const struct {
    std::string held;
    std::vector<std::string> ranges;
  } cases[] = {
      {content.substr(0, 123'456), {"bytes=123456-299999"}},
      {content, {}},                               // complete: no request
      {content + "trailing", {"bytes=0-299999"}},  // longer than the file: emptied
  };
  for (const auto& c : cases) {
    write_file(part_, c.held);
    progress_.clear();
    const auto before = server_.requests("/f").size();
    auto result = download("/f", content.size());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(read_file(part_) == content);
    auto all = ranges("/f");
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.ranges);
    if (c.ranges.empty()) {
      EXPECT_EQ(progress_, std::vector<std::uint64_t>{content.size()});
    }
  }
  fs::remove(part_);
  progress_.clear();
  auto empty = download("/none", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(progress_, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(fs::exists(part_));
  EXPECT_TRUE(server_.requests("/none").empty());
}

TEST_F(HttpTest, DownloadResumesAcrossBrokenConnections) {
  const std::string content = pattern(2 * kMiB);
  server_.set_content("/f", content);
  // Every answer breaks after 300 KB: each attempt writes data, so the download never gives up.
  server_.script("/f", {Reply{.close_after = 300'000}});
  log::ScopedCapture capture;
  HttpSettings settings = fast_settings();
  settings.max_retries = 2;
  auto result = download("/f", content.size(), settings);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  const auto seen = ranges("/f");
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[1], "bytes=300000-2097151");
  const auto warnings = capture->find("download interrupted, resuming");
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "launcher::http");
  EXPECT_EQ(warnings[0].field("url"), server_.url("/f"));
  EXPECT_EQ(warnings[0].field("have"), "300000");
  EXPECT_EQ(warnings[0].field("error"), server_.url("/f") + ": connection ended early (300000 of 2097152 bytes)");
}

TEST_F(HttpTest, DownloadFallsBackToWholeFileWhenRangeIsIgnored) {
  const std::string content = pattern(9 * kMiB);
  server_.set_content("/f", content);
  server_.script("/f", {Reply{.range = Reply::RangeMode::Ignore}});
  log::ScopedCapture capture;
  auto result = download("/f", content.size());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  EXPECT_EQ(ranges("/f"), (std::vector<std::string>{"bytes=0-8388607", "-"}));
  const auto switched = capture->find("server ignored Range; switching to whole-file requests");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].level, log::Level::Info);
  EXPECT_EQ(switched[0].field("have"), "0");
  const auto warnings = capture->find("download interrupted, resuming");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"),
            server_.url("/f") + ": server sent a wrong byte range (the server ignored the Range request)");

  // A file of at most one block asked for from 0: the 200 is the answer, no switch.
  const std::string small = pattern(5000);
  server_.set_content("/small", small);
  server_.script("/small", {Reply{.range = Reply::RangeMode::Ignore}});
  fs::remove(part_);
  auto direct = download("/small", small.size());
  ASSERT_TRUE(direct);
  EXPECT_EQ(read_file(part_), small);
  EXPECT_EQ(server_.requests("/small").size(), 1u);
}

TEST_F(HttpTest, DownloadRefusesWrongContentRanges) {
  const std::string content = pattern(10'000);
  const struct {
    Reply reply;
    std::string detail;
  } cases[] = {
      {Reply{.range = Reply::RangeMode::FromZero}, "asked for 1000, got 0"},
      {Reply{.omit_content_range = true}, "Content-Range \"\""},
      {Reply{.content_range = "bytes \"1000\"-\\9999\t/x"}, "Content-Range \"bytes \\\"1000\\\"-\\\\9999\\t/x\""},
      {Reply{.content_range = "bytes 1000-999/10000"}, "Content-Range \"bytes 1000-999/10000\""},
      {Reply{.content_range = "bytes 1000-9999/10000\xC3\xA9"}, "Content-Range \"\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/f" + std::to_string(n++);
    server_.set_content(path, content);
    server_.script(path, {c.reply});
    write_file(part_, content.substr(0, 1000));
    auto result = download(path, content.size());
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message(), server_.url(path) + ": server sent a wrong byte range (" + c.detail + ")");
    EXPECT_EQ(server_.requests(path).size(), 3u) << path;  // max_retries attempts
    EXPECT_EQ(read_file(part_), content.substr(0, 1000)) << path;
  }
}

TEST_F(HttpTest, DownloadStartsOverAfter416) {
  const std::string content = pattern(50'000);
  server_.set_content("/f", content);
  server_.script("/f", {Reply{.status = 416}, Reply{}});
  write_file(part_, pattern(20'000, 7));
  auto result = download("/f", content.size());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  EXPECT_EQ(ranges("/f"), (std::vector<std::string>{"bytes=20000-49999", "bytes=0-49999"}));
  ASSERT_GE(progress_.size(), 3u);
  EXPECT_EQ(progress_[0], 20'000u);
  EXPECT_EQ(progress_[1], 0u);
}

TEST_F(HttpTest, DownloadStatusesAreRetriedOrReturned) {
  const std::string content = pattern(1000);
  const struct {
    std::vector<int> statuses;
    std::uint32_t max_retries;
    std::optional<std::string> error;  // nothing: success
    std::size_t requests;
  } cases[] = {
      {{503, 429, 408, 0}, 4, std::nullopt, 4},
      {{500}, 3, "HTTP 500", 3},
      {{404, 0}, 3, "HTTP 404", 1},
      {{410, 0}, 3, "HTTP 410", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/s" + std::to_string(n++);
    server_.set_content(path, content);
    std::vector<Reply> replies;
    for (const int status : c.statuses) {
      replies.push_back(Reply{.status = status});
    }
    server_.script(path, replies);
    fs::remove(part_);
    HttpSettings settings = fast_settings();
    settings.max_retries = c.max_retries;
    auto result = download(path, content.size(), settings);
    if (c.error) {
      ASSERT_FALSE(result) << path;
      EXPECT_EQ(result.error().message(), server_.url(path) + ": " + *c.error);
    } else {
      ASSERT_TRUE(result) << path << ": " << result.error().message();
      EXPECT_EQ(read_file(part_), content);
    }
    EXPECT_EQ(server_.requests(path).size(), c.requests) << path;
  }
}

TEST_F(HttpTest, DownloadTimeLimitsEndAnAttemptAndTheNextResumes) {
  const std::string content = pattern(200'000);
  const struct {
    Reply reply;
    HttpSettings settings;
    std::string detail;
    std::uint64_t have;
  } cases[] = {
      {Reply{.hold = true}, with_limit(&HttpSettings::response_timeout, milliseconds(500)),
       "timed out (receive response)", 0},
      {Reply{.stall_after = 70'000, .stall = kSilent}, with_limit(&HttpSettings::stall_timeout, milliseconds(400)),
       "no data for 0.4s", 70'000},
      // Data keeps coming (13 pieces, one every 0.5 s), but slower than the body limit allows.
      {Reply{.chunk_delay = milliseconds(500)}, with_limit(&HttpSettings::block_time, milliseconds(1000)),
       "response not complete within 1s", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/t" + std::to_string(n++);
    server_.set_content(path, content);
    server_.script(path, {c.reply, Reply{}});
    fs::remove(part_);
    log::ScopedCapture capture;
    const auto started = Clock::now();
    auto result = download(path, content.size(), c.settings);
    EXPECT_LT(Clock::now() - started, kPrompt) << path;
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(read_file(part_) == content) << path;
    const auto warnings = capture->find("download interrupted, resuming");
    ASSERT_EQ(warnings.size(), 1u) << path;
    EXPECT_EQ(warnings[0].field("error"), server_.url(path) + ": " + c.detail);
    if (c.have != 0) {
      EXPECT_EQ(warnings[0].field("have"), std::to_string(c.have));
      EXPECT_EQ(server_.requests(path).at(1).header("range"), "bytes=70000-199999");
    }
  }
  // The readers given up on stop by themselves although the server holds their sockets open.
  EXPECT_TRUE(readers_end_within(kPrompt));
}

TEST_F(HttpTest, AttemptsThatAddLittleRunOutOfAttempts) {
  // Servers that send a few new bytes per answer, then close or go silent. Each attempt writes data,
  // but less than 4 KiB: the download must still run out of attempts.
  const std::string content = pattern(kMiB);
  const HttpSettings settings = fast_settings();
  const struct {
    Reply reply;
    HttpSettings settings;
    std::optional<std::uint64_t> added;  // per attempt, when it reaches the file before the attempt ends
    std::string detail;                  // of the last attempt, which starts at 2 × added
  } cases[] = {
      {Reply{.close_after = 1}, settings, 1, "connection ended early (1 of 1048574 bytes)"},
      {Reply{.close_after = 4095}, settings, 4095, "connection ended early (4095 of 1040386 bytes)"},
      {Reply{.stall_after = 1, .stall = kSilent}, with_limit(&HttpSettings::stall_timeout, milliseconds(100)),
       std::nullopt, "no data for 0.1s"},
      // A steady trickle: 500 bytes every 0.6 s, of which two or three pieces arrive before the body
      // limit (the nine pieces that make 4 KiB take 4.8 s).
      {Reply{.chunk_delay = milliseconds(600), .chunk_size = 500},
       with_limit(&HttpSettings::block_time, milliseconds(1000)), std::nullopt, "response not complete within 1s"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/little" + std::to_string(n++);
    server_.set_content(path, content);
    server_.script(path, {c.reply});
    fs::remove(part_);
    const auto started = Clock::now();
    auto result = download(path, content.size(), c.settings);
    EXPECT_LT(Clock::now() - started, kPrompt) << path;
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message(), server_.url(path) + ": " + c.detail);
    EXPECT_EQ(ranges(path).size(), 3u) << path;
    if (c.added) {
      EXPECT_EQ(fs::file_size(part_), 3 * *c.added) << path;
    }
  }
  // 4 KiB per answer is progress: the file gets there.
  const std::string small = pattern(10 * 4096);
  server_.set_content("/enough", small);
  server_.script("/enough", {Reply{.close_after = 4096}});
  fs::remove(part_);
  auto enough = download("/enough", small.size(), settings);
  ASSERT_TRUE(enough) << enough.error().message();
  EXPECT_TRUE(read_file(part_) == small);
  EXPECT_EQ(server_.requests("/enough").size(), 10u);
}

TEST_F(HttpTest, ServersThatNeverLetADownloadEndAreLeft) {
  // Time limits far from what the answers need, so that only the server's pattern ends a download.
  HttpSettings settings = fast_settings();
  settings.max_retries = 5;
  settings.response_timeout = milliseconds(10'000);
  settings.stall_timeout = milliseconds(2000);
  settings.block_time = milliseconds(60'000);
  constexpr std::uint64_t kKiB = 1024;
  const auto cycle = [](std::size_t times) {
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < times; ++i) {
      replies.insert(replies.end(), {Reply{}, Reply{.close_after = 100 * kKiB}, Reply{.status = 416}});
    }
    return replies;
  };
  const struct {
    std::string path;
    std::uint64_t size;
    std::vector<Reply> replies;
    const HttpSettings& settings;
    testing::Matcher<const std::string&> error;  // after "{url}: "
    std::size_t most_requests;
  } cases[] = {
      // One 8 MiB block, then 100 KiB and a close, then a 416, and again: each attempt but the 416s
      // writes data, and the byte budget ends the download in the fourth block.
      {"/cycle", 12 * kMiB, cycle(20), settings,
       testing::AllOf(testing::StartsWith("gave up after receiving "),
                      testing::EndsWith(" bytes for a file of 12582912 bytes")),
       10},
      {"/416", kMiB, {Reply{.status = 416}}, settings, "server sent a wrong byte range (416 Range Not Satisfiable)", 5},
      {"/byte", kMiB, {Reply{.close_after = 1}}, settings, "connection ended early (1 of 1048572 bytes)", 5},
      // Every range answered with the whole file from byte 0, cut at the same place: the first ends
      // range mode, and only the first whole-file answer gets the file anywhere.
      {"/restart",
       12 * kMiB,
       {Reply{.range = Reply::RangeMode::Ignore, .close_after = 100 * kKiB}},
       settings,
       "connection ended early (102400 of 12582912 bytes)",
       7},
      // Whole-file answers that break after 1000 bytes: each starts the file over and writes too little.
      {"/short",
       200'000,
       {Reply{.range = Reply::RangeMode::Ignore, .close_after = 1000}},
       settings,
       "connection ended early (1000 of 200000 bytes)",
       5},
      // Each whole-file answer brings a little more than the one before, and starts over.
      {"/again", 12 * kMiB, whole_file_cut_at({11 * kMiB, 11 * kMiB + 100 * kKiB, 11 * kMiB + 200 * kKiB}), settings,
       testing::AllOf(testing::StartsWith("gave up after receiving "),
                      testing::EndsWith(" bytes for a file of 12582912 bytes")),
       4},
  };
  for (const auto& c : cases) {
    server_.set_content(c.path, pattern(c.size));
    server_.script(c.path, c.replies);
    fs::remove(part_);
    auto result = download(c.path, c.size, c.settings);
    ASSERT_FALSE(result) << c.path;
    const std::string prefix = server_.url(c.path) + ": ";
    ASSERT_TRUE(result.error().message().starts_with(prefix)) << result.error().message();
    EXPECT_THAT(result.error().message().substr(prefix.size()), c.error) << c.path;
    EXPECT_LE(server_.requests(c.path).size(), c.most_requests) << c.path;
  }
  EXPECT_EQ(max_download_bytes(12 * kMiB), 32 * kMiB);
}

TEST_F(HttpTest, ServerThatRestartsEveryAnswerEndsWithinTheByteBudget) {
  // Every answer is the whole file from byte 0, cut before its end: each starts the file over and
  // writes the same 12 MiB less a byte again (no progress after the first), or more than any before
  // (progress). Either way the byte budget (2 x 12 MiB + 8 MiB) ends the download before the count of
  // attempts does.
  constexpr std::uint64_t kSize = 12 * kMiB;
  HttpSettings settings = fast_settings();
  settings.max_retries = 3;
  const struct {
    std::string path;
    std::vector<Reply> replies;
  } cases[] = {
      {"/same", whole_file_cut_at({kSize - 1})},
      {"/growing", whole_file_cut_at({kMiB, 3 * kMiB, 5 * kMiB, 7 * kMiB, 9 * kMiB, 11 * kMiB})},
  };
  for (const auto& c : cases) {
    server_.set_content(c.path, pattern(kSize));
    server_.script(c.path, c.replies);
    fs::remove(part_);
    progress_.clear();
    auto result = download(c.path, kSize, settings);
    ASSERT_FALSE(result) << c.path;
    EXPECT_THAT(result.error().message(),
                testing::AllOf(testing::StartsWith(server_.url(c.path) + ": gave up after receiving "),
                               testing::EndsWith(" bytes for a file of 12582912 bytes")));
    // The bytes written: every rise of the file's length, and after a start-over what it holds again.
    std::uint64_t written = 0;
    for (std::size_t i = 1; i < progress_.size(); ++i) {
      written += progress_[i] >= progress_[i - 1] ? progress_[i] - progress_[i - 1] : progress_[i];
    }
    EXPECT_LE(written, max_download_bytes(kSize)) << c.path;
    EXPECT_GT(written, max_download_bytes(kSize) - 12 * kMiB) << c.path;
  }
}

TEST_F(HttpTest, InterruptionsPastTwentyAreCountedInOneWarning) {
  // The 41 requests of a file of 4 MiB whose every answer breaks after 100 KiB: 40 interruptions, of
  // which 20 are logged one by one.
  const std::string content = pattern(4 * kMiB);
  server_.set_content("/f", content);
  server_.script("/f", {Reply{.close_after = 100 * 1024}});
  log::ScopedCapture capture;
  auto result = download("/f", content.size());
  ASSERT_TRUE(result) << result.error().message();
  const auto warnings = capture->find("download interrupted, resuming");
  ASSERT_EQ(warnings.size(), 20u);
  EXPECT_EQ(warnings.back().field("have"), std::to_string(20 * 100 * 1024));
  const auto summary = capture->find("further download interruptions not logged");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].level, log::Level::Warn);
  EXPECT_EQ(summary[0].field("url"), server_.url("/f"));
  EXPECT_EQ(summary[0].field("count"), "20");
  // The summary comes when the download ends, after every warning.
  EXPECT_EQ(capture->events().back().message, "further download interruptions not logged");
}

TEST_F(HttpTest, EveryAnswerCutAfterASmallPieceFinishes) {
  // Every answer breaks after a piece of at least 4 KiB: each attempt is progress, so the download
  // goes on for as many attempts as the file needs, far more than max_retries.
  const std::string content = pattern(4 * kMiB);
  const struct {
    std::string path;
    std::uint64_t cut;
    std::size_t requests;  // ceil(4 MiB / cut)
  } cases[] = {
      {"/cut100k", 100 * 1024, 41},
      {"/cut70k", 70'000, 60},
  };
  for (const auto& c : cases) {
    server_.set_content(c.path, content);
    server_.script(c.path, {Reply{.close_after = c.cut}});
    fs::remove(part_);
    auto result = download(c.path, content.size());
    ASSERT_TRUE(result) << c.path << ": " << result.error().message();
    EXPECT_TRUE(read_file(part_) == content) << c.path;
    EXPECT_EQ(server_.requests(c.path).size(), c.requests) << c.path;
  }
}

TEST_F(HttpTest, LinksThatWriteDataInEveryAttemptFinish) {
  // Links that break in every attempt: each attempt writes at least 4 KiB from where its body starts,
  // at the resume point or at byte 0, so none of them gives up, however little it adds to what the
  // file held before. They break by the amount sent, never by a timer, so a loaded machine only makes
  // them slower.
  constexpr std::uint64_t kSize = kMiB;
  constexpr std::uint64_t kKiB = 1024;
  const Reply slow{.close_after = 60'000, .chunk_delay = milliseconds(20)};
  std::vector<std::uint64_t> growing;  // 100 KiB further each time, then the whole file
  for (std::uint64_t cut = 100 * kKiB; cut < kSize; cut += 100 * kKiB) growing.push_back(cut);
  std::vector<Reply> without_ranges = whole_file_cut_at(growing);
  without_ranges.push_back(Reply{.range = Reply::RangeMode::Ignore});
  const struct {
    std::string path;
    std::uint64_t held;  // bytes of another file in the partial file at the start
    std::vector<Reply> replies;
    std::size_t requests;
  } cases[] = {
      // A slow link (16 KiB every 20 ms) whose every connection breaks after 60,000 bytes.
      {"/slow", 0, {slow}, 18},
      {"/cut", 0, {Reply{.close_after = 50'000}}, 21},
      // No ranges: every answer is the file from byte 0, and gets 100 KiB further than the last.
      {"/whole", 0, without_ranges, 11},
      // A 416 to a large partial file, then the slow link from byte 0, below where the file had got.
      {"/after416", kSize / 2, {Reply{.status = 416}, slow}, 19},
  };
  for (const auto& c : cases) {
    const std::string content = pattern(kSize);
    server_.set_content(c.path, content);
    server_.script(c.path, c.replies);
    write_file(part_, pattern(c.held, 7));
    auto result = download(c.path, kSize);
    ASSERT_TRUE(result) << c.path << ": " << result.error().message();
    EXPECT_TRUE(read_file(part_) == content) << c.path;
    EXPECT_EQ(server_.requests(c.path).size(), c.requests) << c.path;
  }
}

TEST_F(HttpTest, AFileCompleteBeforeItsConnectionFailsIsFinished) {
  // Each answer brings the file's last byte and then fails on its connection: it announced more than
  // it sends, and closes or goes silent. The complete file is finished at once, with no resume and no
  // warning. Where the answer wrote only the file's last 1000 bytes, too few to be progress, the
  // file's end is looked at before the count of failures (one allowed here).
  constexpr std::uint64_t kSize = 100'000;
  constexpr std::uint64_t kLast = 1000;
  HttpSettings settings = fast_settings();
  settings.max_retries = 1;
  // Long enough that no loaded machine stalls before the last byte, short enough for "/silent".
  settings.stall_timeout = milliseconds(2000);
  const struct {
    std::string path;
    std::uint64_t held;  // of the file's own bytes
    Reply reply;
  } cases[] = {
      {"/closed", kSize - kLast, Reply{.content_length = 2 * kLast, .close_after = kLast}},
      {"/silent", kSize - kLast, Reply{.content_length = 2 * kLast, .stall_after = kLast, .stall = kSilent}},
      {"/whole", 0, Reply{.range = Reply::RangeMode::Ignore, .content_length = 2 * kSize, .close_after = kSize}},
  };
  for (const auto& c : cases) {
    const std::string content = pattern(kSize);
    server_.set_content(c.path, content);
    server_.script(c.path, {c.reply});
    write_file(part_, content.substr(0, c.held));
    log::ScopedCapture capture;
    auto result = download(c.path, kSize, settings);
    ASSERT_TRUE(result) << c.path << ": " << result.error().message();
    EXPECT_TRUE(read_file(part_) == content) << c.path;
    EXPECT_EQ(server_.requests(c.path).size(), 1u) << c.path;
    EXPECT_TRUE(capture->find("download interrupted, resuming").empty()) << c.path;
  }
}

TEST_F(HttpTest, SteadySlowLinkWhoseEveryRangeRunsOutOfBodyTimeFinishes) {
  // A file of 9 MiB at 16 KiB every 10 ms (about 6 s in all), with 1 s for each response body: every
  // range request ends at its body limit, having written a good part of its range. The whole download
  // takes many stall limits and body limits, and still finishes.
  const std::string content = pattern(9 * kMiB);
  server_.set_content("/f", content);
  server_.script("/f", {Reply{.chunk_delay = milliseconds(10)}});
  HttpSettings settings = fast_settings();
  settings.block_time = milliseconds(1000);
  settings.stall_timeout = milliseconds(300);
  log::ScopedCapture capture;
  const auto started = Clock::now();
  auto result = download("/f", content.size(), settings);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  EXPECT_GT(Clock::now() - started, 10 * settings.stall_timeout);
  const auto warnings = capture->find("download interrupted, resuming");
  EXPECT_GE(warnings.size(), 3u);
  std::size_t out_of_time = 0;
  for (const auto& warning : warnings) {
    out_of_time += warning.field("error") == server_.url("/f") + ": response not complete within 1s" ? 1 : 0;
  }
  EXPECT_GE(out_of_time, 3u);
}

TEST_F(HttpTest, SlowButSteadyDownloadIsNotFailed) {
  // 4 MiB in 16 KiB pieces every 20 ms (5.1 s of pauses alone, however fast the machine), broken
  // every 1 MB: longer in all than five stall limits, while no piece comes near one. Few pieces keep
  // the test short where each costs more than its pause (under Wine on a loaded machine).
  const std::string content = pattern(4 * kMiB);
  server_.set_content("/f", content);
  server_.script("/f", {Reply{.close_after = 1'000'000, .chunk_delay = milliseconds(20)}});
  HttpSettings settings = fast_settings();
  settings.stall_timeout = milliseconds(1000);
  settings.max_retries = 2;
  const auto started = Clock::now();
  auto result = download("/f", content.size(), settings);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  EXPECT_GT(Clock::now() - started, 5 * settings.stall_timeout);
  EXPECT_GE(server_.requests("/f").size(), 5u);
}

TEST_F(HttpTest, DownloadStallWithoutDataRunsOutOfAttempts) {
  server_.set_content("/f", pattern(1000));
  server_.script("/f", {Reply{.stall_after = 0, .stall = kSilent}});
  HttpSettings settings = fast_settings();
  settings.stall_timeout = milliseconds(200);
  settings.max_retries = 2;
  auto result = download("/f", 1000, settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), server_.url("/f") + ": no data for 0.2s");
  EXPECT_EQ(server_.requests("/f").size(), 2u);
  EXPECT_EQ(fs::file_size(part_), 0u);
}

TEST_F(HttpTest, DownloadCancelIsSeenWithinAHundredMilliseconds) {
  const std::string content = pattern(500'000);
  server_.set_content("/body", content);
  server_.script("/body", {Reply{.stall_after = 100'000, .stall = kSilent}});
  server_.set_content("/head", content);
  server_.script("/head", {Reply{.hold = true}});
  // No limit can end the download; only the cancel can.
  HttpSettings settings = fast_settings();
  settings.stall_timeout = settings.response_timeout = settings.block_time = kSilent;

  // The cancel is raised once the download waits: the first 100 KB written, or the request held.
  const std::map<std::string, std::function<bool()>> waiting = {
      {"/body",
       [&] {
         std::error_code error;
         return fs::file_size(part_, error) == 100'000u;
       }},
      {"/head", [&] { return server_.held("/head") == 1; }},
  };
  for (const auto& [path, waits] : waiting) {
    fs::remove(part_);
    cancel_ = false;
    std::atomic<Clock::rep> raised_at{0};
    std::thread raiser([&, &waits = waits] {
      (void)tsm::testing::wait_until(waits, kPrompt);
      raised_at = Clock::now().time_since_epoch().count();
      cancel_ = true;
    });
    auto result = download(path, content.size(), settings);
    const auto ended = Clock::now();
    raiser.join();
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message(), "cancelled");
    // Seen within 0.1 s on an idle machine; the bound leaves room for a loaded one.
    EXPECT_LT(ended - Clock::time_point(Clock::duration(raised_at.load())), milliseconds(2000)) << path;
    if (path == "/body") {
      EXPECT_EQ(fs::file_size(part_), 100'000u);
    }
  }
  // Raised before the call: no request at all.
  fs::remove(part_);
  cancel_ = true;
  const auto before = server_.requests().size();
  auto result = download("/body", content.size(), settings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cancelled");
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(HttpTest, ServerFileShorterThanExpectedGivesUp) {
  // The server's file is shorter than the size the caller expects, as when a full disk cut the tail of
  // what was published. With ranges: the answer from 0 brings the server's whole file and ends early,
  // the next range lies past its end (416, the file emptied), and again from 0; no answer gets past
  // what the first one wrote, so the fifth 416 ends the download. Without ranges every answer is the
  // server's whole file from byte 0: after the first, none gets beyond where its attempt started.
  HttpSettings settings = fast_settings();
  settings.max_retries = 5;
  const std::string past_its_end = "server sent a wrong byte range (416 Range Not Satisfiable)";
  const struct {
    std::string path;
    std::uint64_t served;
    std::uint64_t expected;
    Reply::RangeMode range;
    std::string error;  // after "{url}: "
    std::size_t requests;
  } cases[] = {
      {"/small", 5000, 6000, Reply::RangeMode::Honour, past_its_end, 10},
      {"/medium", 100'000, 150'000, Reply::RangeMode::Honour, past_its_end, 10},
      // The first answer is accepted whole, the second (to a range from 100,000) ends range mode, and
      // the four whole-file answers after it start over and end where they started.
      {"/whole", 100'000, 150'000, Reply::RangeMode::Ignore, "connection ended early (100000 of 150000 bytes)", 6},
  };
  for (const auto& c : cases) {
    server_.set_content(c.path, pattern(c.served));
    server_.script(c.path, {Reply{.range = c.range}});
    fs::remove(part_);
    auto result = download(c.path, c.expected, settings);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message(), server_.url(c.path) + ": " + c.error) << c.path;
    EXPECT_EQ(server_.requests(c.path).size(), c.requests) << c.path;
  }
}

TEST_F(HttpTest, OverlongPartialResponseKeepsTheAskedBytes) {
  const std::string content = pattern(10 * kMiB);
  server_.set_content("/f", content);
  // The first answer carries 2 MiB beyond the asked range. Time limits far from what the answers need,
  // so that only the answers decide the requests.
  server_.script("/f", {Reply{.extra_bytes = 2 * kMiB}, Reply{}});
  HttpSettings settings = fast_settings();
  settings.response_timeout = milliseconds(10'000);
  settings.stall_timeout = milliseconds(10'000);
  settings.block_time = milliseconds(60'000);
  auto result = download("/f", content.size(), settings);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(read_file(part_) == content);
  const auto requests = server_.requests("/f");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=8388608-10485759");
  EXPECT_NE(requests[0].connection, requests[1].connection);  // the over-long one was closed
}

TEST_F(HttpTest, OverlongWholeFileEmptiesThePartialFile) {
  const std::string content = pattern(9 * kMiB);
  server_.set_content("/f", content);
  server_.script("/f", {Reply{.range = Reply::RangeMode::Ignore, .extra_bytes = 10}});
  auto result = download("/f", content.size());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            server_.url("/f") + ": response larger than " + std::to_string(content.size()) + " bytes");
  EXPECT_EQ(fs::file_size(part_), 0u);
  EXPECT_EQ(progress_.back(), 0u);
}

TEST_F(HttpTest, DownloadFollowsRedirects) {
  const std::string content = pattern(30'000);
  server_.set_content("/files/real", content);
  server_.set_content("/files/a", "");
  server_.script("/files/a", {Reply{.status = 307, .location = "/files/real"}});
  auto result = download("/files/a", content.size());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(read_file(part_), content);
  EXPECT_EQ(server_.requests("/files/real").at(0).header("range"), "bytes=0-29999");
}

TEST_F(HttpTest, PartialFileFailuresNameThePath) {
  server_.set_content("/f", "abc");
  // A partial file that is a link is never followed. Windows makes links for privileged users only, and
  // Wine only pretends to make them.
  std::error_code error;
  fs::create_symlink(dir_ / "elsewhere", part_, error);
  const bool made_link = !error && fs::is_symlink(part_);
  if (made_link) {
    auto linked = download("/f", 3);
    ASSERT_FALSE(linked);
    EXPECT_TRUE(std::holds_alternative<HttpError::Io>(linked.error().value));
    EXPECT_THAT(linked.error().message(), testing::StartsWith(part_.string() + ": "));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_TRUE(server_.requests().empty());
  }

  const HttpAgent agent = build_agent(fast_settings());
  const fs::path missing = dir_ / "no-such-folder" / "x.part";
  auto result = download_resumable(
      agent, server_.url("/f"), missing, 3, [](std::uint64_t) {}, cancel_);
  ASSERT_FALSE(result);
#ifdef _WIN32
  // Windows words the cause in its own terms, which differ between its versions and Wine.
  EXPECT_THAT(result.error().message(), testing::StartsWith(missing.string() + ": "));
#else
  EXPECT_EQ(result.error().message(), missing.string() + ": No such file or directory");
#endif
  if (!made_link) GTEST_SKIP() << "no link can be made here: a linked partial file is not tried";
}

}  // namespace
}  // namespace launcher::http
