// The dialogs' decisions without a window: what a Save and an answer to the public-server offer write
// to the settings file byte for byte, what stays in force, which runs and probes they ask for, the
// language preview and its restore, and the file manager's start.

#include "gui/settings_form.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/capture_sink.hpp"
#include "base/log.hpp"
#include "fs_fixture.hpp"
#include "texts/i18n.hpp"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using config::AfterPlay;
using config::Config;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The file's record of these tests, written out by hand.
Config file_record() {
  // Config::load fills channel and after_play from its defaults, because kHandEdited has neither
  // key, so the ASSERT_EQ after loading holds only while these two values match those defaults.
  Config c;
  c.patch_url = "http://127.0.0.1:9000";
  c.channel = "stable";
  c.server = "127.0.0.1:7000";
  c.after_play = AfterPlay::Minimize;
  return c;
}

// The exact text a save writes: the header, then the five keys in this fixed order, with a
// language of "auto" standing for no picked language; for example body(u, "stable", s) ends in
// after_play = "minimize" and language = "auto".
std::string body(const std::string& patch_url, const std::string& channel, const std::string& server,
                 const std::string& after_play = "minimize", const std::string& language = "auto",
                 bool keep_local_server = false) {
  std::string text = "patch_url = \"" + patch_url + "\"\nchannel = \"" + channel + "\"\nserver = \"" + server +
                     "\"\nafter_play = \"" + after_play + "\"\nlanguage = \"" + language + "\"\n";
  // The key is written only when true, so a file loaded with keep_local_server = false comes back
  // without the line, as the Switch answer below shows.
  if (keep_local_server) text += "keep_local_server = true\n";
  return std::string(config::file_header()) + text;
}

// A hand-edited file that loads as file_record(): a save rewrites it in the saved form.
const std::string kHandEdited =
    "# mine\nserver = \"127.0.0.1:7000\"\npatch_url = \"http://127.0.0.1:9000\"\nunknown = 1\n";

// Process-wide language of these tests: the system asks for English.
class SettingsFormTest : public ::testing::Test {
 protected:
  // An automatic language resolves through this provider, so every test sees English whatever the
  // host asks for; the replaced provider is kept for TearDown.
  void SetUp() override {
    previous_ = i18n::set_language_provider_for_testing([] { return std::vector<std::string>{"en"}; });
    i18n::set_locale("en");
  }
  void TearDown() override {
    // Resetting the locale before the provider goes back keeps a preview left by a failed
    // assertion from reaching the next test.
    i18n::set_locale("en");
    (void)i18n::set_language_provider_for_testing(previous_);
  }
  i18n::LanguageProvider previous_ = nullptr;
};

// One save scenario: overrides model this run's command line and touch only the settings in force,
// edit is the player's typing, and expect_in_force turns the old settings in force into the
// expected new ones.
struct SaveCase {
  std::string name;
  std::function<void(Config&)> overrides;  // this run's command line
  std::function<void(SettingsForm&)> edit;
  std::string written;
  std::function<void(Config&)> expect_in_force;  // applied to the settings in force before the save
  bool server_changed = false;
  bool source_changed = false;
};

TEST_F(SettingsFormTest, SaveWritesTheFilesRecordWithOnlyWhatTheDialogChanged) {
  const auto none = [](Config&) {};
  const std::vector<SaveCase> cases = {
      {"nothing changed rewrites the file", none, [](SettingsForm&) {},
       body("http://127.0.0.1:9000", "stable", "127.0.0.1:7000"), none},
      {"a server typed with blanks", none, [](SettingsForm& f) { f.server = " \t127.0.0.1:7001\xC2\xA0"; },
       body("http://127.0.0.1:9000", "stable", "127.0.0.1:7001"), [](Config& c) { c.server = "127.0.0.1:7001"; }, true,
       false},
      {"the channel beside a --server override", [](Config& c) { c.server = "127.0.0.1:1"; },
       [](SettingsForm& f) { f.channel = "beta-2"; }, body("http://127.0.0.1:9000", "beta-2", "127.0.0.1:7000"),
       [](Config& c) { c.channel = "beta-2"; }, false, true},
      {"the patch server beside --channel and --language overrides",
       [](Config& c) {
         // Both overrides stay in force and out of the file: the written channel is still "stable"
         // and the language "auto", and only the patch server change counts as a source change.
         c.channel = "beta";
         c.language = "ru";
       },
       [](SettingsForm& f) { f.patch_url = "https://files.example/x/"; },
       body("https://files.example/x/", "stable", "127.0.0.1:7000"),
       [](Config& c) { c.patch_url = "https://files.example/x/"; }, false, true},
      {"an overridden field the player changed is written", [](Config& c) { c.server = "127.0.0.1:1"; },
       [](SettingsForm& f) { f.server = "game.example:7777"; },
       body("http://127.0.0.1:9000", "stable", "game.example:7777"), [](Config& c) { c.server = "game.example:7777"; },
       true, false},
      {"language and after-play", none,
       [](SettingsForm& f) {
         // Neither field is a server or a source, so both change flags keep their false defaults.
         f.language = "ru";
         f.after_play = AfterPlay::Close;
       },
       body("http://127.0.0.1:9000", "stable", "127.0.0.1:7000", "close", "ru"),
       [](Config& c) {
         c.language = "ru";
         c.after_play = AfterPlay::Close;
       }},
  };
  // Each case starts from its own folder holding the hand-edited file, so no case sees what an
  // earlier one wrote.
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "launcher.toml";
    write_file(path, kHandEdited);
    // The first member is the file's record and the second the settings in force, which start as a
    // fresh load of the same file.
    Settings current{file_record(), Config::load(path).config};
    ASSERT_EQ(current.file, file_record());
    c.overrides(current.in_force);
    SettingsForm form = SettingsForm::of(current.in_force);
    c.edit(form);

    // Even with nothing changed, the comment line and the unknown key of kHandEdited are dropped
    // and the file is rewritten in the form body() gives.
    const auto saved = save_settings(form, current, SaveFile{path});
    ASSERT_TRUE(saved.has_value()) << form_error_text(saved.error());
    EXPECT_EQ(read_file(path), c.written);
    // Only the fields the dialog changed move into force; an override the player left alone, such
    // as the --channel beta case, stays in force.
    Config in_force = current.in_force;
    c.expect_in_force(in_force);
    EXPECT_EQ(saved->settings.in_force, in_force);
    // The returned file record must equal what a fresh load of the written bytes gives.
    EXPECT_EQ(saved->settings.file, Config::load(path).config);
    EXPECT_EQ(saved->server_changed, c.server_changed);
    EXPECT_EQ(saved->source_changed, c.source_changed);
  }
}

TEST_F(SettingsFormTest, ARefusedSaveNamesTheFirstFailingCheckAndWritesNothing) {
  struct Case {
    std::string server, patch_url, channel;
    FormError::Kind kind;
    std::string english;
  };
  // The checks run server, patch server, channel: "host:0" with a bad address and a bad channel
  // still reports the server. A zero port and a leading zero in the port are refused, and a blank
  // address is not http.
  const std::vector<Case> cases = {
      {"localhost", "http://127.0.0.1:9000", "stable", FormError::Kind::InvalidServer,
       "The game server must look like host:port (for example 127.0.0.1:7777)."},
      {"127.0.0.1:7000", "ftp://files", "stable", FormError::Kind::InvalidPatchUrl,
       "The patch server must be an http:// or https:// address."},
      {"127.0.0.1:7000", "http://files", "Beta", FormError::Kind::InvalidChannel,
       "The release channel may only use lowercase letters, digits and hyphens."},
      {"host:0", "HTTP://x", "-x", FormError::Kind::InvalidServer,
       "The game server must look like host:port (for example 127.0.0.1:7777)."},
      {"127.0.0.1:7000", "  ", "stable", FormError::Kind::InvalidPatchUrl,
       "The patch server must be an http:// or https:// address."},
      {"host:07000", "http://files", "stable", FormError::Kind::InvalidServer,
       "The game server must look like host:port (for example 127.0.0.1:7777)."},
      // Too long: the server first, then the patch server; the check of the form comes after the length.
      {std::string(257, 'a') + ":7000", "ftp://files", "stable", FormError::Kind::ServerTooLong,
       "The game server address is too long: at most 261 characters."},
      {"x:7000", " http://" + std::string(2042, 'a'), "-x", FormError::Kind::PatchUrlTooLong,
       "The patch server address is too long: at most 2048 characters."},
  };
  // One file serves every case, since a refused save must leave kHandEdited byte for byte.
  TempDir dir;
  const fs::path path = dir.path() / "launcher.toml";
  write_file(path, kHandEdited);
  const Settings current{file_record(), file_record()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.patch_url + " " + c.channel);
    SettingsForm form = SettingsForm::of(current.in_force);
    form.server = c.server;
    form.patch_url = c.patch_url;
    form.channel = c.channel;
    const auto saved = save_settings(form, current, SaveFile{path});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, c.kind);
    EXPECT_EQ(form_error_text(saved.error()), c.english);
    EXPECT_EQ(read_file(path), kHandEdited);
  }
  // The texts follow the current locale, except SaveFailed, whose text is the stored detail as it
  // stands.
  const i18n::ScopedLanguage russian("ru");
  EXPECT_EQ(form_error_text(FormError{FormError::Kind::InvalidChannel, {}}),
            "В названии канала допустимы только строчные латинские буквы, цифры и дефисы.");
  EXPECT_EQ(form_error_text(FormError{FormError::Kind::SaveFailed, "cannot write x: y"}), "cannot write x: y");
  EXPECT_EQ(form_error_text(FormError{FormError::Kind::ServerTooLong, {}}),
            "Адрес игрового сервера слишком длинный: не более 261 символа.");
  EXPECT_EQ(form_error_text(FormError{FormError::Kind::PatchUrlTooLong, {}}),
            "Адрес сервера обновлений слишком длинный: не более 2048 символов.");
}

TEST_F(SettingsFormTest, AFailedWriteShowsTheFileErrorAndKeepsEveryRecord) {
  TempDir dir;
  // A plain file stands where the folder of launcher.toml should be, so the write fails inside the
  // save.
  const fs::path blocker = dir.path() / "plain";
  write_file(blocker, "a file, not a folder");
  const fs::path path = blocker / "launcher.toml";
  const Settings current{file_record(), file_record()};
  SettingsForm form = SettingsForm::of(current.in_force);
  form.channel = "beta";
  form.language = "ru";
  // The preview is applied first so the test can see that a failed save keeps it.
  ASSERT_TRUE(preview_language(form));

  // A failed write keeps the dialog open, puts the file error in form.error, and returns nothing
  // saved.
  const SettingsOutcome outcome = finish_settings_frame(form, {.save = true}, current, SaveFile{path});
  EXPECT_FALSE(outcome.saved.has_value());
  EXPECT_FALSE(outcome.closed);
  ASSERT_TRUE(form.error.has_value());
  EXPECT_EQ(form.error->kind, FormError::Kind::SaveFailed);
  EXPECT_TRUE(form_error_text(*form.error).starts_with("cannot write " + path.string() + ": ")) << form.error->text;
  EXPECT_EQ(i18n::current_locale(), "ru");  // the dialog stays open with its preview
  EXPECT_EQ(form.channel, "beta");          // and its typed texts

  // The player closes it in the frame of a second refused Save: nothing is applied, the error is gone
  // with the form, and the language of the settings in force is back.
  const SettingsOutcome closed = finish_settings_frame(form, {.save = true, .close = true}, current, SaveFile{path});
  // Close in the same frame wins over a refused save: the dialog closes and the preview is undone
  // to the "en" in force.
  EXPECT_FALSE(closed.saved.has_value());
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(i18n::current_locale(), "en");
  EXPECT_FALSE(fs::exists(path));

  // An invalid form closed in the frame of its Save likewise.
  SettingsForm invalid = SettingsForm::of(current.in_force);
  // A form failing validation closes the same way when Close comes in the frame of its Save.
  invalid.server = "nope";
  const SettingsOutcome backdrop =
      finish_settings_frame(invalid, {.save = true, .close = true}, current, SaveFile{path});
  EXPECT_TRUE(backdrop.closed);
  EXPECT_FALSE(backdrop.saved.has_value());
}

TEST_F(SettingsFormTest, ThePreviewShowsThePickedLanguageUntilCancelAndSaveKeepsIt) {
  TempDir dir;
  const fs::path path = dir.path() / "launcher.toml";
  const Settings current{file_record(), file_record()};

  SettingsForm form = SettingsForm::of(current.in_force);
  // A fresh form has previewed_language equal to language, so there is nothing to apply and the
  // call returns false.
  EXPECT_FALSE(preview_language(form));  // nothing picked yet
  form.language = "ru";
  EXPECT_TRUE(preview_language(form));
  EXPECT_EQ(i18n::current_locale(), "ru");
  EXPECT_EQ(form.previewed_language, "ru");
  // Once "ru" is previewed, a second call finds no change and returns false.
  EXPECT_FALSE(preview_language(form));
  // An empty frame neither closes nor undoes the preview.
  SettingsOutcome kept_open = finish_settings_frame(form, {}, current, SaveFile{path});
  EXPECT_FALSE(kept_open.closed);
  EXPECT_EQ(i18n::current_locale(), "ru");

  // Cancel: back to the settings in force; nothing written.
  const SettingsOutcome cancelled = finish_settings_frame(form, {.close = true}, current, SaveFile{path});
  EXPECT_TRUE(cancelled.closed);
  EXPECT_FALSE(cancelled.saved.has_value());
  EXPECT_EQ(i18n::current_locale(), "en");
  EXPECT_FALSE(fs::exists(path));

  // Automatic follows the system's language; an explicit English differs from it as a choice.
  form = SettingsForm::of(current.in_force);
  // The locale stays "en" across both calls, yet each returns true: the return follows a change of
  // the picked choice, explicit English or automatic, not a change of the locale.
  form.language = "en";
  EXPECT_TRUE(preview_language(form));
  form.language = std::nullopt;
  EXPECT_TRUE(preview_language(form));
  EXPECT_EQ(i18n::current_locale(), "en");

  // Save keeps the picked language and writes it.
  form.language = "ru";
  (void)preview_language(form);
  // Save closes the dialog, keeps the previewed locale and writes the picked language.
  const SettingsOutcome saved = finish_settings_frame(form, {.save = true}, current, SaveFile{path});
  ASSERT_TRUE(saved.saved.has_value());
  EXPECT_TRUE(saved.closed);
  EXPECT_EQ(i18n::current_locale(), "ru");
  EXPECT_EQ(read_file(path), body("http://127.0.0.1:9000", "stable", "127.0.0.1:7000", "minimize", "ru"));
}

// A missing SaveFile is demo mode: the frame's results are computed but nothing is written.
TEST_F(SettingsFormTest, VerifyClosesAndDemoSavesChangeOnlyMemory) {
  const Settings current{file_record(), file_record()};
  SettingsForm form = SettingsForm::of(current.in_force);
  const SettingsOutcome verify = finish_settings_frame(form, {.verify = true}, current, std::nullopt);
  EXPECT_TRUE(verify.verify);
  EXPECT_TRUE(verify.closed);
  EXPECT_FALSE(verify.saved.has_value());

  form.patch_url = "http://127.0.0.1:9001";
  // A patch server change counts as a source change, not a server change.
  const SettingsOutcome demo = finish_settings_frame(form, {.save = true}, current, std::nullopt);
  ASSERT_TRUE(demo.saved.has_value());
  EXPECT_EQ(demo.saved->settings.in_force.patch_url, "http://127.0.0.1:9001");
  EXPECT_TRUE(demo.saved->source_changed);
  EXPECT_FALSE(demo.saved->server_changed);
}

TEST_F(SettingsFormTest, SettingsFormOfTheRecordInForce) {
  Config c = file_record();
  c.language = "de";
  c.after_play = AfterPlay::Keep;
  // The form copies each field of the record in force, starts its preview at that record's
  // language, and has no error.
  const SettingsForm form = SettingsForm::of(c);
  EXPECT_EQ(form.server, "127.0.0.1:7000");
  EXPECT_EQ(form.patch_url, "http://127.0.0.1:9000");
  EXPECT_EQ(form.channel, "stable");
  EXPECT_EQ(form.language, "de");
  EXPECT_EQ(form.previewed_language, "de");
  EXPECT_EQ(form.after_play, AfterPlay::Keep);
  EXPECT_FALSE(form.error.has_value());
}

// The file names this PC's development servers; both answers write only the offer's fields.
TEST_F(SettingsFormTest, TheOffersAnswersWriteOnlyServersAndKeepLocalServer) {
  // Local addresses for this PC, with no channel key (written back as "stable"); the assertion
  // below checks that such a file carries a public-server offer.
  const std::string dev_file =
      "server = \"127.0.0.1:7777\"\npatch_url = \"http://127.0.0.1:8088\"\nafter_play = \"keep\"\n"
      "language = \"ru\"\nkeep_local_server = false\n";
  const config::PublicOffer offer{"play.example:7777", "http://play.example:8088"};
  struct Case {
    OfferAnswer answer;
    std::string written;
    bool switched;
  };
  // Switch writes the offer's two addresses; Keep keeps the local ones and adds keep_local_server
  // = true. The after-play and language keys survive either answer.
  const std::vector<Case> cases = {
      {OfferAnswer::Switch, body("http://play.example:8088", "stable", "play.example:7777", "keep", "ru"), true},
      {OfferAnswer::Keep, body("http://127.0.0.1:8088", "stable", "127.0.0.1:7777", "keep", "ru", true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switched ? "switch" : "keep");
    TempDir dir;
    const fs::path path = dir.path() / "launcher.toml";
    write_file(path, dev_file);
    Settings current;
    current.file = Config::load(path).config;
    ASSERT_TRUE(current.file.public_offer().has_value());
    current.in_force = current.file;
    // The override must survive the answer in force while the file is written with the file's
    // "stable".
    current.in_force.channel = "beta";  // a --channel override stays out of the file

    log::ScopedCapture capture;
    const auto answered = answer_offer(c.answer, offer, current, SaveFile{path});
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_EQ(read_file(path), c.written);
    EXPECT_EQ(answered->switched, c.switched);
    EXPECT_EQ(answered->settings.file, Config::load(path).config);
    EXPECT_EQ(answered->settings.in_force.channel, "beta");
    EXPECT_EQ(answered->settings.in_force.server, c.switched ? "play.example:7777" : "127.0.0.1:7777");
    EXPECT_EQ(answered->settings.in_force.keep_local_server, !c.switched);
    // After either answer the written file no longer yields an offer, so the question is not asked
    // twice.
    EXPECT_FALSE(Config::load(path).config.public_offer().has_value());  // not offered again

    // Exactly one event per answer, with the switch flag and the addresses now in force as its
    // fields.
    const auto events = capture.sink().find("public server offer answered");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "launcher::gui");
    EXPECT_EQ(events[0].fields,
              (std::vector<std::pair<std::string, std::string>>{{"switch", c.switched ? "true" : "false"},
                                                                {"server", answered->settings.in_force.server},
                                                                {"patch_url", answered->settings.in_force.patch_url}}));
  }
}

// A failed write returns the file error as text and logs no answer, so the logged event means the
// answer reached the file.
TEST_F(SettingsFormTest, AnAnswerThatCannotBeWrittenChangesNothingAndLogsNothing) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  const fs::path path = dir.path() / "plain" / "launcher.toml";
  Config dev = file_record();
  dev.server = "127.0.0.1:7777";
  dev.patch_url = "http://127.0.0.1:8088";
  const Settings current{dev, dev};
  log::ScopedCapture capture;
  const auto answered =
      answer_offer(OfferAnswer::Switch, {"play.example:7777", "http://play.example:8088"}, current, SaveFile{path});
  ASSERT_FALSE(answered.has_value());
  EXPECT_TRUE(answered.error().starts_with("cannot write " + path.string() + ": ")) << answered.error();
  EXPECT_TRUE(capture.sink().find("public server offer answered").empty());

  // Demo mode: in memory only.
  const auto demo =
      answer_offer(OfferAnswer::Keep, {"play.example:7777", "http://play.example:8088"}, current, std::nullopt);
  // In demo mode the Keep answer still sets keep_local_server in memory, and no folder or file is
  // created.
  ASSERT_TRUE(demo.has_value());
  EXPECT_TRUE(demo->settings.in_force.keep_local_server);
  EXPECT_FALSE(fs::exists(path));
}

// host_of takes the text before the last colon and strips the brackets around it, all of them in
// "[[x]]:1"; with no colon the whole text is the host, and an empty host stays empty.
TEST(HostOf, TheTextBeforeTheLastColonWithoutBrackets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"play.example:7777", "play.example"},
      {"[::1]:7777", "::1"},
      {"[[x]]:1", "x"},
      {"no-port", "no-port"},
      {":80", ""},
      {"", ""},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(host_of(address), host) << address;
}

TEST(OpenInstallFolder, StartsTheProgramWithTheCanonicalFoldersUrlAsItsOnlyArgument) {
#ifdef _WIN32
  GTEST_SKIP() << "the recording file manager is a shell script";
#endif
  TempDir dir;
  // The expected URL below splices in the temporary path unescaped, so the path may hold only
  // unreserved URL characters and slashes.
  const std::string_view url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  ASSERT_EQ(dir.path().string().find_first_not_of(url_safe), std::string::npos)
      << "the expected URL below needs a temporary folder whose path is written as it is";
  const fs::path record = dir.path() / "record";
  // The script prints each argument in brackets on its own line, so one bracketed line proves a
  // single argument.
  const fs::path program = dir.path() / "file-manager";
  // Written under another name and renamed, so that the record is whole once it exists.
  write_file(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + record.string() + ".tmp' && mv '" +
                          record.string() + ".tmp' '" + record.string() + "'\n");
  // owner_all gives the script the execute bit it needs to be started.
  fs::permissions(program, fs::perms::owner_all);
  // A name with a line break and a URL after it stays one folder name.
  const std::string name = "install dir\nhttps:%2F%2Fexample.org";
  fs::create_directories(dir.path() / name);
  // The ".." makes the given path non-canonical; the URL names the folder only once, so the
  // canonical path is what gets sent.
  const fs::path folder = dir.path() / name / ".." / name;
  ASSERT_TRUE(open_install_folder(folder, program).has_value());
  // The record appears only after the script's final rename, so once it exists its contents are
  // complete.
  ASSERT_TRUE(tsm::testing::wait_for_file(record));
  EXPECT_EQ(read_file(record), "[file://" + dir.path().string() + "/install%20dir%0Ahttps%3A%252F%252Fexample.org]\n");

  log::ScopedCapture capture;
  // A missing program fails and logs one warning whose single field is the returned error text.
  const auto missing = open_install_folder(dir.path(), dir.path() / "no-such-program");
  ASSERT_FALSE(missing.has_value());
  const auto events = capture.sink().find("cannot open the install folder");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "launcher::gui");
  EXPECT_EQ(events[0].fields, (std::vector<std::pair<std::string, std::string>>{{"error", missing.error()}}));
  // A bare name is never looked up in PATH.
  EXPECT_FALSE(open_install_folder(dir.path(), "sh").has_value());
}

}  // namespace
}  // namespace launcher::gui
