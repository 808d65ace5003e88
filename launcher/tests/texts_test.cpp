/*
 * Checks that every update notice and every update failure renders to exact English and Russian
 * sentences, and that detail strings containing braces come through unchanged. Two tables pair
 * each value with its expected texts, and the tests render each entry under a `ScopedLanguage`.
 * After each scope, `locale_override_for_testing` reports no override again. Further checks show
 * three things: rendering in a fixed language (`english_notice`, `notice_message_in`) leaves the
 * language in force untouched; a scoped language stays with its own thread while `set_locale` sets
 * the language other threads see; and the stream form of a notice ignores the stream's width and
 * fill.
 */
#include "texts/texts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>

#include "engine/update_types.hpp"
#include "texts/i18n.hpp"

namespace {

namespace i18n = launcher::i18n;
using i18n::ScopedLanguage;
namespace texts = launcher::texts;
using launcher::texts::UpdateFailure;
using launcher::updater::Notice;
using Kind = UpdateFailure::Kind;

// One notice with the exact text expected for it in English and in Russian.
struct NoticeCase {
  Notice notice;
  std::string en;
  std::string ru;
};

// Every variant; the operating system's and the settings reader's texts carry braces, which must come
// through as they are.
const NoticeCase kNotices[] = {
    {{Notice::StartingOver{}},
     "A new release was published while downloading — starting over",
     "Во время загрузки вышел новый релиз — начинаем заново"},
    {{Notice::RolledBack{"1.4.0", "1.3.2"}},
     "The server rolled the game back from 1.4.0 to 1.3.2",
     "Сервер откатил игру с версии 1.4.0 на 1.3.2"},
    {{Notice::LauncherUpdated{"2.0.1"}},
     "Launcher updated to 2.0.1 — restarting",
     "Лаунчер обновлён до версии 2.0.1 — перезапуск"},
    {{Notice::CannotRemove{"data/{old}.pak", "Access is denied {path} {error"}},
     "Could not remove old file data/{old}.pak: Access is denied {path} {error",
     "Не удалось удалить старый файл data/{old}.pak: Access is denied {path} {error"},
    {{Notice::Damaged{"data/world.pak"}},
     "data/world.pak arrived damaged — downloading it again",
     "Файл data/world.pak пришёл повреждённым — загружаем заново"},
    {{Notice::ConfigProblem{"launcher.toml: line 3: {problem} }{"}},
     "launcher.toml: line 3: {problem} }{ — using default settings",
     "launcher.toml: line 3: {problem} }{ — используются настройки по умолчанию"},
};

// Each notice must come out the same four ways: under an "en" scope, under a "ru" scope, through
// an explicit "ru" code, and through `english_notice`. `message_key` is streamed only to name the
// failing case.
TEST(Texts, EveryNoticeInEnglishAndRussian) {
  for (const auto& c : kNotices) {
    {
      ScopedLanguage english("en");
      EXPECT_EQ(texts::notice_message(c.notice), c.en) << c.notice.message_key();
    }
    {
      ScopedLanguage russian("ru");
      EXPECT_EQ(texts::notice_message(c.notice), c.ru) << c.notice.message_key();
    }
    // Outside both scopes, an explicit "ru" code must still give the Russian text, so it does not
    // rely on the language in force.
    EXPECT_EQ(texts::notice_message_in("ru", c.notice), c.ru) << c.notice.message_key();
    EXPECT_EQ(texts::english_notice(c.notice), c.en) << c.notice.message_key();
  }
}

// One failure with the exact text expected for it in English and in Russian.
struct FailureCase {
  UpdateFailure failure;
  std::string en;
  std::string ru;
};

// Builds a failure of `kind` with only `detail` set; every other field keeps its default. The
// builders below start from it.
[[nodiscard]] UpdateFailure failure(Kind kind, std::string detail = {}) {
  UpdateFailure f;
  f.kind = kind;
  f.detail = std::move(detail);
  return f;
}

// A `NoRelease` failure carrying the channel, the URL that was asked and the HTTP status. The text
// shows them as `channel "beta" (<url>: HTTP 404)`.
[[nodiscard]] UpdateFailure no_release(std::string channel, std::string url, std::uint16_t status) {
  UpdateFailure f = failure(Kind::NoRelease);
  f.channel = std::move(channel);
  f.url = std::move(url);
  f.status = status;
  return f;
}

// A `LauncherTooOld` failure. The text places the fields as "This launcher (have) is too old for
// release (release) (needs need)" and ends with the URL.
[[nodiscard]] UpdateFailure too_old(std::string have, std::string need, std::string release, std::string url) {
  UpdateFailure f = failure(Kind::LauncherTooOld);
  f.have = std::move(have);
  f.need = std::move(need);
  f.release = std::move(release);
  f.url = std::move(url);
  return f;
}

// For kinds that report a path and, optionally, the operating system's text in `source`: `Corrupt`
// uses only the path, while `State` uses both.
[[nodiscard]] UpdateFailure at_path(Kind kind, std::string path, std::string source = {}) {
  UpdateFailure f = failure(kind);
  f.path = std::move(path);
  f.source = std::move(source);
  return f;
}

// One case per `Kind`, plus `restart_failed` and `other`. The second `NoRelease` case puts
// placeholder-like names in the channel and the URL, and uses 65535, the largest `uint16_t`
// status, so that both the values and the number are shown to be inserted as they stand.
const FailureCase kFailures[] = {
    {failure(Kind::Unreachable, "connection refused {detail}"),
     "Can't reach the patch server: connection refused {detail}",
     "Нет связи с сервером обновлений: connection refused {detail}"},
    {no_release("beta", "http://127.0.0.1:8088/beta/channel.json", 404),
     "The patch server has no release for channel \"beta\" (http://127.0.0.1:8088/beta/channel.json: HTTP 404)",
     "На сервере обновлений нет релиза для канала «beta» (http://127.0.0.1:8088/beta/channel.json: HTTP 404)"},
    {no_release("{url}", "http://x/{status}", 65535),
     "The patch server has no release for channel \"{url}\" (http://x/{status}: HTTP 65535)",
     "На сервере обновлений нет релиза для канала «{url}» (http://x/{status}: HTTP 65535)"},
    {failure(Kind::NoKeys), "This launcher build has no trusted release keys (built without TSM_RELEASE_PUBKEYS)",
     "В этой сборке лаунчера нет доверенных ключей релизов (собрана без TSM_RELEASE_PUBKEYS)"},
    {failure(Kind::Untrusted, "signature mismatch"),
     "Update rejected — the release is not authentic: signature mismatch",
     "Обновление отклонено — подлинность релиза не подтверждена: signature mismatch"},
    {failure(Kind::Invalid, "bad path"), "Update rejected: bad path", "Обновление отклонено: bad path"},
    {failure(Kind::Stale, "release 1.2.0 is older"), "Not updating: release 1.2.0 is older",
     "Обновление не выполнено: release 1.2.0 is older"},
    {too_old("1.0.0", "1.2.0", "1.5.0", "https://tesmir.example/get"),
     "This launcher (1.0.0) is too old for release 1.5.0 (needs 1.2.0). Download the new launcher from "
     "https://tesmir.example/get",
     "Этот лаунчер (1.0.0) слишком стар для релиза 1.5.0 (нужна версия 1.2.0). Скачайте новый лаунчер: "
     "https://tesmir.example/get"},
    {failure(Kind::Download, "HTTP 500 from {url}"), "Download failed: HTTP 500 from {url}",
     "Ошибка загрузки: HTTP 500 from {url}"},
    {at_path(Kind::Corrupt, "data/world.pak"), "Downloaded data/world.pak is corrupt (SHA-256 mismatch twice)",
     "Загруженный файл data/world.pak повреждён (SHA-256 дважды не совпал)"},
    {failure(Kind::Files, "disk full"), "Can't write game files: disk full",
     "Не удалось записать файлы игры: disk full"},
    {at_path(Kind::State, "C:\\Games\\.launcher", "Access is denied. (os error 5)"),
     "Can't write the launcher's state in C:\\Games\\.launcher: Access is denied. (os error 5)",
     "Не удалось записать состояние лаунчера в C:\\Games\\.launcher: Access is denied. (os error 5)"},
    {failure(Kind::SelfUpdate, "rename failed"), "Self-update failed: rename failed",
     "Не удалось обновить лаунчер: rename failed"},
    {failure(Kind::Busy), "Another launcher is already updating this folder", "Эту папку уже обновляет другой лаунчер"},
    {failure(Kind::Cancelled), "Cancelled", "Отменено"},
    {UpdateFailure::restart_failed("No such file or directory (os error 2) {detail}"),
     "The launcher was updated; please start it again (No such file or directory (os error 2) {detail})",
     "Лаунчер обновлён; запустите его снова (No such file or directory (os error 2) {detail})"},
    // The ready-made text stands as it is in every language, braces and all.
    {UpdateFailure::other("release key problem: {detail} {"), "release key problem: {detail} {",
     "release key problem: {detail} {"},
    {UpdateFailure::other(""), "", ""},
};

// The key is taken once so that every language's check names the same case. Each failure is
// rendered in "en", in "ru" and in "de", and "de" must give the English text.
TEST(Texts, EveryFailureInEnglishAndRussian) {
  for (const auto& c : kFailures) {
    const auto key = c.failure.message_key();
    {
      ScopedLanguage english("en");
      EXPECT_EQ(texts::error_message(c.failure), c.en) << key;
    }
    {
      ScopedLanguage russian("ru");
      EXPECT_EQ(texts::error_message(c.failure), c.ru) << key;
    }
    {
      // A language without a catalogue falls back to English.
      ScopedLanguage german("de");
      EXPECT_EQ(texts::error_message(c.failure), c.en) << key;
    }
  }
}

// Shows that rendering in a fixed language does not switch the language in force for the rest of
// the code.
TEST(Texts, FixedLanguageLeavesTheLanguageInForce) {
  const Notice rolled_back{Notice::RolledBack{"1.4.0", "1.3.2"}};
  {
    ScopedLanguage russian("ru");
    // `english_notice` gives English inside a Russian scope. The next two checks show that both
    // the current locale and the override still read "ru" afterwards.
    EXPECT_EQ(texts::english_notice(rolled_back), "The server rolled the game back from 1.4.0 to 1.3.2");
    EXPECT_EQ(i18n::current_locale(), "ru");
    EXPECT_EQ(i18n::locale_override_for_testing(), "ru");
    EXPECT_EQ(texts::notice_message(rolled_back), "Сервер откатил игру с версии 1.4.0 на 1.3.2");
    // A code without a catalogue renders the English text.
    EXPECT_EQ(texts::notice_message_in("de", rolled_back), "The server rolled the game back from 1.4.0 to 1.3.2");
    // Asking for "de" explicitly also leaves the Russian scope as it was.
    EXPECT_EQ(i18n::current_locale(), "ru");
  }
  // Once the scope closes, no override remains.
  EXPECT_EQ(i18n::locale_override_for_testing(), std::nullopt);

  // The process-wide language gives way to the fixed one, and stays as it was; another thread's texts
  // follow the process-wide language while this one renders in a fixed language.
  i18n::set_locale("ru");
  // With Russian set for the process and no scope open, `english_notice` still gives English and
  // creates no override of its own.
  EXPECT_EQ(texts::english_notice(rolled_back), "The server rolled the game back from 1.4.0 to 1.3.2");
  EXPECT_EQ(i18n::locale_override_for_testing(), std::nullopt);
  EXPECT_EQ(texts::notice_message(rolled_back), "Сервер откатил игру с версии 1.4.0 на 1.3.2");
  std::string other_thread;
  {
    ScopedLanguage english("en");
    // The worker renders while this thread holds an English scope, yet it gets the Russian text.
    // The scoped language therefore reaches only the thread that made it, while other threads
    // follow `set_locale`.
    std::thread worker([&] { other_thread = texts::notice_message(rolled_back); });
    worker.join();
  }
  EXPECT_EQ(other_thread, "Сервер откатил игру с версии 1.4.0 на 1.3.2");
  // Sets English for the process again, so tests that run after this one are not left rendering in
  // Russian.
  i18n::set_locale("en");
}

// The width 80 and fill '*' are set before anything is written, yet the expected output holds no
// '*'. So `english_notice` neither pads the notice nor leaves the width over to pad the '|' that
// follows. `operator<<` also writes English, even inside a Russian scope.
TEST(Texts, EnglishNoticeWritesTheTextAsItStands) {
  ScopedLanguage russian("ru");
  const Notice damaged{Notice::Damaged{"a.pak"}};
  std::ostringstream out;
  out << std::setw(80) << std::setfill('*');
  texts::english_notice(out, damaged);
  using texts::operator<<;
  out << '|' << damaged;
  EXPECT_EQ(out.str(), "a.pak arrived damaged — downloading it again|a.pak arrived damaged — downloading it again");
}

}  // namespace
