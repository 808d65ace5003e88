#include "gui/fit_text.hpp"

#include <vector>

#include "text_util/utf8.hpp"

namespace launcher::gui::fit_text {
namespace {

// The byte offsets at which the characters of `text` start, followed by its size.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += text_util::char_length(text, i)) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

// The largest n in [0, limit] for which fits(n) holds, given that fits(0) holds and that fits only
// turns from true to false as n grows.
std::size_t largest_fitting(std::size_t limit, const std::function<bool(std::size_t)>& fits) {
  std::size_t low = 0;
  std::size_t high = limit;
  while (low < high) {
    const std::size_t mid = low + (high - low + 1) / 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace

std::string elide_end(std::string_view text, float max_width, const Measure& measure) {
  if (measure(text) <= max_width) return std::string(text);
  const std::vector<std::size_t> starts = character_starts(text);
  const auto prefix = [&](std::size_t characters) {
    return std::string(text.substr(0, starts[characters])) + std::string(kEllipsis);
  };
  const std::size_t count = starts.size() - 1;
  if (count == 0) return std::string(kEllipsis);
  const std::size_t keep =
      largest_fitting(count - 1, [&](std::size_t n) { return n == 0 || measure(prefix(n)) <= max_width; });
  return prefix(keep);
}

std::string elide_within(std::string_view text, Span part, float max_width, const Measure& measure) {
  if (measure(text) <= max_width) return std::string(text);
  if (part.begin >= part.end || part.end > text.size()) return elide_end(text, max_width, measure);
  const std::string_view before = text.substr(0, part.begin);
  const std::string_view inside = text.substr(part.begin, part.end - part.begin);
  const std::string_view after = text.substr(part.end);
  const std::vector<std::size_t> starts = character_starts(inside);
  const std::size_t count = starts.size() - 1;
  const auto shortened = [&](std::size_t keep) {
    const std::size_t head = (keep + 1) / 2;
    const std::size_t tail = keep - head;
    std::string out(before);
    out += inside.substr(0, starts[head]);
    out += kEllipsis;
    out += inside.substr(starts[count - tail]);
    out += after;
    return out;
  };
  const std::string shortest = shortened(0);
  if (measure(shortest) > max_width) return elide_end(shortest, max_width, measure);
  const std::size_t keep =
      largest_fitting(count - 1, [&](std::size_t n) { return n == 0 || measure(shortened(n)) <= max_width; });
  return shortened(keep);
}

std::optional<Span> find_url(std::string_view text) {
  std::size_t begin = std::string_view::npos;
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (const std::size_t at = text.find(scheme); at != std::string_view::npos && at < begin) begin = at;
  }
  if (begin == std::string_view::npos) return std::nullopt;
  std::size_t end = text.find_first_of(" \t", begin);
  if (end == std::string_view::npos) end = text.size();
  constexpr std::string_view kClosing = ":,;.)";
  while (end > begin && kClosing.find(text[end - 1]) != std::string_view::npos) --end;
  return Span{begin, end};
}

std::string fit_line(std::string_view text, float max_width, const Measure& measure) {
  if (const std::optional<Span> url = find_url(text)) return elide_within(text, *url, max_width, measure);
  return elide_end(text, max_width, measure);
}

std::string fit_address(std::string_view address, float max_width, const Measure& measure) {
  const std::size_t colon = address.rfind(':');
  const Span host{0, colon == std::string_view::npos ? address.size() : colon};
  return elide_within(address, host, max_width, measure);
}

}  // namespace launcher::gui::fit_text
