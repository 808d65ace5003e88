#include "gui/paint.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "text_util/utf8.hpp"

namespace launcher::gui::paint {
namespace {

constexpr int kCornerSegments = 10;

std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
  const long value = std::lround(static_cast<double>(channel) * 255.0 / alpha);
  return static_cast<std::uint8_t>(std::min(value, 255L));
}

// The outline of a rounded rectangle, clockwise from the top-left corner's arc, with the same number
// of points whatever the radius (so two outlines can be stitched).
std::vector<ImVec2> outline(Rect r, float radius) {
  radius = std::clamp(radius, 0.0f, std::min(r.width(), r.height()) * 0.5f);
  std::vector<ImVec2> points;
  points.reserve(4 * (kCornerSegments + 1));
  const ImVec2 centres[4] = {{r.x0 + radius, r.y0 + radius},
                             {r.x1 - radius, r.y0 + radius},
                             {r.x1 - radius, r.y1 - radius},
                             {r.x0 + radius, r.y1 - radius}};
  constexpr float pi = std::numbers::pi_v<float>;
  for (int corner = 0; corner < 4; ++corner) {
    const float start = pi + corner * pi * 0.5f;
    for (int i = 0; i <= kCornerSegments; ++i) {
      const float a = start + (pi * 0.5f) * static_cast<float>(i) / kCornerSegments;
      points.push_back({centres[corner].x + radius * std::cos(a), centres[corner].y + radius * std::sin(a)});
    }
  }
  return points;
}

void write_vertex(ImDrawList* dl, ImVec2 pos, ImU32 colour) {
  (void)dl;
  dl->PrimWriteVtx(pos, ImGui::GetFontTexUvWhitePixel(), colour);
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

float scale_of(ImFont* font, Font wanted) { return wanted.size / font->FontSize; }

}  // namespace

ImU32 to_imgui(Rgba colour) {
  if (colour.a == 0) return 0;
  return IM_COL32(unpremultiply(colour.r, colour.a), unpremultiply(colour.g, colour.a),
                  unpremultiply(colour.b, colour.a), colour.a);
}

ImU32 faded(Rgba colour) {
  if (colour.a == 0) return 0;
  return to_imgui(colour) & ~IM_COL32_A_MASK;
}

void fill(ImDrawList* dl, Rect rect, Rgba colour, float rounding, ImDrawFlags corners) {
  if (colour.a == 0 || rect.width() <= 0 || rect.height() <= 0) return;
  dl->AddRectFilled(rect.min(), rect.max(), to_imgui(colour), rounding, rounding > 0 ? corners : ImDrawFlags_None);
}

void stroke(ImDrawList* dl, Rect rect, Rgba colour, float rounding, float width, Side side) {
  if (colour.a == 0 || width <= 0) return;
  // The line's centre runs `half` inside or outside the edge. ImGui strokes the rectangle it is given
  // half a pixel inside its corners, so the rectangle handed over lies that half pixel further out:
  // a line of width 1 then covers exactly the edge's own row of pixels (inside) or the row next to it
  // (outside), at full strength.
  const float half = width * 0.5f;
  const Rect edge = rect.snapped();
  const Rect given = side == Side::Inside ? edge.expand(0.5f - half) : edge.expand(0.5f + half);
  const float radius = std::max(side == Side::Inside ? rounding - half : rounding + half, 0.0f);
  dl->AddRect(given.min(), given.max(), to_imgui(colour), radius, ImDrawFlags_None, width);
}

void shadow(ImDrawList* dl, Rect rect, float rounding, ImVec2 offset, float blur, float spread, Rgba colour) {
  if (colour.a == 0) return;
  const Rect base = rect.translate(offset.x, offset.y).expand(spread);
  if (blur <= 0) {
    fill(dl, base, colour, rounding + spread);
    return;
  }
  const float half = blur * 0.5f;
  const Rect inner_rect = base.expand(-half);
  const std::vector<ImVec2> inner = inner_rect.width() > 0 && inner_rect.height() > 0
                                        ? outline(inner_rect, std::max(rounding + spread - half, 0.0f))
                                        : outline(Rect{base.cx(), base.cy(), base.cx(), base.cy()}, 0);
  const std::vector<ImVec2> outer = outline(base.expand(half), rounding + spread + half);
  const ImU32 solid = to_imgui(colour);
  const ImU32 clear = faded(colour);
  const int n = static_cast<int>(inner.size());
  // The core as a fan, the feather as a ring of quads.
  dl->PrimReserve((n - 2) * 3 + n * 6, n * 2);
  const auto first = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (int i = 0; i < n; ++i) write_vertex(dl, inner[static_cast<std::size_t>(i)], solid);
  for (int i = 0; i < n; ++i) write_vertex(dl, outer[static_cast<std::size_t>(i)], clear);
  for (int i = 1; i + 1 < n; ++i) {
    dl->PrimWriteIdx(first);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + i));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + i + 1));
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const auto a = static_cast<ImDrawIdx>(first + i);
    const auto b = static_cast<ImDrawIdx>(first + j);
    const auto c = static_cast<ImDrawIdx>(first + n + i);
    const auto d = static_cast<ImDrawIdx>(first + n + j);
    dl->PrimWriteIdx(a);
    dl->PrimWriteIdx(c);
    dl->PrimWriteIdx(b);
    dl->PrimWriteIdx(b);
    dl->PrimWriteIdx(c);
    dl->PrimWriteIdx(d);
  }
}

void gradient(ImDrawList* dl, Rect rect, Rgba top_left, Rgba top_right, Rgba bottom_left, Rgba bottom_right) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const auto colour = [](Rgba self, Rgba across, Rgba along) {
    if (self.a != 0) return to_imgui(self);
    return across.a != 0 ? faded(across) : faded(along);
  };
  const ImU32 tl = colour(top_left, top_right, bottom_left);
  const ImU32 tr = colour(top_right, top_left, bottom_right);
  const ImU32 bl = colour(bottom_left, bottom_right, top_left);
  const ImU32 br = colour(bottom_right, bottom_left, top_right);
  dl->PrimReserve(6, 4);
  const auto first = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  write_vertex(dl, {rect.x0, rect.y0}, tl);
  write_vertex(dl, {rect.x1, rect.y0}, tr);
  write_vertex(dl, {rect.x0, rect.y1}, bl);
  write_vertex(dl, {rect.x1, rect.y1}, br);
  const ImDrawIdx order[6] = {0, 1, 2, 2, 1, 3};
  for (const ImDrawIdx i : order) dl->PrimWriteIdx(static_cast<ImDrawIdx>(first + i));
}

ImVec2 text_size(Font font, std::string_view text, float spacing) {
  ImFont* f = font_of(font);
  const ImVec2 size = f->CalcTextSizeA(font.size, 1e9f, 0.0f, text.data(), text.data() + text.size());
  if (spacing == 0 || text.empty()) return size;
  const std::size_t letters = text_util::count_scalars(text);
  return {size.x + spacing * static_cast<float>(letters - 1), size.y};
}

void text(ImDrawList* dl, ImVec2 pos, Font font, Rgba colour, std::string_view text, float spacing, float shear) {
  if (text.empty() || colour.a == 0) return;
  ImFont* f = font_of(font);
  const ImU32 col = to_imgui(colour);
  const int first_vertex = dl->VtxBuffer.Size;
  if (spacing == 0) {
    dl->AddText(f, font.size, pos, col, text.data(), text.data() + text.size());
  } else {
    float x = pos.x;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t n = text_util::char_length(text, i);
      const char* begin = text.data() + i;
      dl->AddText(f, font.size, {x, pos.y}, col, begin, begin + n);
      x += f->CalcTextSizeA(font.size, 1e9f, 0.0f, begin, begin + n).x + spacing;
      i += n;
    }
  }
  if (shear != 0) {
    const float baseline = pos.y + f->Ascent * scale_of(f, font);
    for (int i = first_vertex; i < dl->VtxBuffer.Size; ++i) {
      ImDrawVert& v = dl->VtxBuffer[i];
      v.pos.x += (baseline - v.pos.y) * shear;
    }
  }
}

std::string elide(Font font, std::string_view text, float max_width) {
  return fit_text::elide_end(text, max_width, measure(font));
}

fit_text::Measure measure(Font font) {
  return [font](std::string_view text) { return text_size(font, text).x; };
}

std::string upper(std::string_view text, std::string_view code) {
  const std::u16string source = to_utf16(text);
  if (source.empty()) return std::string(text);
  const std::string locale(code);
  std::u16string folded(source.size() * 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToUpper(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                                      reinterpret_cast<const UChar*>(source.data()),
                                      static_cast<int32_t>(source.size()), locale.c_str(), &status);
  if (U_FAILURE(status)) return std::string(text);
  folded.resize(static_cast<std::size_t>(length));
  std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, reinterpret_cast<const UChar*>(folded.data()),
              length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace launcher::gui::paint
