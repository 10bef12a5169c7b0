#include "vantrel/query/where.hpp"

#include <cstdint>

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

// The conversion recurses once per list or dict level, up to max_value_depth,
// and converts at most max_value_items items in all.
class Converter {
 public:
  expr::Value convert(PyObject* obj, std::size_t depth) {
    require_size(++items_, max_value_items);
    if (obj == Py_None) return {};
    if (PyBool_Check(obj)) return obj == Py_True;
    if (PyLong_Check(obj)) return integer(obj);
    if (PyFloat_Check(obj)) {
      double d = PyFloat_AsDouble(obj);
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        d = 0.0;
      }
      return d;
    }
    if (PyUnicode_Check(obj)) return utf8_or_empty(obj);
    const bool list = PyList_Check(obj), dict = !list && PyDict_Check(obj);
    if (!list && !dict) return py::printable(obj);
    if (depth >= max_value_depth || on_path(obj)) return py::printable(obj);
    path_.push_back(obj);
    expr::Value out = list ? convert_list(obj, depth) : convert_dict(obj, depth);
    path_.pop_back();
    return out;
  }

 private:
  static expr::Value integer(PyObject* obj) {
    int overflow;
    long long i = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (!overflow && !(i == -1 && PyErr_Occurred())) return static_cast<std::int64_t>(i);
    PyErr_Clear();
    double d = PyLong_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) return d;
    PyErr_Clear();
    return py::printable(obj);
  }

  bool on_path(PyObject* obj) const noexcept {
    for (PyObject* p : path_)
      if (p == obj) return true;
    return false;
  }

  // Items are taken out first: converting them may run Python code (str())
  // that changes the container.
  expr::Value convert_list(PyObject* list, std::size_t depth) {
    std::vector<py::Ref> items(static_cast<std::size_t>(PyList_Size(list)));
    for (std::size_t i = 0; i < items.size(); ++i)
      items[i] = py::Ref::borrow(PyList_GetItem(list, static_cast<Py_ssize_t>(i)));
    expr::Array out;
    out.reserve(items.size());
    for (const py::Ref& item : items) out.push_back(convert(item.get(), depth + 1));
    return out;
  }

  expr::Value convert_dict(PyObject* dict, std::size_t depth) {
    std::vector<std::pair<py::Ref, py::Ref>> items;
    items.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) items.emplace_back(py::Ref::borrow(key), py::Ref::borrow(value));
    std::vector<expr::MapEntry> entries(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* k = items[i].first.get();
      entries[i].key = PyUnicode_Check(k) ? utf8_or_empty(k) : py::printable(k);
      entries[i].value = convert(items[i].second.get(), depth + 1);
    }
    return expr::Map(std::move(entries));
  }

  std::vector<PyObject*> path_;  // the containers being converted, outermost first
  std::uint64_t items_ = 0;
};

}  // namespace

expr::Value to_dynamic(PyObject* value) { return Converter().convert(value, 0); }

expr::Value props_as_map(const PropertyMap& properties) {
  // Names and values are taken first: a value's str() runs Python code.
  std::vector<expr::MapEntry> entries;
  std::vector<py::Ref> values;
  entries.reserve(properties.size());
  values.reserve(properties.size());
  for (const auto& entry : properties) {
    entries.push_back(expr::MapEntry{entry.key, {}});
    values.push_back(entry.value);
  }
  Converter converter;
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].value = converter.convert(values[i].get(), 0);
  return expr::Map(std::move(entries));
}

}  // namespace vantrel
