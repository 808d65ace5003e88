#pragma once
// The window's screenshot: reading the back buffer after a frame has been drawn and writing it as a
// PNG file.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/assets.hpp"

namespace launcher::gui {

// The capture asked for by --screenshot: the shell reads the back buffer after drawing the frame that
// asked for it and hands the picture to screenshot_done().
struct Capture {
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<std::atomic<bool>> failed;  // raised when the picture could not be written
  std::function<void()> repaint;              // asks the window for a frame
};

// The back buffer of the current OpenGL context, `width` by `height` pixels, rows from the top and
// alpha 255 (the window's own pixels are opaque).
[[nodiscard]] assets::Picture capture_back_buffer(int width, int height);

// Writes `image` as an 8-bit RGBA PNG at `path` (relative to the current folder unless absolute; a
// bare file name lies in the current folder), creating its missing parent folders first. The error
// texts: "bad screenshot buffer" (the size does not match the pixels), the operating system's text for
// a folder that cannot be made, "cannot encode the PNG picture", "cannot write {path}: {error}" (also
// with the error "not a file name" for a path that ends in a folder).
[[nodiscard]] std::optional<std::string> save_screenshot(const std::filesystem::path& path,
                                                         const assets::Picture& image);

// The completion of a capture: saves the picture; on failure writes "launcher: screenshot failed:
// {error}" to standard error and raises `failed`; then raises `done` and calls `repaint`.
void screenshot_done(const Capture& capture, const assets::Picture& image);

}  // namespace launcher::gui
