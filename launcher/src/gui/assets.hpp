#pragma once
// The pictures and fonts compiled into the program, and the decoding of pictures into RGBA pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace launcher::gui::assets {

[[nodiscard]] std::span<const unsigned char> icon_png();
[[nodiscard]] std::span<const unsigned char> background_jpg();
[[nodiscard]] std::span<const unsigned char> font_lato();
[[nodiscard]] std::span<const unsigned char> font_lato_bold();
[[nodiscard]] std::span<const unsigned char> font_title();
[[nodiscard]] std::span<const unsigned char> font_fallback();

// A picture's pixels, decoded or read back from the window: rows from the top, four bytes R, G, B, A
// each.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// Decodes a PNG or JPEG (the format recognised from the content) into RGBA; none when it cannot.
[[nodiscard]] std::optional<Picture> decode(std::span<const unsigned char> data);

}  // namespace launcher::gui::assets
