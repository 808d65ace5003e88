#pragma once
// The canned states of the window's demo mode (`--demo STATE`): ready-made models that the shell puts in
// place of the live one, the release they show with its news, and the public-server offer of the state
// "public_offer". Pure functions without state; nothing here touches the network or the disk.

#include <array>
#include <optional>
#include <string_view>

#include "engine/update_types.hpp"
#include "gui/ui_model.hpp"
#include "release_manifest/manifest.hpp"
#include "startup/config.hpp"

namespace launcher::gui {

// The names of the canned states, in the order the help text lists them.
inline constexpr std::array<std::string_view, 7> kDemoStates = {
    "checking", "downloading", "ready", "offline", "error", "settings", "public_offer",
};

// A canned model, and whether the Settings dialog is to be opened over it.
struct DemoState {
  ui_model::UiModel model;
  bool open_settings = false;
};

// The canned state named `name`, compared byte for byte with kDemoStates (no trimming, case counts).
// Any other name gives the stage Failed with an Other failure whose English text names it:
// "unknown demo state \"Ready\" (checking, downloading, ready, offline, error, settings, public_offer)".
[[nodiscard]] DemoState demo_state(std::string_view name);

// For "public_offer": the build's public game server and patch server, as the settings defaults name
// them. For every other name: none.
[[nodiscard]] std::optional<config::PublicOffer> demo_public_offer(std::string_view name);

// A new in-memory release 0.7.0 of "Tesmir Online" on the channel "stable", with three news items in
// English and Russian; neither signed nor validated. Every call builds a new one.
[[nodiscard]] updater::SharedManifest demo_release();

// A news item with the English title and body and a single translation under "ru".
[[nodiscard]] release_manifest::manifest::NewsItem demo_news_item(std::string_view date, std::string_view title,
                                                                  std::string_view body, std::string_view ru_title,
                                                                  std::string_view ru_body);

}  // namespace launcher::gui
