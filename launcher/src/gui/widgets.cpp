#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gui/layout.hpp"
#include "gui/scope.hpp"
#include "text_util/utf8.hpp"

namespace launcher::gui::widgets {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

ImVec2 anchored(ImVec2 pos, Anchor anchor, ImVec2 size) {
  return {pos.x - anchor.x * size.x, pos.y - anchor.y * size.y};
}

// Points 0..n of an arc of 0.3 turns from `start` around `centre`.
std::vector<ImVec2> spinner_arc_points(float start, int n, ImVec2 centre, float radius) {
  std::vector<ImVec2> points;
  if (n <= 0) return points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float a = start + (static_cast<float>(i) / static_cast<float>(n)) * kTwoPi * 0.3f;
    points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
  }
  return points;
}

// Points 0..n of the retry icon's arc of 0.78 turns from -0.9.
std::vector<ImVec2> retry_arc_points(int n, ImVec2 centre, float radius) {
  std::vector<ImVec2> points;
  if (n <= 0) return points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float a = -0.9f + (static_cast<float>(i) / static_cast<float>(n)) * kTwoPi * 0.78f;
    points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
  }
  return points;
}

// The text with a thin space (U+2009) between every two neighbouring characters.
std::string play_label(std::string_view text) {
  constexpr std::string_view kThinSpace = "\xE2\x80\x89";
  std::string out;
  out.reserve(text.size() * 4);
  bool first = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = text_util::char_length(text, i);
    if (!first) out += kThinSpace;
    out.append(text.substr(i, n));
    first = false;
    i += n;
  }
  return out;
}

void polyline(ImDrawList* dl, const std::vector<ImVec2>& points, Rgba colour, float width) {
  dl->AddPolyline(points.data(), static_cast<int>(points.size()), paint::to_imgui(colour), ImDrawFlags_None, width);
}

void gear(ImDrawList* dl, ImVec2 centre, Rgba colour) {
  constexpr int kPoints = 32;
  std::vector<ImVec2> points;
  points.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const float a = static_cast<float>(i) * kTwoPi / kPoints;
    const float r = (i & 2) == 0 ? 8.0f : 6.0f;
    points.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
  }
  // The outline is star-shaped around the centre: a fan from the centre fills it exactly.
  const ImU32 col = paint::to_imgui(colour);
  for (int i = 0; i < kPoints; ++i) {
    dl->AddTriangleFilled(centre, points[static_cast<std::size_t>(i)],
                          points[static_cast<std::size_t>((i + 1) % kPoints)], col);
  }
  dl->AddPolyline(points.data(), kPoints, col, ImDrawFlags_Closed, 1.0f);
  dl->AddCircleFilled(centre, 2.8f, paint::to_imgui(palette::kControl), 16);
}

void retry_icon(ImDrawList* dl, ImVec2 centre, Rgba colour) {
  const std::vector<ImVec2> arc = retry_arc_points(20, centre, 6.5f);
  polyline(dl, arc, colour, 2.0f);
  const ImVec2 p = arc.front();
  dl->AddTriangleFilled({p.x - 4.0f, p.y - 1.5f}, {p.x + 3.5f, p.y - 3.5f}, {p.x + 1.5f, p.y + 3.5f},
                        paint::to_imgui(colour));
}

}  // namespace

Response item(const char* id, Rect rect, bool enabled) {
  Response response;
  ImGui::SetCursorScreenPos(rect.min());
  const ImVec2 size(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f));
  const scope::Disabled disabled(!enabled);
  const bool released = ImGui::InvisibleButton(id, size);
  response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  if (enabled) {
    response.pressed = ImGui::IsItemActive();
    response.clicked = released;
  }
  return response;
}

void paint_panel(ImDrawList* dl, Rect rect, std::uint8_t opacity) {
  paint::shadow(dl, rect, 12, {0, 6}, 24, 0, palette::kShadow);
  const auto part = [opacity](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(c) * opacity / 255.0));
  };
  paint::fill(dl, rect, Rgba{part(palette::kPanel.r), part(palette::kPanel.g), part(palette::kPanel.b), opacity}, 12);
  paint::gradient(dl, Rect{rect.x0 + 12, rect.y0 + 1, rect.x1 - 12, rect.y0 + 26}, palette::kPanelSheen,
                  palette::kPanelSheen, palette::kTransparent, palette::kTransparent);
  paint::stroke(dl, rect, palette::kPanelBorder, 12, 1, paint::Side::Inside);
}

void paint_text(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string_view text, Font font, Rgba colour) {
  const ImVec2 p = anchored(pos, anchor, paint::text_size(font, text));
  paint::text(dl, {p.x, p.y + 2}, font, palette::kShadowStrong, text);
  paint::text(dl, {p.x, p.y + 1}, font, palette::kShadow, text);
  paint::text(dl, {p.x + 1, p.y + 2}, font, palette::kShadowFaint, text);
  paint::text(dl, p, font, colour, text);
}

void paint_text_elided(ImDrawList* dl, ImVec2 pos, float max_width, std::string_view text, Font font, Rgba colour) {
  if (text.empty()) return;
  paint::text(dl, pos, font, colour, paint::elide(font, text, max_width));
}

void progress_bar(ImDrawList* dl, Rect rect, float fraction, bool primary) {
  const float h = rect.height();
  const float r = std::max(std::floor(std::min(h * 0.5f, 7.0f)), 0.0f);
  paint::fill(dl, rect, palette::kWell, r);
  paint::stroke(dl, rect, palette::kRim, r, 1, paint::Side::Outside);
  const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  if (f <= 0) return;
  const float end = rect.x0 + std::max(f * rect.width(), h);
  const Rect filled{rect.x0, rect.y0, end, rect.y1};
  if (!primary) {
    paint::fill(dl, filled, palette::kPaleGold, r);
    return;
  }
  paint::fill(dl, filled, palette::kAccentHovered, r);
  paint::fill(dl, Rect{rect.x0, rect.y0, end, (rect.y0 + rect.y1) * 0.5f}, palette::kBarTop, r,
              ImDrawFlags_RoundCornersTop);
  if (end - r > rect.x0 + r) {
    // A line one pixel high centred on y0 + 1.5, the second row of the bar: ImGui draws a line half a
    // pixel below and right of the points it is given.
    dl->AddLine({rect.x0 + r, rect.y0 + 1}, {end - r, rect.y0 + 1}, paint::to_imgui(palette::kBarGlint), 1.0f);
  }
}

void busy_bar(ImDrawList* dl, Rect rect, float t) {
  const float h = rect.height();
  const float r = std::max(std::floor(std::min(h * 0.5f, 7.0f)), 0.0f);
  paint::fill(dl, rect, palette::kWell, r);
  paint::stroke(dl, rect, palette::kRim, r, 1, paint::Side::Outside);
  const float w = rect.width();
  const float band = 0.22f * w;
  const float phase = 0.55f * t - std::floor(0.55f * t);
  const float left = rect.x0 - band + (w + band) * phase;
  using palette::kTransparent;
  const Rgba band_colour = palette::kBusyBand;
  const Rect clip = rect.expand(-1);
  const scope::Clip clipped(dl, clip.min(), clip.max());
  const float mid = left + band * 0.5f;
  paint::gradient(dl, Rect{left, rect.y0 + 1, mid, rect.y1 - 1}, kTransparent, band_colour, kTransparent, band_colour);
  paint::gradient(dl, Rect{mid, rect.y0 + 1, left + band, rect.y1 - 1}, band_colour, kTransparent, band_colour,
                  kTransparent);
}

void spinner(ImDrawList* dl, ImVec2 centre, float radius, float t) {
  dl->AddCircle(centre, radius, paint::to_imgui(palette::kSpinnerTrack), 32, 2.0f);
  polyline(dl, spinner_arc_points(t * kTwoPi * 0.8f, 18, centre, radius), palette::kGold, 2.5f);
}

Response header_button(const char* id, Rect rect, Icon icon, std::string_view label, bool enabled) {
  Response response = item(id, rect, enabled);
  Rgba fill = palette::kButtonFill;
  Rgba border = palette::kButtonBorder;
  Rgba text = palette::kLightText;
  if (!enabled) {
    fill = palette::kDisabledFill;
    border = palette::kRim;
    text = palette::kDisabledText;
  } else if (response.pressed) {
    fill = palette::kControlActive;
    border = palette::kButtonBorderPressed;
  } else if (response.hovered) {
    fill = palette::kControlHovered;
    border = palette::kButtonBorderHovered;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint::fill(dl, rect, fill, 8);
  paint::stroke(dl, rect, border, 8, 1, paint::Side::Inside);
  const Font font = fonts::kButton;
  const ImVec2 size = paint::text_size(font, label);
  if (icon == Icon::None) {
    paint::text(dl, anchored({rect.cx(), rect.cy()}, kCentre, size), font, text, label);
    return response;
  }
  const float left = rect.cx() - (25 + size.x) * 0.5f;
  const ImVec2 centre(left + 8, rect.cy());
  if (icon == Icon::Gear) {
    gear(dl, centre, text);
  } else {
    retry_icon(dl, centre, text);
  }
  paint::text(dl, {left + 25, rect.cy() - size.y * 0.5f}, font, text, label);
  return response;
}

Response play_button(const char* id, Rect rect, std::string_view label, bool enabled) {
  Response response = item(id, rect, enabled);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::string spaced = play_label(label);
  const ImVec2 centre(rect.cx(), rect.cy());
  if (enabled) {
    Rgba base = palette::kAccent;
    Rgba highlight = palette::kAccentShine;
    if (response.pressed) {
      base = palette::kAccentPressed;
      highlight = palette::kAccentShinePressed;
    } else if (response.hovered) {
      base = palette::kAccentHovered;
      highlight = palette::kAccentShineHovered;
    }
    paint::shadow(dl, rect, 10, {0, 0}, 30, 2, palette::kAccentGlow);
    paint::fill(dl, rect.translate(0, 4), palette::kAccentEdge, 10);
    paint::fill(dl, rect, base, 10);
    paint::fill(dl, Rect{rect.x0 + 2, rect.y0 + 2, rect.x1 - 2, rect.cy() - 2}, highlight, 8,
                ImDrawFlags_RoundCornersTop);
    paint::stroke(dl, rect, palette::kAccentRim, 10, 1, paint::Side::Inside);
    const Font font = fonts::kPlay;
    const ImVec2 size = paint::text_size(font, spaced);
    paint::text(dl, anchored({centre.x, centre.y + 3}, kCentre, size), font, palette::kShadowLight, spaced);
    paint::text(dl, anchored({centre.x, centre.y + 1}, kCentre, size), font, palette::kLightText, spaced);
    if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return response;
  }
  paint::fill(dl, Rect{rect.x0, rect.y0 + 3, rect.x1, rect.y1 + 3}, palette::kDisabledEdge, 10);
  paint::fill(dl, rect, palette::kDisabledFill, 10);
  paint::stroke(dl, rect, palette::kRim, 10, 1, paint::Side::Inside);
  const Font font = text_util::count_scalars(label) < 7 ? fonts::kPlay : fonts::kPlaySmall;
  paint::text(dl, anchored(centre, kCentre, paint::text_size(font, spaced)), font, palette::kDisabledText, spaced);
  return response;
}

ImVec2 accent_button_size(const std::string& label) {
  const ImVec2 text = paint::text_size(fonts::kStrong, label);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  return {std::max(text.x + 2 * padding.x, layout::kAccentMinSize.x),
          std::max(text.y + 2 * padding.y, layout::kAccentMinSize.y)};
}

bool accent_button(const std::string& label) {
  const ImU32 fill = paint::to_imgui(palette::kAccent);
  scope::Style style;
  style.colour(ImGuiCol_Button, fill)
      .colour(ImGuiCol_ButtonHovered, fill)
      .colour(ImGuiCol_ButtonActive, fill)
      .colour(ImGuiCol_Border, paint::to_imgui(palette::kAccentEdge))
      .colour(ImGuiCol_Text, paint::to_imgui(palette::kLightText))
      .var(ImGuiStyleVar_FrameBorderSize, 1.0f)
      .font(font_of(fonts::kStrong));
  return ImGui::Button(label.c_str(), accent_button_size(label));
}

void tooltip(std::initializer_list<std::string_view> lines) {
  scope::Style style;
  style.var(ImGuiStyleVar_WindowPadding, ImVec2(12, 8)).var(ImGuiStyleVar_ItemSpacing, ImVec2(10, 4));
  const scope::Tooltip tip;
  for (const std::string_view line : lines) {
    if (!line.empty()) ImGui::TextUnformatted(line.data(), line.data() + line.size());
  }
}

}  // namespace launcher::gui::widgets
