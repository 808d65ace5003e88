// The strict JSON reader: parse_json_value (a recursive tree builder) and JsonReader (the same grammar
// one step at a time). No locale-dependent call: numbers are checked here and converted with
// std::from_chars, which rounds correctly.
#include "release_manifest/json_reader.hpp"

#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "common/try.hpp"
#include "json_internal.hpp"
#include "text_util/ascii.hpp"
#include "text_util/utf8.hpp"

namespace release_manifest::canonical {

namespace detail {

// Constructs a T inside the `value_` member of a JsonValue, replacing whatever it held, and
// returns a reference to the new T. The parser fills that reference directly, for example
// parse_string writing into the string, so no finished value has to be moved in afterwards.
struct JsonAccess {
  template <typename T, typename... Args>
  static T& emplace(JsonValue& value, Args&&... args) {
    return value.value_.template emplace<T>(std::forward<Args>(args)...);
  }
};

}  // namespace detail

namespace {

using detail::JsonAccess;

// This is the limit on containers open at once. The Builder fails when `depth >= 127`, so values
// at depth 0 through 126 may open a container. The JsonReader compares the size of `open_` against
// the same limit, and read_value starts its Builder at that size, so both ways of reading share
// one nesting budget.
constexpr std::size_t kMaxDepth = 127;

// These messages are held as `const char*` in Lexer::fault until make_error turns them into a
// std::string. That is why they must have static storage.
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidUnicode = "invalid unicode code point";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Built at compile time and indexed by a raw byte, so any std::uint8_t is a valid index. Only
// space, tab, LF and CR count as white space. Bytes below 0x20 and bytes of 0x80 and above are not
// plain, so the string scan stops on them and handles them.
struct Tables {
  bool whitespace[256] = {};
  bool string_plain[256] = {};  // ASCII that a string holds as it is: 0x20-0x7F but `"` and `\`
  constexpr Tables() {
    whitespace[' '] = whitespace['\t'] = whitespace['\n'] = whitespace['\r'] = true;
    for (int c = 0x20; c < 0x80; ++c) string_plain[c] = c != '"' && c != '\\';
  }
};
constexpr Tables kTables;

// `c - '0'` is an int, and converting it to unsigned wraps anything below '0' to a huge value. One
// comparison therefore covers both bounds: '/' gives UINT_MAX and '9' gives 9.
inline bool is_digit(std::uint8_t c) { return static_cast<unsigned>(c - '0') < 10u; }

inline const char* as_chars(const std::uint8_t* p) { return reinterpret_cast<const char*>(p); }

JsonError make_error(const std::uint8_t* begin, const std::uint8_t* at, std::string message) {
  std::uint64_t line = 1;
  const std::uint8_t* line_start = begin;
  const std::uint8_t* q = begin;
  while (q < at) {
    // The search length stops at `at`, so line feeds after the error position are never counted.
    const void* lf = std::memchr(q, '\n', static_cast<std::size_t>(at - q));
    if (lf == nullptr) break;
    ++line;
    q = static_cast<const std::uint8_t*>(lf) + 1;
    line_start = q;
  }
  const std::uint64_t column = static_cast<std::uint64_t>(at - line_start) + 1;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  JsonError error;
  error.message = std::move(message);
  error.line = static_cast<std::uint32_t>(line < kMax ? line : kMax);
  error.column = static_cast<std::uint32_t>(column < kMax ? column : kMax);
  return error;
}

// The token level of the reader: white space, strings, numbers and literals over [begin, end).
struct Lexer {
  // The start of the whole input, used only for error positions. A Lexer created by the JsonReader
  // in the middle of the input therefore still reports absolute lines and columns.
  const std::uint8_t* begin;
  const std::uint8_t* p;
  const std::uint8_t* end;
  const char* fault = nullptr;
  // Both fault fields are meaningful only after fail has run. Every caller returns at once on
  // false, so the recorded fault is the one that stopped parsing.
  const std::uint8_t* fault_at = nullptr;

  bool fail(const char* message, const std::uint8_t* at) {
    fault = message;
    fault_at = at;
    return false;
  }

  // Call this only after a method has returned false; before that `fault_at` is null.
  [[nodiscard]] JsonError error() const { return make_error(begin, fault_at, fault); }

  void skip_ws() {
    while (p < end && kTables.whitespace[*p]) ++p;
  }

  // Four hexadecimal digits of a \u escape.
  bool hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p == end) return fail(kEofString, p);
      // A byte that is not a hexadecimal digit fails with the position of that byte. Digits are
      // shifted in most significant first, so "00e9" gives 0xE9.
      const int digit = text_util::hex_digit_value(static_cast<char>(*p));
      if (digit < 0) return fail(kInvalidEscape, p);
      value = (value << 4) | static_cast<std::uint32_t>(digit);
      ++p;
    }
    return true;
  }

  // `p` at the opening quotation mark; reads through the closing one. `out` is replaced.
  bool parse_string(std::string& out) {
    ++p;
    // `segment` marks the start of the run of bytes not yet copied into `out`. `building` stays
    // false until the first escape. A string with no escape is therefore written with one assign
    // when the closing quote is reached.
    const std::uint8_t* segment = p;
    bool building = false;
    for (;;) {
      while (end - p >= 8 && !detail::has_json_special_or_high8(detail::load8(p))) p += 8;
      while (p < end && kTables.string_plain[*p]) ++p;
      if (p == end) return fail(kEofString, p);
      const std::uint8_t c = *p;
      if (c == '"') {
        if (building) {
          out.append(as_chars(segment), static_cast<std::size_t>(p - segment));
        } else {
          out.assign(as_chars(segment), static_cast<std::size_t>(p - segment));
        }
        ++p;
        return true;
      }
      // A byte of 0x80 or above must start a complete UTF-8 sequence. The sequence is only checked
      // and skipped; its bytes stay inside `segment` and are copied unchanged later. If the
      // sequence breaks exactly at the end of the input, the fault is reported as an EOF, not as
      // bad Unicode.
      if (c >= 0x80) {
        const auto sequence = text_util::decode(std::string_view(as_chars(p), static_cast<std::size_t>(end - p)), 0);
        if (!sequence.valid()) {
          const std::uint8_t* at = p + sequence.broken_at;
          return fail(at == end ? kEofString : kInvalidUnicode, at);
        }
        p += sequence.length;
        continue;
      }
      // A raw byte below 0x20 is rejected. 0x7F is plain in the table and passes.
      if (c < 0x20) return fail(kControl, p);
      // A backslash.
      if (building) {
        out.append(as_chars(segment), static_cast<std::size_t>(p - segment));
      } else {
        out.assign(as_chars(segment), static_cast<std::size_t>(p - segment));
        building = true;
      }
      // Remembers the backslash, so that surrogate faults point at the start of the escape rather
      // than at its digits.
      const std::uint8_t* escape = p;
      ++p;
      if (p == end) return fail(kEofString, p);
      switch (*p) {
        case '"':
          out.push_back('"');
          ++p;
          break;
        case '\\':
          out.push_back('\\');
          ++p;
          break;
        case '/':
          out.push_back('/');
          ++p;
          break;
        case 'b':
          out.push_back('\b');
          ++p;
          break;
        case 'f':
          out.push_back('\f');
          ++p;
          break;
        case 'n':
          out.push_back('\n');
          ++p;
          break;
        case 'r':
          out.push_back('\r');
          ++p;
          break;
        case 't':
          out.push_back('\t');
          ++p;
          break;
        case 'u': {
          ++p;
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          // A unit in DC00–DFFF that is not preceded by a high unit is refused.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kLoneLeadingSurrogate, escape);
          // A unit in D800–DBFF must be followed directly by a backslash, a 'u' and four digits
          // forming a unit in DC00–DFFF. Anything else is a fault.
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (p == end) return fail(kEofString, p);
            if (*p != '\\') return fail(kUnexpectedEndOfHexEscape, p);
            ++p;
            if (p == end) return fail(kEofString, p);
            if (*p != 'u') return fail(kUnexpectedEndOfHexEscape, p);
            ++p;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(kLoneLeadingSurrogate, escape);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          text_util::append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default: return fail(kInvalidEscape, p);
      }
      // The next run of plain bytes starts just after the escape.
      segment = p;
    }
  }

  // `p` at the literal's first byte, which matches word[0].
  bool parse_literal(const char* word, std::size_t length) {
    // The first byte was already matched by the caller's switch, so comparison starts at
    // `word[1]`. The byte after the word is not examined: "truex" is accepted here and the 'x' is
    // left for the caller to reject.
    const std::uint8_t* q = p + 1;
    for (std::size_t i = 1; i < length; ++i, ++q) {
      if (q == end) return fail(kEofValue, q);
      if (*q != static_cast<std::uint8_t>(word[i])) return fail(kExpectedIdent, q);
    }
    p = q;
    return true;
  }

  // `p` at `-` or a digit.
  bool parse_number(JsonValue& out) {
    const std::uint8_t* start = p;
    // There is no leading '+'. The callers dispatch to this method only on '-' or a digit.
    const bool negative = *p == '-';
    if (negative) {
      ++p;
      if (p == end || !is_digit(*p)) return fail(kInvalidNumber, p);
    }
    const std::uint8_t* int_start = p;
    if (*p == '0') {
      ++p;
      // A leading zero may not be followed by another digit, so "01" fails at the '1' while "0.5"
      // and "0e3" pass.
      if (p < end && is_digit(*p)) return fail(kInvalidNumber, p);
    } else {
      while (p < end && is_digit(*p)) ++p;
    }
    const std::uint8_t* int_end = p;
    bool is_float = false;
    const std::uint8_t* frac_start = p;
    const std::uint8_t* frac_end = p;
    // The exponent stops growing once it reaches 1e9, so a very long exponent cannot overflow
    // std::int64_t. The value is used only to tell overflow from underflow below.
    std::int64_t exponent = 0;
    if (p < end && *p == '.') {
      ++p;
      if (p == end || !is_digit(*p)) return fail(kInvalidNumber, p);
      frac_start = p;
      while (p < end && is_digit(*p)) ++p;
      frac_end = p;
      is_float = true;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      bool exp_negative = false;
      if (p < end && (*p == '+' || *p == '-')) {
        exp_negative = *p == '-';
        ++p;
      }
      if (p == end || !is_digit(*p)) return fail(kInvalidNumber, p);
      while (p < end && is_digit(*p)) {
        if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        ++p;
      }
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    // Any 19-digit integer is below 2^64, so the plain loop cannot overflow; 20 digits need
    // checked arithmetic. A 20-digit value such as 18446744073709551615 fits, while
    // 18446744073709551616 overflows. Overflowing values and integers of more than 20 digits
    // become doubles.
    if (!is_float) {
      const auto digits = static_cast<std::size_t>(int_end - int_start);
      if (digits <= 20) {
        std::uint64_t value = 0;
        bool overflow = false;
        if (digits < 20) {
          for (const std::uint8_t* q = int_start; q < int_end; ++q) value = value * 10 + (*q - '0');
        } else {
          for (const std::uint8_t* q = int_start; q < int_end && !overflow; ++q) {
            overflow = __builtin_mul_overflow(value, 10u, &value) ||
                       __builtin_add_overflow(value, static_cast<std::uint64_t>(*q - '0'), &value);
          }
        }
        if (!overflow) {
          if (!negative) {
            JsonAccess::emplace<std::uint64_t>(out, value);
            return true;
          }
          // A negative magnitude up to 2^63 becomes std::int64_t, with 2^63 mapped straight to the
          // minimum because negating it as std::int64_t would overflow. "-0" (magnitude 0) and
          // larger magnitudes fall through to double, so "-0" becomes -0.0.
          constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
          if (value != 0 && value <= kMinMagnitude) {
            const std::int64_t n =
                value == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
            JsonAccess::emplace<std::int64_t>(out, n);
            return true;
          }
        }
      }
    }
    double number = 0.0;
    // The span includes the sign, and the grammar has already been checked, so std::from_chars
    // sees only text it accepts.
    const auto result = std::from_chars(as_chars(start), as_chars(p), number);
    // std::from_chars reports out of range both when the value is too large and when it is too
    // small. `lead` is the power of ten of the first non-zero digit. "1e400" gives 0 + 400, which
    // fails. "0.0001e-400" skips 3 zeros and gives -3 - 1 - 400 = -404, which becomes zero.
    if (result.ec == std::errc::result_out_of_range) {
      // Overflow or underflow: tell them apart by the decimal exponent of the first non-zero digit.
      std::int64_t lead = 0;
      if (*int_start != '0') {
        lead = static_cast<std::int64_t>(int_end - int_start) - 1 + exponent;
      } else {
        const std::uint8_t* q = frac_start;
        while (q < frac_end && *q == '0') ++q;
        lead = -static_cast<std::int64_t>(q - frac_start) - 1 + exponent;
      }
      if (lead >= 0) return fail(kOutOfRange, start);
      // Underflow becomes a zero carrying the number's sign.
      number = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != as_chars(p)) {
      return fail(kInvalidNumber, start);  // not reached: the text was checked above
    }
    JsonAccess::emplace<double>(out, number);
    return true;
  }
};

// Builds a JsonValue recursively. The members of the open objects wait on one stack, so that each finished
// object is allocated once with its exact size; arrays grow in place.
class Builder {
 public:
  // `keep_all` is passed unchanged to detail::normalize_members for every object built.
  Builder(Lexer& lexer, bool keep_all) : lx_(lexer), keep_all_(keep_all) {}

  // Skips white space and reads one value; `depth` containers are open around it.
  bool value(JsonValue& out, std::size_t depth) {
    // The first byte alone chooses the parser. Literals and numbers check the rest of their own
    // grammar.
    lx_.skip_ws();
    if (lx_.p == lx_.end) return lx_.fail(kEofValue, lx_.p);
    switch (*lx_.p) {
      case '"': return lx_.parse_string(JsonAccess::emplace<std::string>(out));
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return lx_.parse_number(out);
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case 't':
        if (!lx_.parse_literal("true", 4)) return false;
        JsonAccess::emplace<bool>(out, true);
        return true;
      case 'f':
        if (!lx_.parse_literal("false", 5)) return false;
        JsonAccess::emplace<bool>(out, false);
        return true;
      case 'n':
        if (!lx_.parse_literal("null", 4)) return false;
        // null is the default-constructed JsonValue, replacing anything `out` held.
        out = JsonValue();
        return true;
      default: return lx_.fail(kExpectedValue, lx_.p);
    }
  }

 private:
  bool array(JsonValue& out, std::size_t depth) {
    // The depth is checked before the bracket is consumed, so the fault points at the bracket.
    if (depth >= kMaxDepth) return lx_.fail(kRecursionLimit, lx_.p);
    ++lx_.p;
    lx_.skip_ws();
    if (lx_.p == lx_.end) return lx_.fail(kEofList, lx_.p);
    if (*lx_.p == ']') {
      ++lx_.p;
      JsonAccess::emplace<JsonValue::Array>(out);
      return true;
    }
    // Elements go straight into the array: a large array (a manifest's file list) then needs no second
    // buffer of its size, and the blocks left behind by its growth are reused for the elements' texts.
    auto& elements = JsonAccess::emplace<JsonValue::Array>(out);
    for (;;) {
      // Each element is appended first and then parsed in place. On failure the partial array is
      // left in `out`, and callers drop that value along with the error.
      elements.emplace_back();
      if (!value(elements.back(), depth + 1)) return false;
      lx_.skip_ws();
      if (lx_.p == lx_.end) return lx_.fail(kEofList, lx_.p);
      const std::uint8_t c = *lx_.p;
      if (c == ',') {
        ++lx_.p;
        lx_.skip_ws();
        if (lx_.p == lx_.end) return lx_.fail(kEofValue, lx_.p);
        // A comma followed by ']' is refused. After the comma, value skips white space again
        // before reading the next element.
        if (*lx_.p == ']') return lx_.fail(kTrailingComma, lx_.p);
        continue;
      }
      if (c == ']') {
        ++lx_.p;
        return true;
      }
      return lx_.fail(kExpectedListCommaOrEnd, lx_.p);
    }
  }

  bool object(JsonValue& out, std::size_t depth) {
    if (depth >= kMaxDepth) return lx_.fail(kRecursionLimit, lx_.p);
    ++lx_.p;
    lx_.skip_ws();
    if (lx_.p == lx_.end) return lx_.fail(kEofObject, lx_.p);
    if (*lx_.p == '}') {
      ++lx_.p;
      JsonAccess::emplace<JsonValue::Object>(out);
      return true;
    }
    // `members_` is one stack shared by all open objects. This object's members lie above `base`.
    // A nested object pops its own members before returning, so the stack is back to this object's
    // members when the next member is pushed. Each parse creates a fresh Builder, so members left
    // behind by a failure are never reused.
    const std::size_t base = members_.size();
    for (;;) {
      // On the first pass the check at the top guarantees a byte is present; on later passes the
      // check after the comma does.
      if (*lx_.p != '"') return lx_.fail(kKeyMustBeString, lx_.p);
      JsonMember member;
      if (!lx_.parse_string(member.key)) return false;
      lx_.skip_ws();
      if (lx_.p == lx_.end) return lx_.fail(kEofObject, lx_.p);
      if (*lx_.p != ':') return lx_.fail(kExpectedColon, lx_.p);
      ++lx_.p;
      if (!value(member.value, depth + 1)) return false;
      members_.push_back(std::move(member));
      lx_.skip_ws();
      if (lx_.p == lx_.end) return lx_.fail(kEofObject, lx_.p);
      const std::uint8_t c = *lx_.p;
      if (c == ',') {
        ++lx_.p;
        lx_.skip_ws();
        if (lx_.p == lx_.end) return lx_.fail(kEofValue, lx_.p);
        if (*lx_.p == '}') return lx_.fail(kTrailingComma, lx_.p);
        continue;
      }
      if (c == '}') {
        ++lx_.p;
        break;
      }
      return lx_.fail(kExpectedObjectCommaOrEnd, lx_.p);
    }
    // Moves exactly this object's members into a vector reserved to their count, then removes them
    // from the shared stack.
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    auto& members = JsonAccess::emplace<JsonValue::Object>(out);
    members.reserve(members_.size() - base);
    members.assign(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
    members_.erase(first, members_.end());
    // The finished members and the duplicate-key option are handed to detail::normalize_members.
    detail::normalize_members(members, keep_all_);
    return true;
  }

  Lexer& lx_;
  bool keep_all_;
  std::vector<JsonMember> members_;
};

// Views the same memory as unsigned bytes; nothing is copied.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The input must be exactly one value, with white space allowed around it. Parse faults come from
// the Lexer; anything else after the value is reported at its first byte, so "1 2" fails at column
// 3.
std::expected<JsonValue, JsonError> parse_json_value(std::span<const std::uint8_t> bytes,
                                                     const JsonParseOptions& options) {
  Lexer lexer{bytes.data(), bytes.data(), bytes.data() + bytes.size()};
  Builder builder(lexer, options.duplicate_keys == DuplicateKeys::KeepAll);
  JsonValue value;
  // A fresh Builder starts at depth 0, so a top-level container may nest 127 levels.
  if (!builder.value(value, 0)) return std::unexpected(lexer.error());
  lexer.skip_ws();
  if (lexer.p != lexer.end) return std::unexpected(make_error(lexer.begin, lexer.p, kTrailingCharacters));
  return value;
}

// The short forms use default JsonParseOptions, and the string_view forms read the same bytes as
// unsigned.
std::expected<JsonValue, JsonError> parse_json_value(std::span<const std::uint8_t> bytes) {
  return parse_json_value(bytes, JsonParseOptions{});
}

std::expected<JsonValue, JsonError> parse_json_value(std::string_view bytes) {
  return parse_json_value(as_bytes(bytes), JsonParseOptions{});
}

std::expected<JsonValue, JsonError> parse_json_value(std::string_view bytes, const JsonParseOptions& options) {
  return parse_json_value(as_bytes(bytes), options);
}

// ---- JsonReader ----

JsonReader::JsonReader(std::span<const std::uint8_t> bytes)
    : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

// `begin_` stays at the start of the input for error positions while `p_` advances through it.
JsonReader::JsonReader(std::string_view bytes) : JsonReader(as_bytes(bytes)) {}

// An offset past the end is clamped to the end of the input, so the reported position is always
// inside the text.
JsonError JsonReader::error_at(std::size_t offset, std::string message) const {
  const auto size = static_cast<std::size_t>(end_ - begin_);
  return make_error(begin_, begin_ + (offset < size ? offset : size), std::move(message));
}

// The white space skipped here stays consumed. The value is classified by its first byte only and
// is not consumed or checked further; 't' and 'f' both report Bool even before the rest of the
// literal is read.
std::expected<JsonReader::Kind, JsonError> JsonReader::peek() {
  while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
  if (p_ == end_) return std::unexpected(make_error(begin_, p_, kEofValue));
  switch (*p_) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (*p_ == '-' || is_digit(*p_)) return Kind::Number;
      return std::unexpected(make_error(begin_, p_, kExpectedValue));
  }
}

// The Lexer starts at `p_` but keeps `begin_`, so fault positions stay absolute. The depth starts
// at the number of containers opened with begin_object and begin_array. On failure `p_` is left at
// the fault.
std::expected<JsonValue, JsonError> JsonReader::read_value(const JsonParseOptions& options) {
  Lexer lexer{begin_, p_, end_};
  Builder builder(lexer, options.duplicate_keys == DuplicateKeys::KeepAll);
  JsonValue value;
  const bool ok = builder.value(value, open_.size());
  if (!ok) {
    p_ = lexer.fault_at;
    return std::unexpected(lexer.error());
  }
  p_ = lexer.p;
  return value;
}

std::expected<void, JsonError> JsonReader::skip_value() {
  TSM_TRY(read_value());
  return {};
}

// If the next value is not a string, the method returns false and only leading white space is
// consumed. The caller can then try another kind.
std::expected<bool, JsonError> JsonReader::read_string(std::string& out) {
  TSM_TRY_ASSIGN(auto kind, peek());
  if (kind != Kind::String) return false;
  Lexer lexer{begin_, p_, end_};
  if (!lexer.parse_string(out)) {
    p_ = lexer.fault_at;
    return std::unexpected(lexer.error());
  }
  p_ = lexer.p;
  return true;
}

// Each entry of `open_` is true while its container has yielded no member yet, which is why the
// first next_key call needs no comma. The depth check comes before the brace is consumed.
std::expected<bool, JsonError> JsonReader::begin_object() {
  TSM_TRY_ASSIGN(auto kind, peek());
  if (kind != Kind::Object) return false;
  if (open_.size() >= kMaxDepth) return std::unexpected(make_error(begin_, p_, kRecursionLimit));
  ++p_;
  open_.push_back(true);
  return true;
}

std::expected<bool, JsonError> JsonReader::begin_array() {
  TSM_TRY_ASSIGN(auto kind, peek());
  if (kind != Kind::Array) return false;
  if (open_.size() >= kMaxDepth) return std::unexpected(make_error(begin_, p_, kRecursionLimit));
  ++p_;
  open_.push_back(true);
  return true;
}

// Call order: begin_object, then next_key, then read the member's value, and repeat until next_key
// returns false at '}'. `open_` does not record whether an entry is an object or an array, so
// begin_object must pair with next_key and begin_array with next_element. On success `p_` is just
// past the colon.
std::expected<bool, JsonError> JsonReader::next_key(std::string& key) {
  while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
  if (p_ == end_) return std::unexpected(make_error(begin_, p_, kEofObject));
  if (*p_ == '}') {
    ++p_;
    if (!open_.empty()) open_.pop_back();
    return false;
  }
  // With no open entry, `first` is false, so a comma is required before the key.
  const bool first = !open_.empty() && open_.back();
  if (!first) {
    if (*p_ != ',') return std::unexpected(make_error(begin_, p_, kExpectedObjectCommaOrEnd));
    ++p_;
    while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
    if (p_ == end_) return std::unexpected(make_error(begin_, p_, kEofValue));
    if (*p_ == '}') return std::unexpected(make_error(begin_, p_, kTrailingComma));
  } else {
    open_.back() = false;
  }
  if (*p_ != '"') return std::unexpected(make_error(begin_, p_, kKeyMustBeString));
  Lexer lexer{begin_, p_, end_};
  if (!lexer.parse_string(key)) {
    p_ = lexer.fault_at;
    return std::unexpected(lexer.error());
  }
  p_ = lexer.p;
  while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
  if (p_ == end_) return std::unexpected(make_error(begin_, p_, kEofObject));
  if (*p_ != ':') return std::unexpected(make_error(begin_, p_, kExpectedColon));
  ++p_;
  return true;
}

// For "[1,2]": begin_array pushes true. The first call flips it to false and returns true, and 1
// is read. The second call consumes the comma and returns true, and 2 is read. The third call
// meets ']', pops the entry and returns false.
std::expected<bool, JsonError> JsonReader::next_element() {
  while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
  if (p_ == end_) return std::unexpected(make_error(begin_, p_, kEofList));
  if (*p_ == ']') {
    ++p_;
    if (!open_.empty()) open_.pop_back();
    return false;
  }
  const bool first = !open_.empty() && open_.back();
  if (!first) {
    if (*p_ != ',') return std::unexpected(make_error(begin_, p_, kExpectedListCommaOrEnd));
    ++p_;
    while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
    if (p_ == end_) return std::unexpected(make_error(begin_, p_, kEofValue));
    if (*p_ == ']') return std::unexpected(make_error(begin_, p_, kTrailingComma));
  } else {
    open_.back() = false;
  }
  return true;
}

// After the last value only white space may remain; any other byte is reported at its position.
std::expected<void, JsonError> JsonReader::finish() {
  while (p_ < end_ && kTables.whitespace[*p_]) ++p_;
  if (p_ != end_) return std::unexpected(make_error(begin_, p_, kTrailingCharacters));
  return {};
}

}  // namespace release_manifest::canonical
