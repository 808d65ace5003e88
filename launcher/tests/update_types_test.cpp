#include "engine/update_types.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace launcher::updater {
namespace {

using http::HttpError;
using release_manifest::ReleaseError;
using release_manifest::Version;

struct ErrorText {
  UpdateError error;
  std::string text;
};

TEST(UpdateErrorTest, EveryVariantHasItsEnglishText) {
  const std::vector<ErrorText> cases = {
      {{UpdateError::Unreachable{"host not found"}}, "Can't reach the patch server: host not found"},
      {{UpdateError::NoRelease{"stable", "https://p/stable/channel.json", 404}},
       "The patch server has no release for channel \"stable\" (https://p/stable/channel.json: HTTP 404)"},
      {{UpdateError::NoKeys{}}, "This launcher build has no trusted release keys (built without TSM_RELEASE_PUBKEYS)"},
      {{UpdateError::Untrusted{ReleaseError::signature_mismatch()}},
       "Update rejected \xE2\x80\x94 the release is not authentic: " + ReleaseError::signature_mismatch().message()},
      {{UpdateError::Invalid{"wrong channel"}}, "Update rejected: wrong channel"},
      {{UpdateError::Stale{"older sequence"}}, "Not updating: older sequence"},
      {{UpdateError::LauncherTooOld{{0, 3, 0}, {0, 4, 0}, {1, 2, 3}, "https://p/stable/launcher"}},
       "This launcher (0.3.0) is too old for release 1.2.3 (needs 0.4.0). Download the new launcher from "
       "https://p/stable/launcher"},
      {{UpdateError::Download{HttpError{HttpError::Status{"https://p/f", 410}}}},
       "Download failed: https://p/f: HTTP 410"},
      {{UpdateError::Corrupt{"data/a.pak"}}, "Downloaded data/a.pak is corrupt (SHA-256 mismatch twice)"},
      {{UpdateError::Files{fsx::FsxError{fsx::FsxError::IsFolder{"/g/client/a"}}}},
       "Can't write game files: /g/client/a exists but is a folder"},
      {UpdateError::state_io("/g/.launcher/index.json", platform::IoError::from_errno(ENOSPC)),
       "Can't write the launcher's state in /g/.launcher/index.json: No space left on device"},
      {UpdateError::self_update_io(platform::IoError::from_errno(EACCES)), "Self-update failed: Permission denied"},
      {{UpdateError::Busy{}}, "Another launcher is already updating this folder"},
      {{UpdateError::Cancelled{}}, "Cancelled"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<decltype(UpdateError::value)>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].error.tag(), i);
    EXPECT_EQ(cases[i].error.fmt(), cases[i].text);
  }
}

TEST(UpdateErrorTest, HttpErrorTexts) {
  const std::vector<std::pair<HttpError, std::string>> cases = {
      {{HttpError::Status{"u", 503}}, "u: HTTP 503"},
      {{HttpError::Transport{"u", "connection refused (patch server down?)"}},
       "u: connection refused (patch server down?)"},
      {{HttpError::TooLarge{"u", 4096}}, "u: response larger than 4096 bytes"},
      {{HttpError::BadRange{"u", "expected 0"}}, "u: server sent a wrong byte range (expected 0)"},
      {{HttpError::Io{"/d/x.part", platform::IoError::from_errno(ENOSPC)}}, "/d/x.part: No space left on device"},
      {{HttpError::Cancel{}}, "cancelled"},
      {{HttpError::InsecureRedirect{"https://p/f", "http://q/f"}},
       "https://p/f: refused the redirect to http://q/f, which is not https"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(UpdateErrorTest, ReleaseFetchErrorMapping) {
  const auto status = [](std::uint16_t code) { return HttpError{HttpError::Status{"https://p/stable/x", code}}; };

  EXPECT_EQ(release_fetch_error("stable", status(404)),
            (UpdateError{UpdateError::NoRelease{"stable", "https://p/stable/x", 404}}));
  for (std::uint16_t code : {429, 500, 503, 599}) {
    EXPECT_EQ(release_fetch_error("stable", status(code)),
              (UpdateError{UpdateError::Unreachable{"the patch server answered HTTP " + std::to_string(code)}}))
        << code;
  }
  for (std::uint16_t code : {403, 410, 408, 301}) {
    EXPECT_EQ(release_fetch_error("stable", status(code)), (UpdateError{UpdateError::Download{status(code)}})) << code;
  }
  EXPECT_EQ(release_fetch_error("stable", HttpError{HttpError::Transport{"https://p/stable/x", "host not found"}}),
            (UpdateError{UpdateError::Unreachable{"host not found"}}));
  const HttpError too_large{HttpError::TooLarge{"https://p/stable/x", 4096}};
  EXPECT_EQ(release_fetch_error("stable", too_large), (UpdateError{UpdateError::Download{too_large}}));
  // A refused redirect is the patch server out of reach, named with both addresses.
  EXPECT_EQ(release_fetch_error("stable", HttpError{HttpError::InsecureRedirect{"https://p/stable/x", "http://q/x"}}),
            (UpdateError{UpdateError::Unreachable{
                "https://p/stable/x: refused the redirect to http://q/x, which is not https"}}));
}

TEST(NoticeTest, TagsKeysAndFields) {
  struct Case {
    Notice notice;
    std::string key;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const std::vector<Case> cases = {
      {{Notice::StartingOver{}}, "launcher.notice.starting_over", {}},
      {{Notice::RolledBack{"1.2.0", "1.1.0"}}, "launcher.notice.rolled_back", {{"from", "1.2.0"}, {"to", "1.1.0"}}},
      {{Notice::LauncherUpdated{"0.5.0"}}, "launcher.notice.launcher_updated", {{"version", "0.5.0"}}},
      {{Notice::CannotRemove{"a.pak", "e"}}, "launcher.notice.cannot_remove", {{"path", "a.pak"}, {"error", "e"}}},
      {{Notice::Damaged{"b.pak"}}, "launcher.notice.damaged", {{"path", "b.pak"}}},
      {{Notice::ConfigProblem{"bad toml"}}, "launcher.notice.config_problem", {{"problem", "bad toml"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Notice& notice = cases[i].notice;
    EXPECT_EQ(notice.tag(), i);
    EXPECT_EQ(UpdateEvent{notice}.tag(), i) << "a notice travels as an event with its own tag";
    EXPECT_EQ(notice.message_key(), cases[i].key);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [name, value] : notice.fields()) got.emplace_back(std::string(name), value);
    EXPECT_EQ(got, cases[i].fields);
  }
}

TEST(UpdateEventTest, TagsFollowTheNotices) {
  EXPECT_EQ(UpdateEvent{UpdateEvent::Stage{UpdatePhase::Checking}}.tag(), 6);
  EXPECT_EQ(UpdateEvent{UpdateEvent::Stage{UpdatePhase::Finishing}}.tag(), 6);
  EXPECT_EQ(UpdateEvent{UpdateEvent::Release{}}.tag(), 7);
  EXPECT_EQ((UpdateEvent{UpdateEvent::Scan{"", 0, 0}}.tag()), 8);
  EXPECT_EQ(UpdateEvent{UpdateEvent::Plan{}}.tag(), 9);
  EXPECT_EQ(UpdateEvent{UpdateEvent::File{}}.tag(), 10);
  EXPECT_EQ(UpdateEvent{UpdateEvent::Progress{}}.tag(), 11);
  EXPECT_EQ(UpdateEvent{UpdateEvent::Installed{"a"}}.tag(), 12);
  EXPECT_EQ(UpdateEvent{UpdateEvent::Removed{"a"}}.tag(), 13);
}

TEST(UpdateOutcomeTest, LabelsAndNames) {
  EXPECT_EQ(UpdateOutcome{UpdateOutcome::UpToDate{}}.label(), "up to date");
  EXPECT_EQ(UpdateOutcome{UpdateOutcome::UpdateAvailable{}}.label(), "update available");
  EXPECT_EQ(UpdateOutcome{UpdateOutcome::Updated{}}.label(), "updated");
  EXPECT_EQ(UpdateOutcome{UpdateOutcome::Restart{}}.label(), "restart");
  EXPECT_EQ(UpdateOutcome{UpdateOutcome::Offline{}}.label(), "offline");
  EXPECT_EQ(static_cast<int>(UpdateMode::Verify), 2);
  EXPECT_EQ(mode_name(UpdateMode::Check), "check");
}

}  // namespace
}  // namespace launcher::updater
