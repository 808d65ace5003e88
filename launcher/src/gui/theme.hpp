#pragma once
// The window's look: the palette, the three embedded fonts with the families built from them, and the
// style that replaces Dear ImGui's default dark style. Main thread only; install_fonts() runs once per
// window before the first frame.

#include <array>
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
inline constexpr Rgba kPaleGold{197, 163, 90, 217};  // the thin bar, the news dates
inline constexpr Rgba kGreen{132, 196, 110, 255};
inline constexpr Rgba kOrange{232, 170, 80, 255};
inline constexpr Rgba kRed{206, 97, 79, 255};
inline constexpr Rgba kPanel{36, 28, 25, 255};
inline constexpr Rgba kPanelBorder{138, 106, 62, 255};
inline constexpr Rgba kPanelSheen{10, 9, 6, 10};  // the darker band under a panel's top edge
inline constexpr Rgba kRim{74, 59, 43, 255};
inline constexpr Rgba kWell{18, 14, 12, 255};
inline constexpr Rgba kSpinnerTrack{70, 56, 42, 255};
inline constexpr Rgba kTransparent{0, 0, 0, 0};

// The window's backdrop behind the picture, and the bands that darken the picture.
inline constexpr Rgba kBackdrop{20, 15, 12, 255};
inline constexpr Rgba kShadeLeft{12, 9, 7, 225};
inline constexpr Rgba kShadeTop{8, 6, 5, 150};
inline constexpr Rgba kShadeBottom{13, 9, 7, 235};

// Black at the strengths of the shadows: text's three layers, panels, the dialogs.
inline constexpr Rgba kShadowStrong{0, 0, 0, 170};
inline constexpr Rgba kShadow{0, 0, 0, 120};
inline constexpr Rgba kShadowLight{0, 0, 0, 110};
inline constexpr Rgba kShadowFaint{0, 0, 0, 90};
inline constexpr Rgba kDim{0, 0, 0, 150};  // the backdrop under a dialog

// The toolkit's controls (buttons, list entries, scroll bars, fields) and the header buttons.
inline constexpr Rgba kControl{58, 47, 42, 255};
inline constexpr Rgba kControlHovered{74, 60, 53, 255};
inline constexpr Rgba kControlActive{85, 65, 46, 255};
inline constexpr Rgba kSelection{120, 86, 40, 255};
inline constexpr Rgba kButtonFill{53, 43, 39, 235};
inline constexpr Rgba kButtonBorder{107, 88, 68, 255};
inline constexpr Rgba kButtonBorderHovered{153, 124, 84, 255};
inline constexpr Rgba kButtonBorderPressed{232, 192, 106, 255};
inline constexpr Rgba kDisabledFill{51, 43, 38, 255};
inline constexpr Rgba kDisabledText{125, 112, 98, 255};

// The accent: PLAY and the dialogs' primary button.
inline constexpr Rgba kAccent{156, 107, 44, 255};
inline constexpr Rgba kAccentHovered{176, 124, 54, 255};  // also the main bar's fill
inline constexpr Rgba kAccentPressed{125, 85, 34, 255};
inline constexpr Rgba kAccentEdge{101, 67, 27, 255};   // the border and PLAY's lower edge
inline constexpr Rgba kAccentShine{108, 78, 35, 140};  // PLAY's upper half
inline constexpr Rgba kAccentShineHovered{118, 88, 42, 140};
inline constexpr Rgba kAccentShinePressed{77, 53, 22, 140};
inline constexpr Rgba kAccentGlow{64, 47, 19, 70};
inline constexpr Rgba kAccentRim{90, 80, 60, 90};
inline constexpr Rgba kDisabledEdge{30, 24, 21, 255};  // a disabled PLAY's lower edge

// The progress bars.
inline constexpr Rgba kBarTop{217, 168, 79, 255};
inline constexpr Rgba kBarGlint{110, 102, 82, 110};
inline constexpr Rgba kBusyBand{195, 151, 71, 230};

// The server badge, the news panel and the dialogs' frame.
inline constexpr Rgba kBadge{25, 19, 16, 225};
inline constexpr Rgba kBadgeHovered{41, 32, 28, 240};
inline constexpr Rgba kNewsFade{33, 26, 23, 235};
inline constexpr Rgba kNewsRule{52, 41, 30, 179};
inline constexpr Rgba kDialog{36, 28, 25, 252};
}  // namespace palette

// A font family: the proportional one (Lato Regular), "bold" (Lato Bold) or "title" (Gentium Book
// Plus Bold); each is followed by DejaVu Sans for the glyphs it lacks.
enum class Family : std::uint8_t { Proportional, Bold, Title };

// A family and a size in points.
struct Font {
  Family family = Family::Proportional;
  float size = 16;
};

// Every font the window draws with; install_fonts() registers exactly these, the first as the default.
namespace fonts {
inline constexpr Font kBody{Family::Proportional, 16};    // the subtitle, the dialogs' texts
inline constexpr Font kSmall{Family::Proportional, 13};   // the server address, the about line, notices
inline constexpr Font kLine{Family::Proportional, 14};    // the rows under the bars
inline constexpr Font kDetail{Family::Proportional, 15};  // the detail line, the news bodies
inline constexpr Font kDate{Family::Bold, 12.5f};         // the news dates
inline constexpr Font kLabel{Family::Bold, 14};           // the fields' labels, the news heading
inline constexpr Font kButton{Family::Bold, 15};          // the header buttons, the badge's line
inline constexpr Font kStrong{Family::Bold, 16};          // the dialogs' buttons, the percentage
inline constexpr Font kStage{Family::Bold, 21};           // the stage's text
inline constexpr Font kNewsTitle{Family::Title, 21};
inline constexpr Font kPlaySmall{Family::Title, 24};  // a PLAY label of 7 letters or more
inline constexpr Font kDialogTitle{Family::Title, 30};
inline constexpr Font kPlay{Family::Title, 34};
inline constexpr Font kTitle{Family::Title, 50};
inline constexpr std::array kAll = {kBody,   kSmall, kLine,      kDetail,    kDate,        kLabel, kButton,
                                    kStrong, kStage, kNewsTitle, kPlaySmall, kDialogTitle, kPlay,  kTitle};
}  // namespace fonts

// Registers the fonts in the current ImGui context's atlas: every font of fonts::kAll, in its order,
// with the glyphs of Latin-1, Cyrillic and General Punctuation. The atlas never frees the embedded
// data. The default font becomes fonts::kBody. Returns false when a font could not be added (the atlas
// then holds ImGui's own font only).
bool install_fonts();

// Installs the window's style as the current context's style.
void apply_style();

// The registered font of `font`; the nearest registered size of its family when that size was not
// registered, and ImGui's default font before install_fonts().
[[nodiscard]] ImFont* font_of(Font font);

}  // namespace launcher::gui
