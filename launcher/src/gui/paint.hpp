#pragma once
// Painting primitives over Dear ImGui's draw lists that the toolkit lacks: premultiplied colours,
// strokes inside or outside an edge, blurred box shadows, per-vertex gradients, text with letter
// spacing or an italic shear, single-row elision and upper-casing. Main thread only.

#include <imgui.h>

#include <cmath>
#include <string>
#include <string_view>

#include "gui/fit_text.hpp"
#include "gui/theme.hpp"

namespace launcher::gui::paint {

// A rectangle in points, (x0, y0) to (x1, y1), y pointing down.
struct Rect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;

  [[nodiscard]] float width() const { return x1 - x0; }
  [[nodiscard]] float height() const { return y1 - y0; }
  [[nodiscard]] float cx() const { return (x0 + x1) * 0.5f; }
  [[nodiscard]] float cy() const { return (y0 + y1) * 0.5f; }
  [[nodiscard]] ImVec2 min() const { return {x0, y0}; }
  [[nodiscard]] ImVec2 max() const { return {x1, y1}; }
  // Grown by `d` on every side (shrunk for a negative `d`).
  [[nodiscard]] Rect expand(float d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
  [[nodiscard]] Rect translate(float dx, float dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  [[nodiscard]] bool contains(ImVec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  // Each corner moved to the nearest whole point.
  [[nodiscard]] Rect snapped() const { return {std::round(x0), std::round(y0), std::round(x1), std::round(y1)}; }
};

// The colour for ImGui's straight-alpha blending: each channel divided by alpha (rounded, at most
// 255); fully transparent gives 0.
[[nodiscard]] ImU32 to_imgui(Rgba colour);
// `colour`'s straight RGB with alpha 0: the transparent end of a gradient that fades `colour` out.
[[nodiscard]] ImU32 faded(Rgba colour);

enum class Side { Inside, Outside };

void fill(ImDrawList* dl, Rect rect, Rgba colour, float rounding, ImDrawFlags corners = ImDrawFlags_RoundCornersAll);
// A border of `width` drawn wholly inside or wholly outside the edge of the rounded rectangle, with
// the rectangle's corners on whole points: a border of width 1 is one crisp row of pixels.
void stroke(ImDrawList* dl, Rect rect, Rgba colour, float rounding, float width, Side side);
// A blurred box shadow: `rect` moved by the offset and grown by `spread`, with a feathered edge `blur`
// wide centred on that outline (a solid core inside, fading to transparent outside).
void shadow(ImDrawList* dl, Rect rect, float rounding, ImVec2 offset, float blur, float spread, Rgba colour);
// One mesh of four vertices at the corners, triangles (top-left, top-right, bottom-left) and
// (bottom-left, top-right, bottom-right). A transparent corner takes the RGB of the opposite corner
// along the gradient (its horizontal neighbour when that is opaque, else its vertical one).
void gradient(ImDrawList* dl, Rect rect, Rgba top_left, Rgba top_right, Rgba bottom_left, Rgba bottom_right);

// Laid-out size of one row of `text` in `font` with `spacing` points between neighbouring letters.
[[nodiscard]] ImVec2 text_size(Font font, std::string_view text, float spacing = 0);
// Draws one row with its top-left corner at `pos`. `shear` slants the glyphs (x moves right by shear
// times the height above the baseline): 0.2 gives an italic.
void text(ImDrawList* dl, ImVec2 pos, Font font, Rgba colour, std::string_view text, float spacing = 0,
          float shear = 0);

// `text` cut at a character so that it and "…" fit in `max_width`; `text` itself when it fits.
[[nodiscard]] std::string elide(Font font, std::string_view text, float max_width);
// The width of one row in `font`, for fit_text.
[[nodiscard]] fit_text::Measure measure(Font font);

// `text` in upper case under the rules of the language `code` (ICU); `text` unchanged when it cannot.
[[nodiscard]] std::string upper(std::string_view text, std::string_view code);

}  // namespace launcher::gui::paint
