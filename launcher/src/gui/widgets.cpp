#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <variant>

#include "gui/fit_text.hpp"
#include "gui/scope.hpp"
#include "release_manifest/manifest.hpp"
#include "texts/i18n.hpp"

namespace launcher::gui::widgets {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kListSpacing = 4;
constexpr float kBadgeMargins = 48;  // the badge's width beyond its longer line: indicator and margins

ImVec2 anchored(ImVec2 pos, Anchor anchor, ImVec2 size) {
  return {pos.x - anchor.x * size.x, pos.y - anchor.y * size.y};
}

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// An item covering `rect` in the current window. Disabled items only report hovering.
Response allocate(const char* id, Rect rect, bool enabled) {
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

Rgba scaled(Rgba colour, float factor) {
  const auto channel = [factor](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * factor), 0L, 255L));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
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

// A line of text in the current ImGui window at the layout cursor, wrapped at the window's wrap
// position.
void layout_text(std::string_view text, Font font, Rgba colour, float shear = 0) {
  scope::Style style;
  style.font(font_of(font)).colour(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(paint::to_imgui(colour)));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int first = dl->VtxBuffer.Size;
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (shear != 0) {
    const float baseline = top + ImGui::GetFont()->Ascent;
    for (int i = first; i < dl->VtxBuffer.Size; ++i) dl->VtxBuffer[i].pos.x += (baseline - dl->VtxBuffer[i].pos.y) * shear;
  }
}

}  // namespace

void paint_panel(ImDrawList* dl, Rect rect, std::uint8_t opacity) {
  paint::shadow(dl, rect, 12, {0, 6}, 24, 0, palette::kShadow);
  const auto part = [opacity](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(c) * opacity / 255.0));
  };
  paint::fill(dl, rect, Rgba{part(palette::kPanel.r), part(palette::kPanel.g), part(palette::kPanel.b), opacity}, 12);
  gradient_rect(dl, Rect{rect.x0 + 12, rect.y0 + 1, rect.x1 - 12, rect.y0 + 26}, palette::kPanelSheen, palette::kPanelSheen,
                palette::kTransparent, palette::kTransparent);
  paint::stroke(dl, rect, palette::kPanelBorder, 12, 1, paint::Side::Inside);
}

void gradient_rect(ImDrawList* dl, Rect rect, Rgba top_left, Rgba top_right, Rgba bottom_left, Rgba bottom_right) {
  paint::gradient(dl, rect, top_left, top_right, bottom_left, bottom_right);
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
  constexpr Rgba kBand = palette::kBusyBand;
  const Rect clip = rect.expand(-1);
  const scope::Clip clipped(dl, clip.min(), clip.max());
  const float mid = left + band * 0.5f;
  paint::gradient(dl, Rect{left, rect.y0 + 1, mid, rect.y1 - 1}, palette::kTransparent, kBand, palette::kTransparent,
                  kBand);
  paint::gradient(dl, Rect{mid, rect.y0 + 1, left + band, rect.y1 - 1}, kBand, palette::kTransparent, kBand,
                  palette::kTransparent);
}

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

void spinner(ImDrawList* dl, ImVec2 centre, float radius, float t) {
  dl->AddCircle(centre, radius, paint::to_imgui(palette::kSpinnerTrack), 32, 2.0f);
  polyline(dl, spinner_arc_points(t * kTwoPi * 0.8f, 18, centre, radius), palette::kGold, 2.5f);
}

Response header_button(const char* id, Rect rect, Icon icon, std::string_view label, bool enabled) {
  Response response = allocate(id, rect, enabled);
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

std::string play_label(std::string_view text) {
  constexpr std::string_view kThinSpace = "\xE2\x80\x89";
  std::string out;
  out.reserve(text.size() * 4);
  bool first = true;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    if (!first) out += kThinSpace;
    out.append(text.substr(i, n));
    first = false;
    i += n;
  }
  return out;
}

Response play_button(const char* id, Rect rect, std::string_view label, bool enabled) {
  Response response = allocate(id, rect, enabled);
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
  const Font font = count_characters(label) < 7 ? fonts::kPlay : fonts::kPlaySmall;
  paint::text(dl, anchored(centre, kCentre, paint::text_size(font, spaced)), font, palette::kDisabledText, spaced);
  return response;
}

Response server_badge(float right, float top, float max_width, std::string_view address,
                      const std::optional<status::ServerStatus>& status, bool checking, float t) {
  std::string line;
  Rgba colour = palette::kMuted;
  std::string hover;
  if (!status) {
    line = i18n::translate("launcher.server.checking");
  } else {
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, status::Online>) {
            const std::string ping = s.rtt_ms == 0 ? i18n::translate("launcher.unit.under_ms")
                                                   : i18n::translate_args("launcher.unit.ms", {{"n", s.rtt_ms}});
            line = i18n::translate_args("launcher.server.online", {{"ping", ping}});
            if (s.dev) line += "  \xC2\xB7  dev";
            colour = palette::kGreen;
          } else if constexpr (std::is_same_v<T, status::VersionMismatch>) {
            line = i18n::translate("launcher.server.mismatch");
            colour = palette::kOrange;
            hover = i18n::translate_args("launcher.server.mismatch_tip", {{"addr", address}, {"message", s.message}});
          } else {
            line = i18n::translate("launcher.server.offline");
            colour = palette::kRed;
            hover = std::string(address) + ": " + s.message;
          }
        },
        *status);
  }
  const Font line_font = fonts::kButton;
  const Font address_font = fonts::kSmall;
  const float text_room = std::max(max_width - kBadgeMargins, 0.0f);
  line = paint::elide(line_font, line, text_room);
  const std::string shown_address = fit_text::fit_address(address, text_room, paint::measure(address_font));
  const float text_width =
      std::max(paint::text_size(line_font, line).x, paint::text_size(address_font, shown_address).x);
  const float width = std::ceil(text_width + kBadgeMargins);
  const Rect rect{right - width, top, right, top + 52};
  Response response = allocate("launcher-server-badge", rect, true);
  response.hover_text = std::move(hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint::fill(dl, rect, response.hovered ? palette::kBadgeHovered : palette::kBadge, 10);
  paint::stroke(dl, rect, palette::kRim, 10, 1, paint::Side::Inside);
  const ImVec2 indicator(rect.x0 + 20, top + 18);
  if (checking && !status) {
    spinner(dl, indicator, 6, t);
  } else {
    dl->AddCircleFilled(indicator, 9, paint::to_imgui(scaled(colour, 0.18f)), 32);
    dl->AddCircleFilled(indicator, 5, paint::to_imgui(colour), 24);
  }
  paint::text(dl, {rect.x0 + 34, top + 8}, line_font, palette::kLightText, line);
  paint::text(dl, {rect.x0 + 34, top + 29}, address_font, palette::kMuted, shown_address);
  return response;
}

void news_panel(Rect rect, const updater::SharedManifest& release) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("launcher-news-content-height");
  const float remembered = storage->GetFloat(key, -1.0f);
  Rect panel = rect;
  if (remembered >= 0) {
    const float height = std::min(std::max(70 + remembered, 150.0f), rect.height());
    panel.y1 = panel.y0 + height;
  }
  if (panel.height() < 80) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_panel(dl, panel, 228);
  const scope::Clip clip(dl, panel.min(), panel.max());
  const Font heading_font = fonts::kLabel;
  const std::string heading = i18n::translate("launcher.news.title");
  const ImVec2 heading_size = paint::text_size(heading_font, heading, 2.2f);
  paint::text(dl, {panel.x0 + 24, panel.y0 + 20}, heading_font, palette::kGold, heading, 2.2f);
  const float rule_y = panel.y0 + 20 + heading_size.y * 0.5f;
  dl->AddLine({panel.x0 + 24 + heading_size.x + 12, rule_y}, {panel.x1 - 24, rule_y}, paint::to_imgui(palette::kRim), 1);
  const Rect region{panel.x0 + 24, panel.y0 + 20 + heading_size.y + 14, panel.x1 - 14, panel.y1 - 16};
  if (region.height() > 0 && region.width() > 0) {
    ImGui::SetCursorScreenPos(region.min());
    float content = 0;
    scope::Style style;
    style.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0)).var(ImGuiStyleVar_ScrollbarSize, 8.0f);
    const scope::Child child("launcher-news", ImVec2(region.width(), region.height()), ImGuiWindowFlags_NoBackground);
    if (child.visible()) {
      news_list(region, release);
      content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
      // The fade goes over the list, so it is drawn into the scroll area's own layer.
      const float scroll = std::max(ImGui::GetScrollY(), 0.0f);
      if (content - 1 > region.height() + scroll) {
        paint::gradient(ImGui::GetWindowDrawList(), Rect{panel.x0 + 24, panel.y1 - 50, panel.x1 - 26, panel.y1 - 16},
                        palette::kTransparent, palette::kTransparent, palette::kNewsFade, palette::kNewsFade);
      }
    }
    storage->SetFloat(key, std::max(content, 0.0f));
  }
}

void news_list(Rect region, const updater::SharedManifest& release) {
  const float width = region.width() - 18;
  scope::Style style;
  style.var(ImGuiStyleVar_ItemSpacing, ImVec2(10, kListSpacing)).wrap(width);
  const Font body_font = fonts::kDetail;
  if (!release || release->news.empty()) {
    const std::string line = i18n::translate(release ? "launcher.news.none" : "launcher.news.pending");
    layout_text(line, body_font, palette::kMuted, 0.2f);
  } else {
    const std::string code = i18n::current_locale();
    bool first = true;
    for (const release_manifest::manifest::NewsItem& item : release->news) {
      if (!first) {
        // 10 points below the previous item (whose spacing is already in the cursor), the rule, then
        // 10 points more.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 10 - kListSpacing);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(p, {p.x + width, p.y + 1}, paint::to_imgui(palette::kNewsRule));
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1 + 10);
      }
      first = false;
      const release_manifest::manifest::NewsTextView text = item.text_for(code);
      layout_text(paint::upper(i18n::format_date(item.date), code), fonts::kDate, palette::kPaleGold);
      layout_text(text.title, fonts::kNewsTitle, palette::kLightText);
      if (!text.body.empty()) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2 - kListSpacing);
        layout_text(text.body, body_font, palette::kSubtitle);
      }
    }
  }
}

ImVec2 accent_button_size(const std::string& label) {
  const ImVec2 text = paint::text_size(fonts::kStrong, label);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  return {std::max(text.x + 2 * padding.x, 96.0f), std::max(text.y + 2 * padding.y, 36.0f)};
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
