#include "vantrel/query/where.hpp"

#include "vantrel/query/placeholders.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "vantrel/expr/ast.hpp"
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

// A plain value as the expression engine sees it: unit, bool, int, float or
// text (a view of the str's own UTF-8).
struct Plain {
  expr::Kind kind;
  bool b;
  std::int64_t i;
  double d;
  std::string_view s;
};

// None (or no value), a bool, an int that fits in 64 bits, a float or a str
// into `out`, the common case, which runs no Python code; false for anything
// else.
bool plain_scalar(PyObject* obj, Plain& out) {
  if (!obj || obj == Py_None) {
    out.kind = expr::Kind::Unit;
  } else if (PyBool_Check(obj)) {
    out.kind = expr::Kind::Bool;
    out.b = obj == Py_True;
  } else if (PyLong_Check(obj)) {
    int overflow;
    long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow || (i == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    out.kind = expr::Kind::Int;
    out.i = static_cast<std::int64_t>(i);
  } else if (PyFloat_Check(obj)) {
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      d = 0.0;
    }
    out.kind = expr::Kind::Float;
    out.d = d;
  } else if (PyUnicode_Check(obj)) {
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!data) {
      PyErr_Clear();
      size = 0;
      data = "";
    }
    out.kind = expr::Kind::String;
    out.s = std::string_view(data, static_cast<std::size_t>(size));
  } else {
    return false;
  }
  return true;
}

bool plain_value(PyObject* obj, expr::Value& out) {
  Plain plain;
  if (!plain_scalar(obj, plain)) return false;
  switch (plain.kind) {
    case expr::Kind::Bool: out = plain.b; break;
    case expr::Kind::Int: out = plain.i; break;
    case expr::Kind::Float: out = plain.d; break;
    case expr::Kind::String: out = std::string(plain.s); break;
    default: out = {}; break;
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

// A condition built only of comparisons between a member of a variable, read
// by name (v.name), and a literal, joined by &&, || and !. Run on the members'
// values while every value the where would convert is plain, it gives what
// the expression engine gives on the maps of those values: comparisons never
// fail, and the logical operators meet only bools.
struct Comparisons {
  struct Node {
    enum class Kind : std::uint8_t { Leaf, And, Or, Not } kind;
    expr::BinaryOp op;             // a leaf's, with the member on the left
    std::uint32_t slot;            // a leaf's member value
    const expr::Value* literal;    // a leaf's, in the program
    std::vector<std::uint32_t> children;
  };
  // One member read: of the variable state_[variable], by the interned name.
  struct Slot {
    std::size_t variable;
    PropertyName member;
    std::string_view text;
  };
  // A member's value as the engine would see it.
  using Scalar = Plain;

  std::vector<Node> nodes;
  std::uint32_t root = 0;
  std::vector<Slot> slots;
  std::vector<Scalar> values;  // this row's, parallel to slots
  SignalPoll poll;

  // Null when the condition has another shape.
  static std::unique_ptr<Comparisons> of(const expr::Expr& root, const std::vector<ReadVariable>& reads);

  // The outcome for this row, or nullopt when a value read is not plain or
  // a variable that must be read is unbound.
  std::optional<bool> run(const std::vector<std::optional<Properties>>& bound);

 private:
  std::optional<std::uint32_t> build(const expr::Expr& e, const std::vector<ReadVariable>& reads);
  std::optional<bool> eval(std::uint32_t node, const std::vector<std::optional<Properties>>& bound);
  static bool leaf(expr::BinaryOp op, const Scalar& v, const expr::Value& literal);
};

namespace {

bool comparison(expr::BinaryOp op) noexcept { return op >= expr::BinaryOp::Eq && op <= expr::BinaryOp::Ge; }

// The comparison with its operands swapped.
expr::BinaryOp mirrored(expr::BinaryOp op) noexcept {
  switch (op) {
    case expr::BinaryOp::Lt: return expr::BinaryOp::Gt;
    case expr::BinaryOp::Le: return expr::BinaryOp::Ge;
    case expr::BinaryOp::Gt: return expr::BinaryOp::Lt;
    case expr::BinaryOp::Ge: return expr::BinaryOp::Le;
    default: return op;
  }
}

// The variable and member of "v.name", or null.
const expr::Postfix* member_of_variable(const expr::Expr& e) {
  const auto* postfix = std::get_if<expr::Postfix>(&e.node);
  if (!postfix || postfix->steps.size() != 1 || postfix->steps[0].kind != expr::Step::Kind::Member) return nullptr;
  return std::holds_alternative<expr::Variable>(postfix->base->node) ? postfix : nullptr;
}

}  // namespace

std::unique_ptr<Comparisons> Comparisons::of(const expr::Expr& root, const std::vector<ReadVariable>& reads) {
  for (const ReadVariable& read : reads)
    if (read.read->whole) return nullptr;
  auto out = std::make_unique<Comparisons>();
  auto top = out->build(root, reads);
  if (!top) return nullptr;
  out->root = *top;
  out->values.resize(out->slots.size());
  return out;
}

std::optional<std::uint32_t> Comparisons::build(const expr::Expr& e, const std::vector<ReadVariable>& reads) {
  Node node{Node::Kind::Leaf, expr::BinaryOp::Eq, 0, nullptr, {}};
  if (const auto* prefix = std::get_if<expr::Prefix>(&e.node)) {
    for (const expr::PrefixStep& step : prefix->ops)
      if (step.op != expr::PrefixOp::Not) return std::nullopt;
    auto inner = build(*prefix->operand, reads);
    if (!inner) return std::nullopt;
    // The operand is a bool: only the parity of a run of `!` counts, and one
    // node for it keeps the evaluation's depth off the length of the run.
    if (prefix->ops.size() % 2 == 0) return inner;
    nodes.push_back(Node{Node::Kind::Not, expr::BinaryOp::Eq, 0, nullptr, {*inner}});
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }
  const auto* chain = std::get_if<expr::Chain>(&e.node);
  if (!chain) return std::nullopt;
  const expr::BinaryOp op = chain->links[0].op;
  if (op == expr::BinaryOp::And || op == expr::BinaryOp::Or) {
    node.kind = op == expr::BinaryOp::And ? Node::Kind::And : Node::Kind::Or;
    for (const expr::Link& link : chain->links)
      if (link.op != op) return std::nullopt;
    for (const expr::Expr& operand : chain->operands) {
      auto child = build(operand, reads);
      if (!child) return std::nullopt;
      node.children.push_back(*child);
    }
  } else {
    if (!comparison(op) || chain->links.size() != 1) return std::nullopt;
    const expr::Postfix* member = member_of_variable(chain->operands[0]);
    const auto* literal = std::get_if<expr::Literal>(&chain->operands[1].node);
    node.op = op;
    if (!member || !literal) {
      member = member_of_variable(chain->operands[1]);
      literal = std::get_if<expr::Literal>(&chain->operands[0].node);
      node.op = mirrored(op);
    }
    if (!member || !literal) return std::nullopt;
    const std::string& variable = std::get<expr::Variable>(member->base->node).name;
    const std::string& name = member->steps[0].name;
    std::size_t k = 0;
    while (k < reads.size() && reads[k].read->name != variable) ++k;
    if (k == reads.size()) return std::nullopt;
    std::uint32_t slot = 0;
    while (slot < slots.size() && !(slots[slot].variable == k && slots[slot].text == name)) ++slot;
    if (slot == slots.size()) slots.push_back(Slot{k, PropertyName::lookup(name), name});
    node.slot = slot;
    node.literal = &literal->value;
  }
  nodes.push_back(std::move(node));
  return static_cast<std::uint32_t>(nodes.size() - 1);
}

std::optional<bool> Comparisons::run(const std::vector<std::optional<Properties>>& bound) {
  poll.step();
  // Every member the where would convert, first: a value that is not plain
  // would have it run Python code, so the row is left to it.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::optional<Properties>& properties = bound[slots[i].variable];
    if (!properties) {
      values[i].kind = expr::Kind::Array;  // unbound: read only when reached
      continue;
    }
    PyObject* value = slots[i].member ? find_property(*properties, slots[i].member) : nullptr;
    if (!plain_scalar(value, values[i])) return std::nullopt;
  }
  return eval(root, bound);
}

std::optional<bool> Comparisons::eval(std::uint32_t at, const std::vector<std::optional<Properties>>& bound) {
  const Node& node = nodes[at];
  switch (node.kind) {
    case Node::Kind::Leaf: {
      const Scalar& v = values[node.slot];
      if (v.kind == expr::Kind::Array) return std::nullopt;  // an unknown variable: the engine's error
      return leaf(node.op, v, *node.literal);
    }
    case Node::Kind::Not: {
      auto inner = eval(node.children[0], bound);
      if (!inner) return std::nullopt;
      return !*inner;
    }
    default: {
      const bool decides = node.kind == Node::Kind::Or;
      for (std::uint32_t child : node.children) {
        auto b = eval(child, bound);
        if (!b) return std::nullopt;
        if (*b == decides) return decides;
      }
      return !decides;
    }
  }
}

bool Comparisons::leaf(expr::BinaryOp op, const Scalar& v, const expr::Value& literal) {
  std::partial_ordering order = std::partial_ordering::unordered;
  bool same = false;
  if (v.kind == expr::Kind::String) {
    const std::string* text = literal.as_string();
    same = text && v.s == *text;
    if (text) order = v.s.compare(*text) <=> 0;
  } else {
    const expr::Value value = v.kind == expr::Kind::Unit   ? expr::Value()
                              : v.kind == expr::Kind::Bool ? expr::Value(v.b)
                              : v.kind == expr::Kind::Int  ? expr::Value(v.i)
                                                           : expr::Value(v.d);
    if (op == expr::BinaryOp::Eq || op == expr::BinaryOp::Ne) return expr::equal(value, literal) == (op == expr::BinaryOp::Eq);
    order = expr::compare(value, literal);
  }
  switch (op) {
    case expr::BinaryOp::Eq: return same;
    case expr::BinaryOp::Ne: return !same;
    case expr::BinaryOp::Lt: return order < 0;
    case expr::BinaryOp::Le: return order <= 0;
    case expr::BinaryOp::Gt: return order > 0;
    default: return order >= 0;
  }
}

RowCondition::RowCondition(expr::Program program) : program_(std::move(program)) {}
RowCondition::RowCondition(RowCondition&&) noexcept = default;
RowCondition& RowCondition::operator=(RowCondition&&) noexcept = default;
RowCondition::~RowCondition() = default;

Result<RowCondition> RowCondition::compile(std::string_view condition) {
  Evaluator evaluator;
  VT_TRY(expr::Program program, evaluator.compile(condition));
  RowCondition out(std::move(program));
  std::vector<ReadVariable> reads = read_variables(out.program_);
  out.comparisons_ = Comparisons::of(out.program_.root(), reads);
  for (ReadVariable& read : reads) out.state_.push_back(Variable{std::move(read), {}, {}, {}, {}, false});
  out.bound_.resize(out.state_.size());
  out.scope_.reserve(out.state_.size());
  return out;
}

Result<std::optional<bool>> RowCondition::run_bound(bool plain_only) {
  if (plain_only)
    for (const std::optional<Properties>& properties : bound_)
      if (!properties) return std::optional<bool>();
  if (comparisons_)
    if (std::optional<bool> decided = comparisons_->run(bound_)) return decided;
  reclaim();
  for (std::size_t k = 0; k < state_.size(); ++k) {
    if (!bound_[k]) continue;
    Variable& variable = state_[k];
    VT_TRY(bool filled, fill(variable, *bound_[k], plain_only));
    if (!filled) return std::optional<bool>();
    scope_.push(variable.reads.read->name, std::move(variable.map));
  }
  return evaluate();
}

Result<bool> RowCondition::fill(Variable& variable, Properties properties, bool plain_only) {
  const ReadVariable& reads = variable.reads;
  // A value that is not plain: the whole map through to_dynamic, as a where
  // converts it, or no map at all for an early decision.
  auto convert = [&]() -> Result<bool> {
    variable.built = false;
    if (plain_only) return false;
    VT_TRY(variable.map, props_as_map(properties, reads));
    return true;
  };
  if (reads.read->whole) {
    variable.built = false;
    std::vector<expr::MapEntry> entries;
    entries.reserve(properties.size());
    bool plain = each_read(properties, reads, [&](std::string_view key, PyObject* value) {
      expr::Value converted;
      if (!plain_value(value, converted)) return false;
      entries.push_back(expr::MapEntry{std::string(key), std::move(converted)});
      return true;
    });
    if (!plain) return convert();
    variable.map = expr::Value(expr::Map(std::move(entries)));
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
    for (std::size_t k = 0; k < reads.members.size(); ++k)
      if (variable.values[k] && !plain_value(variable.values[k], *variable.slots[k])) return convert();
    variable.built = true;
    return true;
  }
  std::vector<expr::MapEntry> entries;
  entries.reserve(reads.members.size());
  variable.present.assign(reads.members.size(), false);
  for (std::size_t k = 0; k < reads.members.size(); ++k) {
    if (!variable.values[k]) continue;
    expr::Value converted;
    if (!plain_value(variable.values[k], converted)) return convert();
    entries.push_back(expr::MapEntry{reads.read->members[k], std::move(converted)});
    variable.present[k] = true;
  }
  variable.map = expr::Value(expr::Map(std::move(entries)));
  // Where each member's value sits in the map, for the rows that refill it.
  expr::Map* map = variable.map.as_map();
  variable.slots.assign(reads.members.size(), nullptr);
  for (std::size_t k = 0; k < reads.members.size(); ++k)
    if (variable.present[k]) variable.slots[k] = map->find(reads.read->members[k]);
  variable.built = true;
  return true;
}

void RowCondition::reclaim() noexcept {
  // The maps of the last row go back to their variables, to be refilled.
  for (Variable& variable : state_)
    if (expr::Value* map = scope_.find(variable.reads.read->name)) variable.map = std::move(*map);
  scope_.clear();
}

Result<std::optional<bool>> RowCondition::evaluate() {
  VT_TRY(bool keep, evaluator_.eval(program_, scope_));
  return std::optional<bool>(keep);
}

std::unique_ptr<EarlyFilter> EarlyFilter::make(std::string_view condition) {
  auto compiled = RowCondition::compile(condition);
  if (!compiled) return nullptr;
  bool placeholders = false;
  compiled->for_each_variable(
      [&](const PropertyName& name) { placeholders = placeholders || name.text().starts_with(placeholder_prefix); });
  if (placeholders) return nullptr;
  return std::unique_ptr<EarlyFilter>(new EarlyFilter(std::move(*compiled)));
}

Result<bool> EarlyFilter::keeps(const Bindings& bindings) {
  VT_TRY(std::optional<bool> decided, decides([&](const PropertyName& name) -> std::optional<Properties> {
    const QueryResult* bound = bindings.find(name);
    if (!bound) return std::nullopt;
    return result_properties(*bound);
  }));
  return decided.value_or(true);
}

}  // namespace vantrel
