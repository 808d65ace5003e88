/*
 * Tests the launcher's UI model: how update events and a run's final result move it between
 * stages, and which texts, progress fractions and flags each stage yields in English and Russian.
 * Helpers build models in two ways: by replaying real events (downloading_model) or by setting a
 * stage and a few fields directly (with_stage). Text tests therefore do not depend on event
 * handling. A run is driven as reset_for_run, then apply_event calls carrying a clock in seconds,
 * then one apply_result, and the event tests follow that order. The last group checks SharedModel,
 * which wraps a UiModel for use from several threads, and shows that a throwing callback keeps its
 * edits and does not block later callers.
 */
#include "gui/ui_model.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/update_types.hpp"
#include "release_manifest/error.hpp"
#include "status/status.hpp"
#include "texts/i18n.hpp"
#include "texts/progress.hpp"
#include "texts/texts.hpp"

namespace {

namespace i18n = launcher::i18n;
namespace status = launcher::status;
using i18n::ScopedLanguage;
using launcher::texts::UpdateFailure;
using launcher::ui_model::Fractions;
using launcher::ui_model::one_line;
using launcher::ui_model::RunResult;
using launcher::ui_model::SharedManifest;
using launcher::ui_model::SharedModel;
using launcher::ui_model::Stage;
using launcher::ui_model::UiModel;
using launcher::ui_model::UpdateSummary;
using launcher::updater::Notice;
using launcher::updater::UpdateError;
using launcher::updater::UpdateEvent;
using launcher::updater::UpdateOutcome;
using launcher::updater::UpdatePhase;
using Kind = Stage::Kind;
using release_manifest::ReleaseError;
using release_manifest::manifest::Manifest;

// The largest 64-bit count, used to push indices, byte counts and times to the edge so that
// rendering and clamping can be checked without wrap-around.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds a shared manifest carrying only a version and the "stable" channel; the texts read the
// version, so release_of(0, 7, 0) shows as "Version 0.7.0".
[[nodiscard]] SharedManifest release_of(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  auto manifest = std::make_shared<Manifest>();
  manifest->version = {major, minor, patch};
  manifest->channel = "stable";
  return manifest;
}

// Wraps a phase in a Stage event, the event that tells the model which step of the run has begun.
[[nodiscard]] UpdateEvent stage_event(UpdatePhase phase) { return {UpdateEvent::Stage{phase}}; }

// Produces the error side of RunResult, an unexpected value, as apply_result receives it when a
// run ends in error.
[[nodiscard]] RunResult failed(UpdateError error) { return std::unexpected(std::move(error)); }

// A model as it stands in the middle of a download, with a rate in its window.
[[nodiscard]] UiModel downloading_model() {
  UiModel model;
  model.reset_for_run();
  model.apply_event({UpdateEvent::Release{release_of(0, 7, 0)}}, 0.0);
  model.apply_event(stage_event(UpdatePhase::Downloading), 0.0);
  // The plan sets total to 4,000,000 bytes and zeroes done; its file count is not stored, so the
  // File event below is what supplies "2 files".
  model.apply_event({UpdateEvent::Plan{.files = 2, .bytes = 4'000'000, .removals = 0, .unchanged = 5}}, 0.0);
  model.apply_event({UpdateEvent::File{"data/a.pak", 0, 2, 3'000'000}}, 0.0);
  // Two samples one second apart and 1,000,000 bytes apart give the window a rate of 977 KB/s.
  // With 3,000,000 bytes left, that makes "3 s left".
  model.apply_event({UpdateEvent::Progress{0, 3'000'000, 0, 4'000'000}}, 1.0);
  model.apply_event({UpdateEvent::Progress{1'000'000, 3'000'000, 1'000'000, 4'000'000}}, 2.0);
  return model;
}

// ---- events -------------------------------------------------------------------------------------

// One whole run, event by event, with what the frame shows after each (English).
TEST(UiModelEvents, AWholeRunStepByStep) {
  // The frame expected after one step; transfer and fractions are nullopt where the frame shows no
  // transfer line or no bar.
  struct Step {
    std::optional<UpdateEvent> event;  // none: the run's result below
    // Clock value handed to apply_event; the rate window records it with each progress sample.
    double seconds = 0;
    Kind kind;
    std::string detail;
    std::optional<std::string> transfer;
    std::optional<Fractions> fractions;
    std::string play;
    bool indeterminate = false;
  };
  // The same manifest pointer goes into the Release event and into the final outcome, so the
  // pointer comparison after the loop holds.
  const SharedManifest release = release_of(0, 7, 0);
  // Worked numbers: the plan makes total 3,000,000 bytes (2.9 MB). The Progress at 10 s only seeds
  // the window, and the one at 11 s adds 1,000,000 bytes, giving 977 KB/s and 2,000,000/1,000,000
  // = 2 s left. The secondary fraction is file_done over file_size: a zero size gives 1, which is
  // why the Downloading step shows {0, 1}, and each File event resets it to 0. Installed, Damaged
  // and Removed change no visible text.
  const std::vector<Step> steps = {
      {stage_event(UpdatePhase::Checking), 0, Kind::Checking, "", std::nullopt, std::nullopt, "CHECKING", true},
      {UpdateEvent{UpdateEvent::Release{release}}, 0, Kind::Checking, "", std::nullopt, std::nullopt, "CHECKING", true},
      {stage_event(UpdatePhase::Scanning), 0, Kind::Scanning, "", std::nullopt, std::nullopt, "UPDATING", true},
      {UpdateEvent{UpdateEvent::Scan{"a.pak", 1, 3}}, 0, Kind::Scanning, "1 of 3 files checked", std::nullopt,
       Fractions{1.0f / 3.0f, 0}, "UPDATING", false},
      {UpdateEvent{UpdateEvent::Scan{"", 3, 3}}, 0, Kind::Scanning, "3 of 3 files checked", std::nullopt,
       Fractions{1, 0}, "UPDATING", false},
      {UpdateEvent{UpdateEvent::Plan{2, 3'000'000, 1, 1}}, 0, Kind::Scanning, "3 of 3 files checked", std::nullopt,
       Fractions{1, 0}, "UPDATING", false},
      {stage_event(UpdatePhase::Downloading), 0, Kind::Downloading, "", "0 B of 2.9 MB", Fractions{0, 1}, "UPDATING",
       false},
      {UpdateEvent{UpdateEvent::File{"data/a.pak", 0, 2, 2'000'000}}, 0, Kind::Downloading, "File 1 of 2 · data/a.pak",
       "0 B of 2.9 MB", Fractions{0, 0}, "UPDATING", false},
      {UpdateEvent{UpdateEvent::Progress{0, 2'000'000, 0, 3'000'000}}, 10.0, Kind::Downloading,
       "File 1 of 2 · data/a.pak", "0 B of 2.9 MB", Fractions{0, 0}, "UPDATING", false},
      {UpdateEvent{UpdateEvent::Progress{1'000'000, 2'000'000, 1'000'000, 3'000'000}}, 11.0, Kind::Downloading,
       "File 1 of 2 · data/a.pak", "977 KB of 2.9 MB · 977 KB/s · 2 s left", Fractions{1.0f / 3.0f, 0.5f}, "UPDATING",
       false},
      {UpdateEvent{UpdateEvent::Installed{"data/a.pak"}}, 11.0, Kind::Downloading, "File 1 of 2 · data/a.pak",
       "977 KB of 2.9 MB · 977 KB/s · 2 s left", Fractions{1.0f / 3.0f, 0.5f}, "UPDATING", false},
      {UpdateEvent{UpdateEvent::File{"b.pak", 1, 2, 1'000'000}}, 11.0, Kind::Downloading, "File 2 of 2 · b.pak",
       "977 KB of 2.9 MB · 977 KB/s · 2 s left", Fractions{1.0f / 3.0f, 0}, "UPDATING", false},
      {UpdateEvent{Notice{Notice::Damaged{"b.pak"}}}, 11.0, Kind::Downloading, "File 2 of 2 · b.pak",
       "977 KB of 2.9 MB · 977 KB/s · 2 s left", Fractions{1.0f / 3.0f, 0}, "UPDATING", false},
      {stage_event(UpdatePhase::Removing), 12.0, Kind::Removing, "", std::nullopt, Fractions{1, 1}, "UPDATING", false},
      {UpdateEvent{UpdateEvent::Removed{"old.pak"}}, 12.0, Kind::Removing, "", std::nullopt, Fractions{1, 1},
       "UPDATING", false},
      {stage_event(UpdatePhase::Finishing), 12.0, Kind::Finishing, "", std::nullopt, Fractions{1, 1}, "UPDATING",
       false},
      {std::nullopt, 0, Kind::Ready, "Version 0.7.0 · 2 files updated (2.9 MB), 1 removed", std::nullopt, std::nullopt,
       "PLAY", false},
  };

  // Every expected string here is English, so English is set once for the whole loop.
  const ScopedLanguage english("en");
  UiModel model;
  model.reset_for_run();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // A step without an event stands for the run's end. Updated with 2 files, 3,000,000 bytes and
    // 1 removal turns the stage to Ready, and that summary appears in the last detail line.
    if (step.event) {
      model.apply_event(*step.event, step.seconds);
    } else {
      model.apply_result(UpdateOutcome{UpdateOutcome::Updated{release, 2, 3'000'000, 1}});
    }
    // Tags any failed expectation below with the step's index, so a mismatch points at one row of
    // the table.
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(model.stage.kind(), step.kind);
    EXPECT_EQ(model.detail_text(), step.detail);
    EXPECT_EQ(model.transfer_text(), step.transfer);
    const auto fractions = model.progress_fractions();
    // ASSERT rather than EXPECT, because the comparison below dereferences both optionals and must
    // stop when only one of them holds a value.
    ASSERT_EQ(fractions.has_value(), step.fractions.has_value());
    if (fractions) {
      EXPECT_FLOAT_EQ(fractions->main, step.fractions->main);
      EXPECT_FLOAT_EQ(fractions->secondary, step.fractions->secondary);
    }
    EXPECT_EQ(model.play_label(), step.play);
    EXPECT_EQ(model.is_indeterminate(), step.indeterminate);
  }
  EXPECT_EQ(model.release, release);
  EXPECT_EQ(model.summary, (UpdateSummary{2, 3'000'000, 1}));
  EXPECT_EQ(model.notice, (Notice{Notice::Damaged{"b.pak"}}));  // kept after the run's end
  // apply_result clears running, and that alone makes a new run startable again.
  EXPECT_FALSE(model.running);
  EXPECT_TRUE(model.can_start_run());
}

// The stage a Stage event sets never depends on the stage before; Scanning starts at 0 of 0, and
// self-updating or downloading starts a new rate window.
TEST(UiModelEvents, StageEventsSetTheirStageAfresh) {
  // clears_rate marks the phases that begin a new rate window: self-updating and downloading.
  struct Case {
    UpdatePhase phase;
    Stage expected;
    bool clears_rate;
  };
  const Case cases[] = {
      {UpdatePhase::Checking, Stage::Checking{}, false},     {UpdatePhase::SelfUpdating, Stage::SelfUpdating{}, true},
      {UpdatePhase::Scanning, Stage::Scanning{0, 0}, false}, {UpdatePhase::Downloading, Stage::Downloading{}, true},
      {UpdatePhase::Removing, Stage::Removing{}, false},     {UpdatePhase::Finishing, Stage::Finishing{}, false},
  };
  for (const Case& c : cases) {
    // Each phase is applied from four unrelated earlier stages, including Failed and Ready, to
    // show that the result depends only on the event.
    for (const Stage& before : {Stage{Stage::Scanning{5, 9}}, Stage{Stage::Failed{UpdateFailure::other("x")}},
                                Stage{Stage::Downloading{}}, Stage{Stage::Ready{}}}) {
      UiModel model = downloading_model();
      model.stage = before;
      // Precondition: downloading_model leaves a measured rate, so a missing rate afterwards can
      // only come from the stage event.
      ASSERT_TRUE(model.rate_window.rate().has_value());
      model.apply_event(stage_event(c.phase), 3.0);
      EXPECT_EQ(model.stage, c.expected) << static_cast<int>(c.phase);
      EXPECT_EQ(!model.rate_window.rate().has_value(), c.clears_rate) << static_cast<int>(c.phase);
      // Nothing else changes.
      EXPECT_EQ(model.done, 1'000'000u);
      EXPECT_EQ(model.total, 4'000'000u);
      EXPECT_EQ(model.current_file, "data/a.pak");
      EXPECT_TRUE(model.running);
    }
  }
}

// Plan replaces total and zeroes done; File replaces all the per-file fields and zeroes file_done;
// Scan replaces only the stage.
TEST(UiModelEvents, PlanAndFileResetTheirCounts) {
  UiModel model = downloading_model();
  model.apply_event({UpdateEvent::Plan{.files = 9, .bytes = 77, .removals = 3, .unchanged = 4}}, 3.0);
  EXPECT_EQ(model.total, 77u);
  EXPECT_EQ(model.done, 0u);
  EXPECT_EQ(model.file_count, 2u);  // the plan's file count is not kept
  // File carries path, zero-based index, count and size; index 5 of 6 is stored as 5, and detail
  // texts add one, so it reads "File 6 of 6".
  model.apply_event({UpdateEvent::File{"x/y.bin", 5, 6, 42}}, 3.0);
  EXPECT_EQ(model.file_index, 5u);
  EXPECT_EQ(model.file_count, 6u);
  EXPECT_EQ(model.current_file, "x/y.bin");
  EXPECT_EQ(model.file_size, 42u);
  EXPECT_EQ(model.file_done, 0u);
  // A scan event sets the stage, not the path.
  model.apply_event({UpdateEvent::Scan{"scan/path", 1, 2}}, 3.0);
  EXPECT_EQ(model.stage, (Stage{Stage::Scanning{1, 2}}));
  EXPECT_EQ(model.current_file, "x/y.bin");
}

// A byte count that goes back starts the rate window afresh: one new sample is no rate.
TEST(UiModelEvents, ProgressGoingBackDropsTheRate) {
  const ScopedLanguage english("en");
  UiModel model = downloading_model();
  // 1,000,000 of 4,000,000 bytes (3.8 MB) at 977 KB/s leaves 3,000,000 bytes, so "3 s left".
  EXPECT_EQ(model.transfer_text(), "977 KB of 3.8 MB · 977 KB/s · 3 s left");
  // done falls from 1,000,000 to 500,000 bytes, so the window keeps only this sample: rate and
  // time drop off, and 500,000 bytes shows as 488 KB.
  model.apply_event({UpdateEvent::Progress{10, 3'000'000, 500'000, 4'000'000}}, 2.5);
  EXPECT_EQ(model.done, 500'000u);
  EXPECT_EQ(model.transfer_text(), "488 KB of 3.8 MB");
}

// Notices overwrite each other. A run's result keeps the last one for the frame, and only
// reset_for_run clears it.
TEST(UiModelEvents, OnlyTheLatestNoticeIsKept) {
  UiModel model;
  model.reset_for_run();
  model.apply_event({Notice{Notice::StartingOver{}}}, 0);
  model.apply_event({Notice{Notice::CannotRemove{"old.pak", "Permission denied"}}}, 0);
  EXPECT_EQ(model.notice, (Notice{Notice::CannotRemove{"old.pak", "Permission denied"}}));
  // A Busy failure ends the run but leaves the notice in place.
  model.apply_result(failed(UpdateError{UpdateError::Busy{}}));
  EXPECT_EQ(model.notice, (Notice{Notice::CannotRemove{"old.pak", "Permission denied"}}));
  model.reset_for_run();
  EXPECT_EQ(model.notice, std::nullopt);
}

// ---- stage -> texts -----------------------------------------------------------------------------

struct StageTexts {
  // The three texts a stage yields: the headline, the play button label and the detail line below.
  std::string stage;
  std::string play;
  std::string detail;
};

// One named model with its expected texts in each language; the model is copied in, so cases can
// share a base and differ in one field.
struct StageCase {
  std::string name;
  UiModel model;
  StageTexts en;
  StageTexts ru;
};

// Builds a model that is not running, carrying only a stage and an optional release, with every
// count at zero; each case then sets just the fields its texts read.
[[nodiscard]] UiModel with_stage(Stage stage, SharedManifest release = nullptr) {
  UiModel model;
  model.stage = std::move(stage);
  model.release = std::move(release);
  return model;
}

[[nodiscard]] std::vector<StageCase> stage_cases() {
  const SharedManifest release = release_of(0, 7, 0);
  // The index is zero-based, so index 0 of count 1 reads "File 1 of 1".
  UiModel self_updating = with_stage(Stage::SelfUpdating{}, release);
  self_updating.file_index = 0;
  self_updating.file_count = 1;
  self_updating.current_file = "launcher.exe";
  UiModel downloading = with_stage(Stage::Downloading{}, release);
  downloading.file_index = 2;
  downloading.file_count = 3;
  downloading.current_file = "tsm_game.pck";
  // 430,964,736 bytes divided by 1,048,576 is 411.0, shown as "411 MB".
  UiModel updated = with_stage(Stage::Ready{}, release);
  updated.summary = UpdateSummary{3, 430'964'736, 0};
  // A copy of the updated case with only the removed count changed, which adds the ", 2 removed"
  // clause.
  UiModel updated_removed = updated;
  updated_removed.summary->removed = 2;

  // Patterns in these cases: Idle and Checking label the button CHECKING, the working stages
  // UPDATING, Restarting RESTARTING, and Ready, ReadyOffline and Failed PLAY. Scanning with total
  // 0, and Downloading before any file count, show no detail. Ready without a summary says "all
  // files verified", and without a release shows nothing. The offline text names the installed
  // version only when a release is known.
  return {
      {"idle", with_stage(Stage::Idle{}), {"Starting…", "CHECKING", ""}, {"Запуск…", "ПРОВЕРКА", ""}},
      {"checking",
       with_stage(Stage::Checking{}, release),
       {"Checking for updates…", "CHECKING", ""},
       {"Проверка обновлений…", "ПРОВЕРКА", ""}},
      {"self-updating",
       self_updating,
       {"Updating the launcher…", "UPDATING", "File 1 of 1 · launcher.exe"},
       {"Обновление лаунчера…", "ОБНОВЛЕНИЕ", "Файл 1 из 1 · launcher.exe"}},
      {"scanning unknown",
       with_stage(Stage::Scanning{0, 0}),
       {"Checking game files…", "UPDATING", ""},
       {"Проверка файлов игры…", "ОБНОВЛЕНИЕ", ""}},
      {"scanning one",
       with_stage(Stage::Scanning{0, 1}),
       {"Checking game files…", "UPDATING", "0 of 1 file checked"},
       {"Проверка файлов игры…", "ОБНОВЛЕНИЕ", "Проверено файлов: 0 из 1"}},
      // Plain digits, no grouping, even where the language groups.
      {"scanning many",
       with_stage(Stage::Scanning{12000, 123456}),
       {"Checking game files…", "UPDATING", "12000 of 123456 files checked"},
       {"Проверка файлов игры…", "ОБНОВЛЕНИЕ", "Проверено файлов: 12000 из 123456"}},
      {"downloading",
       downloading,
       {"Downloading update…", "UPDATING", "File 3 of 3 · tsm_game.pck"},
       {"Загрузка обновления…", "ОБНОВЛЕНИЕ", "Файл 3 из 3 · tsm_game.pck"}},
      {"downloading before a file",
       with_stage(Stage::Downloading{}, release),
       {"Downloading update…", "UPDATING", ""},
       {"Загрузка обновления…", "ОБНОВЛЕНИЕ", ""}},
      {"removing",
       with_stage(Stage::Removing{}, release),
       {"Removing old files…", "UPDATING", ""},
       {"Удаление старых файлов…", "ОБНОВЛЕНИЕ", ""}},
      {"finishing",
       with_stage(Stage::Finishing{}, release),
       {"Finishing…", "UPDATING", ""},
       {"Завершение…", "ОБНОВЛЕНИЕ", ""}},
      {"ready updated",
       updated,
       {"Ready to play", "PLAY", "Version 0.7.0 · 3 files updated (411 MB)"},
       {"Можно играть", "ИГРАТЬ", "Версия 0.7.0 · Обновлено 3 файла (411 МБ)"}},
      {"ready updated and removed",
       updated_removed,
       {"Ready to play", "PLAY", "Version 0.7.0 · 3 files updated (411 MB), 2 removed"},
       {"Можно играть", "ИГРАТЬ", "Версия 0.7.0 · Обновлено 3 файла (411 МБ), удалено: 2"}},
      {"ready up to date",
       with_stage(Stage::Ready{}, release),
       {"Ready to play", "PLAY", "Version 0.7.0 · all files verified"},
       {"Можно играть", "ИГРАТЬ", "Версия 0.7.0 · все файлы проверены"}},
      {"ready without release",
       with_stage(Stage::Ready{}),
       {"Ready to play", "PLAY", ""},
       {"Можно играть", "ИГРАТЬ", ""}},
      {"offline",
       with_stage(Stage::ReadyOffline{"connection refused"}, release),
       {"Ready to play (offline)", "PLAY", "Can't update right now — you can play the installed version 0.7.0"},
       {"Можно играть (без сети)", "ИГРАТЬ",
        "Сейчас обновиться не получается — можно играть в установленную версию 0.7.0"}},
      {"offline without release",
       with_stage(Stage::ReadyOffline{"connection refused"}),
       {"Ready to play (offline)", "PLAY", "Can't reach the patch server"},
       {"Можно играть (без сети)", "ИГРАТЬ", "Нет связи с сервером обновлений"}},
      {"restarting",
       with_stage(Stage::Restarting{}, release),
       {"Restarting the launcher…", "RESTARTING", ""},
       {"Перезапуск лаунчера…", "ПЕРЕЗАПУСК", ""}},
      {"failed busy",
       with_stage(Stage::Failed{UpdateFailure::from_error(UpdateError{UpdateError::Busy{}})}),
       {"Update failed", "PLAY", "Another launcher is already updating this folder"},
       {"Обновление не удалось", "ИГРАТЬ", "Эту папку уже обновляет другой лаунчер"}},
      {"failed restart",
       with_stage(Stage::Failed{UpdateFailure::restart_failed("No such file or directory")}, release),
       {"Update failed", "PLAY", "The launcher was updated; please start it again (No such file or directory)"},
       {"Обновление не удалось", "ИГРАТЬ", "Лаунчер обновлён; запустите его снова (No such file or directory)"}},
      // Other is shown as it stands in every language.
      {"failed other",
       with_stage(Stage::Failed{UpdateFailure::other("no usable release key")}),
       {"Update failed", "PLAY", "no usable release key"},
       {"Обновление не удалось", "ИГРАТЬ", "no usable release key"}},
  };
}

// Each case is checked in both languages, with the case name and language code in any failure
// message.
TEST(UiModelTexts, EveryStageInEnglishAndRussian) {
  for (const StageCase& c : stage_cases()) {
    for (const auto& [code, texts] : {std::pair{"en", c.en}, std::pair{"ru", c.ru}}) {
      const ScopedLanguage language(code);
      EXPECT_EQ(c.model.stage_text(), texts.stage) << c.name << " " << code;
      EXPECT_EQ(c.model.play_label(), texts.play) << c.name << " " << code;
      EXPECT_EQ(c.model.detail_text(), texts.detail) << c.name << " " << code;
    }
  }
}

TEST(UiModelTexts, FailureOfSeveralLinesIsCutToItsFirst) {
  const ScopedLanguage english("en");
  // An Other failure's text is cut at its first line end, and an ellipsis marks the dropped rest.
  UiModel model = with_stage(Stage::Failed{UpdateFailure::other("settings unusable\nline 3: bad value")});
  EXPECT_EQ(model.detail_text(), "settings unusable…");
  // A state-io failure's message joins the path and the source text; the source set below ends its
  // first line with CRLF and is cut at the \r.
  UpdateFailure state = UpdateFailure::from_error(
      UpdateError::state_io("/games/.launcher/index.json", launcher::platform::IoError::from_errno(EACCES)));
  state.source = "Permission denied\r\ncaused by: read-only medium";
  model.stage = Stage::Failed{state};
  EXPECT_EQ(model.detail_text(), "Can't write the launcher's state in /games/.launcher/index.json: Permission denied…");
}

// Rule shown by the cases: keep the text up to the first \r or \n. Trailing line ends alone are
// dropped silently, and an ellipsis is added only when more text follows, so "\nsecond" becomes
// just the ellipsis.
TEST(UiModelTexts, OneLine) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"one row", "one row"},
      {"first\nsecond", "first…"},
      {"first\r\nsecond\nthird", "first…"},
      {"first\rsecond", "first…"},
      {"\nsecond", "…"},
      {"only a line end\n", "only a line end"},
      {"line ends\r\n\r\n", "line ends"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.expected) << c.text;
}

// The shown number is the index plus one, yet an index of kMax still reads kMax instead of
// wrapping to 0.
TEST(UiModelTexts, DetailOfTheLastPossibleFileDoesNotWrap) {
  const ScopedLanguage english("en");
  UiModel model = with_stage(Stage::Downloading{});
  model.file_index = kMax;
  model.file_count = kMax;
  model.current_file = "f";
  EXPECT_EQ(model.detail_text(), "File 18446744073709551615 of 18446744073709551615 · f");
}

// Sizes use 1024-based units: 1024 bytes is 1.0 KB, and 5,000 bytes is 4.88 KB, shown as 4.9 KB.
// Russian uses a decimal comma, a no-break space to group digits, and picks the noun form by
// count.
TEST(UiModelTexts, Summary) {
  struct Case {
    UpdateSummary summary;
    std::string en;
    std::string ru;
  };
  const Case cases[] = {
      {{0, 0, 0}, "0 files updated (0 B)", "Обновлено 0 файлов (0 Б)"},
      {{1, 1024, 0}, "1 file updated (1.0 KB)", "Обновлён 1 файл (1,0 КБ)"},
      {{3, 430'964'736, 0}, "3 files updated (411 MB)", "Обновлено 3 файла (411 МБ)"},
      {{21, 5'000, 1}, "21 files updated (4.9 KB), 1 removed", "Обновлён 21 файл (4,9 КБ), удалено: 1"},
      // The file count is grouped as the language groups; the removed count is plain digits.
      {{12'345, 0, 12'345},
       "12,345 files updated (0 B), 12345 removed",
       "Обновлено 12\u00A0345 файлов (0 Б), удалено: 12345"},
  };
  for (const Case& c : cases) {
    {
      const ScopedLanguage english("en");
      EXPECT_EQ(UiModel::summary_text(c.summary), c.en);
    }
    const ScopedLanguage russian("ru");
    EXPECT_EQ(UiModel::summary_text(c.summary), c.ru);
  }
}

// ---- transfer line ------------------------------------------------------------------------------

TEST(UiModelTransfer, Lines) {
  struct Case {
    std::string name;
    UiModel model;
    std::optional<std::string> en;
    std::optional<std::string> ru;
  };
  // fixed_rate is set and shown in place of the window's rate. 190,000,000 bytes is 181 MB of 411
  // MB, and 6,606,028.8 B/s is 6.3 MB/s. The 241,000,000 bytes left take 36.5 s, shown as "36 s
  // left".
  UiModel demo = with_stage(Stage::Downloading{});
  demo.done = 190'000'000;
  demo.total = 431'000'000;
  demo.fixed_rate = 6'606'028.8;
  UiModel self_update = demo;
  self_update.stage = Stage::SelfUpdating{};
  // With the fixed rate removed, two equal samples 0.4 s apart are too short a span to give a
  // rate, so the line keeps only the byte counts.
  UiModel no_rate = demo;
  no_rate.fixed_rate.reset();
  no_rate.rate_window.push(1.0, 190'000'000);
  no_rate.rate_window.push(1.4, 190'000'000);  // 0.4 s of samples: no rate yet
  // One byte over 2.4 s is about 0.42 B/s. Like the fixed 0.5 below, it shows as "0 B/s" with no
  // time left.
  UiModel slow = no_rate;
  slow.rate_window.push(3.4, 190'000'001);  // 1 byte in 2.4 s
  UiModel slow_fixed = demo;
  slow_fixed.fixed_rate = 0.5;
  // done above total gives "0 s left" rather than a negative or wrapped time.
  UiModel past_total = demo;
  past_total.done = 500'000'000;
  // kMax bytes is 16,777,216 TB. At 1,000,000 B/s it takes 18,446,744,073,709.55 s, which is
  // 5,124,095,576 h plus 109.55 s, shown as "01 min".
  UiModel long_eta = demo;
  long_eta.done = 0;
  long_eta.total = kMax;
  long_eta.fixed_rate = 1'000'000.0;
  // No transfer line when total is 0, or when the stage is neither Downloading nor SelfUpdating.
  UiModel no_total = demo;
  no_total.total = 0;
  UiModel removing = demo;
  removing.stage = Stage::Removing{};
  UiModel scanning = demo;
  scanning.stage = Stage::Scanning{1, 2};

  const std::vector<Case> cases = {
      {"demo", demo, "181 MB of 411 MB · 6.3 MB/s · 36 s left", "181 МБ из 411 МБ · 6,3 МБ/с · осталось 36 с"},
      {"self-update", self_update, "181 MB of 411 MB · 6.3 MB/s · 36 s left",
       "181 МБ из 411 МБ · 6,3 МБ/с · осталось 36 с"},
      {"no rate", no_rate, "181 MB of 411 MB", "181 МБ из 411 МБ"},
      {"slow window", slow, "181 MB of 411 MB · 0 B/s", "181 МБ из 411 МБ · 0 Б/с"},
      {"slow fixed", slow_fixed, "181 MB of 411 MB · 0 B/s", "181 МБ из 411 МБ · 0 Б/с"},
      {"past total", past_total, "477 MB of 411 MB · 6.3 MB/s · 0 s left",
       "477 МБ из 411 МБ · 6,3 МБ/с · осталось 0 с"},
      {"huge", long_eta, "0 B of 16777216 TB · 977 KB/s · 5124095576 h 01 min left",
       "0 Б из 16777216 ТБ · 977 КБ/с · осталось 5124095576 ч 01 мин"},
      {"no total", no_total, std::nullopt, std::nullopt},
      {"removing", removing, std::nullopt, std::nullopt},
      {"scanning", scanning, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    {
      const ScopedLanguage english("en");
      EXPECT_EQ(c.model.transfer_text(), c.en) << c.name;
    }
    const ScopedLanguage russian("ru");
    EXPECT_EQ(c.model.transfer_text(), c.ru) << c.name;
  }
}

// ---- fractions and flags ------------------------------------------------------------------------

TEST(UiModelFractions, ByStage) {
  struct Case {
    std::string name;
    UiModel model;
    std::optional<Fractions> expected;
  };
  // main is done over total (190/431) and secondary is file_done over file_size (171/412). Zero
  // sizes count as finished (1), and values above their total are clamped to 1.
  UiModel demo = with_stage(Stage::Downloading{});
  demo.file_done = 171'000'000;
  demo.file_size = 412'000'000;
  demo.done = 190'000'000;
  demo.total = 431'000'000;
  UiModel empty = with_stage(Stage::SelfUpdating{});
  UiModel over = demo;
  over.done = 999'000'000;
  over.file_done = 413'000'000;
  // (kMax − 1)/kMax rounds to 1 as a float, and file_done kMax over a size of 1 is clamped to 1.
  UiModel huge = demo;
  huge.done = kMax - 1;
  huge.total = kMax;
  huge.file_done = kMax;
  huge.file_size = 1;

  // Scanning's main bar is checked over total with secondary 0, and a total of 0 gives no bar.
  // Removing and Finishing show full bars, and the stages outside the work of a run show none.
  const std::vector<Case> cases = {
      {"downloading", demo, Fractions{190.0f / 431.0f, 171.0f / 412.0f}},
      {"zero sizes", empty, Fractions{1, 1}},
      {"done above total", over, Fractions{1, 1}},
      {"huge", huge, Fractions{1, 1}},
      {"scanning", with_stage(Stage::Scanning{1, 4}), Fractions{0.25f, 0}},
      {"scanning past total", with_stage(Stage::Scanning{9, 4}), Fractions{1, 0}},
      {"scanning unknown", with_stage(Stage::Scanning{3, 0}), std::nullopt},
      {"removing", with_stage(Stage::Removing{}), Fractions{1, 1}},
      {"finishing", with_stage(Stage::Finishing{}), Fractions{1, 1}},
      {"idle", with_stage(Stage::Idle{}), std::nullopt},
      {"checking", with_stage(Stage::Checking{}), std::nullopt},
      {"ready", with_stage(Stage::Ready{}), std::nullopt},
      {"offline", with_stage(Stage::ReadyOffline{"r"}), std::nullopt},
      {"restarting", with_stage(Stage::Restarting{}), std::nullopt},
      {"failed", with_stage(Stage::Failed{UpdateFailure::other("x")}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.model.progress_fractions(), c.expected) << c.name;

  // The demo's main bar: about 0.4408, shown as 44%.
  const Fractions bars = *demo.progress_fractions();
  EXPECT_NEAR(bars.main, 0.4408, 0.0001);
  EXPECT_EQ(launcher::progress::percent_text(bars.main), "44%");
}

// A model that is not running is never indeterminate. While running, only stages without a
// measurable quantity are: Idle, Checking, Scanning with total 0, and the end stages.
// can_start_run is false while running or restarting.
TEST(UiModelFlags, IndeterminateAndCanStartRun) {
  struct Case {
    Stage stage;
    bool indeterminate_while_running;
  };
  const Case cases[] = {
      {Stage::Idle{}, true},          {Stage::Checking{}, true},
      {Stage::SelfUpdating{}, false}, {Stage::Scanning{0, 0}, true},
      {Stage::Scanning{0, 5}, false}, {Stage::Downloading{}, false},
      {Stage::Removing{}, false},     {Stage::Finishing{}, false},
      {Stage::Ready{}, true},         {Stage::ReadyOffline{"r"}, true},
      {Stage::Restarting{}, true},    {Stage::Failed{UpdateFailure::other("x")}, true},
  };
  for (const Case& c : cases) {
    UiModel model = with_stage(c.stage);
    const auto kind = static_cast<int>(c.stage.kind());
    EXPECT_FALSE(model.is_indeterminate()) << kind;
    EXPECT_EQ(model.can_start_run(), c.stage.kind() != Kind::Restarting) << kind;
    // Only the running flag changes between the two checks, so it alone turns indeterminacy and
    // can_start_run around.
    model.running = true;
    EXPECT_EQ(model.is_indeterminate(), c.indeterminate_while_running) << kind;
    EXPECT_FALSE(model.can_start_run()) << kind;
  }
}

// ---- a run's start and end ----------------------------------------------------------------------

TEST(UiModelRun, ResetKeepsReleaseAndServerOnly) {
  const ScopedLanguage english("en");
  UiModel model = downloading_model();
  const SharedManifest release = model.release;
  // The result leaves a summary set and the run ended; the fields filled next all have to be
  // cleared or kept by reset_for_run.
  model.apply_result(UpdateOutcome{UpdateOutcome::Updated{release, 1, 2, 3}});
  model.notice = Notice{Notice::StartingOver{}};
  model.fixed_rate = 5.0;
  model.server = status::Online{.dev = true, .rtt_ms = 9};
  model.checking_server = true;

  // reset_for_run keeps release, server and checking_server, clears notice, summary, fixed_rate,
  // file name, rate window and every count, and starts running at Checking.
  model.reset_for_run();
  EXPECT_EQ(model.stage, Stage{Stage::Checking{}});
  EXPECT_TRUE(model.running);
  EXPECT_EQ(model.release, release);
  EXPECT_EQ(model.server, (status::ServerStatus{status::Online{.dev = true, .rtt_ms = 9}}));
  EXPECT_TRUE(model.checking_server);
  EXPECT_EQ(model.notice, std::nullopt);
  EXPECT_EQ(model.summary, std::nullopt);
  EXPECT_EQ(model.fixed_rate, std::nullopt);
  EXPECT_EQ(model.current_file, "");
  EXPECT_EQ(model.rate_window.rate(), std::nullopt);
  for (std::uint64_t count :
       {model.file_index, model.file_count, model.file_done, model.file_size, model.done, model.total}) {
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(model.detail_text(), "");
  EXPECT_EQ(model.play_label(), "CHECKING");
  EXPECT_TRUE(model.is_indeterminate());
}

TEST(UiModelRun, EveryOutcome) {
  const ScopedLanguage english("en");
  // Three distinct versions show which manifest the model keeps: the one shown before the run, the
  // one fetched in the outcome, or the installed one from Offline.
  const SharedManifest shown = release_of(0, 6, 0);
  const SharedManifest fetched = release_of(0, 7, 0);
  const SharedManifest installed = release_of(0, 5, 1);
  struct Case {
    std::string name;
    UpdateOutcome outcome;
    Stage stage;
    SharedManifest release;
    std::optional<UpdateSummary> summary;
    std::string detail;
  };
  // Restart and UpdateAvailable keep the release shown before the run. UpdateAvailable returns to
  // Idle with no detail line.
  const std::vector<Case> cases = {
      {"up to date",
       {UpdateOutcome::UpToDate{fetched}},
       Stage::Ready{},
       fetched,
       std::nullopt,
       "Version 0.7.0 · all files verified"},
      {"updated",
       {UpdateOutcome::Updated{fetched, 3, 430'964'736, 0}},
       Stage::Ready{},
       fetched,
       UpdateSummary{3, 430'964'736, 0},
       "Version 0.7.0 · 3 files updated (411 MB)"},
      {"restart", {UpdateOutcome::Restart{fetched}}, Stage::Restarting{}, shown, std::nullopt, ""},
      {"offline",
       {UpdateOutcome::Offline{"connection refused", installed}},
       Stage::ReadyOffline{"connection refused"},
       installed,
       std::nullopt,
       "Can't update right now — you can play the installed version 0.5.1"},
      {"update available",
       {UpdateOutcome::UpdateAvailable{nullptr, fetched, true}},
       Stage::Idle{},
       shown,
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    UiModel model;
    model.release = shown;
    model.reset_for_run();
    // A notice from during the run must survive every outcome.
    model.apply_event({Notice{Notice::LauncherUpdated{"0.2.0"}}}, 0);
    model.apply_result(c.outcome);
    EXPECT_FALSE(model.running) << c.name;
    EXPECT_EQ(model.stage, c.stage) << c.name;
    EXPECT_EQ(model.release, c.release) << c.name;
    EXPECT_EQ(model.summary, c.summary) << c.name;
    EXPECT_EQ(model.notice, (Notice{Notice::LauncherUpdated{"0.2.0"}})) << c.name;
    EXPECT_EQ(model.detail_text(), c.detail) << c.name;
    EXPECT_FALSE(model.is_indeterminate()) << c.name;
    EXPECT_EQ(model.can_start_run(), c.stage.kind() != Kind::Restarting) << c.name;
  }
}

// Every error fails the stage with its text-only form, keeping the run's release and the summary.
TEST(UiModelRun, EveryError) {
  // One error of each variant, each mapped through UpdateFailure::from_error.
  const UpdateError errors[] = {
      {UpdateError::Unreachable{"connection refused"}},
      {UpdateError::NoRelease{"beta", "http://p/beta/channel.json", 404}},
      {UpdateError::NoKeys{}},
      {UpdateError::Untrusted{ReleaseError::not_canonical()}},
      {UpdateError::Invalid{"bad"}},
      {UpdateError::Stale{"old record"}},
      {UpdateError::LauncherTooOld{{0, 1, 0}, {0, 2, 0}, {0, 7, 0}, "http://p/launcher.exe"}},
      {UpdateError::Download{launcher::http::HttpError{launcher::http::HttpError::Status{"http://p/x", 500}}}},
      {UpdateError::Corrupt{"data/a.pak"}},
      {UpdateError::Files{launcher::fsx::FsxError{launcher::fsx::FsxError::Outside{"/r/x"}}}},
      UpdateError::state_io("/r/.launcher/index.json", launcher::platform::IoError::from_errno(EROFS)),
      {UpdateError::SelfUpdate{"rename failed"}},
      {UpdateError::Busy{}},
      {UpdateError::Cancelled{}},
  };
  const SharedManifest release = release_of(0, 7, 0);
  for (const UpdateError& error : errors) {
    UiModel model;
    // A summary present before the failure stays untouched: a failing result sets only the stage
    // and the running flag.
    model.summary = UpdateSummary{1, 2, 3};  // as a caller may have left it
    model.running = true;
    // The release taken from this event is kept after the failure.
    model.apply_event({UpdateEvent::Release{release}}, 0);
    model.apply_result(failed(error));
    const UpdateFailure failure = UpdateFailure::from_error(error);
    EXPECT_EQ(model.stage, Stage{Stage::Failed{failure}}) << error.fmt();
    EXPECT_FALSE(model.running);
    EXPECT_EQ(model.release, release);
    EXPECT_EQ(model.summary, (UpdateSummary{1, 2, 3}));
    for (const char* code : {"en", "ru"}) {
      const ScopedLanguage language(code);
      // The detail is the first line of the translated error message, in either language, and the
      // button still offers play.
      EXPECT_EQ(model.detail_text(), one_line(launcher::texts::error_message(failure))) << error.fmt();
      EXPECT_EQ(model.play_label(), i18n::translate("launcher.play.play"));
    }
  }
}

// ---- the shared model ---------------------------------------------------------------------------

TEST(SharedModel, OperationsAndCopies) {
  // read hands the callback a const model and returns its value. with hands a mutable model and,
  // for a void callback, returns whether it finished. snapshot returns a copy. Event calls here
  // take steady_clock instants instead of seconds.
  SharedModel shared;
  shared.reset_for_run();
  shared.apply_event({UpdateEvent::Release{release_of(1, 2, 3)}}, std::chrono::steady_clock::now());
  // A start instant in the future measures 0 seconds.
  shared.apply_event({UpdateEvent::Progress{1, 2, 3, 4}}, std::chrono::steady_clock::now() + std::chrono::hours(1));
  // Progress's third field is the run's done count, so 3.
  EXPECT_EQ(shared.read([](const UiModel& m) { return m.done; }), 3u);
  EXPECT_TRUE(shared.with([](UiModel& m) { m.server = status::Offline{"down"}; }));

  // The copy holds everything set so far, including the server changed inside with.
  const UiModel copy = shared.snapshot();
  EXPECT_TRUE(copy.running);
  EXPECT_EQ(copy.total, 4u);
  EXPECT_EQ(copy.release->version.to_string(), "1.2.3");
  EXPECT_EQ(copy.server, (status::ServerStatus{status::Offline{"down"}}));

  // A Cancelled error ends the run, so a new one can start.
  shared.apply_result(failed(UpdateError{UpdateError::Cancelled{}}));
  EXPECT_TRUE(shared.read([](const UiModel& m) { return m.can_start_run(); }));
  EXPECT_FALSE(shared.read([](const UiModel& m) { return m.running; }));
  // The copy taken before is its own.
  EXPECT_TRUE(copy.running);

  UiModel demo;
  demo.stage = Stage::Restarting{};
  // replace swaps in a whole model, stage included.
  shared.replace(std::move(demo));
  EXPECT_EQ(shared.snapshot().stage, Stage{Stage::Restarting{}});
}

// A writer that fails under the lock leaves the model as it left it and locks nobody out.
TEST(SharedModel, AFailingWriterDoesNotLockOthersOut) {
  // The threads share ownership through the pointer they capture, so the model outlives every one
  // of them.
  auto shared = std::make_shared<SharedModel>();
  std::thread failing([shared] {
    // The write made before the throw stays, as done == 7 after the join shows; with returns false
    // instead of propagating the exception.
    const bool returned = shared->with([](UiModel& m) {
      m.done = 7;
      throw std::runtime_error("worker failed");
    });
    EXPECT_FALSE(returned);
    // A failed read gives the value-initialised result.
    EXPECT_FALSE(shared->read([](const UiModel&) -> bool { throw std::runtime_error("reader failed"); }));
    // A throwing callback with a string result yields a value-initialised, empty string.
    EXPECT_EQ(shared->with([](UiModel&) -> std::string { throw std::runtime_error("writer failed"); }), "");
  });
  failing.join();
  EXPECT_EQ(shared->snapshot().done, 7u);

  // Four writers each send 1,000 events and 1,000 increments while the main thread takes
  // snapshots; exactly 4,000 increments at the end means none were lost.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([shared] {
      for (int i = 0; i < 1000; ++i) {
        // Only done (i) and total (1000) change; done rises within each thread but mixes across
        // threads.
        shared->apply_event({UpdateEvent::Progress{0, 0, static_cast<std::uint64_t>(i), 1000}},
                            std::chrono::steady_clock::now());
        (void)shared->with([](UiModel& m) { ++m.file_index; });
      }
    });
  }
  for (int i = 0; i < 200; ++i) (void)shared->snapshot().detail_text();
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(shared->snapshot().file_index, 4000u);
}

}  // namespace
