#pragma once
// fit_text: one row of text made to fit a width, for texts shown in a place of fixed width (the detail
// line, the server badge). The caller measures: `Measure` gives the laid-out width of a text in the
// font it will be drawn with. Every cut falls between whole UTF-8 characters and is marked with "…"
// (U+2026). Pure functions; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::gui::fit_text {

using Measure = std::function<float(std::string_view)>;

inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// A part of a text by byte offsets: [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// `text` itself when it fits in `max_width`; otherwise its longest prefix of whole characters that
// fits together with "…" after it (only "…" when no character fits).
[[nodiscard]] std::string elide_end(std::string_view text, float max_width, const Measure& measure);

// `text` itself when it fits; otherwise `text` with characters taken out of the middle of `part` and
// "…" in their place, keeping as many of the part's characters as fit, the first half from its start
// and the rest from its end. Everything outside `part` stays whole. When even "…" alone in place of
// the whole part is too wide, that shortest form is cut at its end (elide_end). An empty part, or one
// that does not lie within `text`, gives elide_end() of `text`.
[[nodiscard]] std::string elide_within(std::string_view text, Span part, float max_width, const Measure& measure);

// The first web address in `text`: from "http://" or "https://" up to the next space or the end,
// without the punctuation that ends it there (":", ",", ";", ".", ")"). None when there is none.
[[nodiscard]] std::optional<Span> find_url(std::string_view text);

// `text` fitted to `max_width`: the middle of its first web address is cut when there is one (so a
// failed download's cause after its address stays whole), the end otherwise.
[[nodiscard]] std::string fit_line(std::string_view text, float max_width, const Measure& measure);

// A game-server address "host:port" fitted to `max_width`: the middle of the host is cut, so the port
// stays whole. An address without ":" is cut in its middle as a whole.
[[nodiscard]] std::string fit_address(std::string_view address, float max_width, const Measure& measure);

}  // namespace launcher::gui::fit_text
