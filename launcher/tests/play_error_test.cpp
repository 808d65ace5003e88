// The window's detail line after a failed PLAY: a client changed on disk in the language in force
// (it follows a change of language while it shows), any other failure through the cannot-start text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui/gui.hpp"
#include "startup/launch.hpp"
#include "texts/i18n.hpp"

namespace {

using launcher::gui::play_error_text;
using launcher::gui::PlayError;
using launcher::i18n::ScopedLanguage;

TEST(PlayErrorText, AChangedClientInTheLanguageInForce) {
  const PlayError changed{"bin/game.exe", "bin/game.exe was changed on disk",
                          launcher::launch::ClientChanged{"bin/game.exe"}};
  {
    const ScopedLanguage russian("ru");
    EXPECT_EQ(play_error_text(changed),
              "Файл bin/game.exe изменён на диске — восстановите его кнопкой «Проверить файлы игры» в настройках");
  }
  const ScopedLanguage english("en");
  EXPECT_EQ(play_error_text(changed),
            "bin/game.exe was changed on disk — repair it with \"Verify game files\" in Settings");
}

TEST(PlayErrorText, AnyOtherFailureNamesTheProgramAndTheErrorOnOneLine) {
  const PlayError failed{"/games/tsm/client/game.exe", "Permission denied\nsecond line", std::nullopt};
  {
    const ScopedLanguage russian("ru");
    EXPECT_EQ(play_error_text(failed), "Не удалось запустить /games/tsm/client/game.exe: Permission denied…");
  }
  const ScopedLanguage english("en");
  EXPECT_EQ(play_error_text(failed), "Cannot start /games/tsm/client/game.exe: Permission denied…");
}

}  // namespace
