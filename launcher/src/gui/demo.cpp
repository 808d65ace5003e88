/*
 * Builds the window's demo models from fixed values. demo_state() matches the name against a chain
 * of exact comparisons. It either fills a few fields of a default UiModel or replaces the model
 * with one built by a helper. Each model that shows a release calls demo_release(), which
 * allocates a new shared manifest, so no two states share one object. The state "public_offer"
 * reuses the ready model here; its offer comes separately from demo_public_offer().
 */
#include "gui/demo.hpp"

#include <memory>
#include <string>
#include <utility>

#include "release_manifest/digest.hpp"
#include "release_manifest/error.hpp"

namespace launcher::gui {
namespace {

namespace manifest = release_manifest::manifest;
using texts::UpdateFailure;
using ui_model::Stage;
using ui_model::UiModel;

// The error text for an unknown name shows this string, not kDemoStates, so the two lists must be
// kept in step by hand.
constexpr std::string_view kNames = "checking, downloading, ready, offline, error, settings, public_offer";

// "ready" and the two states drawn over it.
[[nodiscard]] UiModel ready_model() {
  UiModel model;
  model.stage = Stage::Ready{};
  model.release = demo_release();
  model.server = status::Online{.dev = false, .rtt_ms = 12};
  model.summary = ui_model::UpdateSummary{.files = 3, .bytes = 430'964'736, .removed = 0};
  return model;
}

// The state "downloading": the second of three files of the demo release, part-way.
[[nodiscard]] UiModel downloading_model() {
  UiModel model;
  model.stage = Stage::Downloading{};
  model.release = demo_release();
  // The second of three files: 171,000,000 of 412,000,000 bytes is about 41% of this file, and
  // 190,000,000 of 431,000,000 is about 44% overall.
  model.file_index = 2;
  model.file_count = 3;
  model.current_file = "tsm_game.pck";
  model.file_done = 171'000'000;
  model.file_size = 412'000'000;
  model.done = 190'000'000;
  model.total = 431'000'000;
  model.fixed_rate = 6'606'028.8;
  model.server = status::Online{.dev = false, .rtt_ms = 14};
  model.running = true;
  return model;
}

// The state "error": an untrusted release, and a game server of another protocol.
[[nodiscard]] UiModel error_model() {
  // Leaves the release unset; only the stage and the server status are filled.
  UiModel model;
  UpdateFailure failure;
  failure.kind = UpdateFailure::Kind::Untrusted;
  failure.detail = "signature does not match the manifest (tampered or corrupted)";
  model.stage = Stage::Failed{std::move(failure)};
  model.server = status::VersionMismatch{"server runs protocol 6, client 5"};
  return model;
}

}  // namespace

DemoState demo_state(std::string_view name) {
  DemoState state;
  UiModel& model = state.model;
  // Byte-exact comparisons: "Ready" or "ready " match nothing and reach the last branch.
  if (name == "checking") {
    model.stage = Stage::Checking{};
    model.running = true;
    model.checking_server = true;
  } else if (name == "downloading") {
    model = downloading_model();
  } else if (name == "ready" || name == "public_offer") {
    model = ready_model();
  } else if (name == "settings") {
    model = ready_model();
    // Same model as "ready"; only the flag that opens the Settings dialog differs.
    state.open_settings = true;
  } else if (name == "offline") {
    // Built in place from a default model, so every field not set here keeps its default.
    model.stage = Stage::ReadyOffline{"connection refused (patch server down?)"};
    model.release = demo_release();
    model.server = status::Offline{"connection refused (server not running)"};
  } else if (name == "error") {
    model = error_model();
  } else {
    std::string text = "unknown demo state ";
    text += release_manifest::quote_text(name);
    text += " (";
    text += kNames;
    text += ")";
    // An unknown name neither throws nor falls back to another state; it becomes a Failed stage
    // carrying an Other failure with this text.
    model.stage = Stage::Failed{UpdateFailure::other(std::move(text))};
  }
  return state;
}

std::optional<config::PublicOffer> demo_public_offer(std::string_view name) {
  // Exact comparison, as in demo_state(); every other name, including "ready", gives none.
  if (name != "public_offer") return std::nullopt;
  return config::PublicOffer{.server = std::string(config::public_server()),
                             .patch_url = std::string(config::public_patch_url())};
}

updater::SharedManifest demo_release() {
  // A new object on every call, so changing one caller's release never affects another's.
  auto release = std::make_shared<manifest::Manifest>();
  release->product = "Tesmir Online";
  release->format = 1;
  release->version = {.major = 0, .minor = 7, .patch = 0};
  release->channel = "stable";
  release->created = "2026-10-18T12:00:00Z";
  // sha256_bytes hashes the given text, so this digest is the same on every call.
  release->files.push_back(manifest::FileEntry{
      .path = "tsm_game.exe", .size = 1, .sha256 = release_manifest::digest::sha256_bytes("demo"), .exec = true});
  release->launcher = manifest::LauncherEntry{.path = "launcher.exe",
                                              .size = 1,
                                              .sha256 = release_manifest::digest::sha256_bytes("launcher"),
                                              .version = {.major = 0, .minor = 1, .patch = 0}};
  // Names the one file entry pushed above.
  release->client_exe = "tsm_game.exe";
  // The items are pushed in descending date order.
  release->news.push_back(demo_news_item(
      "2026-10-18", "Welcome to Tesmir Online",
      "The game has a name: Tesmir Online. It speaks Russian now, too. The launcher and the game pick your "
      "system language, and you can switch it any time in Settings. Quenmere is waiting, Wayfarer.",
      "Добро пожаловать в Tesmir Online",
      "У игры появилось имя: Tesmir Online. Теперь она говорит и по-русски. Лаунчер и игра выбирают язык по "
      "настройкам системы, а переключить его можно в любой момент в настройках. Квенмир ждёт вас, путник."));
  release->news.push_back(demo_news_item(
      "2026-10-12", "Crowds in the plaza",
      "Hundreds of Wayfarers can now gather around the fountain without the town slowing down.", "Толпы на площади",
      "Сотни путников теперь могут собраться у фонтана, а город не начнёт тормозить."));
  release->news.push_back(
      demo_news_item("2026-10-05", "Smoother steps", "Walking feels the same on a slow connection as on a fast one.",
                     "Более плавные шаги", "Ходьба ощущается одинаково и при медленном соединении, и при быстром."));
  // The same version as the launcher entry above, 0.1.0.
  release->min_launcher_version = {.major = 0, .minor = 1, .patch = 0};
  return release;
}

manifest::NewsItem demo_news_item(std::string_view date, std::string_view title, std::string_view body,
                                  std::string_view ru_title, std::string_view ru_body) {
  manifest::NewsItem item;
  item.date = date;
  item.title = title;
  item.body = body;
  // The item is new, so this emplace adds its only translation.
  item.l10n.emplace("ru", manifest::NewsText{.title = std::string(ru_title), .body = std::string(ru_body)});
  return item;
}

}  // namespace launcher::gui
