/*
 * Takes the window's screenshot: reading the OpenGL back buffer, flipping it to top-down rows,
 * encoding it as PNG in memory and writing it into its folder. screenshot_action decides once per
 * frame whether to wait, capture or close, using the request's own flag so that a capture is asked
 * for only once. The shell captures, then screenshot_done saves the picture, raises the shared
 * `failed` and `done` flags and asks for a repaint, in which screenshot_action sees `done` and
 * returns Close.
 */
#include "gui/screenshot.hpp"

#include <GL/gl.h>
#include <stb/stb_image_write.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/fsx.hpp"
#include "platform/fs.hpp"

namespace launcher::gui {
namespace {

// A screenshot is a picture for anyone to look at, unlike the state files written the same way.
constexpr platform::FileMode kPictureMode = 0644;

// stb's write callback: each chunk of encoded PNG bytes is appended to the std::string passed as
// `context`.
void append(void* context, void* data, int size) {
  if (size > 0)
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

assets::Picture capture_back_buffer(int width, int height) {
  assets::Picture image;
  // A non-positive size gives a picture with no pixels, without touching OpenGL.
  if (width <= 0 || height <= 0) return image;
  image.width = width;
  image.height = height;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(height));
  glReadBuffer(GL_BACK);
  // Byte alignment keeps the rows tightly packed at 4 bytes per pixel for any width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  image.rgba.resize(bottom_up.size());
  // OpenGL returns rows from the bottom; output row y comes from row height - 1 - y, so with
  // height 600 row 0 is read from row 599.
  for (int y = 0; y < height; ++y) {
    std::memcpy(&image.rgba[static_cast<std::size_t>(y) * row],
                &bottom_up[static_cast<std::size_t>(height - 1 - y) * row], row);
  }
  // Every fourth byte, starting at offset 3, is an alpha value and is set opaque.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

std::optional<std::string> save_screenshot(const std::filesystem::path& path, const assets::Picture& image) {
  const auto width = static_cast<std::uint64_t>(image.width);
  const auto height = static_cast<std::uint64_t>(image.height);
  // The stride width * 4 must fit in an int for stb, width * height * 4 must not overflow 64 bits,
  // and the buffer must hold that many bytes.
  if (image.width <= 0 || image.height <= 0 || image.width > INT_MAX / 4 || height > UINT64_MAX / 4 / width ||
      width * height * 4 > image.rgba.size()) {
    return "bad screenshot buffer";
  }
  // A bare file name ("out.png") lies in the current folder; the folder may be reached through links.
  const std::string name = platform::path_text(path.filename());
  if (name.empty() || name == "." || name == "..")
    return "cannot write " + platform::display(path) + ": not a file name";
  // A bare file name has no parent path, so its folder is the current one.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The folders are created before encoding, so a folder error is returned even for a picture that
  // would not encode.
  if (auto made = platform::create_folders(folder); !made) return made.error().message();
  std::string png;
  // stb returns 0 when it cannot encode.
  if (stbi_write_png_to_func(append, &png, image.width, image.height, 4, image.rgba.data(), image.width * 4) == 0) {
    return "cannot encode the PNG picture";
  }
  // The file is written by its name inside the opened folder.
  auto opened = platform::Dir::open(folder);
  if (!opened) return "cannot write " + platform::display(path) + ": " + opened.error().message();
  if (auto written = fsx::write_atomic(*opened, name, png, kPictureMode); !written) {
    return "cannot write " + platform::display(path) + ": " + written.error().message();
  }
  return std::nullopt;
}

bool window_settled(const DrawnFrame& frame, bool demo, std::chrono::steady_clock::time_point started) {
  // Demo: settled from the frame after frame 7, which is frame 8.
  if (demo) return frame.count > kDemoFramesBeforeSettled;
  if (frame.count <= kLiveFramesBeforeSettled) return false;
  const ui_model::UiModel& m = frame.model;
  // Settled at once when the judged model has no run active, a server status and no server check
  // running.
  if (!m.running && m.server.has_value() && !m.checking_server) return true;
  // The difference is negative when `now` reads earlier than `started`, so that never counts as
  // timed out.
  return frame.now - started > kSettleFallback;
}

ScreenshotAction screenshot_action(ScreenshotRequest& request, const DrawnFrame& frame, bool demo,
                                   std::chrono::steady_clock::time_point started) {
  // Checked first, so every frame after completion closes, whatever the other state.
  if (request.done->load()) return ScreenshotAction::Close;
  // Once requested, frames wait until the capture completes instead of asking again.
  if (request.requested || !window_settled(frame, demo, started)) return ScreenshotAction::Wait;
  request.requested = true;
  return ScreenshotAction::Capture;
}

void screenshot_done(const Capture& capture, const assets::Picture& image) {
  if (const std::optional<std::string> error = save_screenshot(capture.path, image)) {
    const std::string line = "launcher: screenshot failed: " + *error + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
    // Raised before `done`; with both atomics' default ordering, a reader that sees `done` also
    // sees `failed`.
    capture.failed->store(true);
  }
  capture.done->store(true);
  // A new frame is needed so that screenshot_action can see `done` and return Close.
  capture.repaint();
}

}  // namespace launcher::gui
