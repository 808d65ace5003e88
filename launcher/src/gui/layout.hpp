#pragma once
// layout: where the main window and its dialogs put their parts, in points from the window's top-left
// corner, computed once per frame from the window's size (and, for a dialog, from what its texts
// measure). Header-only and free of the toolkit, so that the window tests click the very points the
// frame and the dialogs draw at. Pure functions; any thread.

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/theme.hpp"

namespace launcher::gui::layout {

// The window's size when it opens, and the smallest it may be made.
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 660;
inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 560;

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

// --- The dialogs -----------------------------------------------------------------------------------

// The style's spacing between two items and padding inside a control (theme's apply_style sets them);
// the dialogs' rows follow from them.
inline constexpr Point kItemSpacing{10, 8};
inline constexpr Point kFramePadding{16, 9};

// The dialogs: their contents' width and the margin around them. A dialog sits centred on the window,
// on whole points, as tall as its contents and margins but leaving at least kDialogEdge of the window
// above and below it (taller contents run into the bottom margin).
inline constexpr float kDialogContentWidth = 520;
inline constexpr float kDialogMargin = 28;
inline constexpr float kDialogWidth = kDialogContentWidth + 2 * kDialogMargin;
inline constexpr float kDialogEdge = 3;

// The dialogs' controls: a text field's inner padding, the lists' width, the smallest accent button,
// and the heights they get from the fonts they show (the body font in fields and lists, the strong
// font on buttons).
inline constexpr Point kTextFieldPadding{12, 8};
inline constexpr float kListWidth = 300;
inline constexpr Point kAccentMinSize{96, 36};
inline constexpr float kTextFieldHeight = fonts::kBody.size + 2 * kTextFieldPadding.y;
inline constexpr float kListHeight = fonts::kBody.size + 2 * kFramePadding.y;
inline constexpr float kButtonHeight = fonts::kStrong.size + 2 * kFramePadding.y;

// Items stacked top to bottom as the toolkit stacks them: each below the last and the item spacing,
// with the gaps asked for between them.
class Stack {
 public:
  explicit Stack(float top) : y_(top) {}
  // The top of the next item, `height` tall.
  float item(float height) {
    const float top = y_;
    y_ += height + kItemSpacing.y;
    return top;
  }
  void gap(float points) { y_ += points; }
  // Where the next item would go.
  [[nodiscard]] float next() const { return y_; }

 private:
  float y_;
};

// A dialog's frame around contents `contents_height` tall.
[[nodiscard]] inline Box dialog_frame(const Layout& window, float contents_height) {
  const float tallest = std::max(window.area.height() - 2 * kDialogEdge, 0.0f);
  const float height = std::floor(std::min(contents_height + 2 * kDialogMargin, tallest));
  const float x0 = std::floor(window.dialog_centre.x - kDialogWidth * 0.5f);
  const float y0 = std::floor(window.dialog_centre.y - height * 0.5f);
  return {x0, y0, x0 + kDialogWidth, y0 + height};
}

// A box `size` big with its top-left corner at (x, y).
[[nodiscard]] inline Box box_at(float x, float y, Point size) { return {x, y, x + size.x, y + size.y}; }

// The two buttons at the right end of a dialog's row that begins at `top`, centred on the taller: the
// accent button (`accent` big) at the right edge `right`, a plain one (`plain` big) to its left.
struct ButtonPair {
  Box accent;
  Box plain;
};

[[nodiscard]] inline ButtonPair button_pair(float right, float top, Point accent, Point plain) {
  const float height = std::max(accent.y, plain.y);
  ButtonPair pair;
  pair.accent = box_at(right - accent.x, top + (height - accent.y) * 0.5f, accent);
  pair.plain = box_at(right - accent.x - kItemSpacing.x - plain.x, top + (height - plain.y) * 0.5f, plain);
  return pair;
}

// The centre of entry `index` (from 0) of the list that the toolkit opens under the list box `list`:
// one body line each, the item spacing apart, inside the frame padding.
[[nodiscard]] inline Point list_entry(Box list, int index) {
  const float top = list.y1 + kFramePadding.y + static_cast<float>(index) * (fonts::kBody.size + kItemSpacing.y);
  return {list.centre().x, top + fonts::kBody.size * 0.5f};
}

// What the Settings dialog's texts measure in the language shown: the heights of the texts, wrapped
// at the contents' width (one line of a font is its size), and the buttons' sizes.
struct SettingsMeasures {
  float title = 0;
  std::array<float, 5> labels{};  // server, patch URL, channel, after play, language
  float error = 0;                // the error line under the fields; 0 when there is none
  float open_folder = 0;          // the widths of "Open install folder" and "Verify game files"
  float verify = 0;
  Point save;  // the accent button's size
  Point cancel;
  float about = 0;
};

// A label and the control under it.
struct Field {
  Point label;  // the label's top-left corner
  Box box;
};

// Where the Settings dialog puts its parts: the title; three text fields and two lists, each under its
// label; the error line when there is one; "Open install folder" and "Verify game files" side by side
// (Verify on a row of its own when both do not fit); Cancel and Save at the right end; the about line.
struct SettingsDialog {
  Box frame;
  Point title;
  Field server;
  Field patch_url;
  Field channel;
  Field after_play;
  Field language;
  Point error;
  Box open_folder;
  Box verify;
  Box save;
  Box cancel;
  Point about;
  float contents_height = 0;
};

// The Settings dialog's parts below its contents' top-left corner `origin` (the frame is left empty).
[[nodiscard]] inline SettingsDialog settings_parts(Point origin, const SettingsMeasures& m) {
  const float left = origin.x;
  const float right = left + kDialogContentWidth;
  SettingsDialog d;
  Stack stack(origin.y);
  d.title = {left, stack.item(m.title)};
  stack.gap(6);
  const auto field = [&](float label, float height, float width, bool gap_after) {
    Field f{{left, stack.item(label)}, {}};
    f.box = box_at(left, stack.item(height), {width, height});
    if (gap_after) stack.gap(4);
    return f;
  };
  d.server = field(m.labels[0], kTextFieldHeight, kDialogContentWidth, true);
  d.patch_url = field(m.labels[1], kTextFieldHeight, kDialogContentWidth, true);
  d.channel = field(m.labels[2], kTextFieldHeight, kDialogContentWidth, true);
  d.after_play = field(m.labels[3], kListHeight, kListWidth, true);
  d.language = field(m.labels[4], kListHeight, kListWidth, false);
  if (m.error > 0) {
    stack.gap(4);
    d.error = {left, stack.item(m.error)};
  }
  stack.gap(14);
  d.open_folder = box_at(left, stack.item(kButtonHeight), {m.open_folder, kButtonHeight});
  if (m.open_folder + kItemSpacing.x + m.verify <= kDialogContentWidth) {
    d.verify = box_at(d.open_folder.x1 + kItemSpacing.x, d.open_folder.y0, {m.verify, kButtonHeight});
  } else {
    d.verify = box_at(left, stack.item(kButtonHeight), {m.verify, kButtonHeight});
  }
  stack.gap(6);
  const ButtonPair buttons = button_pair(right, stack.item(std::max(m.save.y, m.cancel.y)), m.save, m.cancel);
  d.save = buttons.accent;
  d.cancel = buttons.plain;
  stack.gap(10);
  d.about = {left, stack.item(m.about)};
  d.contents_height = d.about.y + m.about - origin.y;
  return d;
}

// The Settings dialog in `window`, for texts that measure `m`.
[[nodiscard]] inline SettingsDialog settings_dialog(const Layout& window, const SettingsMeasures& m) {
  const Box frame = dialog_frame(window, settings_parts({0, 0}, m).contents_height);
  SettingsDialog d = settings_parts({frame.x0 + kDialogMargin, frame.y0 + kDialogMargin}, m);
  d.frame = frame;
  return d;
}

// What the public-server offer's texts measure (as SettingsMeasures).
struct OfferMeasures {
  float title = 0;
  float body = 0;
  float details = 0;
  float error = 0;   // the error line under the details; 0 when there is none
  Point use_public;  // the accent button's size
  Point keep_local;
};

// Where the offer puts its parts: the title, the body, the details, the error line when there is one,
// then "Keep the local server" and "Use the public server" at the right end. Its contents end one item
// spacing below the buttons.
struct OfferDialog {
  Box frame;
  Point title;
  Point body;
  Point details;
  Point error;
  Box use_public;
  Box keep_local;
  float contents_height = 0;
};

// The offer's parts below its contents' top-left corner `origin` (the frame is left empty).
[[nodiscard]] inline OfferDialog offer_parts(Point origin, const OfferMeasures& m) {
  OfferDialog d;
  Stack stack(origin.y);
  d.title = {origin.x, stack.item(m.title)};
  stack.gap(8);
  d.body = {origin.x, stack.item(m.body)};
  stack.gap(8);
  d.details = {origin.x, stack.item(m.details)};
  if (m.error > 0) {
    stack.gap(4);
    d.error = {origin.x, stack.item(m.error)};
  }
  stack.gap(16);
  const float row = stack.item(std::max(m.use_public.y, m.keep_local.y));
  const ButtonPair buttons = button_pair(origin.x + kDialogContentWidth, row, m.use_public, m.keep_local);
  d.use_public = buttons.accent;
  d.keep_local = buttons.plain;
  d.contents_height = stack.next() - origin.y;
  return d;
}

// The offer in `window`, for texts that measure `m`.
[[nodiscard]] inline OfferDialog offer_dialog(const Layout& window, const OfferMeasures& m) {
  const Box frame = dialog_frame(window, offer_parts({0, 0}, m).contents_height);
  OfferDialog d = offer_parts({frame.x0 + kDialogMargin, frame.y0 + kDialogMargin}, m);
  d.frame = frame;
  return d;
}

}  // namespace launcher::gui::layout
