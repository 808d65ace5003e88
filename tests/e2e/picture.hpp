#pragma once
// The window tests' pictures: a PNG read into RGBA pixels, and colours compared within a tolerance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <stb/stb_image.h>

namespace tsm_e2e {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  [[nodiscard]] std::array<int, 3> at(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

// The picture of a PNG file, or nothing when it cannot be read.
[[nodiscard]] inline std::optional<Picture> load_png(const std::filesystem::path& path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  unsigned char* pixels = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  Picture picture{width, height,
                  std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
  stbi_image_free(pixels);
  return picture;
}

// Whether each channel of `got` is within `tolerance` of `want`'s.
[[nodiscard]] inline bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

// "(r,g,b)", for failure messages.
[[nodiscard]] inline std::string text(std::array<int, 3> c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

}  // namespace tsm_e2e
