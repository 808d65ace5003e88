/*
 * Parses PO catalog text into a Catalog of entries plus a key/value header. Parser::run validates
 * UTF-8, splits the text into lines and hands each to handle. handle routes the line to comment,
 * to keyword or to a continuation append while it builds a Pending entry. finish closes that entry
 * on a blank line, on a comment or msgid after a msgstr, and at end of input; it validates the
 * entry and stores it either as the header or as a PoEntry. The first error stops parsing and
 * reports the offending line, or the entry's first line for errors found when the entry closes.
 */
#include "i18n/po.hpp"

#include <algorithm>
#include <utility>

#include "common/try.hpp"
#include "text_util/escape.hpp"
#include "text_util/unicode.hpp"
#include "text_util/utf8.hpp"

namespace i18n::po {
namespace {

// The quoted form of a text in the parser's messages.
[[nodiscard]] std::string quoted(std::string_view text) { return text_util::quote_controls(text); }

// A UTF-8 byte order mark, skipped once at the very start of the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Which field the next quoted continuation line extends; None until a keyword has been read.
enum class Field { None, Msgid, MsgidPlural, Msgstr };

// The entry being read: everything since the previous entry was finished.
struct Pending {
  // The first non-blank line of the entry, comments included; errors found in finish point here.
  std::uint32_t first_line = 0;
  bool started = false;
  std::optional<std::string> msgid;
  std::optional<std::string> msgid_plural;
  // Keyed by plural index so the forms come out in order; a plain msgstr uses index 0.
  std::map<std::uint64_t, std::string> forms;
  // Set when any msgstr[N] form was read, so finish can tell msgstr[0] from a plain msgstr.
  bool indexed = false;
  bool fuzzy = false;
  std::vector<std::string> extracted;
  std::vector<std::string> references;
  std::vector<std::string> comments;
  Field field = Field::None;
  std::uint64_t form_index = 0;
};

[[nodiscard]] std::unexpected<PoError> fail(std::uint32_t line, std::string message) {
  return std::unexpected(PoError{std::move(message), line});
}

// Decodes one quoted string (after trimming white space); the error is the bare message.
[[nodiscard]] std::expected<std::string, std::string> unquote(std::string_view raw) {
  const std::string_view text = text_util::trim(raw);
  // The trimmed text must start and end with '"': `"a\"b"` decodes to a"b, while `abc` or an empty
  // argument is refused.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return std::unexpected("expected a quoted string, got " + quoted(text));
  }
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') return std::unexpected(std::string("unescaped '\"' inside a string"));
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash right before the closing quote has nothing to escape, as in `"a\"`.
    if (i + 1 == inner.size()) return std::unexpected(std::string("unsupported escape \\None"));
    const char next = inner[++i];
    switch (next) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '"': out += '"'; break;
      default: {
        // The escaped character is quoted whole, so a multi-byte character is not cut apart in the
        // message.
        const std::string_view character = inner.substr(i, text_util::char_length(inner, i));
        return std::unexpected("unsupported escape \\Some(" + text_util::quote_controls(character, '\'') + ")");
      }
    }
  }
  return out;
}

// Reads the N of msgstr[N]: an unsigned decimal number with an optional leading '+'.
[[nodiscard]] std::optional<std::uint64_t> parse_index(std::string_view text) {
  // "+3" and "03" both give 3; "", "+", "-1" and "3a" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses the digit before multiplying if the result would pass UINT64_MAX, so an overlong
    // digit string fails instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits at each run of white space, dropping empty words.
[[nodiscard]] std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Uses Unicode White_Space and steps over other characters whole: " a.c:1  b.c:2 " gives
    // "a.c:1" and "b.c:2".
    const std::size_t space = text_util::white_space_length(text, i);
    if (space == 0) {
      i += text_util::char_length(text, i);
      continue;
    }
    if (i > start) words.emplace_back(text.substr(start, i - start));
    i += space;
    start = i;
  }
  if (start < text.size()) words.emplace_back(text.substr(start));
  return words;
}

class Parser {
 public:
  [[nodiscard]] std::expected<Catalog, PoError> run(std::string_view text);

 private:
  [[nodiscard]] std::expected<void, PoError> handle(std::string_view line, std::uint32_t number);
  [[nodiscard]] std::expected<void, PoError> comment(std::string_view content, std::uint32_t number);
  [[nodiscard]] std::expected<void, PoError> keyword(std::string_view line, std::string_view content,
                                                     std::uint32_t number);
  [[nodiscard]] std::expected<void, PoError> finish();
  [[nodiscard]] std::expected<void, PoError> store_header(const std::string& text);

  Catalog catalog_;
  Pending pending_;
  bool header_seen_ = false;
};

std::expected<Catalog, PoError> Parser::run(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // The whole text is validated before any line is read; the line is one plus the newlines before
  // the bad byte, so a bad byte on the third line gives 3.
  if (const auto bad = text_util::first_invalid(text)) {
    const auto before = text.substr(0, *bad);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    return fail(static_cast<std::uint32_t>(line), "invalid UTF-8");
  }
  std::uint32_t number = 0;
  std::size_t start = 0;
  while (true) {
    ++number;
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Every trailing '\r' was stripped, so CRLF text reads like LF text; the piece after the last
    // '\n' is still handled, and if empty it just closes the pending entry.
    TSM_TRY(handle(line, number));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Closes the last entry when the text does not end with a blank line.
  TSM_TRY(finish());
  return std::move(catalog_);
}

std::expected<void, PoError> Parser::handle(std::string_view line, std::uint32_t number) {
  const std::string_view content = text_util::trim_start(line);
  // Several blank lines in a row are harmless, because finish does nothing when no entry was
  // started.
  if (content.empty()) return finish();

  // Lets entries follow each other without a blank line: a '#' line or "msgid " after a msgstr
  // starts a new entry.
  if ((content.front() == '#' || content.starts_with("msgid ")) && pending_.field == Field::Msgstr) {
    TSM_TRY(finish());
  }
  if (!pending_.started) {
    pending_.started = true;
    pending_.first_line = number;
  }

  if (content.front() == '"') {
    // A quoted line extends the most recent field: msgid "" followed by "Hello" gives the msgid
    // Hello.
    if (pending_.field == Field::None) return fail(number, "continuation line without a field");
    auto value = unquote(content);
    if (!value) return fail(number, std::move(value.error()));
    switch (pending_.field) {
      case Field::None: break;
      case Field::Msgid: *pending_.msgid += *value; break;
      case Field::MsgidPlural: *pending_.msgid_plural += *value; break;
      case Field::Msgstr: pending_.forms[pending_.form_index] += *value; break;
    }
    return {};
  }
  if (content.front() == '#') return comment(content, number);
  return keyword(line, content, number);
}

std::expected<void, PoError> Parser::comment(std::string_view content, std::uint32_t number) {
  // Comments of every kind must precede the msgid of their entry.
  if (pending_.msgid) return fail(number, "comment inside an entry");
  // A bare "#" is an empty translator comment.
  if (content.size() == 1) {
    pending_.comments.emplace_back();
    return {};
  }
  // Skips '#' and the kind character; content has at least two bytes here.
  const std::string_view rest = content.substr(2);
  // "# note" keeps "note"; "#." drops at most one leading space; "#:" splits into reference words;
  // "#," only recognises fuzzy; "#|" lines are skipped.
  switch (content[1]) {
    case ' ': pending_.comments.emplace_back(rest); return {};
    case '.': pending_.extracted.emplace_back(rest.starts_with(' ') ? rest.substr(1) : rest); return {};
    case ':':
      for (auto& word : split_words(rest)) pending_.references.push_back(std::move(word));
      return {};
    case ',': {
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = rest.find(',', start);
        const auto piece = rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Flags are comma-separated and trimmed, so "#, c-format, fuzzy" sets fuzzy.
        if (text_util::trim(piece) == "fuzzy") pending_.fuzzy = true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      return {};
    }
    case '|': return {};
    case '~': return fail(number, "obsolete (#~) entries are not supported");
    default: {
      const std::string_view character = content.substr(1, text_util::char_length(content, 1));
      return fail(number, "unknown comment kind '#" + std::string(character) + "'");
    }
  }
}

std::expected<void, PoError> Parser::keyword(std::string_view line, std::string_view content, std::uint32_t number) {
  std::string_view name = content;
  std::string_view argument;
  // The keyword ends at the first Unicode white space; with none, the whole line is the keyword
  // and the empty argument is then refused by unquote.
  for (std::size_t i = 0; i < content.size(); i += text_util::char_length(content, i)) {
    if (const std::size_t space = text_util::white_space_length(content, i); space != 0) {
      name = content.substr(0, i);
      argument = content.substr(i + space);
      break;
    }
  }
  Pending& p = pending_;

  if (name == "msgid") {
    if (p.msgid) return fail(number, "second msgid in one entry");
    auto value = unquote(argument);
    if (!value) return fail(number, std::move(value.error()));
    p.msgid = std::move(*value);
    p.field = Field::Msgid;
    return {};
  }
  if (name == "msgid_plural") {
    // msgid_plural must come after msgid and before any msgstr form.
    if (!p.msgid || p.msgid_plural || !p.forms.empty()) return fail(number, "misplaced msgid_plural");
    auto value = unquote(argument);
    if (!value) return fail(number, std::move(value.error()));
    p.msgid_plural = std::move(*value);
    p.field = Field::MsgidPlural;
    return {};
  }
  if (name == "msgstr") {
    // A plain msgstr must follow msgid, may appear once, and may not be mixed with indexed forms.
    if (!p.msgid || !p.forms.empty()) return fail(number, "misplaced msgstr");
    auto value = unquote(argument);
    if (!value) return fail(number, std::move(value.error()));
    p.forms[0] = std::move(*value);
    p.field = Field::Msgstr;
    p.form_index = 0;
    return {};
  }
  if (name == "msgctxt") return fail(number, "msgctxt is not supported");
  if (name.starts_with("msgstr[") && name.ends_with(']')) {
    // Takes the text between "msgstr[" and "]": "msgstr[2]" gives "2".
    const auto index = parse_index(name.substr(7, name.size() - 8));
    if (!index) return fail(number, "bad plural index in " + std::string(name));
    // Indices above 9 and repeats are refused here; gaps are caught later in finish.
    if (!p.msgid || p.forms.contains(*index) || *index > 9) {
      return fail(number, "misplaced or duplicate " + std::string(name));
    }
    auto value = unquote(argument);
    if (!value) return fail(number, std::move(value.error()));
    p.indexed = true;
    p.forms[*index] = std::move(*value);
    p.field = Field::Msgstr;
    p.form_index = *index;
    return {};
  }
  return fail(number, "unexpected line " + quoted(line));
}

std::expected<void, PoError> Parser::finish() {
  // Takes the entry out and leaves a fresh one, so the next line starts a new entry whatever this
  // one's outcome.
  Pending p = std::exchange(pending_, Pending{});
  if (!p.started) return {};
  const std::uint32_t line = p.first_line;
  if (!p.msgid) return fail(line, "comments without an entry");
  const std::string key = quoted(*p.msgid);
  if (p.forms.empty()) return fail(line, "entry " + key + " has no msgstr");
  // The map is sorted with unique keys, so its last key equals size-1 only when the keys are
  // exactly 0..size-1: keys {0, 2} give size 2 and last key 2, and fail.
  if (p.forms.rbegin()->first != p.forms.size() - 1)
    return fail(line, "entry " + key + ": msgstr indices are not 0..n");
  // A singular entry written with msgstr[0] fails too, as does a plural entry with a plain msgstr.
  if (p.msgid_plural.has_value() != p.indexed) {
    return fail(line, "entry " + key + ": msgid_plural needs msgstr[i] (and only then)");
  }
  if (p.msgid_plural && *p.msgid_plural != *p.msgid) {
    return fail(line, "entry " + key + ": msgid_plural must equal msgid (keys, not English)");
  }
  // The empty msgid is the header: allowed once, and only before any other entry.
  if (p.msgid->empty()) {
    if (header_seen_ || !catalog_.entries.empty()) {
      return fail(line, "the header (msgid \"\") must be the first entry");
    }
    header_seen_ = true;
    // A store_header error has no line of its own, so it is raised again at the entry's first
    // line.
    if (auto stored = store_header(p.forms.begin()->second); !stored)
      return fail(line, std::move(stored.error().message));
    return {};
  }
  const bool duplicate = std::any_of(catalog_.entries.begin(), catalog_.entries.end(),
                                     [&](const PoEntry& entry) { return entry.msgid == *p.msgid; });
  if (duplicate) return fail(line, "duplicate key " + key);

  PoEntry entry;
  entry.msgid = std::move(*p.msgid);
  entry.msgstr.reserve(p.forms.size());
  // The map's order puts msgstr[0] first, so form i lands at index i.
  for (auto& [index, form] : p.forms) entry.msgstr.push_back(std::move(form));
  entry.extracted = std::move(p.extracted);
  entry.references = std::move(p.references);
  entry.comments = std::move(p.comments);
  entry.plural = p.msgid_plural.has_value();
  entry.fuzzy = p.fuzzy;
  catalog_.entries.push_back(std::move(entry));
  return {};
}

std::expected<void, PoError> Parser::store_header(const std::string& text) {
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Blank lines are skipped; each other line splits at its first ':' with both sides trimmed, so
    // "X: a:b" stores X as "a:b", and a repeated key overwrites the earlier value.
    if (!text_util::trim(line).empty()) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return fail(0, "header line without ':': " + quoted(line));
      catalog_.header.insert_or_assign(std::string(text_util::trim(line.substr(0, colon))),
                                       std::string(text_util::trim(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::string PoError::text() const { return "line " + std::to_string(line) + ": " + message; }

std::expected<Catalog, PoError> parse_po(std::string_view text) { return Parser{}.run(text); }

// The header's "Language" value, or nothing when that key is absent or the catalog has no header.
std::optional<std::string> header_value(const Catalog& catalog) {
  const auto found = catalog.header.find("Language");
  if (found == catalog.header.end()) return std::nullopt;
  return found->second;
}

}  // namespace i18n::po
