#pragma once
// The window's screenshot: reading the back buffer after a frame has been drawn and writing it as a
// PNG file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/gui.hpp"

namespace launcher::gui {

// A captured picture: rows from the top, four bytes R, G, B, A per pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The back buffer of the current OpenGL context, `width` by `height` pixels, rows from the top and
// alpha 255 (the window's own pixels are opaque).
[[nodiscard]] Image capture_back_buffer(int width, int height);

// Writes `image` as an 8-bit RGBA PNG at `path` (relative to the current folder unless absolute; a
// bare file name lies in the current folder), creating its missing parent folders first. The error
// texts: "bad screenshot buffer" (the size does not match the pixels), the operating system's text for
// a folder that cannot be made, "cannot encode the PNG picture", "cannot write {path}: {error}" (also
// with the error "not a file name" for a path that ends in a folder).
[[nodiscard]] std::optional<std::string> save_screenshot(const std::filesystem::path& path, const Image& image);

// The completion of a capture: saves the picture; on failure writes "launcher: screenshot failed:
// {error}" to standard error and raises `failed`; then raises `done` and asks for a repaint.
void screenshot_done(const Capture& capture, const Image& image);

}  // namespace launcher::gui
