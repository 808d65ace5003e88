#include "texts/update_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace launcher::texts {
namespace {

using http::HttpError;
using release_manifest::ReleaseError;
using updater::UpdateError;

TEST(UpdateFailureTest, FromErrorKeepsTheVariantAndTurnsPayloadsIntoTexts) {
  const auto check = [](const UpdateError& error, const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
    const UpdateFailure failure = UpdateFailure::from_error(error);
    EXPECT_EQ(failure.tag(), error.tag()) << key;
    EXPECT_EQ(failure.message_key(), key);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [name, value] : failure.fields()) got.emplace_back(std::string(name), value);
    EXPECT_EQ(got, fields) << key;
  };
  check({UpdateError::Unreachable{"d"}}, "launcher.error.unreachable", {{"detail", "d"}});
  check({UpdateError::NoRelease{"beta", "u", 404}}, "launcher.error.no_release",
        {{"channel", "beta"}, {"url", "u"}, {"status", "404"}});
  check({UpdateError::NoKeys{}}, "launcher.error.no_keys", {});
  check({UpdateError::Untrusted{ReleaseError::not_canonical()}}, "launcher.error.untrusted",
        {{"detail", ReleaseError::not_canonical().message()}});
  check({UpdateError::Invalid{"i"}}, "launcher.error.invalid", {{"detail", "i"}});
  check({UpdateError::Stale{"s"}}, "launcher.error.stale", {{"detail", "s"}});
  check({UpdateError::LauncherTooOld{{0, 3, 0}, {0, 4, 0}, {1, 2, 3}, "u"}}, "launcher.error.launcher_too_old",
        {{"have", "0.3.0"}, {"need", "0.4.0"}, {"release", "1.2.3"}, {"url", "u"}});
  check({UpdateError::Download{HttpError{HttpError::Status{"u", 410}}}}, "launcher.error.download",
        {{"detail", "u: HTTP 410"}});
  check({UpdateError::Corrupt{"a/b"}}, "launcher.error.corrupt", {{"path", "a/b"}});
  check({UpdateError::Files{fsx::FsxError{fsx::FsxError::Outside{"/r/x"}}}}, "launcher.error.files",
        {{"detail", "/r/x is not inside the install folder"}});
  check(UpdateError::state_io("/s/i.json", platform::IoError::from_errno(EROFS)), "launcher.error.state",
        {{"path", "/s/i.json"}, {"source", "Read-only file system"}});
  check({UpdateError::SelfUpdate{"x"}}, "launcher.error.self_update", {{"detail", "x"}});
  check({UpdateError::Busy{}}, "launcher.error.busy", {});
  check({UpdateError::Cancelled{}}, "launcher.error.cancelled", {});

  EXPECT_EQ(UpdateFailure::restart_failed("e").message_key(), "launcher.error.restart_failed");
  EXPECT_EQ(UpdateFailure::restart_failed("e").kind, UpdateFailure::Kind::RestartFailed);
  EXPECT_EQ(UpdateFailure::other("ready text").kind, UpdateFailure::Kind::Other);
  EXPECT_EQ(UpdateFailure::other("ready text").detail, "ready text");
}

}  // namespace
}  // namespace launcher::texts
