// The release fetch against the scripted test server, with releases published by the release tool.
#include "engine/fetch.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

using tsm::testing::HttpTestServer;
using tsm::testing::Reply;
using updater::UpdateError;

// Each test starts from two published releases of the channel "stable": a_ (1.0.0, sequence 1) and
// b_ (1.1.0, sequence 2). Tests serve b_ and take a_'s documents as the stale or foreign ones.
class FetchTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    a_ = publish({{"game.exe", "A"}}, {.version = "1.0.0", .sequence = 1});
    b_ = publish({{"game.exe", "B"}}, {.version = "1.1.0", .sequence = 2});
  }
  // Reads one published document of the "stable" channel under the folder `www`, so a test can
  // serve it in place of the current one.
  std::string doc(const fs::path& www, const char* name) { return read_text(www / "stable" / name); }

  // Builds a fresh agent on each call and fetches the channel "stable" from the test server.
  // Passing an empty key set here tests the refusal when no key is trusted.
  std::expected<release_check::Release, UpdateError> fetch(
      const HttpTestServer& server, const release_manifest::trust::TrustedKeys& keys = dev_keys()) {
    const auto agent = http::build_agent(fast_http());
    return fetch::fetch_release(agent, server.url(), "stable", keys);
  }

  fs::path a_, b_;
};

TEST_F(FetchTest, ReleaseOfTheChannel) {
  HttpTestServer server;
  serve_documents(server, b_);
  auto release = fetch(server);
  ASSERT_TRUE(release.has_value()) << release.error().fmt();
  // Sequence 2 and version 1.1.0 identify b_, the release the server publishes.
  EXPECT_EQ(release->pointer.sequence, 2u);
  EXPECT_EQ(release->manifest.version.to_string(), "1.1.0");
  EXPECT_EQ(release->manifest.channel, "stable");
  // Exactly three requests, in this order, mean that agreeing documents are fetched once each,
  // with no second pass.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0].path, "/stable/channel.json");
  EXPECT_EQ(server.requests()[1].path, "/stable/manifest.json");
  EXPECT_EQ(server.requests()[2].path, "/stable/manifest.sig");
}

TEST_F(FetchTest, NoKeysOrABadChannelFetchesNothing) {
  HttpTestServer server;
  serve_documents(server, b_);
  // An empty key set is refused with NoKeys; the final check below shows that this happens before
  // any request.
  auto release = fetch(server, {});
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error(), UpdateError{UpdateError::NoKeys{}});

  const auto agent = http::build_agent(fast_http());
  // Each name breaks the channel pattern: one by "." and "/", one by "/", and one by its capital
  // letter.
  for (const char* channel : {"../stable", "stable/x", "Stable"}) {
    auto refused = fetch::fetch_release(agent, server.url(), channel, dev_keys());
    ASSERT_FALSE(refused.has_value()) << channel;
    const auto* invalid = std::get_if<UpdateError::Invalid>(&refused.error().value);
    ASSERT_NE(invalid, nullptr) << refused.error().fmt();
    EXPECT_EQ(invalid->detail,
              "invalid manifest: channel \"" + std::string(channel) + "\" must match [a-z0-9][a-z0-9-]{0,31}");
  }
  // Neither the missing keys nor a bad channel name may reach the network.
  EXPECT_TRUE(server.requests().empty());
}

// Documents that change while they are fetched: one second pass from channel.json, then a verdict.
TEST_F(FetchTest, DocumentsChangingWhileFetched) {
  // Replies scripted for a document replace the served one for its next requests. The log message
  // and `final_error` describe the outcome after the one permitted second pass.
  struct Case {
    const char* name;
    std::vector<Reply> manifest;
    std::vector<Reply> signature;
    const char* log_message;  // of the single INFO line
    std::optional<release_manifest::ReleaseError::Kind> final_error;
  };
  const Case cases[] = {
      {"digest differs once",
       {Reply{.new_content = doc(a_, "manifest.json")}, Reply{.new_content = doc(b_, "manifest.json")}},
       {},
       "manifest changed while fetching; fetching again",
       std::nullopt},
      {"digest differs twice",
       {Reply{.new_content = doc(a_, "manifest.json")}},
       {},
       "manifest changed while fetching; fetching again",
       release_manifest::ReleaseError::Kind::InvalidManifest},
      {"digest, then signature",
       {Reply{.new_content = doc(a_, "manifest.json")}, Reply{.new_content = doc(b_, "manifest.json")}},
       {Reply{.new_content = doc(a_, "manifest.sig")}},
       "manifest changed while fetching; fetching again",
       release_manifest::ReleaseError::Kind::SignatureMismatch},
      {"signature differs once",
       {},
       {Reply{.new_content = doc(a_, "manifest.sig")}, Reply{.new_content = doc(b_, "manifest.sig")}},
       "signature changed while fetching; fetching again",
       std::nullopt},
      {"signature differs twice",
       {},
       {Reply{.new_content = doc(a_, "manifest.sig")}},
       "signature changed while fetching; fetching again",
       release_manifest::ReleaseError::Kind::SignatureMismatch},
      {"manifest 404 once",
       {Reply{.status = 404}, Reply{}},
       {},
       "manifest changed while fetching; fetching again",
       std::nullopt},
      {"signature 404 once",
       {},
       {Reply{.status = 404}, Reply{}},
       "signature changed while fetching; fetching again",
       std::nullopt},
  };
  // Each case uses a fresh server and a fresh log capture, so request counts and log lines never
  // carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    serve_documents(server, b_);
    if (!c.manifest.empty()) server.script("/stable/manifest.json", c.manifest);
    if (!c.signature.empty()) server.script("/stable/manifest.sig", c.signature);
    log::ScopedCapture capture;
    auto release = fetch(server);
    // A single logged line together with two channel.json requests shows that the fetch retries
    // once and then gives a verdict.
    EXPECT_EQ(capture->find(c.log_message).size(), 1u);
    EXPECT_EQ(server.requests("/stable/channel.json").size(), 2u);
    // With no final error, the second pass must yield b_'s release whole.
    if (!c.final_error) {
      ASSERT_TRUE(release.has_value()) << release.error().fmt();
      EXPECT_EQ(release->manifest.version.to_string(), "1.1.0");
      continue;
    }
    ASSERT_FALSE(release.has_value());
    const auto* untrusted = std::get_if<UpdateError::Untrusted>(&release.error().value);
    ASSERT_NE(untrusted, nullptr) << release.error().fmt();
    EXPECT_EQ(untrusted->error.kind, *c.final_error);
    // In this case a_'s manifest stays served against b_'s record, so the record does not name it.
    if (*c.final_error == release_manifest::ReleaseError::Kind::InvalidManifest) {
      EXPECT_EQ(untrusted->error.text, release_check::kManifestNotNamed);
    }
  }
}

TEST_F(FetchTest, ManifestMissingOnBothPassesIsNoRelease) {
  HttpTestServer server;
  serve_documents(server, b_);
  // Only one 404 is scripted, yet the test expects both passes to miss the signature. The result
  // is NoRelease for the channel rather than an untrusted release.
  server.script("/stable/manifest.sig", {Reply{.status = 404}});
  auto release = fetch(server);
  ASSERT_FALSE(release.has_value());
  const auto* none = std::get_if<UpdateError::NoRelease>(&release.error().value);
  ASSERT_NE(none, nullptr) << release.error().fmt();
  EXPECT_EQ(none->channel, "stable");
  EXPECT_EQ(server.requests("/stable/channel.json").size(), 2u);
}

// Failed requests map through release_fetch_error and never cause a second pass.
TEST_F(FetchTest, RequestFailures) {
  struct Case {
    const char* name;
    Reply reply;
    // The tag is compared against `UpdateError::tag()`, so each case checks only the variant and
    // not its detail.
    std::uint8_t tag;  // UpdateError variant
  };
  // 404 means the channel has no release. 503 and 429 count as the server being unreachable. 410
  // and 403 are download failures.
  const Case cases[] = {
      {"404", Reply{.status = 404}, UpdateError::NoRelease::kTag},
      {"503", Reply{.status = 503}, UpdateError::Unreachable::kTag},
      {"429", Reply{.status = 429}, UpdateError::Unreachable::kTag},
      {"410", Reply{.status = 410}, UpdateError::Download::kTag},
      {"403", Reply{.status = 403}, UpdateError::Download::kTag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    serve_documents(server, b_);
    // Only channel.json fails, so the failure is mapped from the first request.
    server.script("/stable/channel.json", {c.reply});
    auto release = fetch(server);
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error().tag(), c.tag) << release.error().fmt();
  }

  HttpTestServer server;
  serve_documents(server, b_);
  // A record of 4097 bytes is expected to exceed the fetch's size limit, and the failure surfaces
  // as HttpError::TooLarge inside a Download error.
  server.set_content("/stable/channel.json", std::string(4097, ' '));
  auto release = fetch(server);
  ASSERT_FALSE(release.has_value());
  const auto* download = std::get_if<UpdateError::Download>(&release.error().value);
  ASSERT_NE(download, nullptr) << release.error().fmt();
  EXPECT_TRUE(std::holds_alternative<http::HttpError::TooLarge>(download->error.value));

  // The URL is kept before stopping the server so that the fetch goes to an address nothing
  // listens on any more.
  const std::string url = server.url();
  server.stop();
  const auto agent = http::build_agent(fast_http());
  auto offline = fetch::fetch_release(agent, url, "stable", dev_keys());
  ASSERT_FALSE(offline.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdateError::Unreachable>(offline.error().value)) << offline.error().fmt();
}

TEST_F(FetchTest, RecordsThatDoNotFitTheRequest) {
  // A record of another channel, served at this channel's path.
  const fs::path beta = publish({{"game.exe", "C"}}, {.channel = "beta"});
  HttpTestServer server;
  serve_documents(server, b_);
  server.set_content("/stable/channel.json", read_text(beta / "beta" / "channel.json"));
  auto release = fetch(server);
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error(),
            UpdateError{UpdateError::Invalid{"the release record is for channel \"beta\", not \"stable\""}});
  // One request means the channel check on the record happens before the manifest is fetched.
  EXPECT_EQ(server.requests().size(), 1u);

  // Signed by a key this build does not trust: refused at once.
  HttpTestServer other;
  serve_documents(other, b_);
  // This key parses as a trusted key but is not the one b_ was signed with.
  auto keys =
      release_manifest::trust::parse_trusted_keys("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  ASSERT_TRUE(keys.has_value());
  release = fetch(other, *keys);
  ASSERT_FALSE(release.has_value());
  const auto* untrusted = std::get_if<UpdateError::Untrusted>(&release.error().value);
  ASSERT_NE(untrusted, nullptr) << release.error().fmt();
  EXPECT_EQ(untrusted->error.kind, release_manifest::ReleaseError::Kind::UntrustedKey);
  // UntrustedKey after a single request shows that the record's signer is checked before the
  // manifest is fetched.
  EXPECT_EQ(other.requests().size(), 1u);
}

// The byte-level check the release tool shares.
TEST_F(FetchTest, CheckReleaseOverBytes) {
  // The span views the string's own buffer without copying. The named strings below must outlive
  // every span made from them.
  const auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const std::string record = doc(b_, "channel.json");
  const std::string manifest = doc(b_, "manifest.json");
  const std::string signature = doc(b_, "manifest.sig");
  // `check_release` judges the three documents' bytes directly, with no server involved; b_'s own
  // documents pass.
  auto ok = release_check::check_release(bytes(record), bytes(manifest), bytes(signature), "stable", dev_keys());
  ASSERT_TRUE(ok.has_value()) << ok.error().fmt();
  const std::string old_manifest = doc(a_, "manifest.json");
  // Pairing b_'s record and signature with a_'s manifest fails because the record does not name
  // that manifest.
  auto bad = release_check::check_release(bytes(record), bytes(old_manifest), bytes(signature), "stable", dev_keys());
  ASSERT_FALSE(bad.has_value());
  // `fmt()` puts the untrusted-release prefix before the ReleaseError message, so the whole
  // user-facing text is pinned here.
  EXPECT_EQ(
      bad.error().fmt(),
      "Update rejected \xE2\x80\x94 the release is not authentic: " +
          release_manifest::ReleaseError::invalid_manifest(std::string(release_check::kManifestNotNamed)).message());
}

}  // namespace
}  // namespace launcher::testing
