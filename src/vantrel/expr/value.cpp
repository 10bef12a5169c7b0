/*
 * Implements the value operations of the expression language. Map keeps its entries sorted with
 * unique keys, so lookup is a binary search and equality walks two maps in step. The text form
 * quotes strings only when they sit inside arrays or maps. Equality and ordering treat ints and
 * floats as one set of numbers, compared exactly through compare_numbers, so no int is ever
 * rounded to a double.
 */
#include "vantrel/expr/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantrel::expr {

// stable_sort keeps entries with equal keys in their given order, so the last one in each run is
// the latest given. Example: (b,1),(a,2),(b,3) sorts to (a,2),(b,1),(b,3) and ends as (a,2),(b,3).
Map::Map(std::vector<MapEntry> entries) : entries_(std::move(entries)) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  // Keep the last of each run of equal keys.
  auto out = entries_.begin();
  // Compacts in place. An entry is kept only when the next one has a different key, and it is
  // moved down to out. out never passes it, so a move never overwrites an entry not yet read.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    auto next = it + 1;
    if (next != entries_.end() && next->key == it->key) continue;
    if (out != it) *out = std::move(*it);
    ++out;
  }
  entries_.erase(out, entries_.end());
}

const Value* Map::find(std::string_view key) const noexcept {
  // The binary search relies on the sorted, unique order the constructor sets up. lower_bound
  // lands on the first key not less than key, so a match still needs the equality check.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const MapEntry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

std::string_view kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::Unit: return "unit";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Map: return "map";
  }
  return "?";
}

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back (the decimal form unless the exponent
  // form is shorter), with ".0" when they would read as an integer.
  char buf[32];
  // With no format given, to_chars writes the shortest text that reads back to d. Example: 3.0
  // gives "3", which becomes "3.0". 0.1 gives "0.1" and 1e20 gives "1e+20", and both are left as
  // they are.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

namespace {

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_nested(std::string& out, const Value& value) {
  // Only nested strings are quoted, because the top-level String case writes the text raw.
  if (const std::string* s = value.as_string()) {
    append_quoted(out, *s);
  } else {
    append_text_form(out, value);
  }
}

}  // namespace

void append_text_form(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Unit: out += "()"; return;
    case Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case Kind::Int: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value.as_int());
      out.append(buf, end);
      return;
    }
    case Kind::Float: append_float(out, *value.as_float()); return;
    case Kind::String: out += *value.as_string(); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_nested(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += "#{";
      bool first = true;
      for (const MapEntry& entry : *value.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, entry.key);
        out += ": ";
        append_nested(out, entry.value);
      }
      out += '}';
      return;
    }
  }
}

std::string text_form(const Value& value) {
  std::string out;
  append_text_form(out, value);
  return out;
}

namespace {

// An int against a float, exactly: the float is split into its integral part
// (compared as an int when in range) and its fraction.
std::partial_ordering compare_int_float(std::int64_t i, double d) noexcept {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  constexpr double two_63 = 9223372036854775808.0;
  if (d >= two_63) return std::partial_ordering::less;
  if (d < -two_63) return std::partial_ordering::greater;
  double whole = std::trunc(d);
  auto w = static_cast<std::int64_t>(whole);
  if (i != w) return i <=> w;
  // When the whole parts are equal, the fraction decides. Example: i = 3 and d = 3.5 give 0 <=>
  // 0.5, which is less. i = -3 and d = -3.5 truncate to -3 and give 0 <=> -0.5, which is greater.
  return 0.0 <=> (d - whole);
}

std::partial_ordering compare_numbers(const Value& a, const Value& b) noexcept {
  const std::int64_t* ai = a.as_int();
  const std::int64_t* bi = b.as_int();
  if (ai && bi) return *ai <=> *bi;
  if (ai) return compare_int_float(*ai, *b.as_float());
  // Comparing 0 with an ordering reverses it, which turns float-versus-int into int-versus-float.
  // Unordered stays unordered.
  if (bi) return 0 <=> compare_int_float(*bi, *a.as_float());
  return *a.as_float() <=> *b.as_float();
}

bool is_number(Kind k) noexcept { return k == Kind::Int || k == Kind::Float; }

}  // namespace

bool equal(const Value& a, const Value& b) noexcept {
  Kind ka = a.kind(), kb = b.kind();
  // Numbers are checked before kinds, so 1 equals 1.0. A NaN compares unordered, so it is never
  // equal, not even to itself.
  if (is_number(ka) && is_number(kb)) return compare_numbers(a, b) == 0;
  if (ka != kb) return false;
  switch (ka) {
    case Kind::Unit: return true;
    case Kind::Bool: return *a.as_bool() == *b.as_bool();
    case Kind::String: return *a.as_string() == *b.as_string();
    case Kind::Array: {
      const Array &x = *a.as_array(), &y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!equal(x[i], y[i])) return false;
      return true;
    }
    case Kind::Map: {
      const Map &x = *a.as_map(), &y = *b.as_map();
      if (x.size() != y.size()) return false;
      // Both maps have sorted unique keys and the same size, so walking them in step pairs up
      // matching keys.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->key != j->key || !equal(i->value, j->value)) return false;
      return true;
    }
    default: return false;  // numbers are handled above
  }
}

std::partial_ordering compare(const Value& a, const Value& b) noexcept {
  if (is_number(a.kind()) && is_number(b.kind())) return compare_numbers(a, b);
  const std::string* sa = a.as_string();
  const std::string* sb = b.as_string();
  if (sa && sb) return std::string_view(*sa).compare(*sb) <=> 0;
  return std::partial_ordering::unordered;
}

}  // namespace vantrel::expr
