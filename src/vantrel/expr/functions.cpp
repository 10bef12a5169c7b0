/*
 * Implements the built-in functions of the WHERE language and the table that find_function
 * searches by name. Each function reads its arguments through an array of value pointers, as many
 * as the table's arity. On success it writes its result to out and returns true; on failure it
 * fills error and returns false. refuse builds the shared message for argument kinds a function
 * does not take. Only lower and upper on non-ASCII text call into Python, and they take the
 * interpreter lock for that call.
 */
#include "vantrel/expr/functions.hpp"

#include <Python.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "vantrel/expr/program.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel::expr {

namespace {

using Args = const Value* const*;

bool refuse(std::string_view name, Args args, std::size_t arity, std::string& error) {
  // args[1] is read only when arity is 2, so two-argument functions name both kinds: "'max' cannot
  // take <kind> and <kind>".
  error = quoted(name) + " cannot take " + std::string(args[0]->kind_name());
  if (arity == 2) error += " and " + std::string(args[1]->kind_name());
  return false;
}

// The text form, without a copy for strings.
std::string_view text_of(const Value& v, std::string& buffer) {
  // Strings are viewed in place; anything else is written into buffer, so the returned view is
  // valid only while buffer lives and is not reused.
  if (const std::string* s = v.as_string()) return *s;
  buffer.clear();
  append_text_form(buffer, v);
  return buffer;
}

template <bool (*test)(std::string_view, std::string_view)>
bool text_test(Args args, Value& out, std::string&) {
  // A unit on either side makes the test false rather than an error.
  if (args[0]->is_unit() || args[1]->is_unit()) {
    out = false;
    return true;
  }
  // Two buffers, since both views must stay valid while test runs.
  std::string a, b;
  out = test(text_of(*args[0], a), text_of(*args[1], b));
  return true;
}

bool starts(std::string_view a, std::string_view b) { return a.starts_with(b); }
bool ends(std::string_view a, std::string_view b) { return a.ends_with(b); }
bool holds(std::string_view a, std::string_view b) { return a.find(b) != std::string_view::npos; }

bool len(Args args, Value& out, std::string& error) {
  const Value& v = *args[0];
  if (const std::string* s = v.as_string()) {
    std::int64_t n = 0;
    // Counts the code points of UTF-8 text by skipping continuation bytes (10xxxxxx): "é" is the
    // two bytes 0xC3 0xA9 and counts as 1.
    for (char c : *s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    out = n;
  } else if (const Array* a = v.as_array()) {
    out = static_cast<std::int64_t>(a->size());
  } else if (const Map* m = v.as_map()) {
    out = static_cast<std::int64_t>(m->size());
  } else {
    return refuse("len", args, 1, error);
  }
  return true;
}

// Letter case by Python's own str methods, so that every script gets the
// interpreter's Unicode rules; ASCII texts are done here.
bool change_case(std::string_view name, Args args, Value& out, std::string& error, bool upper) {
  const std::string* s = args[0]->as_string();
  if (!s) return refuse(name, args, 1, error);
  bool ascii = true;
  for (char c : *s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII letters differ by 32 between cases, so 'a' (97) becomes 'A' (65).
  if (ascii) {
    std::string r = *s;
    for (char& c : r) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    out = std::move(r);
    return true;
  }
  py::InterpreterLock interpreter;
  py::Ref str = py::Ref::steal(PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), "strict"));
  py::Ref changed = str ? py::Ref::steal(PyObject_CallMethod(str.get(), upper ? "upper" : "lower", nullptr)) : py::Ref();
  Py_ssize_t size;
  const char* data = changed ? PyUnicode_AsUTF8AndSize(changed.get(), &size) : nullptr;
  // A failure in decoding, calling or encoding ends here; the pending Python exception is cleared
  // and replaced by a plain message.
  if (!data) {
    PyErr_Clear();
    error = quoted(name) + " failed";
    return false;
  }
  out = std::string(data, static_cast<std::size_t>(size));
  return true;
}

bool lower(Args args, Value& out, std::string& error) { return change_case("lower", args, out, error, false); }
bool upper(Args args, Value& out, std::string& error) { return change_case("upper", args, out, error, true); }

bool trim(Args args, Value& out, std::string& error) {
  const std::string* s = args[0]->as_string();
  if (!s) return refuse("trim", args, 1, error);
  out = std::string(text::trim(*s));
  return true;
}

bool abs(Args args, Value& out, std::string& error) {
  if (const std::int64_t* i = args[0]->as_int()) {
    // The minimum int64 has no positive counterpart, so abs of it is refused instead of
    // overflowing.
    if (*i == std::numeric_limits<std::int64_t>::min()) {
      error = "integer overflow in 'abs'";
      return false;
    }
    out = *i < 0 ? -*i : *i;
    return true;
  }
  if (const double* d = args[0]->as_float()) {
    out = std::fabs(*d);
    return true;
  }
  return refuse("abs", args, 1, error);
}

// Numbers with numbers, strings with strings; the first argument when neither is smaller.
template <bool want_max>
bool extreme(Args args, Value& out, std::string& error) {
  const Value &a = *args[0], &b = *args[1];
  std::partial_ordering order = compare(a, b);
  // Ints and floats may be mixed with each other, but a number paired with a string is refused.
  bool numbers = (a.as_int() || a.as_float()) && (b.as_int() || b.as_float());
  if (!numbers && !(a.as_string() && b.as_string())) return refuse(want_max ? "max" : "min", args, 2, error);
  // max takes b only when compare finds a < b, and min only when a > b; equal or unordered pairs,
  // such as one holding a NaN, return a.
  out = (want_max ? order < 0 : order > 0) ? b : a;
  return true;
}

bool to_string(Args args, Value& out, std::string&) {
  out = text_form(*args[0]);
  return true;
}

bool cannot_convert(const Value& v, std::string_view to, std::string& error) {
  error = "cannot convert ";
  if (const std::string* s = v.as_string()) {
    error += quoted(*s);
  } else {
    append_text_form(error, v);
  }
  error += " to ";
  error += to;
  return false;
}

// Decimal digits with an optional sign, blanks around allowed.
template <class T>
bool parse_number(std::string_view text, T& value) {
  text = text::trim(text);
  // std::from_chars takes no leading '+', so one is dropped: " +42 " trims to "+42" and parses to
  // 42, while "+-1" keeps its '+' and fails.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be consumed, so "12a" and the empty string are refused.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool to_int(Args args, Value& out, std::string& error) {
  const Value& v = *args[0];
  if (const std::int64_t* i = v.as_int()) {
    out = *i;
  } else if (const double* d = v.as_float()) {
    // The float range of int64 is [-2^63, 2^63).
    if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) return cannot_convert(v, "int", error);
    // static_cast truncates toward zero, so 2.9 gives 2 and -2.9 gives -2; a NaN fails both
    // comparisons above and is refused there.
    out = static_cast<std::int64_t>(*d);
  } else if (const bool* b = v.as_bool()) {
    out = std::int64_t{*b};
  } else if (const std::string* s = v.as_string()) {
    std::int64_t i;
    if (!parse_number(*s, i)) return cannot_convert(v, "int", error);
    out = i;
  } else {
    return refuse("to_int", args, 1, error);
  }
  return true;
}

bool to_float(Args args, Value& out, std::string& error) {
  const Value& v = *args[0];
  if (const std::int64_t* i = v.as_int()) {
    out = static_cast<double>(*i);
  } else if (const double* d = v.as_float()) {
    out = *d;
  } else if (const bool* b = v.as_bool()) {
    out = *b ? 1.0 : 0.0;
  } else if (const std::string* s = v.as_string()) {
    double d;
    if (!parse_number(*s, d)) return cannot_convert(v, "float", error);
    out = d;
  } else {
    return refuse("to_float", args, 1, error);
  }
  return true;
}

bool type_of(Args args, Value& out, std::string&) {
  out = std::string(args[0]->kind_name());
  return true;
}

// Calls are matched to these entries by name, and their arity is checked when a condition is
// compiled; no arity here exceeds max_arity.
constexpr std::array functions{
    Function{"starts_with", 2, text_test<starts>},
    Function{"ends_with", 2, text_test<ends>},
    Function{"contains", 2, text_test<holds>},
    Function{"len", 1, len},
    Function{"lower", 1, lower},
    Function{"upper", 1, upper},
    Function{"trim", 1, trim},
    Function{"abs", 1, abs},
    Function{"min", 2, extreme<false>},
    Function{"max", 2, extreme<true>},
    Function{"to_string", 1, to_string},
    Function{"to_int", 1, to_int},
    Function{"to_float", 1, to_float},
    Function{"type_of", 1, type_of},
};

}  // namespace

const Function* find_function(std::string_view name) noexcept {
  // Linear search: the first entry with a matching name wins, and an unknown name gives null.
  for (const Function& f : functions)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace vantrel::expr
