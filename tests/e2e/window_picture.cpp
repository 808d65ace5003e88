// What a window shows, read back from the X server with Xlib (whose macros stay in this file, after
// every other header).

#include "window_driver.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <initializer_list>

namespace tsm_e2e {
namespace {

// The value of a pixel's channel under `mask`, as 8 bits.
int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long top = mask >> std::countr_zero(mask);
  return static_cast<int>(value * 255 / top);
}

// XGetImage of a window that is not viewable is an X error; the picture is then none, the test goes on.
int ignore_x_error(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace

std::optional<Picture> window_picture(const std::string& window) {
  Display* x = XOpenDisplay(display().c_str());
  if (x == nullptr) return std::nullopt;
  (void)XSetErrorHandler(ignore_x_error);
  const auto id = static_cast<Window>(std::stoul(window));
  std::optional<Picture> picture;
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(x, id, &attributes) != 0 && attributes.map_state == IsViewable) {
    image = XGetImage(x, id, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                      AllPlanes, ZPixmap);
  }
  if (image != nullptr) {
    picture.emplace(Picture{attributes.width, attributes.height, {}});
    picture->rgba.reserve(static_cast<std::size_t>(attributes.width) * attributes.height * 4);
    for (int y = 0; y < attributes.height; ++y) {
      for (int px = 0; px < attributes.width; ++px) {
        const unsigned long pixel = XGetPixel(image, px, y);
        for (const unsigned long mask : {image->red_mask, image->green_mask, image->blue_mask}) {
          picture->rgba.push_back(static_cast<std::uint8_t>(channel(pixel, mask)));
        }
        picture->rgba.push_back(255);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return picture;
}

}  // namespace tsm_e2e
