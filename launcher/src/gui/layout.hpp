#pragma once
// layout: where the main window puts its parts, in points from the window's top-left corner, computed
// once per frame from the window's size. Header-only and free of the toolkit, so that the window tests
// click the very points the frame draws at. Pure functions; any thread.

#include <algorithm>
#include <cmath>

namespace launcher::gui::layout {

// The window's size when it opens, and the smallest it may be made.
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 660;
inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 560;

// The dialogs: their contents' width and the margin around them; they sit centred on the window.
inline constexpr float kDialogContentWidth = 520;
inline constexpr float kDialogMargin = 28;
inline constexpr float kDialogWidth = kDialogContentWidth + 2 * kDialogMargin;

struct Point {
  float x = 0;
  float y = 0;
};

// A rectangle, (x0, y0) to (x1, y1), y pointing down.
struct Box {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  [[nodiscard]] constexpr float width() const { return x1 - x0; }
  [[nodiscard]] constexpr float height() const { return y1 - y0; }
  [[nodiscard]] constexpr Point centre() const { return {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}; }
};

// The darkening bands over the background picture.
struct Shade {
  Box left;    // fades out towards the right, over 0.62 of the width
  Box top;     // fades out downwards
  Box bottom;  // fades in downwards
};

// The header: the title, the subtitle under it, the Settings button at the right end and the server
// badge left of it, which never reaches left past the news panel's right edge.
struct Header {
  Point title;     // top-left corner of "Tesmir Online"
  Point subtitle;  // top-left corner of the version line
  Box settings;    // the Settings button
  float badge_right = 0;
  float badge_top = 0;
  float badge_room = 0;  // the widest the badge may be
};

// The bottom panel's status row and the text column beside PLAY, whose rows all share its left and
// right edges.
struct Status {
  Point dot;            // the centre of the status dot of a settled stage
  Point dot_text;       // the stage text beside the dot
  Point spinner;        // the centre of the spinner of a running stage
  Point spinner_text;   // the stage text beside the spinner
  float left = 0;       // the text column's left edge
  float right = 0;      // its right edge
  float detail_y = 0;   // the detail line's top
  float percent_y = 0;  // the bottom of the percentage, right-aligned on the column's right edge
  Box main_bar;
  Box secondary_bar;
  float transfer_y = 0;         // the transfer line under the bars
  float progress_notice_y = 0;  // the notice under the transfer line
  float ready_line_y = 0;       // the line under the full bar of Ready
  float row_y = 0;              // the single line of the other stages, and the one beside Retry
  Box retry;
  float beside_retry = 0;  // the left edge of the line beside Retry
  [[nodiscard]] float width() const { return right - left; }
};

// The whole window's parts.
struct Layout {
  Box area;
  Shade shade;
  Header header;
  Box news;   // as tall as this at most; the panel shrinks to its content
  Box panel;  // the bottom panel
  Box play;
  Status status;
  Point dialog_centre;
};

// The news panel's width: 0.4 of the window's, between 360 and 460, in whole points so that its border
// falls on pixels.
[[nodiscard]] inline float news_width(float window_width) {
  return std::round(std::clamp(0.4f * window_width, 360.0f, 460.0f));
}

[[nodiscard]] inline Header header_of(Box area, float news_right) {
  Header h;
  h.title = {area.x0 + 36, area.y0 + 26};
  h.subtitle = {area.x0 + 39, area.y0 + 92};
  h.settings = {area.x1 - 168, area.y0 + 30, area.x1 - 36, area.y0 + 70};
  h.badge_right = area.x1 - 180;
  h.badge_top = area.y0 + 30;
  h.badge_room = h.badge_right - news_right;
  return h;
}

[[nodiscard]] inline Status status_of(Box area) {
  const float x0 = area.x0;
  const float y1 = area.y1;
  Status s;
  s.dot = {x0 + 56, y1 - 133};
  s.dot_text = {x0 + 70, y1 - 146};
  s.spinner = {x0 + 57, y1 - 133};
  s.spinner_text = {x0 + 74, y1 - 146};
  s.left = x0 + 50;
  s.right = area.x1 - 322;
  s.detail_y = y1 - 112;
  s.percent_y = y1 - 86;
  s.main_bar = {s.left, y1 - 82, s.right, y1 - 68};
  s.secondary_bar = {s.left, y1 - 62, s.right, y1 - 57};
  s.transfer_y = y1 - 50;
  s.progress_notice_y = y1 - 32;
  s.ready_line_y = y1 - 56;
  s.row_y = y1 - 80;
  s.retry = {s.left, y1 - 88, x0 + 182, y1 - 54};
  s.beside_retry = x0 + 196;
  return s;
}

// The layout of a window `width` by `height` points.
[[nodiscard]] inline Layout of(float width, float height) {
  Layout l;
  l.area = {0, 0, width, height};
  const Box& a = l.area;
  l.shade.left = {a.x0, a.y0, a.x0 + 0.62f * a.width(), a.y1};
  l.shade.top = {a.x0, a.y0, a.x1, a.y0 + 150};
  l.shade.bottom = {a.x0, a.y1 - 300, a.x1, a.y1};
  l.news = {a.x0 + 36, a.y0 + 136, a.x0 + 36 + news_width(a.width()), a.y1 - 188};
  l.header = header_of(a, l.news.x1);
  l.panel = {a.x0 + 24, a.y1 - 166, a.x1 - 24, a.y1 - 24};
  l.play = {a.x1 - 286, a.y1 - 135, a.x1 - 50, a.y1 - 55};
  l.status = status_of(a);
  l.dialog_centre = {a.width() * 0.5f, a.height() * 0.5f};
  return l;
}

}  // namespace launcher::gui::layout
