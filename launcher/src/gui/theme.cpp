#include "gui/theme.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "gui/assets.hpp"

namespace launcher::gui {
namespace {

// Latin-1, Cyrillic (with its supplement), General Punctuation.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0};

// The sizes each family is registered at: every size the frame and the widgets draw with.
constexpr std::array kProportionalSizes = {13.0f, 14.0f, 15.0f, 16.0f};
constexpr std::array kBoldSizes = {12.5f, 14.0f, 15.0f, 16.0f, 21.0f};
constexpr std::array kTitleSizes = {21.0f, 24.0f, 26.0f, 30.0f, 34.0f, 50.0f};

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
  (void)io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.data()),
                                       static_cast<int>(fallback.size()), size, &merge, kGlyphRanges);
  return font;
}

}  // namespace

bool install_fonts() {
  registry().clear();
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  bool complete = true;
  const auto add_family = [&](Family family, std::span<const unsigned char> data, std::span<const float> sizes) {
    for (const float size : sizes) {
      ImFont* font = add_font(data, size);
      if (font == nullptr) {
        complete = false;
        continue;
      }
      registry().push_back({family, size, font});
    }
  };
  // Proportional 16 first: the first font is ImGui's default.
  add_family(Family::Proportional, assets::font_lato(), std::span<const float>(&kProportionalSizes[3], 1));
  add_family(Family::Proportional, assets::font_lato(), std::span<const float>(kProportionalSizes.data(), 3));
  add_family(Family::Bold, assets::font_lato_bold(), kBoldSizes);
  add_family(Family::Title, assets::font_title(), kTitleSizes);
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
  style.ItemSpacing = ImVec2(10, 8);
  style.FramePadding = ImVec2(16, 9);  // 16 + 9 + 9 gives widgets of 34 points with a 16-point font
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

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(palette::kLightText);
  c[ImGuiCol_TextDisabled] = vec(palette::kMuted);
  c[ImGuiCol_WindowBg] = vec(palette::kPanel);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = vec(palette::kPanel);
  c[ImGuiCol_Border] = vec(palette::kPanelBorder);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = vec(palette::kWell);
  c[ImGuiCol_FrameBgHovered] = vec(Rgba{74, 60, 53, 255});
  c[ImGuiCol_FrameBgActive] = vec(Rgba{85, 65, 46, 255});
  c[ImGuiCol_Button] = vec(Rgba{58, 47, 42, 255});
  c[ImGuiCol_ButtonHovered] = vec(Rgba{74, 60, 53, 255});
  c[ImGuiCol_ButtonActive] = vec(Rgba{85, 65, 46, 255});
  c[ImGuiCol_Header] = vec(Rgba{120, 86, 40, 255});
  c[ImGuiCol_HeaderHovered] = vec(Rgba{74, 60, 53, 255});
  c[ImGuiCol_HeaderActive] = vec(Rgba{85, 65, 46, 255});
  c[ImGuiCol_CheckMark] = vec(palette::kGold);
  c[ImGuiCol_SliderGrab] = vec(palette::kGold);
  c[ImGuiCol_SliderGrabActive] = vec(palette::kGold);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = vec(Rgba{58, 47, 42, 255});
  c[ImGuiCol_ScrollbarGrabHovered] = vec(Rgba{74, 60, 53, 255});
  c[ImGuiCol_ScrollbarGrabActive] = vec(Rgba{85, 65, 46, 255});
  c[ImGuiCol_Separator] = vec(palette::kRim);
  c[ImGuiCol_TextSelectedBg] = vec(Rgba{120, 86, 40, 255});
  c[ImGuiCol_NavHighlight] = vec(palette::kGold);
  // The dialogs paint their own backdrop: ImGui fades its dimming in over a few frames.
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
  ImGui::GetStyle() = style;
}

}  // namespace launcher::gui
