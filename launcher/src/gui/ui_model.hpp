#pragma once
// The window's model: everything on the main window that changes while it is open (the stage of the
// update run, its file and byte progress, the transfer-rate window, the summary of the last update, the
// latest notice, the game server's state and the release in force), and the texts, fractions and flags
// that the frame draws from it. UiModel is a plain value: it does no input or output and starts no
// thread. SharedModel keeps one UiModel behind one lock for the window and its worker threads.
//
// Every text is rendered in the language in force on the calling thread (i18n::current_locale); a
// message key missing from the catalogues shows as the key itself.

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/update_types.hpp"
#include "status/status.hpp"
#include "texts/progress.hpp"
#include "texts/update_failure.hpp"

namespace launcher::ui_model {

using updater::SharedManifest;

// What the last run changed, copied from its Updated outcome.
struct UpdateSummary {
  std::uint64_t files = 0;    // files installed
  std::uint64_t bytes = 0;    // bytes downloaded
  std::uint64_t removed = 0;  // files removed
  friend bool operator==(const UpdateSummary&, const UpdateSummary&) = default;
};

// What the window is doing, in the frame's stage order (Idle ... Failed).
struct Stage {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  struct SelfUpdating {
    friend bool operator==(const SelfUpdating&, const SelfUpdating&) = default;
  };
  struct Scanning {  // file counts of the scan; total 0 while it is not known
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Scanning&, const Scanning&) = default;
  };
  struct Downloading {
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Removing {
    friend bool operator==(const Removing&, const Removing&) = default;
  };
  struct Finishing {
    friend bool operator==(const Finishing&, const Finishing&) = default;
  };
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct ReadyOffline {  // reason: the update engine's English text of why it went offline
    std::string reason;
    friend bool operator==(const ReadyOffline&, const ReadyOffline&) = default;
  };
  struct Restarting {
    friend bool operator==(const Restarting&, const Restarting&) = default;
  };
  struct Failed {
    texts::UpdateFailure failure;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  enum class Kind : std::uint8_t {
    Idle,
    Checking,
    SelfUpdating,
    Scanning,
    Downloading,
    Removing,
    Finishing,
    Ready,
    ReadyOffline,
    Restarting,
    Failed,
  };

  using Value = std::variant<Idle, Checking, SelfUpdating, Scanning, Downloading, Removing, Finishing, Ready,
                             ReadyOffline, Restarting, Failed>;
  Value value;

  Stage() = default;
  // Any alternative converts: `model.stage = Stage::Ready{};`.
  template <typename T>
  requires std::is_constructible_v<Value, T&&> &&(!std::is_same_v<std::remove_cvref_t<T>, Stage>)Stage(T&& alternative)
      : value(std::forward<T>(alternative)) {}

  // The alternative's name, given by each alternative itself.
  [[nodiscard]] Kind kind() const;
  // The alternative when the stage is one, else nullptr: `if (auto* s = stage.get<Stage::Scanning>())`.
  template <typename T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&value);
  }
  // "launcher.stage.idle", "launcher.stage.checking", ..., "launcher.stage.failed".
  [[nodiscard]] std::string_view message_key() const;
  friend bool operator==(const Stage&, const Stage&) = default;
};

// The result of one update run, as updater::start_update returns it.
using RunResult = std::expected<updater::UpdateOutcome, updater::UpdateError>;

// Main and secondary bar fractions, each from 0 to 1.
struct Fractions {
  float main = 0;
  float secondary = 0;
  friend bool operator==(const Fractions&, const Fractions&) = default;
};

struct UiModel {
  Stage stage;             // a new model is Idle
  bool running = false;    // an update run is active
  SharedManifest release;  // the release shown and played; null when none
  // The SHA-256 of the release's launcher once a run replaced the launcher: what the restart starts.
  std::optional<release_manifest::Sha256> new_launcher;
  std::optional<UpdateSummary> summary;        // only after a run that ended with an update
  std::optional<updater::Notice> notice;       // the latest notice; a later one replaces it
  std::uint64_t file_index = 0;                // of the file being downloaded, from 0
  std::uint64_t file_count = 0;                // files to download
  std::string current_file;                    // install path of the file being downloaded
  std::uint64_t file_done = 0;                 // bytes of the current file received
  std::uint64_t file_size = 0;                 // size of the current file
  std::uint64_t done = 0;                      // bytes of the whole download received
  std::uint64_t total = 0;                     // bytes of the whole download
  progress::RateWindow rate_window;            // (seconds since the window's start, done)
  std::optional<double> fixed_rate;            // bytes per second in place of the window's rate (demo)
  std::optional<status::ServerStatus> server;  // the last game-server check; none before the first ends
  bool checking_server = false;                // a game-server check is running

  // One event of the running update. `seconds` is the time since the window's start (0 when it cannot
  // be measured); it stamps the rate window's sample of a Progress event. A Stage event sets the stage of
  // the same name whatever the stage before (Scanning with 0 of 0; SelfUpdating and Downloading empty
  // the rate window); Installed and Removed change nothing.
  void apply_event(const updater::UpdateEvent& event, double seconds);
  // Before a run starts: Checking and running; notice, summary, fixed rate, current file, rate window
  // and every count cleared; release and the server fields kept.
  void reset_for_run();
  // The end of a run: running cleared; Ready (with the summary of an Updated outcome), ReadyOffline
  // with the installed release, Restarting (release kept), Idle for an UpdateAvailable outcome, or
  // Failed (release and summary kept). The notice is never changed here.
  void apply_result(const RunResult& result);

  // The stage's text.
  [[nodiscard]] std::string stage_text() const;
  // The line under the stage, possibly empty: the file being downloaded, the scan's count, the version
  // with the summary, the offline offer, or the failure's message. It is one row of text: a text with a
  // line break is cut there and ends with "…".
  [[nodiscard]] std::string detail_text() const;
  // "{done} of {total} · {speed} · {eta} left" while self-updating or downloading with a total; the
  // speed and the remaining time only when known. None in other stages or with a total of 0.
  [[nodiscard]] std::optional<std::string> transfer_text() const;
  // "{n} files updated ({size})", with ", {n} removed" when files were removed.
  [[nodiscard]] static std::string summary_text(const UpdateSummary& summary);
  // PLAY, CHECKING, RESTARTING or UPDATING by stage; says nothing about whether the button is enabled.
  [[nodiscard]] std::string play_label() const;
  // The bars' fractions in the measurable stages (scanning with a total: (done/total, 0); self-updating
  // and downloading: (done/total, file_done/file_size), 1 for a size of 0; removing and finishing:
  // (1, 1)); none in every other stage. A count above its total counts as the total. Present exactly
  // when the stage is measurable.
  [[nodiscard]] std::optional<Fractions> progress_fractions() const;
  // A run is active in a stage without a measure (the busy bar; 33 ms repaints). False when no run is
  // active.
  [[nodiscard]] bool is_indeterminate() const;
  // No run is active and the stage is not Restarting.
  [[nodiscard]] bool can_start_run() const;
};

// `text` up to its first line break ("\n" or "\r"), followed by "…" when anything follows the break;
// a text without a line break comes back whole. For texts of several lines shown in a one-row place
// (a settings problem, an error with its cause).
[[nodiscard]] std::string one_line(std::string_view text);

// One UiModel behind one lock, shared by the window and its worker threads. The lock is held only for
// one short operation and never across drawing, probing, downloading or starting a program. An
// exception thrown by an operation under the lock goes no further: the lock is released and the model
// stays as the operation left it, so a failing thread never locks the window out.
class SharedModel {
 public:
  SharedModel() = default;
  explicit SharedModel(UiModel model) : model_(std::move(model)) {}
  SharedModel(const SharedModel&) = delete;
  SharedModel& operator=(const SharedModel&) = delete;

  // Runs fn(UiModel&) under the lock. For a fn that returns nothing: true when it returned, false when
  // it threw. Otherwise: its result, or a value-initialised result (false, 0, empty) when it threw, so
  // `if (shared.read([](const UiModel& m) { return m.can_start_run(); }))` reads the flag itself.
  template <typename Fn>
  auto with(Fn&& fn) noexcept {
    using R = std::remove_cvref_t<std::invoke_result_t<Fn&&, UiModel&>>;
    const std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      try {
        std::forward<Fn>(fn)(model_);
        return true;
      } catch (...) {
        return false;
      }
    } else {
      try {
        return R(std::forward<Fn>(fn)(model_));
      } catch (...) {
        return R{};
      }
    }
  }
  // The same, with read-only access.
  template <typename Fn>
  auto read(Fn&& fn) const noexcept {
    using R = std::remove_cvref_t<std::invoke_result_t<Fn&&, const UiModel&>>;
    const std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      try {
        std::forward<Fn>(fn)(std::as_const(model_));
        return true;
      } catch (...) {
        return false;
      }
    } else {
      try {
        return R(std::forward<Fn>(fn)(std::as_const(model_)));
      } catch (...) {
        return R{};
      }
    }
  }

  // A copy of the whole model (the frame's copy); a new model when the copy cannot be made.
  [[nodiscard]] UiModel snapshot() const noexcept;
  // Replaces the whole model (the demo state).
  void replace(UiModel model) noexcept;
  // UiModel::apply_event with the seconds since `started`, measured after the lock is taken (0 when
  // the clock reads earlier than `started`).
  void apply_event(const updater::UpdateEvent& event, std::chrono::steady_clock::time_point started) noexcept;
  void apply_result(const RunResult& result) noexcept;
  void reset_for_run() noexcept;

 private:
  mutable std::mutex mutex_;
  UiModel model_;
};

using SharedModelPtr = std::shared_ptr<SharedModel>;

}  // namespace launcher::ui_model
