#include "vantrel/query/where.hpp"

#include <pcre2.h>

#include <cstdint>
#include <stdexcept>

#include "vantrel/expr/lexer.hpp"
#include "vantrel/runtime/text.hpp"
#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const noexcept { pcre2_match_data_free(m); }
};

// A piece of a replacement: literal text, or the text of a capture group.
struct Piece {
  int group;  // 0 for literal text
  std::string text;
};

std::vector<Piece> parse_replacement(std::string_view replacement) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' && replacement[i + 1] <= '9') {
      pieces.push_back(Piece{replacement[i + 1] - '0', {}});
      ++i;
      continue;
    }
    if (pieces.empty() || pieces.back().group != 0) pieces.push_back(Piece{0, {}});
    pieces.back().text += replacement[i];
  }
  return pieces;
}

// Rules 6 to 8 take a dotted path as first operand. Their leading look-behind
// only skips start positions right after a word character or a full stop: a
// match from there is never the leftmost one (the path would reach further
// back) or would make a method call with one argument too many, which cannot
// compile either way. Without it a long path that fails to match would be
// rescanned from each of its words.
constexpr const char* patterns[8][2] = {
    {"(?i)\\bAND\\b", "&&"},
    {"(?i)\\bOR\\b", "||"},
    {"(?i)\\bNOT\\b", "!"},
    {"(?i)\\bXOR\\b", "^"},
    {"(?<![<>=!])=(?!=)", "=="},
    {"(?<![\\w.])(\\w+(?:\\.\\w+)*)\\s+(?i)STARTS WITH\\s+('[\\w\\s]+')", "starts_with($1, $2)"},
    {"(?<![\\w.])(\\w+(?:\\.\\w+)*)\\s+(?i)ENDS WITH\\s+('[\\w\\s]+')", "ends_with($1, $2)"},
    {"(?<![\\w.])(\\w+(?:\\.\\w+)*)\\s+(?i)CONTAINS\\s+('[\\w\\s]+')", "contains($1, $2)"},
};

// Rules 1 to 5 leave quoted literals alone; 6 to 8 see the whole text.
constexpr std::size_t quote_aware_rules = 5;

}  // namespace

struct Evaluator::Rule {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::vector<Piece> replacement;
};

// A text with, for each byte, the offset in the condition it came from, so
// that errors point into the condition as the caller wrote it.
struct Evaluator::Tracked {
  std::string text;
  std::vector<std::uint32_t> origin;

  void append(const Tracked& from, std::size_t begin, std::size_t end) {
    text.append(from.text, begin, end - begin);
    origin.insert(origin.end(), from.origin.begin() + static_cast<std::ptrdiff_t>(begin),
                  from.origin.begin() + static_cast<std::ptrdiff_t>(end));
  }
  void append(std::string_view literal, std::uint32_t from) {
    text += literal;
    origin.insert(origin.end(), literal.size(), from);
  }
};

Evaluator::Evaluator() {
  rules_.reserve(std::size(patterns));
  for (const auto& [pattern, replacement] : patterns) {
    int error;
    PCRE2_SIZE offset;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) throw std::runtime_error("cannot compile a WHERE rewrite rule");
    rules_.push_back(Rule{std::unique_ptr<pcre2_code, CodeDeleter>(code), parse_replacement(replacement)});
  }
}

Evaluator::Evaluator(Evaluator&&) noexcept = default;
Evaluator& Evaluator::operator=(Evaluator&&) noexcept = default;
Evaluator::~Evaluator() = default;

// Every non-overlapping match, leftmost first, replaced; `in` is valid UTF-8.
void Evaluator::apply(const Rule& rule, const Tracked& in, Tracked& out) const {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(rule.code.get(), nullptr));
  if (!data) throw std::bad_alloc();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(in.text.data());
  const std::size_t n = in.text.size();
  out.text.clear();
  out.origin.clear();
  std::size_t done = 0;
  while (done < n) {
    int rc = pcre2_match(rule.code.get(), subject, n, done, PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    if (rc < 0) break;  // no further match
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const std::size_t start = ov[0], end = ov[1];
    out.append(in, done, start);
    for (const Piece& piece : rule.replacement) {
      if (piece.group == 0) {
        out.append(piece.text, in.origin[start]);
      } else if (ov[2 * piece.group] != PCRE2_UNSET) {
        out.append(in, ov[2 * piece.group], ov[2 * piece.group + 1]);
      }
    }
    done = end;
    if (end == start) break;  // the rules never match empty text; stop rather than loop
  }
  out.append(in, done, n);
}

// Rules 1 to 5 run on each stretch of the condition outside quoted literals
// (quotes and escapes as the expression lexer reads them), one stretch at a
// time as a text of its own. A stretch is bounded by quotes or the ends of the
// condition, and a quote is neither a word character nor one of <>=!, so \b
// and the look-arounds see the same at a stretch's edge as in the whole text;
// and no rule writes a quote, so the stretches stay as they were. Rules 6 to 8
// then run on the whole text.
Evaluator::Tracked Evaluator::rewrite_tracked(std::string_view condition) const {
  Tracked whole;
  whole.text = condition;
  whole.origin.resize(condition.size());
  for (std::size_t i = 0; i < condition.size(); ++i) whole.origin[i] = static_cast<std::uint32_t>(i);
  // Ill-formed text is left to the compiler, which reports it.
  if (text::first_ill_formed(condition) != std::string_view::npos) return whole;

  Tracked current, stretch, next;
  std::size_t i = 0;
  while (i < condition.size()) {
    std::size_t quote = condition.find_first_of("'\"", i);
    if (quote == std::string_view::npos) quote = condition.size();
    if (quote > i) {
      stretch.text.clear();
      stretch.origin.clear();
      stretch.append(whole, i, quote);
      for (std::size_t r = 0; r < quote_aware_rules; ++r) {
        apply(rules_[r], stretch, next);
        std::swap(stretch, next);
      }
      current.append(stretch, 0, stretch.text.size());
    }
    if (quote == condition.size()) break;
    i = expr::quoted_end(condition, quote);
    current.append(whole, quote, i);
  }
  for (std::size_t r = quote_aware_rules; r < rules_.size(); ++r) {
    apply(rules_[r], current, next);
    std::swap(current, next);
  }
  return current;
}

std::string Evaluator::rewrite(std::string_view condition) const { return rewrite_tracked(condition).text; }

Result<expr::Program> Evaluator::compile(std::string_view condition) const {
  Tracked rewritten = rewrite_tracked(condition);
  std::vector<std::uint32_t> original = expr::character_columns(condition);
  std::vector<std::uint32_t> columns(rewritten.text.size() + 1);
  for (std::size_t i = 0; i < rewritten.text.size(); ++i) columns[i] = original[rewritten.origin[i]];
  columns.back() = original.back();
  auto program = expr::Program::compile(rewritten.text, columns);
  if (!program) return std::unexpected(err::EvaluationError{std::move(program.error().message)});
  return std::move(*program);
}

Result<bool> Evaluator::eval(const expr::Program& program, const expr::Scope& scope) const {
  auto value = program.run(scope);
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

expr::Value props_as_map(Properties properties) {
  // Names and values are taken first: a value's str() runs Python code.
  std::vector<expr::MapEntry> entries;
  std::vector<py::Ref> values;
  entries.reserve(properties.size());
  values.reserve(properties.size());
  for (const auto& entry : properties) {
    entries.push_back(expr::MapEntry{std::string(entry.name.text()), {}});
    values.push_back(entry.value);
  }
  Converter converter;
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].value = converter.convert(values[i].get(), 0);
  return expr::Map(std::move(entries));
}

}  // namespace vantrel
