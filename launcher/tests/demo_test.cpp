#include "gui/demo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/ui_model.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/manifest.hpp"
#include "startup/config.hpp"
#include "status/status.hpp"
#include "texts/i18n.hpp"
#include "texts/progress.hpp"

namespace {

namespace gui = launcher::gui;
namespace status = launcher::status;
using launcher::i18n::ScopedLanguage;
using launcher::texts::UpdateFailure;
using launcher::ui_model::Fractions;
using launcher::ui_model::Stage;
using launcher::ui_model::UiModel;
using launcher::ui_model::UpdateSummary;
using Kind = Stage::Kind;
using release_manifest::digest::to_hex;

TEST(DemoRelease, Fields) {
  const auto release = gui::demo_release();
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->product, "Tesmir Online");
  EXPECT_EQ(release->format, 1u);
  EXPECT_EQ(release->version.to_string(), "0.7.0");
  EXPECT_EQ(release->channel, "stable");
  EXPECT_EQ(release->created, "2026-10-18T12:00:00Z");
  ASSERT_EQ(release->files.size(), 1u);
  EXPECT_EQ(release->files[0].path, "tsm_game.exe");
  EXPECT_EQ(release->files[0].size, 1u);
  EXPECT_EQ(to_hex(release->files[0].sha256), "2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea");
  EXPECT_TRUE(release->files[0].exec);
  EXPECT_EQ(release->launcher.path, "launcher.exe");
  EXPECT_EQ(release->launcher.size, 1u);
  EXPECT_EQ(to_hex(release->launcher.sha256), "ec9a6e9fe278eb1a471fbab6f40367d8548078b651d9c71581c57c2a6ca379e0");
  EXPECT_EQ(release->launcher.version.to_string(), "0.1.0");
  EXPECT_EQ(release->client_exe, "tsm_game.exe");
  EXPECT_EQ(release->min_launcher_version.to_string(), "0.1.0");
  // Never signed, but it keeps every rule of a published release, so the news panel and PLAY see
  // nothing they could not get from a real one.
  EXPECT_TRUE(release_manifest::manifest::validate_manifest(*release).has_value());
  // Every call builds its own.
  EXPECT_NE(gui::demo_release(), release);
  EXPECT_EQ(*gui::demo_release(), *release);
}

TEST(DemoRelease, NewsInBothLanguages) {
  const auto release = gui::demo_release();
  ASSERT_EQ(release->news.size(), 3u);
  const std::vector<std::string> dates = {"2026-10-18", "2026-10-12", "2026-10-05"};
  const std::vector<std::string> titles = {"Welcome to Tesmir Online", "Crowds in the plaza", "Smoother steps"};
  const std::vector<std::string> ru_titles = {"Добро пожаловать в Tesmir Online", "Толпы на площади",
                                              "Более плавные шаги"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = release->news[i];
    EXPECT_EQ(item.date, dates[i]);
    EXPECT_EQ(item.title, titles[i]);
    ASSERT_EQ(item.l10n.size(), 1u);
    EXPECT_EQ(item.text_for("ru").title, ru_titles[i]);
    EXPECT_EQ(item.text_for("en").title, titles[i]);
  }
  EXPECT_EQ(release->news[2].body, "Walking feels the same on a slow connection as on a fast one.");
  EXPECT_EQ(release->news[2].text_for("ru").body,
            "Ходьба ощущается одинаково и при медленном соединении, и при быстром.");
  EXPECT_EQ(release->news[0].text_for("ru").body,
            "У игры появилось имя: Tesmir Online. Теперь она говорит и по-русски. Лаунчер и игра выбирают язык по "
            "настройкам системы, а переключить его можно в любой момент в настройках. Квенмир ждёт вас, путник.");

  const auto item = gui::demo_news_item("2026-01-02", "T", "B", "Т", "Б");
  EXPECT_EQ(item.date, "2026-01-02");
  EXPECT_EQ(item.title, "T");
  EXPECT_EQ(item.body, "B");
  ASSERT_EQ(item.l10n.count("ru"), 1u);
  EXPECT_EQ(item.l10n.at("ru"), (release_manifest::manifest::NewsText{"Т", "Б"}));
}

// What the frame shows of each canned state, in English and Russian.
TEST(DemoState, WhatEachStateShows) {
  struct Texts {
    std::string stage;
    std::string detail;
    std::optional<std::string> transfer;
    std::string play;
  };
  struct Case {
    std::string name;
    Kind kind;
    bool running;
    bool has_release;
    std::optional<status::ServerStatus> server;
    bool indeterminate;
    Texts en;
    Texts ru;
  };
  const std::vector<Case> cases = {
      {"checking",
       Kind::Checking,
       true,
       false,
       std::nullopt,
       true,
       {"Checking for updates…", "", std::nullopt, "CHECKING"},
       {"Проверка обновлений…", "", std::nullopt, "ПРОВЕРКА"}},
      {"downloading",
       Kind::Downloading,
       true,
       true,
       status::Online{.dev = false, .rtt_ms = 14},
       false,
       {"Downloading update…", "File 3 of 3 · tsm_game.pck", "181 MB of 411 MB · 6.3 MB/s · 36 s left", "UPDATING"},
       {"Загрузка обновления…", "Файл 3 из 3 · tsm_game.pck", "181 МБ из 411 МБ · 6,3 МБ/с · осталось 36 с",
        "ОБНОВЛЕНИЕ"}},
      {"ready",
       Kind::Ready,
       false,
       true,
       status::Online{.dev = false, .rtt_ms = 12},
       false,
       {"Ready to play", "Version 0.7.0 · 3 files updated (411 MB)", std::nullopt, "PLAY"},
       {"Можно играть", "Версия 0.7.0 · Обновлено 3 файла (411 МБ)", std::nullopt, "ИГРАТЬ"}},
      {"settings",
       Kind::Ready,
       false,
       true,
       status::Online{.dev = false, .rtt_ms = 12},
       false,
       {"Ready to play", "Version 0.7.0 · 3 files updated (411 MB)", std::nullopt, "PLAY"},
       {"Можно играть", "Версия 0.7.0 · Обновлено 3 файла (411 МБ)", std::nullopt, "ИГРАТЬ"}},
      {"public_offer",
       Kind::Ready,
       false,
       true,
       status::Online{.dev = false, .rtt_ms = 12},
       false,
       {"Ready to play", "Version 0.7.0 · 3 files updated (411 MB)", std::nullopt, "PLAY"},
       {"Можно играть", "Версия 0.7.0 · Обновлено 3 файла (411 МБ)", std::nullopt, "ИГРАТЬ"}},
      {"offline",
       Kind::ReadyOffline,
       false,
       true,
       status::Offline{"connection refused (server not running)"},
       false,
       {"Ready to play (offline)", "Can't update right now — you can play the installed version 0.7.0", std::nullopt,
        "PLAY"},
       {"Можно играть (без сети)", "Сейчас обновиться не получается — можно играть в установленную версию 0.7.0",
        std::nullopt, "ИГРАТЬ"}},
      {"error",
       Kind::Failed,
       false,
       false,
       status::VersionMismatch{"server runs protocol 6, client 5"},
       false,
       {"Update failed",
        "Update rejected — the release is not authentic: signature does not match the manifest (tampered or "
        "corrupted)",
        std::nullopt, "PLAY"},
       {"Обновление не удалось",
        "Обновление отклонено — подлинность релиза не подтверждена: signature does not match the manifest "
        "(tampered or corrupted)",
        std::nullopt, "ИГРАТЬ"}},
  };
  ASSERT_EQ(cases.size(), gui::kDemoStates.size());
  for (const Case& c : cases) {
    const gui::DemoState state = gui::demo_state(c.name);
    const UiModel& model = state.model;
    EXPECT_EQ(model.stage.kind(), c.kind) << c.name;
    EXPECT_EQ(model.running, c.running) << c.name;
    EXPECT_EQ(model.release != nullptr, c.has_release) << c.name;
    if (model.release) {
      EXPECT_EQ(*model.release, *gui::demo_release()) << c.name;
    }
    EXPECT_EQ(model.server, c.server) << c.name;
    EXPECT_EQ(model.checking_server, c.name == "checking") << c.name;
    EXPECT_EQ(model.is_indeterminate(), c.indeterminate) << c.name;
    EXPECT_EQ(model.notice, std::nullopt) << c.name;
    EXPECT_EQ(state.open_settings, c.name == "settings") << c.name;
    EXPECT_EQ(gui::demo_public_offer(c.name).has_value(), c.name == "public_offer") << c.name;
    for (const auto& [code, texts] : {std::pair{"en", c.en}, std::pair{"ru", c.ru}}) {
      const ScopedLanguage language(code);
      EXPECT_EQ(model.stage_text(), texts.stage) << c.name << " " << code;
      EXPECT_EQ(model.detail_text(), texts.detail) << c.name << " " << code;
      EXPECT_EQ(model.transfer_text(), texts.transfer) << c.name << " " << code;
      EXPECT_EQ(model.play_label(), texts.play) << c.name << " " << code;
    }
  }
}

TEST(DemoState, Numbers) {
  const UiModel downloading = gui::demo_state("downloading").model;
  const Fractions bars = *downloading.progress_fractions();
  EXPECT_NEAR(bars.main, 0.4408, 0.0001);
  EXPECT_EQ(launcher::progress::percent_text(bars.main), "44%");
  EXPECT_FLOAT_EQ(bars.secondary, 171.0f / 412.0f);
  EXPECT_EQ(downloading.fixed_rate, 6'606'028.8);
  EXPECT_EQ(downloading.summary, std::nullopt);

  for (const char* name : {"ready", "settings", "public_offer"}) {
    const UiModel ready = gui::demo_state(name).model;
    EXPECT_EQ(ready.summary, (UpdateSummary{3, 430'964'736, 0})) << name;
    EXPECT_EQ(ready.progress_fractions(), std::nullopt) << name;
    EXPECT_TRUE(ready.can_start_run()) << name;
  }
  const gui::DemoState offline_state = gui::demo_state("offline");
  const auto* offline = offline_state.model.stage.get<Stage::ReadyOffline>();
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->reason, "connection refused (patch server down?)");
  const gui::DemoState error_state = gui::demo_state("error");
  const auto* error = error_state.model.stage.get<Stage::Failed>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->failure.kind, UpdateFailure::Kind::Untrusted);
  EXPECT_EQ(error->failure.detail, "signature does not match the manifest (tampered or corrupted)");
}

TEST(DemoState, PublicOfferNamesTheBuildsServers) {
  const auto offer = gui::demo_public_offer("public_offer");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->server, launcher::config::public_server());
  EXPECT_EQ(offer->patch_url, launcher::config::public_patch_url());
  EXPECT_TRUE(offer->server.ends_with(":7777"));
  EXPECT_TRUE(offer->patch_url.starts_with("http://"));
  EXPECT_TRUE(offer->patch_url.ends_with(":8088"));
  EXPECT_EQ(gui::demo_public_offer("ready"), std::nullopt);
  EXPECT_EQ(gui::demo_public_offer("Public_offer"), std::nullopt);
}

// Any other name fails with its own name quoted, in English in every language; nothing else is set.
TEST(DemoState, UnknownNames) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"Ready", "\"Ready\""},
      {"", "\"\""},
      {" ready", "\" ready\""},
      {"ready\n", "\"ready\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"tab\there \"q\" back\\slash\r", "\"tab\\there \\\"q\\\" back\\\\slash\\r\""},
      {"esc\x1b[31m", "\"esc\\u{1b}[31m\""},
      {"русский", "\"русский\""},
  };
  for (const Case& c : cases) {
    const gui::DemoState state = gui::demo_state(c.name);
    const std::string text =
        "unknown demo state " + c.quoted + " (checking, downloading, ready, offline, error, settings, public_offer)";
    EXPECT_EQ(state.model.stage, Stage{Stage::Failed{UpdateFailure::other(text)}}) << c.quoted;
    EXPECT_FALSE(state.open_settings);
    EXPECT_EQ(state.model.release, nullptr);
    EXPECT_EQ(state.model.server, std::nullopt);
    EXPECT_FALSE(state.model.running);
    for (const char* code : {"en", "ru"}) {
      const ScopedLanguage language(code);
      EXPECT_EQ(state.model.detail_text(), text) << c.quoted << " " << code;
    }
  }
}

}  // namespace
