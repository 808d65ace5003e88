#pragma once
// The window's two panels of the domain, built from the generic widgets: the game-server badge and the
// news panel of the release. They draw anew in every frame from the values they are given and never
// take the model's lock. Main thread only, inside a frame, within one ImGui window.

#include <optional>
#include <string_view>

#include "engine/update_types.hpp"
#include "gui/paint.hpp"
#include "gui/widgets.hpp"
#include "status/status.hpp"

namespace launcher::gui::panels {

// The badge of the game server at `address` with its last status, right-aligned on `right`: as wide as
// its longer line plus 48 (whole points), at most `max_width`: a longer address loses the middle of its
// host, a longer status line its end. A spinner stands for the status while the first check runs.
widgets::Response server_badge(float right, float top, float max_width, std::string_view address,
                               const std::optional<status::ServerStatus>& status, bool checking, float t);

// The news of `release` in a panel at the top of `rect`, as tall as its content needs and at most
// `rect`, scrolled when longer; the panel is left out when less than 80 points are left.
void news_panel(paint::Rect rect, const updater::SharedManifest& release);

}  // namespace launcher::gui::panels
