/*
 * Draws the window's game-server badge and its news panel straight onto the current ImGui window's
 * draw list, each frame anew. The badge fits its status and address lines to the width it is
 * given, registers itself as an item so hovering changes its fill, then paints its indicator and
 * text. The news panel sizes itself from the content height it measured in the previous frame,
 * kept in ImGui's state storage, and lays the items out in a scrolling child window through
 * news_list and layout_text. So the panel reaches its content's height one frame after that
 * content changes.
 */
#include "gui/panels.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "common/overloaded.hpp"
#include "gui/fit_text.hpp"
#include "gui/scope.hpp"
#include "release_manifest/manifest.hpp"
#include "texts/i18n.hpp"

namespace launcher::gui::panels {
namespace {

using paint::Rect;

// Vertical item spacing inside the news list; the cursor already holds it after each item, so the
// list's own gaps subtract it.
constexpr float kListSpacing = 4;
constexpr float kBadgeMargins = 48;  // the badge's width beyond its longer line: indicator and margins

// `colour` with every channel (alpha too) multiplied by `factor`.
Rgba scaled(Rgba colour, float factor) {
  // Rounds to the nearest integer and clamps to 0..255, so a factor above 1 saturates instead of
  // wrapping; alpha 255 at factor 0.18 gives 45.9, stored as 46.
  const auto channel = [factor](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * factor), 0L, 255L));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
}

// A line of text in the current ImGui window at the layout cursor, wrapped at the window's wrap
// position.
void layout_text(std::string_view text, Font font, Rgba colour, float shear = 0) {
  // The guard pops the font and colour when the function returns, after the text has been laid
  // out.
  scope::Style style;
  style.font(font_of(font)).colour(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(paint::to_imgui(colour)));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Only the vertices added from here on belong to this text, so only they are sheared.
  const int first = dl->VtxBuffer.Size;
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (shear != 0) {
    // Each vertex moves right by its height above the baseline times `shear`: with shear 0.2, a
    // vertex 10 points above the baseline moves 2 points right, and one below the baseline moves
    // left.
    const float baseline = top + ImGui::GetFont()->Ascent;
    for (int i = first; i < dl->VtxBuffer.Size; ++i)
      dl->VtxBuffer[i].pos.x += (baseline - dl->VtxBuffer[i].pos.y) * shear;
  }
}

// The news items of `release` in the news panel's scroll area `region`.
void news_list(Rect region, const updater::SharedManifest& release) {
  // The wrap position is set to this width, which is 18 points short of the region's width; with
  // the child's window padding at zero, that is 18 points short of its right edge.
  const float width = region.width() - 18;
  scope::Style style;
  style.var(ImGuiStyleVar_ItemSpacing, ImVec2(10, kListSpacing)).wrap(width);
  const Font body_font = fonts::kDetail;
  // A missing manifest shows the pending text and a manifest with no news shows the none text,
  // both muted and sheared.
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
        // Past the 1-point rule, then 10 points of gap before the next date.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 1 + 10);
      }
      first = false;
      // The item's text is chosen by the current locale code, which also upper-cases the date
      // line.
      const release_manifest::manifest::NewsTextView text = item.text_for(code);
      layout_text(paint::upper(i18n::format_date(item.date), code), fonts::kDate, palette::kPaleGold);
      layout_text(text.title, fonts::kNewsTitle, palette::kLightText);
      if (!text.body.empty()) {
        // Brings the body 2 points under the title instead of the full list spacing (2 - 4 moves
        // the cursor up 2).
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2 - kListSpacing);
        layout_text(text.body, body_font, palette::kSubtitle);
      }
    }
  }
}

// The badge's status line, its indicator's colour and its own hover text.
struct BadgeText {
  std::string line;
  Rgba colour;
  std::string hover;
};

// Maps each status alternative to its line, indicator colour and hover text; only the mismatch and
// offline cases use `address`.
BadgeText badge_text(std::string_view address, const status::ServerStatus& status) {
  return std::visit(common::Overloaded{
                        [](const status::Online& s) {
                          // A round trip of 0 ms is shown with the under-a-millisecond text
                          // instead of "0".
                          const std::string ping = s.rtt_ms == 0
                                                       ? i18n::translate("launcher.unit.under_ms")
                                                       : i18n::translate_args("launcher.unit.ms", {{"n", s.rtt_ms}});
                          std::string line = i18n::translate_args("launcher.server.online", {{"ping", ping}});
                          // A UTF-8 middle dot with two spaces on each side separates the ping
                          // from the dev marker.
                          if (s.dev) line += "  \xC2\xB7  dev";
                          // An online server has no hover text.
                          return BadgeText{std::move(line), palette::kGreen, {}};
                        },
                        [&](const status::VersionMismatch& s) {
                          return BadgeText{i18n::translate("launcher.server.mismatch"), palette::kOrange,
                                           i18n::translate_args("launcher.server.mismatch_tip",
                                                                {{"addr", address}, {"message", s.message}})};
                        },
                        [&](const status::Offline& s) {
                          return BadgeText{i18n::translate("launcher.server.offline"), palette::kRed,
                                           std::string(address) + ": " + s.message};
                        },
                    },
                    status);
}

}  // namespace

widgets::Response server_badge(float right, float top, float max_width, std::string_view address,
                               const std::optional<status::ServerStatus>& status, bool checking, float t) {
  BadgeText badge{i18n::translate("launcher.server.checking"), palette::kMuted, {}};
  if (status) badge = badge_text(address, *status);
  // A reference into `badge`, so the elided line below replaces the badge's own line.
  std::string& line = badge.line;
  const Rgba colour = badge.colour;
  const Font line_font = fonts::kButton;
  const Font address_font = fonts::kSmall;
  // Clamped at zero so a `max_width` under the margins still gives a valid room to elide and fit
  // into.
  const float text_room = std::max(max_width - kBadgeMargins, 0.0f);
  line = paint::elide(line_font, line, text_room);
  const std::string shown_address = fit_text::fit_address(address, text_room, paint::measure(address_font));
  const float text_width =
      std::max(paint::text_size(line_font, line).x, paint::text_size(address_font, shown_address).x);
  const float width = std::ceil(text_width + kBadgeMargins);
  const Rect rect{right - width, top, right, top + 52};
  // The item is registered before painting so that its hover state chooses the fill of this very
  // frame.
  widgets::Response response = widgets::item("launcher-server-badge", rect, true);
  response.hover_text = std::move(badge.hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint::fill(dl, rect, response.hovered ? palette::kBadgeHovered : palette::kBadge, 10);
  paint::stroke(dl, rect, palette::kRim, 10, 1, paint::Side::Inside);
  const ImVec2 indicator(rect.x0 + 20, top + 18);
  // The spinner shows only until a first status exists; later rechecks keep the last status's dot.
  if (checking && !status) {
    widgets::spinner(dl, indicator, 6, t);
  } else {
    // A halo of radius 9 at 18% of the colour, alpha included, under a solid dot of radius 5.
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
  // -1 marks a height never measured, and then the panel takes all of `rect`.
  const float remembered = storage->GetFloat(key, -1.0f);
  Rect panel = rect;
  if (remembered >= 0) {
    // The remembered content plus 70 points of heading and margins, at least 150 and at most
    // `rect`'s height: content 200 gives 270, content 40 gives 150, and with `rect` 120 tall the
    // panel is 120.
    const float height = std::min(std::max(70 + remembered, 150.0f), rect.height());
    panel.y1 = panel.y0 + height;
  }
  // Returning here also leaves the stored height as it was.
  if (panel.height() < 80) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  widgets::paint_panel(dl, panel, 228);
  const scope::Clip clip(dl, panel.min(), panel.max());
  const Font heading_font = fonts::kLabel;
  const std::string heading = i18n::translate("launcher.news.title");
  // Measured with the same 2.2 argument as the drawing below, so the rule starts where the heading
  // ends.
  const ImVec2 heading_size = paint::text_size(heading_font, heading, 2.2f);
  paint::text(dl, {panel.x0 + 24, panel.y0 + 20}, heading_font, palette::kGold, heading, 2.2f);
  // The rule runs level with the heading's vertical middle, from 12 points after its end to 24
  // points before the panel's right edge.
  const float rule_y = panel.y0 + 20 + heading_size.y * 0.5f;
  dl->AddLine({panel.x0 + 24 + heading_size.x + 12, rule_y}, {panel.x1 - 24, rule_y}, paint::to_imgui(palette::kRim),
              1);
  const Rect region{panel.x0 + 24, panel.y0 + 20 + heading_size.y + 14, panel.x1 - 14, panel.y1 - 16};
  // With no room left under the heading, no child window is made and no height is stored.
  if (region.height() > 0 && region.width() > 0) {
    ImGui::SetCursorScreenPos(region.min());
    float content = 0;
    scope::Style style;
    style.var(ImGuiStyleVar_WindowPadding, ImVec2(0, 0)).var(ImGuiStyleVar_ScrollbarSize, 8.0f);
    const scope::Child child("launcher-news", ImVec2(region.width(), region.height()), ImGuiWindowFlags_NoBackground);
    if (child.visible()) {
      news_list(region, release);
      // The cursor's Y in the child's content coordinates, less the spacing trailing the last
      // item, is the list's full height whatever the scroll.
      content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
      // The fade goes over the list, so it is drawn into the scroll area's own layer.
      const float scroll = std::max(ImGui::GetScrollY(), 0.0f);
      // The fade shows only while more than 1 point of content lies below the visible bottom, so
      // it goes away once the list is scrolled to its end.
      if (content - 1 > region.height() + scroll) {
        paint::gradient(ImGui::GetWindowDrawList(), Rect{panel.x0 + 24, panel.y1 - 50, panel.x1 - 26, panel.y1 - 16},
                        palette::kTransparent, palette::kTransparent, palette::kNewsFade, palette::kNewsFade);
      }
    }
    // Stored while the child is still open; when the child was not visible this stores 0.
    storage->SetFloat(key, std::max(content, 0.0f));
  }
}

}  // namespace launcher::gui::panels
