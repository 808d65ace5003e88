// JsonValue, the canonical writer and the canonical check, and the description of values
// for the record readers' messages.
#include "release_manifest/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json_internal.hpp"

namespace release_manifest::canonical {

namespace detail {

// Returns at once when the keys are already strictly ascending, since such a list can hold no
// repeats. Otherwise it sorts stably by byte order of the keys. With `keep_all` false it keeps
// only the last member of each run of equal keys. Example: members b=1, a=2, b=3 sort to a=2, b=1,
// b=3 and end as a=2, b=3.
void normalize_members(JsonValue::Object& members, bool keep_all) {
  const std::size_t n = members.size();
  bool sorted = true;
  for (std::size_t i = 1; i < n; ++i) {
    // The test is strict, so two equal neighbouring keys count as unsorted and still reach the
    // duplicate pass below.
    if (!(members[i - 1].key < members[i].key)) {
      sorted = false;
      break;
    }
  }
  if (sorted) return;
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  // With `keep_all` the repeats stay in their original relative order and end up next to each
  // other, so a scan of neighbouring keys such as find_repeated_key can find them.
  if (keep_all) return;
  std::size_t write = 0;
  // Compacts in place: `write` counts the members kept so far, and `last` runs to the final member
  // of the current run of equal keys.
  for (std::size_t i = 0; i < n;) {
    std::size_t last = i;
    while (last + 1 < n && members[last + 1].key == members[i].key) ++last;
    // When `write` equals `last`, the member is already in its slot and is not moved onto itself.
    if (write != last) members[write] = std::move(members[last]);
    ++write;
    i = last + 1;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(write), members.end());
}

}  // namespace detail

// ---- JsonValue ----

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.value_ = value;
  return v;
}

JsonValue JsonValue::unsigned_integer(std::uint64_t value) {
  JsonValue v;
  v.value_ = value;
  return v;
}

JsonValue JsonValue::negative_integer(std::int64_t value) {
  JsonValue v;
  v.value_ = value;
  return v;
}

JsonValue JsonValue::floating(double value) {
  JsonValue v;
  v.value_ = value;
  return v;
}

JsonValue JsonValue::string(std::string value) {
  JsonValue v;
  v.value_ = std::move(value);
  return v;
}

JsonValue JsonValue::array(Array elements) {
  JsonValue v;
  v.value_ = std::move(elements);
  return v;
}

JsonValue JsonValue::object(Object members) {
  // Members of any value built here end up strictly ascending and unique, which find's binary
  // search relies on.
  detail::normalize_members(members, false);
  JsonValue v;
  v.value_ = std::move(members);
  return v;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (type() != Type::Object) return nullptr;
  const Object& members = as_object();
  // upper_bound finds the first member whose key sorts after `key`, so the member before it is the
  // last one whose key is not greater. Example: with keys a and c, find("b") steps back from c to
  // a, which does not match and gives nullptr.
  auto it = std::upper_bound(members.begin(), members.end(), key,
                             [](std::string_view k, const JsonMember& m) { return k < std::string_view(m.key); });
  if (it == members.begin()) return nullptr;
  --it;
  return it->key == key ? &it->value : nullptr;
}

// The const_cast only removes const that this non-const overload added itself, so the caller may
// write through the result.
JsonValue* JsonValue::find(std::string_view key) { return const_cast<JsonValue*>(std::as_const(*this).find(key)); }

bool operator==(const JsonValue& a, const JsonValue& b) { return a.value_ == b.value_; }

// Compares only neighbours, so it finds repeats only in a key-sorted list; it returns the second
// member of the first equal pair.
const JsonMember* find_repeated_key(const JsonValue::Object& members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (members[i].key == members[i - 1].key) return &members[i];
  }
  return nullptr;
}

// ---- descriptions ----

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back to the same double.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  const auto e = text.find('e');
  if (e == std::string_view::npos) {
    std::string out(text);
    // Keeps a whole number recognisable as floating point: 1.0 prints as "1", which becomes "1.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  std::string out(text.substr(0, e));
  out += 'e';
  std::size_t i = e + 1;
  // A `+` on the exponent is dropped and a `-` is kept.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') out += '-';
    ++i;
  }
  while (i + 1 < text.size() && text[i] == '0') ++i;
  out.append(text.substr(i));
  return out;
}

std::string describe_found(const JsonValue& value) {
  char buf[32];
  switch (value.type()) {
    case JsonValue::Type::Null: return "null";
    case JsonValue::Type::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::Unsigned: {
      const auto r = std::to_chars(buf, buf + sizeof buf, value.as_unsigned());
      return "integer `" + std::string(buf, r.ptr) + "`";
    }
    case JsonValue::Type::Negative: {
      const auto r = std::to_chars(buf, buf + sizeof buf, value.as_negative());
      return "integer `" + std::string(buf, r.ptr) + "`";
    }
    case JsonValue::Type::Float: return "floating point `" + format_float(value.as_float()) + "`";
    case JsonValue::Type::String: return "string " + quote_text(value.as_string());
    case JsonValue::Type::Array: return "sequence";
    case JsonValue::Type::Object: return "map";
  }
  // Reached only if the type holds a value outside the enumerators handled above.
  return "null";
}

// ---- the canonical writer ----

namespace {

// Marks the bytes that must be escaped: control bytes below 0x20, the quote and the backslash.
// Bytes 0x7F and above are written unchanged, so UTF-8 passes through byte for byte.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    special['"'] = special['\\'] = true;
  }
};
constexpr EscapeTable kEscape;

// Where the writer puts its bytes: appended to a string, or compared with the received bytes as they
// are produced (the canonical check, which so needs no second buffer of the document's size).
struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(const char* p, std::size_t n) { out.append(p, n); }
};

// Once a byte differs, every later put is ignored. `cur` marks how much of the received text has
// matched so far.
struct CompareSink {
  const char* cur;
  const char* end;
  bool differs = false;
  void put(char c) {
    if (differs) return;
    if (cur != end && *cur == c) {
      ++cur;
    } else {
      differs = true;
    }
  }
  void put(const char* p, std::size_t n) {
    if (differs) return;
    // The length check comes first so memcmp never reads past `end`.
    if (static_cast<std::size_t>(end - cur) >= n && std::memcmp(cur, p, n) == 0) {
      cur += n;
    } else {
      differs = true;
    }
  }
};

template <typename Sink>
void put_escape(Sink& sink, std::uint8_t c) {
  switch (c) {
    case '"': sink.put("\\\"", 2); return;
    case '\\': sink.put("\\\\", 2); return;
    case '\b': sink.put("\\b", 2); return;
    case '\t': sink.put("\\t", 2); return;
    case '\n': sink.put("\\n", 2); return;
    case '\f': sink.put("\\f", 2); return;
    case '\r': sink.put("\\r", 2); return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
      sink.put(escape, 6);
      return;
    }
  }
}

template <typename Sink>
void put_string(Sink& sink, std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  sink.put('"');
  const std::uint8_t* segment = p;
  for (;;) {
    while (end - p >= 8 && !detail::has_json_special8(detail::load8(p))) p += 8;
    while (p < end && !kEscape.special[*p]) ++p;
    if (p == end) break;
    // Writes the run of plain bytes before the special byte in one put. `segment` then restarts
    // just after the escaped byte.
    sink.put(reinterpret_cast<const char*>(segment), static_cast<std::size_t>(p - segment));
    put_escape(sink, *p);
    ++p;
    segment = p;
  }
  sink.put(reinterpret_cast<const char*>(segment), static_cast<std::size_t>(p - segment));
  sink.put('"');
}

template <typename Sink>
bool put_member(Sink& sink, const JsonMember& member, bool first);

// False when a floating-point number is met.
template <typename Sink>
bool write_value(Sink& sink, const JsonValue& value) {
  char buf[32];
  switch (value.type()) {
    case JsonValue::Type::Null: sink.put("null", 4); return true;
    case JsonValue::Type::Bool:
      if (value.as_bool()) {
        sink.put("true", 4);
      } else {
        sink.put("false", 5);
      }
      return true;
    case JsonValue::Type::Unsigned: {
      const auto r = std::to_chars(buf, buf + sizeof buf, value.as_unsigned());
      sink.put(buf, static_cast<std::size_t>(r.ptr - buf));
      return true;
    }
    case JsonValue::Type::Negative: {
      const auto r = std::to_chars(buf, buf + sizeof buf, value.as_negative());
      sink.put(buf, static_cast<std::size_t>(r.ptr - buf));
      return true;
    }
    case JsonValue::Type::Float: return false;
    case JsonValue::Type::String: put_string(sink, value.as_string()); return true;
    case JsonValue::Type::Array: {
      sink.put('[');
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) sink.put(',');
        first = false;
        if (!write_value(sink, element)) return false;
      }
      sink.put(']');
      return true;
    }
    case JsonValue::Type::Object: {
      const JsonValue::Object& members = value.as_object();
      bool sorted = true;
      // This test is not strict, so equal neighbouring keys count as sorted and are written in
      // list order, repeats included.
      for (std::size_t i = 1; i < members.size(); ++i) {
        if (members[i].key < members[i - 1].key) {
          sorted = false;
          break;
        }
      }
      sink.put('{');
      if (sorted) {
        bool first = true;
        for (const JsonMember& member : members) {
          if (!put_member(sink, member, first)) return false;
          first = false;
        }
      } else {
        // Only a value changed through as_object() gets here: sort a view of it.
        std::vector<const JsonMember*> order;
        order.reserve(members.size());
        for (const JsonMember& member : members) order.push_back(&member);
        std::stable_sort(order.begin(), order.end(),
                         [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
        bool first = true;
        for (const JsonMember* member : order) {
          if (!put_member(sink, *member, first)) return false;
          first = false;
        }
      }
      sink.put('}');
      return true;
    }
  }
  return true;
}

template <typename Sink>
bool put_member(Sink& sink, const JsonMember& member, bool first) {
  if (!first) sink.put(',');
  put_string(sink, member.key);
  sink.put(':');
  return write_value(sink, member.value);
}

ReleaseError float_error() { return ReleaseError::non_canonical_value("floating-point number"); }

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  StringSink sink{out};
  put_string(sink, text);
}

// Appends to `out` without clearing it first.
std::expected<void, ReleaseError> write_canonical_json(std::string& out, const JsonValue& value) {
  StringSink sink{out};
  if (!write_value(sink, value)) return std::unexpected(float_error());
  return {};
}

std::expected<std::string, ReleaseError> to_canonical_json(const JsonValue& value) {
  std::string out;
  out.reserve(256);
  StringSink sink{out};
  if (!write_value(sink, value)) return std::unexpected(float_error());
  return out;
}

std::expected<JsonValue, ReleaseError> check_canonical(std::span<const std::uint8_t> bytes) {
  auto value = parse_json_value(bytes);
  if (!value) return std::unexpected(ReleaseError::json_error(std::move(value.error())));
  // Re-encode and compare in one pass; a float anywhere is reported before the comparison's result.
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  // Compares with the received bytes as the writer produces them, without building the canonical
  // text first.
  CompareSink sink{begin, begin + bytes.size()};
  if (!write_value(sink, *value)) return std::unexpected(float_error());
  // `differs` catches a wrong byte or a writer that produced more than was received. `cur != end`
  // catches received bytes left over after the canonical text ends.
  if (sink.differs || sink.cur != sink.end) return std::unexpected(ReleaseError::not_canonical());
  // On success the parsed value is handed back, so callers do not parse the document a second
  // time.
  return std::move(*value);
}

std::expected<JsonValue, ReleaseError> check_canonical(std::string_view bytes) {
  // Views the characters as unsigned bytes without copying and reuses the byte-span check.
  return check_canonical(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace release_manifest::canonical
