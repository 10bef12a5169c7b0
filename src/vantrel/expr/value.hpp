#pragma once
// The values of the WHERE expression language: unit, bool, int, float, string,
// array and map (string keys, kept sorted). Plain value semantics: a copy is a
// deep copy. Walks over values recurse; the conversions that build values bound
// their depth (see utils/limits.hpp).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::expr {

class Value;
struct MapEntry;

using Array = std::vector<Value>;

// Entries sorted by key (bytewise), keys unique.
class Map {
 public:
  Map() = default;
  // Sorts; of two entries with one key the later one wins.
  explicit Map(std::vector<MapEntry> entries);

  const Value* find(std::string_view key) const noexcept;
  // For a holder that refills the same keys with new values.
  Value* find(std::string_view key) noexcept { return const_cast<Value*>(std::as_const(*this).find(key)); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

 private:
  std::vector<MapEntry> entries_;
};

enum class Kind : std::uint8_t { Unit, Bool, Int, Float, String, Array, Map };

// "unit", "bool", "int", "float", "string", "array", "map".
std::string_view kind_name(Kind kind) noexcept;

class Value {
 public:
  Value() noexcept = default;  // unit
  Value(bool b) noexcept : data_(b) {}
  Value(std::int64_t i) noexcept : data_(i) {}
  Value(int i) noexcept : data_(std::int64_t{i}) {}
  Value(double d) noexcept : data_(d) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Map m) noexcept : data_(std::move(m)) {}

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  std::string_view kind_name() const noexcept { return expr::kind_name(kind()); }

  bool is_unit() const noexcept { return kind() == Kind::Unit; }
  const bool* as_bool() const noexcept { return std::get_if<bool>(&data_); }
  const std::int64_t* as_int() const noexcept { return std::get_if<std::int64_t>(&data_); }
  const double* as_float() const noexcept { return std::get_if<double>(&data_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
  std::string* as_string() noexcept { return std::get_if<std::string>(&data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  const Map* as_map() const noexcept { return std::get_if<Map>(&data_); }
  Map* as_map() noexcept { return std::get_if<Map>(&data_); }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Map> data_;
};

struct MapEntry {
  std::string key;
  Value value;
};

// The display text: unit "()", true/false, ints in decimal, floats as the
// shortest text that reads back, with ".0" added when it shows neither a "."
// nor an exponent ("inf", "-inf" and "nan" aside), strings as they are, arrays "[a, b]" and maps
// "#{"k": v}", where strings inside arrays and maps are quoted.
std::string text_form(const Value& value);
void append_text_form(std::string& out, const Value& value);

// The float's display text alone.
void append_float(std::string& out, double d);

// Equality of the language: values of different kinds are unequal, except
// ints and floats, which compare as numbers (exactly, without rounding the int).
bool equal(const Value& a, const Value& b) noexcept;

// Ordering of the language: numbers with numbers, strings with strings
// (bytewise); every other pair is unordered.
std::partial_ordering compare(const Value& a, const Value& b) noexcept;

}  // namespace vantrel::expr
