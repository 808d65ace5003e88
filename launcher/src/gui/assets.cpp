/*
 * Hands out the pictures and fonts linked into the program as byte spans, and decodes a picture
 * into RGBA pixels with stb_image. Each accessor pairs an array with its size symbol and copies
 * nothing. decode() copies the library's buffer into a vector the Picture owns, then frees the
 * buffer before returning, so a caller never holds memory the library allocated.
 */
#include "gui/assets.hpp"

#include <stb/stb_image.h>

#include <climits>
#include <cstddef>
#include <cstring>

// Declared at global scope with C++ linkage, so each name must match its definition exactly; each
// size is the byte count its span reports.
extern const unsigned char launcher_icon_png[];
extern const std::size_t launcher_icon_png_size;
extern const unsigned char launcher_background_jpg[];
extern const std::size_t launcher_background_jpg_size;
extern const unsigned char launcher_font_lato[];
extern const std::size_t launcher_font_lato_size;
extern const unsigned char launcher_font_lato_bold[];
extern const std::size_t launcher_font_lato_bold_size;
extern const unsigned char launcher_font_title[];
extern const std::size_t launcher_font_title_size;
extern const unsigned char launcher_font_fallback[];
extern const std::size_t launcher_font_fallback_size;

namespace launcher::gui::assets {

std::span<const unsigned char> icon_png() { return {launcher_icon_png, launcher_icon_png_size}; }
std::span<const unsigned char> background_jpg() { return {launcher_background_jpg, launcher_background_jpg_size}; }
std::span<const unsigned char> font_lato() { return {launcher_font_lato, launcher_font_lato_size}; }
std::span<const unsigned char> font_lato_bold() { return {launcher_font_lato_bold, launcher_font_lato_bold_size}; }
std::span<const unsigned char> font_title() { return {launcher_font_title, launcher_font_title_size}; }
std::span<const unsigned char> font_fallback() { return {launcher_font_fallback, launcher_font_fallback_size}; }

std::optional<Picture> decode(std::span<const unsigned char> data) {
  // stb_image takes the length as an int, so a span longer than INT_MAX is refused instead of
  // being cut short by the cast below. An empty span gives none without calling the library.
  if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  // Asking for 4 components makes the buffer RGBA even for a grey or RGB file; `channels` receives
  // the file's own count, not the buffer's.
  unsigned char* pixels =
      stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Computed in size_t so large pictures cannot overflow an int: 1920 × 1080 × 4 = 8,294,400
  // bytes.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  picture.rgba.assign(pixels, pixels + bytes);
  stbi_image_free(pixels);
  return picture;
}

}  // namespace launcher::gui::assets
