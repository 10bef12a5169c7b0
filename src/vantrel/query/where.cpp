#include "vantrel/query/where.hpp"

#include "vantrel/query/placeholders.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "vantrel/expr/lexer.hpp"
#include "vantrel/runtime/text.hpp"
#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {

namespace {

// A text with, for each byte, the offset in the condition it came from, so
// that errors point into the condition as the caller wrote it.
struct Tracked {
  std::string text;
  std::vector<std::uint32_t> origin;

  void append(std::string_view from, std::size_t begin, std::size_t end) {
    text.append(from, begin, end - begin);
    for (std::size_t i = begin; i < end; ++i) origin.push_back(static_cast<std::uint32_t>(i));
  }
  void append(std::string_view literal, std::uint32_t from) {
    text += literal;
    origin.insert(origin.end(), literal.size(), from);
  }
};

constexpr bool ascii_equal_ignoring_case(std::string_view word, std::string_view keyword) noexcept {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The replacement of a keyword of rules 1 to 4, or nullptr.
const char* logical_keyword(std::string_view word) noexcept {
  if (word.size() < 2 || word.size() > 3) return nullptr;
  if (ascii_equal_ignoring_case(word, "AND")) return "&&";
  if (ascii_equal_ignoring_case(word, "OR")) return "||";
  if (ascii_equal_ignoring_case(word, "NOT")) return "!";
  if (ascii_equal_ignoring_case(word, "XOR")) return "^";
  return nullptr;
}

// The function that the text keyword starting with `word` (STARTS, ENDS,
// CONTAINS) becomes, with whether WITH must follow it; nullptr for other words.
const char* text_keyword(std::string_view word, bool& with) noexcept {
  with = true;
  if (ascii_equal_ignoring_case(word, "STARTS")) return "starts_with(";
  if (ascii_equal_ignoring_case(word, "ENDS")) return "ends_with(";
  with = false;
  if (ascii_equal_ignoring_case(word, "CONTAINS")) return "contains(";
  return nullptr;
}

// The eight rules in one pass over the condition, outside quoted literals
// (quotes and escapes as the expression lexer reads them), with the outcome
// of applying them one after another:
//  1-4. a whole word AND, OR, NOT, XOR in any ASCII letter case becomes
//       &&, ||, !, ^ (a word: a run of Unicode word characters);
//  5.   a lone "=" becomes "==" unless what precedes it, after rules 1 to 4,
//       is one of <>=! or an "=" follows;
//  6-8. path, blanks, STARTS WITH, ENDS WITH or CONTAINS (one blank inside
//       the keyword), blanks and a single-quoted text of word characters and
//       blanks becomes starts_with(path, 'text'), ends_with(...) or
//       contains(...); the path is a run of words joined by single full stops
//       that does not follow a full stop, and, taken after rules 1 to 4, holds
//       no logical keyword.
// The rules' own outputs hold no word character, full stop, blank or quote, so
// no rule's match can reach into another's, and one scan finds them all.
class Rewriter {
 public:
  Rewriter(std::string_view in, SignalPoll& poll) : in_(in), poll_(poll) {
    out_.text.reserve(in.size());
    out_.origin.reserve(in.size());
  }

  Tracked run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      poll_.step();
      const char c = in_[i];
      if (c == '\'' || c == '"') {
        std::size_t end = expr::quoted_end(in_, i);
        out_.append(in_, i, end);
        path_ = Path::None;
        i = end;
      } else if (std::size_t len = expr::word_run(in_, i)) {
        i = word(i, len);
      } else if (c == '.') {
        path_ = path_ == Path::Word ? Path::Dot : Path::None;
        out_.append(in_, i, i + 1);
        ++i;
      } else if (c == '=') {
        const bool lone = (out_.text.empty() || std::string_view("<>=!").find(out_.text.back()) == std::string_view::npos) &&
                          (i + 1 == in_.size() || in_[i + 1] != '=');
        if (lone) {
          out_.append("==", static_cast<std::uint32_t>(i));
        } else {
          out_.append(in_, i, i + 1);
        }
        path_ = Path::None;
        ++i;
      } else {
        std::size_t len;
        const char32_t cp = text::decode_at(in_, i, len);
        if (text::is_white_space(cp)) {
          if (path_ == Path::Word) {
            path_ = Path::Blanks;
            path_end_ = out_.text.size();
          } else if (path_ != Path::Blanks) {
            path_ = Path::None;
          }
        } else {
          path_ = Path::None;
        }
        out_.append(in_, i, i + len);
        i += len;
      }
    }
    return std::move(out_);
  }

 private:
  // Where the scan stands in a path that rules 6 to 8 could take.
  enum class Path : std::uint8_t { None, Word, Dot, Blanks };

  // A word at in_[i, i + len); returns where the scan goes on.
  std::size_t word(std::size_t i, std::size_t len) {
    const std::string_view w = in_.substr(i, len);
    if (const char* replacement = logical_keyword(w)) {
      out_.append(replacement, static_cast<std::uint32_t>(i));
      path_ = Path::None;
      return i + len;
    }
    if (path_ == Path::Blanks) {
      if (std::size_t end = text_function(i, len)) return end;
    }
    if (path_ == Path::Dot) {
      path_ = Path::Word;
    } else if (out_.text.empty() || out_.text.back() != '.') {
      path_ = Path::Word;
      path_begin_ = out_.text.size();
    } else {
      path_ = Path::None;
    }
    out_.append(in_, i, i + len);
    return i + len;
  }

  std::size_t blanks(std::size_t i) const {
    std::size_t len;
    while (i < in_.size() && text::is_white_space(text::decode_at(in_, i, len))) i += len;
    return i;
  }

  // Rules 6 to 8 at the word in_[i, i + len), which follows a path and
  // blanks: the end of what was rewritten, or 0 when they do not apply.
  std::size_t text_function(std::size_t i, std::size_t len) {
    bool with;
    const char* function = text_keyword(in_.substr(i, len), with);
    if (!function) return 0;
    std::size_t k = i + len;
    if (with) {
      if (k >= in_.size() || in_[k] != ' ') return 0;
      const std::size_t w = expr::word_run(in_, k + 1);
      if (!ascii_equal_ignoring_case(in_.substr(k + 1, w), "WITH")) return 0;
      k += 1 + w;
    }
    const std::size_t open = blanks(k);
    if (open == k || open >= in_.size() || in_[open] != '\'') return 0;
    std::size_t close = open + 1;
    while (close < in_.size() && in_[close] != '\'') {
      std::size_t step = expr::word_run(in_, close), cp_len;
      if (step == 0) {
        if (!text::is_white_space(text::decode_at(in_, close, cp_len))) return 0;
        step = cp_len;
      }
      close += step;
    }
    if (close >= in_.size() || close == open + 1) return 0;
    // The path is the output since path_begin_ up to its blanks.
    const auto from = static_cast<std::uint32_t>(out_.origin[path_begin_]);
    path_text_.assign(out_.text, path_begin_, path_end_ - path_begin_);
    path_origin_.assign(out_.origin.begin() + static_cast<std::ptrdiff_t>(path_begin_),
                        out_.origin.begin() + static_cast<std::ptrdiff_t>(path_end_));
    out_.text.resize(path_begin_);
    out_.origin.resize(path_begin_);
    out_.append(function, from);
    out_.text += path_text_;
    out_.origin.insert(out_.origin.end(), path_origin_.begin(), path_origin_.end());
    out_.append(", ", from);
    out_.append(in_, open, close + 1);
    out_.append(")", from);
    path_ = Path::None;
    return close + 1;
  }

  std::string_view in_;
  SignalPoll& poll_;
  Tracked out_;
  Path path_ = Path::None;
  std::size_t path_begin_ = 0, path_end_ = 0;  // in out_
  std::string path_text_;
  std::vector<std::uint32_t> path_origin_;
};

Tracked rewrite_tracked(std::string_view condition, SignalPoll& poll) {
  // Ill-formed text is left to the compiler, which reports it.
  if (text::first_ill_formed(condition) != std::string_view::npos) {
    Tracked whole;
    whole.append(condition, 0, condition.size());
    return whole;
  }
  return Rewriter(condition, poll).run();
}

}  // namespace

Evaluator::Evaluator() = default;
Evaluator::Evaluator(Evaluator&&) noexcept = default;
Evaluator& Evaluator::operator=(Evaluator&&) noexcept = default;
Evaluator::~Evaluator() = default;

std::string Evaluator::rewrite(std::string_view condition) const { return rewrite_tracked(condition, poll_).text; }

Result<expr::Program> Evaluator::compile(std::string_view condition) const {
  Tracked rewritten = rewrite_tracked(condition, poll_);
  std::vector<std::uint32_t> original = expr::character_columns(condition);
  std::vector<std::uint32_t> columns(rewritten.text.size() + 1);
  for (std::size_t i = 0; i < rewritten.text.size(); ++i) columns[i] = original[rewritten.origin[i]];
  columns.back() = original.back();
  auto program = expr::Program::compile(rewritten.text, columns);
  if (!program) return std::unexpected(err::EvaluationError{std::move(program.error().message)});
  return std::move(*program);
}

Result<bool> Evaluator::eval(const expr::Program& program, const expr::Scope& scope) const {
  auto value = program.run(scope, poll_);
  if (!value) return std::unexpected(err::EvaluationError{std::move(value.error().message)});
  if (const bool* b = value->as_bool()) return *b;
  return std::unexpected(err::EvaluationError{"expected a bool result, got " + std::string(value->kind_name())});
}

Result<bool> Evaluator::eval(const expr::Scope& scope, std::string_view condition) const {
  VT_TRY(expr::Program program, compile(condition));
  return eval(program, scope);
}

namespace {

std::string utf8_or_empty(PyObject* str) {
  Py_ssize_t size;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// None, a bool, an int that fits in 64 bits, a float or a str into `out`, the
// common case, which runs no Python code; false for anything else.
bool plain_value(PyObject* obj, expr::Value& out) {
  if (obj == Py_None) {
    out = {};
  } else if (PyBool_Check(obj)) {
    out = obj == Py_True;
  } else if (PyLong_Check(obj)) {
    int overflow;
    long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow || (i == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    out = static_cast<std::int64_t>(i);
  } else if (PyFloat_Check(obj)) {
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      d = 0.0;
    }
    out = d;
  } else if (PyUnicode_Check(obj)) {
    out = utf8_or_empty(obj);
  } else {
    return false;
  }
  return true;
}

// Python values into expression values, from a work stack of the lists and
// dicts being converted rather than by recursion, so that the depth of a value
// costs heap, not C stack. Containers deeper than max_value_depth, and those
// inside themselves, become their str() text.
//
// Sharing: a list or dict reached a second time (x = [y, y]) is converted
// again, so a value can expand far beyond its own size. Every item reached
// again that way counts; past max_value_items the conversion is refused with
// MemoryError. Items reached once, however many, cost nothing against it.
class Converter {
 public:
  // One value; `property` names it in a refusal. A converter may convert one
  // value after another: each starts afresh, in the storage of the last.
  Result<expr::Value> convert(PyObject* value, std::string_view property) {
    property_ = property;
    frames_.clear();
    visits_.clear();
    index_.clear();
    reached_again_ = 0;
    expr::Value out;
    VT_TRY(bool done, start(value, false, out));
    while (!done) {
      poll_.step();
      Frame& top = frames_.back();
      const std::size_t size = top.dict ? top.items.size() / 2 : top.items.size();
      if (top.next == size) {
        expr::Value finished = top.dict ? expr::Value(expr::Map(std::move(top.entries)))
                                        : expr::Value(std::move(top.array));
        visits_[top.visit].on_path = false;
        frames_.pop_back();
        if (frames_.empty()) {
          out = std::move(finished);
          done = true;
        } else {
          deliver(std::move(finished));
        }
        continue;
      }
      const std::size_t i = top.next++;
      const bool shared = top.shared;
      expr::Value item;
      bool converted;
      if (top.dict) {
        PyObject* key = top.items[2 * i].get();
        std::string text;
        if (PyUnicode_Check(key)) {
          text = utf8_or_empty(key);
        } else {
          VT_TRY(text, printable(key));
        }
        top.entries.push_back(expr::MapEntry{std::move(text), {}});
        PyObject* value = top.items[2 * i + 1].get();
        VT_TRY(converted, start(value, shared, item));  // may push a frame: `top` is stale from here
      } else {
        PyObject* value = top.items[i].get();
        VT_TRY(converted, start(value, shared, item));
      }
      if (converted) deliver(std::move(item));
    }
    return out;
  }

 private:
  struct Frame {
    std::size_t visit;  // of the container, in visits_
    bool dict;
    bool shared;                      // reached again: every item inside counts
    std::vector<py::Ref> items;       // the list's items, or the dict's keys and values in turn
    std::size_t next = 0;             // the next item (or key and value) to convert
    expr::Array array;                // converted items of a list
    std::vector<expr::MapEntry> entries;  // converted entries of a dict
  };
  // A list or dict reached during this conversion, held so that its address
  // stays its own while Python code (str()) runs.
  struct Visit {
    py::Ref container;
    bool on_path;
  };

  // Most values hold a few containers, found by a linear search; past that
  // an index is built.
  static constexpr std::size_t linear_visits = 16;

  std::size_t find_visit(PyObject* obj) const {
    if (index_.empty()) {
      for (std::size_t i = 0; i < visits_.size(); ++i)
        if (visits_[i].container.get() == obj) return i;
      return visits_.size();
    }
    auto it = index_.find(obj);
    return it == index_.end() ? visits_.size() : it->second;
  }

  std::size_t add_visit(PyObject* obj) {
    visits_.push_back(Visit{py::Ref::borrow(obj), true});
    const std::size_t at = visits_.size() - 1;
    if (!index_.empty()) {
      index_.emplace(obj, at);
    } else if (visits_.size() > linear_visits) {
      for (std::size_t i = 0; i < visits_.size(); ++i) index_.emplace(visits_[i].container.get(), i);
    }
    return at;
  }

  // A converted item into the container being converted.
  void deliver(expr::Value value) {
    Frame& top = frames_.back();
    if (top.dict) {
      top.entries.back().value = std::move(value);
    } else {
      top.array.push_back(std::move(value));
    }
  }

  Result<std::string> printable(PyObject* obj) {
    if (auto text = py::printable_unless_stopped(obj)) return std::move(*text);
    return std::unexpected(py::from_python_exception());
  }

  Result<void> count() {
    if (++reached_again_ <= max_value_items) return {};
    PyErr_Format(PyExc_MemoryError, "property '%s' expands into more than %llu items through shared lists and dicts",
                 std::string(property_).c_str(), static_cast<unsigned long long>(max_value_items));
    return std::unexpected(py::unconverted_exception());
  }

  // Converts a scalar into `out` (true), or starts converting a list or dict
  // by pushing its frame (false). `shared`: reached inside a shared container.
  Result<bool> start(PyObject* obj, bool shared, expr::Value& out) {
    if (shared) VT_CHECK(count());
    if (plain_value(obj, out)) return true;
    if (PyLong_Check(obj)) {
      VT_TRY(out, large_integer(obj));
      return true;
    }
    const bool list = PyList_Check(obj), dict = !list && PyDict_Check(obj);
    auto as_text = [&]() -> Result<bool> {
      VT_TRY(std::string text, printable(obj));
      out = std::move(text);
      return true;
    };
    if ((!list && !dict) || frames_.size() >= max_value_depth) return as_text();
    std::size_t visit = find_visit(obj);
    if (visit == visits_.size()) {
      visit = add_visit(obj);
    } else {
      if (visits_[visit].on_path) return as_text();  // inside itself
      visits_[visit].on_path = true;
      if (!shared) {
        VT_CHECK(count());  // a second way to this container
        shared = true;
      }
    }
    Frame& frame = frames_.emplace_back(Frame{visit, dict, shared, {}, 0, {}, {}});
    // Items are taken out first: converting them may run Python code (str())
    // that changes the container.
    if (list) {
      const auto n = static_cast<std::size_t>(PyList_Size(obj));
      frame.items.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
        frame.items.push_back(py::Ref::borrow(PyList_GetItem(obj, static_cast<Py_ssize_t>(i))));
      frame.array.reserve(n);
    } else {
      frame.items.reserve(2 * static_cast<std::size_t>(PyDict_Size(obj)));
      Py_ssize_t pos = 0;
      PyObject *key, *value;
      while (PyDict_Next(obj, &pos, &key, &value)) {
        frame.items.push_back(py::Ref::borrow(key));
        frame.items.push_back(py::Ref::borrow(value));
      }
      frame.entries.reserve(frame.items.size() / 2);
    }
    return false;
  }

  // An int beyond 64 bits: a float when it converts, else its text.
  Result<expr::Value> large_integer(PyObject* obj) {
    double d = PyLong_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) return expr::Value(d);
    PyErr_Clear();
    VT_TRY(std::string text, printable(obj));
    return expr::Value(std::move(text));
  }

  std::string_view property_;
  std::vector<Frame> frames_;  // the containers being converted, outermost first
  std::vector<Visit> visits_;
  std::unordered_map<PyObject*, std::size_t> index_;  // into visits_, once they are many
  std::uint64_t reached_again_ = 0;
  SignalPoll poll_;
};

}  // namespace

Result<expr::Value> to_dynamic(PyObject* value, std::string_view property) {
  return Converter().convert(value, property);
}

namespace {

// Calls take(name, value) for each property that `reads` reads and the
// element has, in the order of the map the condition sees; false as soon as
// take is.
template <class Take>
bool each_read(Properties properties, const ReadVariable& reads, Take&& take) {
  if (reads.read->whole) {
    for (const PropertyEntry& entry : properties)
      if (!take(entry.name.text(), entry.value.get())) return false;
    return true;
  }
  for (std::size_t k = 0; k < reads.members.size(); ++k)
    if (PyObject* value = find_property(properties, reads.members[k]); value && !take(reads.read->members[k], value))
      return false;
  return true;
}

}  // namespace

ReadVariable read_variable(const expr::Reads::Variable& read) {
  ReadVariable out{PropertyName::intern(read.name), &read, {}};
  out.members.reserve(read.members.size());
  for (const std::string& member : read.members) out.members.push_back(PropertyName::lookup(member));
  return out;
}

std::vector<ReadVariable> read_variables(const expr::Program& program) {
  std::vector<ReadVariable> out;
  for (const expr::Reads::Variable& read : program.reads().variables()) out.push_back(read_variable(read));
  return out;
}

Result<expr::Value> props_as_map(Properties properties, const ReadVariable& reads) {
  // The values are taken first: a value's str() runs Python code.
  std::vector<expr::MapEntry> entries;
  std::vector<py::Ref> values;
  const std::size_t most =
      reads.read->whole ? properties.size() : std::min(reads.members.size(), properties.size());
  entries.reserve(most);
  values.reserve(most);
  each_read(properties, reads, [&](std::string_view name, PyObject* value) {
    entries.push_back(expr::MapEntry{std::string(name), {}});
    values.push_back(py::Ref::borrow(value));
    return true;
  });
  // Sharing counts within one property: another property may hold the same list.
  Converter converter;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (plain_value(values[i].get(), entries[i].value)) continue;
    VT_TRY(entries[i].value, converter.convert(values[i].get(), entries[i].key));
  }
  return expr::Value(expr::Map(std::move(entries)));
}

}  // namespace vantrel

namespace vantrel {

std::unique_ptr<EarlyFilter> EarlyFilter::make(std::string_view condition) {
  Evaluator evaluator;
  auto program = evaluator.compile(condition);
  if (!program) return nullptr;
  std::unique_ptr<EarlyFilter> filter(new EarlyFilter(std::move(*program)));
  for (ReadVariable& reads : read_variables(filter->program_)) {
    if (reads.read->name.starts_with(placeholder_prefix)) return nullptr;
    filter->scope_.push(reads.read->name, expr::Value());
    filter->state_.push_back(Variable{std::move(reads), {}, {}, false});
  }
  return filter;
}

bool EarlyFilter::fill(Variable& variable, expr::Value& map, Properties properties) {
  const ReadVariable& reads = variable.reads;
  std::vector<expr::MapEntry> entries;
  auto take = [&](std::string_view key, PyObject* value) {
    expr::Value converted;
    if (!plain_value(value, converted)) return false;
    entries.push_back(expr::MapEntry{std::string(key), std::move(converted)});
    return true;
  };
  if (reads.read->whole) {
    if (!each_read(properties, reads, take)) return false;
    map = expr::Value(expr::Map(std::move(entries)));
    return true;
  }
  // Each member looked up once; with the same ones present as the last row,
  // only their values change in the map that row left.
  variable.values.clear();
  bool same = variable.built;
  for (std::size_t k = 0; k < reads.members.size(); ++k) {
    PyObject* value = find_property(properties, reads.members[k]);
    variable.values.push_back(value);
    same = same && (value != nullptr) == variable.present[k];
  }
  variable.built = false;
  if (same) {
    expr::Map* values = map.as_map();
    for (std::size_t k = 0; k < reads.members.size(); ++k)
      if (variable.values[k] && !plain_value(variable.values[k], *values->find(reads.read->members[k]))) return false;
    variable.built = true;
    return true;
  }
  variable.present.assign(reads.members.size(), false);
  for (std::size_t k = 0; k < reads.members.size(); ++k) {
    if (!variable.values[k]) continue;
    if (!take(reads.read->members[k], variable.values[k])) return false;
    variable.present[k] = true;
  }
  map = expr::Value(expr::Map(std::move(entries)));
  variable.built = true;
  return true;
}

Result<bool> EarlyFilter::keeps(const Bindings& bindings) {
  for (Variable& variable : state_) {
    const QueryResult* bound = bindings.find(variable.reads.name);
    if (!bound) return true;
    if (!fill(variable, *scope_.find(variable.reads.read->name), result_properties(*bound))) return true;
  }
  auto outcome = evaluator_.eval(program_, scope_);
  if (!outcome) {
    // A request to stop is no undecided row.
    if (std::holds_alternative<err::StopRequest>(outcome.error())) return std::unexpected(std::move(outcome).error());
    return true;
  }
  return *outcome;
}

}  // namespace vantrel
