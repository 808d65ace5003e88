#pragma once
// The painted widgets of the launcher's window: panels, shadowed and elided text, progress bars, the
// busy bar, the spinner, the header buttons with their painted icons, the PLAY button, the dialogs'
// accent button and tooltips. They draw anew in every frame from the values they are given and never
// take the model's lock. Main thread only, inside a frame, within one ImGui window.

#include <imgui.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gui/paint.hpp"
#include "gui/theme.hpp"

namespace launcher::gui::widgets {

using paint::Rect;

// What the area a widget allocated did this frame. `hover_text` is the widget's own hover text (the
// caller shows it together with its own).
struct Response {
  bool hovered = false;
  bool pressed = false;  // the pointer button is held down on it
  bool clicked = false;
  std::string hover_text;
};

// Which point of a text's box sits at the position.
struct Anchor {
  float x = 0;  // 0 left, 0.5 centre, 1 right
  float y = 0;  // 0 top, 0.5 centre, 1 bottom
};
inline constexpr Anchor kTopLeft{0, 0};
inline constexpr Anchor kCentre{0.5f, 0.5f};
inline constexpr Anchor kBottomRight{1, 1};

// An invisible item `id` covering `rect` in the current window, for a widget painted by hand. Disabled
// items only report hovering.
[[nodiscard]] Response item(const char* id, Rect rect, bool enabled);

void paint_panel(ImDrawList* dl, Rect rect, std::uint8_t opacity);
// Text with a three-layer drop shadow under it.
void paint_text(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string_view text, Font font, Rgba colour);
// One row no wider than `max_width`, cut at any character and ended with "…" when it does not fit.
void paint_text_elided(ImDrawList* dl, ImVec2 pos, float max_width, std::string_view text, Font font, Rgba colour);
void progress_bar(ImDrawList* dl, Rect rect, float fraction, bool primary);
void busy_bar(ImDrawList* dl, Rect rect, float t);
void spinner(ImDrawList* dl, ImVec2 centre, float radius, float t);

enum class Icon { None = 0, Gear = 1, Retry = 2 };
Response header_button(const char* id, Rect rect, Icon icon, std::string_view label, bool enabled);
// PLAY, its label letter-spaced with thin spaces.
Response play_button(const char* id, Rect rect, std::string_view label, bool enabled);

// The dialogs' primary button: a toolkit button labelled in bold 16, light text, filled (156,107,44)
// with a border of 1 in (101,67,27), at least 96 by 36. Returns whether it was clicked.
bool accent_button(const std::string& label);
// The size accent_button() gives `label`.
[[nodiscard]] ImVec2 accent_button_size(const std::string& label);

// A tooltip of the lines that are not empty, with a small inner margin.
void tooltip(std::initializer_list<std::string_view> lines);

}  // namespace launcher::gui::widgets
