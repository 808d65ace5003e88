#pragma once
// The window's look: the palette, the three embedded fonts with the families built from them, and the
// style that replaces Dear ImGui's default dark style. Main thread only; install_fonts() runs once per
// window before the first frame.

#include <cstdint>

struct ImFont;

namespace launcher::gui {

// An 8-bit RGBA colour with premultiplied alpha, as the palette gives it. Dear ImGui blends straight
// alpha, so every draw call converts through to_imgui() (paint.hpp).
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

namespace palette {
inline constexpr Rgba kLightText{249, 241, 225, 255};
inline constexpr Rgba kSubtitle{209, 196, 174, 255};
inline constexpr Rgba kMuted{150, 136, 118, 255};
inline constexpr Rgba kGold{240, 207, 138, 255};
inline constexpr Rgba kGreen{132, 196, 110, 255};
inline constexpr Rgba kOrange{232, 170, 80, 255};
inline constexpr Rgba kRed{206, 97, 79, 255};
inline constexpr Rgba kPanel{36, 28, 25, 255};
inline constexpr Rgba kPanelBorder{138, 106, 62, 255};
inline constexpr Rgba kRim{74, 59, 43, 255};
inline constexpr Rgba kWell{18, 14, 12, 255};
inline constexpr Rgba kDarkFill{24, 18, 16, 255};
inline constexpr Rgba kSpinnerTrack{70, 56, 42, 255};
inline constexpr Rgba kTransparent{0, 0, 0, 0};
}  // namespace palette

// A font family: the proportional one (Lato Regular), "bold" (Lato Bold) or "title" (Gentium Book
// Plus Bold); each is followed by DejaVu Sans for the glyphs it lacks.
enum class Family : std::uint8_t { Proportional, Bold, Title };

// A family and a size in points.
struct Font {
  Family family = Family::Proportional;
  float size = 16;
};

// Registers the fonts in the current ImGui context's atlas: every family at every size the window
// uses, with the glyphs of Latin-1, Cyrillic and General Punctuation. The atlas never frees the
// embedded data. The default font becomes proportional 16. Returns false when a font could not be
// added (the atlas then holds ImGui's own font only).
bool install_fonts();

// Installs the window's style as the current context's style.
void apply_style();

// The registered font of `font`; the nearest registered size of its family when that size was not
// registered, and ImGui's default font before install_fonts().
[[nodiscard]] ImFont* font_of(Font font);

}  // namespace launcher::gui
