#include "gui/ui_model.hpp"

#include <algorithm>
#include <limits>

#include "common/overloaded.hpp"
#include "texts/i18n.hpp"
#include "texts/texts.hpp"

namespace launcher::ui_model {
namespace {

using texts::UpdateFailure;
using updater::Notice;
using updater::UpdateEvent;
using updater::UpdateOutcome;
using updater::UpdatePhase;
using Kind = Stage::Kind;

// Between the parts of the transfer line, in every language.
constexpr std::string_view kSeparator = " \u00B7 ";

[[nodiscard]] Stage stage_of(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Checking: return Stage::Checking{};
    case UpdatePhase::SelfUpdating: return Stage::SelfUpdating{};
    case UpdatePhase::Scanning: return Stage::Scanning{};
    case UpdatePhase::Downloading: return Stage::Downloading{};
    case UpdatePhase::Removing: return Stage::Removing{};
    case UpdatePhase::Finishing: return Stage::Finishing{};
  }
  return Stage::Checking{};
}

// `part` / `whole` with `part` capped at `whole`; 1 for a whole of 0.
[[nodiscard]] float fraction(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 1.0f;
  return static_cast<float>(static_cast<double>(std::min(part, whole)) / static_cast<double>(whole));
}

[[nodiscard]] bool is_line_break(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Stage::Kind Stage::kind() const {
  return std::visit(common::Overloaded{
                        [](const Idle&) { return Kind::Idle; },
                        [](const Checking&) { return Kind::Checking; },
                        [](const SelfUpdating&) { return Kind::SelfUpdating; },
                        [](const Scanning&) { return Kind::Scanning; },
                        [](const Downloading&) { return Kind::Downloading; },
                        [](const Removing&) { return Kind::Removing; },
                        [](const Finishing&) { return Kind::Finishing; },
                        [](const Ready&) { return Kind::Ready; },
                        [](const ReadyOffline&) { return Kind::ReadyOffline; },
                        [](const Restarting&) { return Kind::Restarting; },
                        [](const Failed&) { return Kind::Failed; },
                    },
                    value);
}

std::string_view Stage::message_key() const {
  switch (kind()) {
    case Kind::Idle: return "launcher.stage.idle";
    case Kind::Checking: return "launcher.stage.checking";
    case Kind::SelfUpdating: return "launcher.stage.self_updating";
    case Kind::Scanning: return "launcher.stage.scanning";
    case Kind::Downloading: return "launcher.stage.downloading";
    case Kind::Removing: return "launcher.stage.removing";
    case Kind::Finishing: return "launcher.stage.finishing";
    case Kind::Ready: return "launcher.stage.ready";
    case Kind::ReadyOffline: return "launcher.stage.ready_offline";
    case Kind::Restarting: return "launcher.stage.restarting";
    case Kind::Failed: return "launcher.stage.failed";
  }
  return "launcher.stage.idle";
}

void UiModel::apply_event(const UpdateEvent& event, double seconds) {
  std::visit(common::Overloaded{
                 [&](const Notice& n) { notice = n; },
                 [&](const UpdateEvent::Stage& s) {
                   stage = stage_of(s.phase);
                   if (s.phase == UpdatePhase::SelfUpdating || s.phase == UpdatePhase::Downloading) {
                     rate_window.clear();
                   }
                 },
                 [&](const UpdateEvent::Release& r) { release = r.manifest; },
                 [&](const UpdateEvent::Scan& s) {
                   stage = Stage::Scanning{s.done, s.total};
                 },
                 [&](const UpdateEvent::Plan& p) {
                   total = p.bytes;
                   done = 0;
                 },
                 [&](const UpdateEvent::File& f) {
                   file_index = f.index;
                   file_count = f.count;
                   current_file = f.path;
                   file_size = f.size;
                   file_done = 0;
                 },
                 [&](const UpdateEvent::Progress& p) {
                   file_done = p.file_done;
                   file_size = p.file_size;
                   done = p.done;
                   total = p.total;
                   rate_window.push(seconds, done);
                 },
                 [](const UpdateEvent::Installed&) {},
                 [](const UpdateEvent::Removed&) {},
             },
             event.value);
}

void UiModel::reset_for_run() {
  stage = Stage::Checking{};
  running = true;
  notice.reset();
  summary.reset();
  fixed_rate.reset();
  current_file.clear();
  rate_window.clear();
  file_index = 0;
  file_count = 0;
  file_done = 0;
  file_size = 0;
  done = 0;
  total = 0;
}

void UiModel::apply_result(const RunResult& result) {
  running = false;
  if (!result) {
    stage = Stage::Failed{UpdateFailure::from_error(result.error())};
    return;
  }
  std::visit(common::Overloaded{
                 [&](const UpdateOutcome::UpToDate& o) {
                   release = o.release;
                   stage = Stage::Ready{};
                 },
                 [&](const UpdateOutcome::Updated& o) {
                   release = o.release;
                   summary = UpdateSummary{.files = o.files, .bytes = o.bytes, .removed = o.removed};
                   stage = Stage::Ready{};
                 },
                 [&](const UpdateOutcome::Restart& o) {
                   if (o.release) new_launcher = o.release->launcher.sha256;
                   stage = Stage::Restarting{};
                 },
                 [&](const UpdateOutcome::Offline& o) {
                   release = o.installed;
                   stage = Stage::ReadyOffline{o.detail};
                 },
                 [&](const UpdateOutcome::UpdateAvailable&) { stage = Stage::Idle{}; },
             },
             result->value);
}

std::string UiModel::stage_text() const { return i18n::translate(stage.message_key()); }

std::string UiModel::detail_text() const {
  switch (stage.kind()) {
    case Kind::SelfUpdating:
    case Kind::Downloading: {
      if (file_count == 0) return {};
      // The index counts from 1; the largest index stays the largest count rather than wrapping to 0.
      const std::uint64_t index = file_index == std::numeric_limits<std::uint64_t>::max() ? file_index : file_index + 1;
      return i18n::translate_args("launcher.detail.file",
                                  {{"index", index}, {"count", file_count}, {"path", current_file}});
    }
    case Kind::Scanning: {
      const auto* scan = stage.get<Stage::Scanning>();
      if (scan->total == 0) return {};
      return i18n::translate_plural("launcher.detail.scanned", scan->total,
                                    {{"done", scan->done}, {"total", scan->total}});
    }
    case Kind::Ready: {
      if (!release) return {};
      const std::string version = release->version.to_string();
      if (summary) {
        return i18n::translate_args("launcher.detail.version_summary",
                                    {{"version", version}, {"summary", summary_text(*summary)}});
      }
      return i18n::translate_args("launcher.detail.version_verified", {{"version", version}});
    }
    case Kind::ReadyOffline:
      if (!release) return i18n::translate("launcher.detail.offline_no_release");
      return i18n::translate_args("launcher.detail.offline_playable", {{"version", release->version.to_string()}});
    case Kind::Failed: return one_line(texts::error_message(stage.get<Stage::Failed>()->failure));
    case Kind::Idle:
    case Kind::Checking:
    case Kind::Removing:
    case Kind::Finishing:
    case Kind::Restarting: return {};
  }
  return {};
}

std::optional<std::string> UiModel::transfer_text() const {
  const Kind kind = stage.kind();
  if (kind != Kind::SelfUpdating && kind != Kind::Downloading) return std::nullopt;
  if (total == 0) return std::nullopt;
  std::string text = i18n::translate_args("launcher.transfer.of",
                                          {{"done", i18n::format_size(done)}, {"total", i18n::format_size(total)}});
  const std::optional<double> rate = fixed_rate ? fixed_rate : rate_window.rate();
  if (!rate) return text;
  text += kSeparator;
  text += progress::speed_text(*rate);
  const std::uint64_t remaining = total > done ? total - done : 0;
  std::optional<double> eta;
  if (fixed_rate) {
    if (*fixed_rate >= 1.0) eta = static_cast<double>(remaining) / *fixed_rate;
  } else {
    eta = rate_window.eta_seconds(remaining);
  }
  if (!eta) return text;
  text += kSeparator;
  text += i18n::translate_args("launcher.transfer.left", {{"eta", progress::eta_text(*eta)}});
  return text;
}

std::string UiModel::summary_text(const UpdateSummary& summary) {
  std::string text =
      i18n::translate_plural("launcher.summary.updated", summary.files, {{"size", i18n::format_size(summary.bytes)}});
  if (summary.removed != 0) {
    text += ", ";
    text += i18n::translate_args("launcher.summary.removed", {{"n", summary.removed}});
  }
  return text;
}

std::string UiModel::play_label() const {
  switch (stage.kind()) {
    case Kind::Ready:
    case Kind::ReadyOffline:
    case Kind::Failed: return i18n::translate("launcher.play.play");
    case Kind::Idle:
    case Kind::Checking: return i18n::translate("launcher.play.checking");
    case Kind::Restarting: return i18n::translate("launcher.play.restarting");
    case Kind::SelfUpdating:
    case Kind::Scanning:
    case Kind::Downloading:
    case Kind::Removing:
    case Kind::Finishing: return i18n::translate("launcher.play.updating");
  }
  return i18n::translate("launcher.play.updating");
}

std::optional<Fractions> UiModel::progress_fractions() const {
  switch (stage.kind()) {
    case Kind::Scanning: {
      const auto* scan = stage.get<Stage::Scanning>();
      if (scan->total == 0) return std::nullopt;
      return Fractions{.main = fraction(scan->done, scan->total), .secondary = 0.0f};
    }
    case Kind::SelfUpdating:
    case Kind::Downloading:
      return Fractions{.main = fraction(done, total), .secondary = fraction(file_done, file_size)};
    case Kind::Removing:
    case Kind::Finishing: return Fractions{.main = 1.0f, .secondary = 1.0f};
    case Kind::Idle:
    case Kind::Checking:
    case Kind::Ready:
    case Kind::ReadyOffline:
    case Kind::Restarting:
    case Kind::Failed: return std::nullopt;
  }
  return std::nullopt;
}

bool UiModel::is_indeterminate() const { return running && !progress_fractions().has_value(); }

bool UiModel::can_start_run() const { return !running && stage.kind() != Kind::Restarting; }

std::string one_line(std::string_view text) {
  const auto first = std::ranges::find_if(text, is_line_break);
  if (first == text.end()) return std::string(text);
  std::string line(text.begin(), first);
  const bool more = std::any_of(first, text.end(), [](char c) { return !is_line_break(c); });
  if (more) line += "\u2026";
  return line;
}

UiModel SharedModel::snapshot() const noexcept {
  return read([](const UiModel& model) { return model; });
}

void SharedModel::replace(UiModel model) noexcept {
  (void)with([&](UiModel& current) { current = std::move(model); });
}

void SharedModel::apply_event(const UpdateEvent& event, std::chrono::steady_clock::time_point started) noexcept {
  (void)with([&](UiModel& model) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = now < started ? 0.0 : std::chrono::duration<double>(now - started).count();
    model.apply_event(event, seconds);
  });
}

void SharedModel::apply_result(const RunResult& result) noexcept {
  (void)with([&](UiModel& model) { model.apply_result(result); });
}

void SharedModel::reset_for_run() noexcept {
  (void)with([](UiModel& model) { model.reset_for_run(); });
}

}  // namespace launcher::ui_model
