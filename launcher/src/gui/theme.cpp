#include "gui/theme.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "gui/assets.hpp"
#include "gui/layout.hpp"

namespace launcher::gui {
namespace {

// Latin-1, Cyrillic (with its supplement), General Punctuation.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0};

struct Registered {
  Family family;
  float size;
  ImFont* font;
};

std::vector<Registered>& registry() {
  static std::vector<Registered> fonts;
  return fonts;
}

ImU32 straight(Rgba colour) {
  return IM_COL32(colour.r, colour.g, colour.b, colour.a);  // the style's colours are all opaque
}

ImVec4 vec(Rgba colour) { return ImGui::ColorConvertU32ToFloat4(straight(colour)); }

ImFont* add_font(std::span<const unsigned char> primary, float size) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  // The atlas only reads the data; ImGui's signature takes it as mutable.
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(primary.data()),
                                                static_cast<int>(primary.size()), size, &config, kGlyphRanges);
  if (font == nullptr) return nullptr;
  const std::span<const unsigned char> fallback = assets::font_fallback();
  ImFontConfig merge;
  merge.FontDataOwnedByAtlas = false;
  merge.MergeMode = true;
  merge.OversampleH = 2;
  merge.OversampleV = 1;
  (void)io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.data()), static_cast<int>(fallback.size()),
                                       size, &merge, kGlyphRanges);
  return font;
}

std::span<const unsigned char> data_of(Family family) {
  switch (family) {
    case Family::Proportional: return assets::font_lato();
    case Family::Bold: return assets::font_lato_bold();
    case Family::Title: return assets::font_title();
  }
  return assets::font_lato();
}

// The window's spacing, margins, roundings and borders.
void style_metrics(ImGuiStyle& style) {
  style.ItemSpacing = ImVec2(layout::kItemSpacing.x, layout::kItemSpacing.y);
  // 16 + 9 + 9 gives widgets of 34 points with a 16-point font
  style.FramePadding = ImVec2(layout::kFramePadding.x, layout::kFramePadding.y);
  style.WindowPadding = ImVec2(24, 24);
  style.WindowRounding = 12;
  style.ChildRounding = 0;
  style.PopupRounding = 12;
  style.FrameRounding = 7;
  style.GrabRounding = 7;
  style.ScrollbarRounding = 7;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 1;
  style.ChildBorderSize = 0;
}

// The toolkit's colours `c` from the palette.
void style_colours(ImVec4* c) {
  c[ImGuiCol_Text] = vec(palette::kLightText);
  c[ImGuiCol_TextDisabled] = vec(palette::kMuted);
  c[ImGuiCol_WindowBg] = vec(palette::kPanel);
  c[ImGuiCol_ChildBg] = vec(palette::kTransparent);
  c[ImGuiCol_PopupBg] = vec(palette::kPanel);
  c[ImGuiCol_Border] = vec(palette::kPanelBorder);
  c[ImGuiCol_BorderShadow] = vec(palette::kTransparent);
  c[ImGuiCol_FrameBg] = vec(palette::kWell);
  c[ImGuiCol_FrameBgHovered] = vec(palette::kControlHovered);
  c[ImGuiCol_FrameBgActive] = vec(palette::kControlActive);
  c[ImGuiCol_Button] = vec(palette::kControl);
  c[ImGuiCol_ButtonHovered] = vec(palette::kControlHovered);
  c[ImGuiCol_ButtonActive] = vec(palette::kControlActive);
  c[ImGuiCol_Header] = vec(palette::kSelection);
  c[ImGuiCol_HeaderHovered] = vec(palette::kControlHovered);
  c[ImGuiCol_HeaderActive] = vec(palette::kControlActive);
  c[ImGuiCol_CheckMark] = vec(palette::kGold);
  c[ImGuiCol_SliderGrab] = vec(palette::kGold);
  c[ImGuiCol_SliderGrabActive] = vec(palette::kGold);
  c[ImGuiCol_ScrollbarBg] = vec(palette::kTransparent);
  c[ImGuiCol_ScrollbarGrab] = vec(palette::kControl);
  c[ImGuiCol_ScrollbarGrabHovered] = vec(palette::kControlHovered);
  c[ImGuiCol_ScrollbarGrabActive] = vec(palette::kControlActive);
  c[ImGuiCol_Separator] = vec(palette::kRim);
  c[ImGuiCol_TextSelectedBg] = vec(palette::kSelection);
  c[ImGuiCol_NavHighlight] = vec(palette::kGold);
  // The dialogs paint their own backdrop: ImGui fades its dimming in over a few frames.
  c[ImGuiCol_ModalWindowDimBg] = vec(palette::kTransparent);
}

}  // namespace

bool install_fonts() {
  registry().clear();
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  bool complete = true;
  for (const Font& wanted : fonts::kAll) {
    ImFont* font = add_font(data_of(wanted.family), wanted.size);
    if (font == nullptr) {
      complete = false;
      continue;
    }
    registry().push_back({wanted.family, wanted.size, font});
  }
  if (!complete || !io.Fonts->Build()) {
    registry().clear();
    io.Fonts->Clear();
    (void)io.Fonts->AddFontDefault();
    return false;
  }
  io.FontDefault = registry().front().font;
  return true;
}

ImFont* font_of(Font font) {
  ImFont* best = nullptr;
  float distance = 0;
  for (const Registered& entry : registry()) {
    if (entry.family != font.family) continue;
    const float d = std::fabs(entry.size - font.size);
    if (best == nullptr || d < distance) {
      best = entry.font;
      distance = d;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

void apply_style() {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style_metrics(style);
  style_colours(style.Colors);
  ImGui::GetStyle() = style;
}

}  // namespace launcher::gui
