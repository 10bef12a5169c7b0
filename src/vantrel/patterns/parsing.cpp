#include "vantrel/patterns/parsing.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "vantrel/runtime/text.hpp"
#include "vantrel/utils/text.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

VantrelError invalid(std::string_view pattern, std::string reason) {
  return err::InvalidPattern{std::string(pattern), std::move(reason)};
}

// The tokenizer's own white space; everything else trims Unicode White_Space.
constexpr bool token_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Quoted text, read as the string decoder reads it: from a quote to the next
// unescaped quote of the same kind, a backslash taking the character after it
// along. Within it, nothing else of the language counts.
class QuotedText {
 public:
  // Feeds one character; true when it belongs to quoted text (either quote included).
  bool feed(char32_t c) noexcept {
    if (escaped_) {
      escaped_ = false;
      return true;
    }
    if (quote_) {
      if (c == '\\') {
        escaped_ = true;
      } else if (c == quote_) {
        quote_ = 0;
      }
      return true;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
      return true;
    }
    return false;
  }
  // The quote that opened quoted text still open at this point, or 0.
  char32_t open_quote() const noexcept { return quote_; }

 private:
  char32_t quote_ = 0;
  bool escaped_ = false;
};

// A property list of a node or edge body: from a "{" at the body's top level
// (outside parentheses and brackets, as the body parser finds it) to its
// matching "}". Only there are quotes read; the rest of a body has no quoting
// (a constant may be named f').
class PropertyList {
 public:
  // Feeds one character; true when it belongs to quoted text, which nothing
  // else counts. `top_level`: the character stands at the body's top level.
  bool feed(char32_t c, bool top_level) noexcept {
    if (depth_ == 0) {
      if (c == '{' && top_level) depth_ = 1;
      return false;
    }
    if (quoted_.feed(c)) return true;
    if (c == '{') {
      ++depth_;
    } else if (c == '}') {
      --depth_;
    }
    return false;
  }
  char32_t open_quote() const noexcept { return quoted_.open_quote(); }

 private:
  long depth_ = 0;
  QuotedText quoted_;
};

}  // namespace

Result<std::vector<Token>> tokenize_pattern(std::string_view text) {
  enum class State { Between, Node, Edge } state = State::Between;
  std::vector<Token> tokens;
  tokens.reserve(4);  // a path of one edge without a reallocation
  PropertyList list;  // of the node or edge being read
  // A token is the text from its first character to its last: kept as where it starts.
  std::size_t token_start = 0;
  auto token_text = [&](std::size_t end) { return std::string(text.substr(token_start, end - token_start)); };
  long node_depth = 0, node_brackets = 0, bracket_depth = 0, paren_depth = 0;
  // End of the blanks that follow the last look-ahead position.
  std::size_t blanks_end = 0;
  bool blanks_known = false;

  std::size_t i = 0, len;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t c;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      c = static_cast<unsigned char>(text[i]);
      len = 1;
    } else {
      c = text::decode_at(text, i, len);
    }
    i += len;
    std::string_view ch = text.substr(at, len);

    if (state == State::Between) {
      if (c < 0x80 && token_space(static_cast<char>(c))) continue;
      list = PropertyList();
      if (c == '-' || c == '<' || c == '>' || c == '[') {
        token_start = at;
        bracket_depth = c == '[' ? 1 : 0;
        paren_depth = 0;
        state = State::Edge;
      } else if (c == '(') {
        token_start = at;
        node_depth = 1;
        node_brackets = 0;
        state = State::Node;
      } else {
        return std::unexpected(
            invalid(text, "Unexpected character '" + std::string(ch) + "' outside of node or edge pattern"));
      }
      continue;
    }

    if (state == State::Node) {
      if (list.feed(c, node_depth == 1 && node_brackets == 0)) continue;
      if (c == '(') ++node_depth;
      else if (c == ')') --node_depth;
      else if (c == '[') ++node_brackets;
      else if (c == ']') --node_brackets;
      if (node_depth == 0) {
        tokens.push_back(Token{Token::Kind::Node, token_text(i)});
        state = State::Between;
      }
      continue;
    }

    // Edge state.
    bool structural = false;  // characters after which the edge may end
    if (list.feed(c, bracket_depth == 1 && paren_depth == 0)) {
      continue;
    } else if (c == '[') {
      ++bracket_depth;
      structural = true;
    } else if (c == ']') {
      --bracket_depth;
      structural = true;
    } else if (c == '-' || c == '<' || c == '>' || (c < 0x80 && token_space(static_cast<char>(c)))) {
      structural = true;
    } else if (bracket_depth <= 0) {
      return std::unexpected(invalid(text, "Unexpected character '" + std::string(ch) + "' in edge pattern"));
    } else if (c == '(') {
      ++paren_depth;
    } else if (c == ')') {
      --paren_depth;
    }
    if (structural && bracket_depth == 0 && paren_depth == 0) {
      // A run of blanks is scanned once, not once per blank in it.
      if (!blanks_known || i > blanks_end) {
        blanks_end = i;
        while (blanks_end < text.size() && token_space(text[blanks_end])) ++blanks_end;
        blanks_known = true;
      }
      std::size_t next = blanks_end;
      if (next < text.size() && text[next] == '(') {
        tokens.push_back(Token{Token::Kind::Edge, token_text(i)});
        bracket_depth = paren_depth = 0;
        state = State::Between;
      }
    }
  }

  if (char32_t q = list.open_quote())
    return std::unexpected(
        invalid(text, "Unclosed string literal (expected closing " + std::string(1, static_cast<char>(q)) + ")"));
  if (state == State::Node) return std::unexpected(invalid(text, "Unmatched parentheses in pattern"));
  if (bracket_depth != 0) return std::unexpected(invalid(text, "Unmatched brackets in pattern"));
  if (state == State::Edge) return std::unexpected(invalid(text, "Pattern cannot end with an edge"));
  return tokens;
}

Result<std::vector<std::string>> smart_split_colons(std::string_view text) {
  static constexpr const char* unbalanced[] = {"Unbalanced parentheses in pattern", "Unbalanced brackets in pattern",
                                               "Unbalanced braces in pattern"};
  std::vector<std::string> parts;
  long depth[3] = {0, 0, 0};  // parentheses, brackets, braces
  std::size_t part_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int kind = c == '(' || c == ')' ? 0 : c == '[' || c == ']' ? 1 : c == '{' || c == '}' ? 2 : -1;
    if (kind >= 0) {
      bool opening = c == '(' || c == '[' || c == '{';
      depth[kind] += opening ? 1 : -1;
      if (depth[kind] < 0) return std::unexpected(invalid(text, unbalanced[kind]));
    } else if (c == ':' && depth[0] == 0 && depth[1] == 0 && depth[2] == 0) {
      parts.emplace_back(text::trim(text.substr(part_start, i - part_start)));
      part_start = i + 1;
    }
  }
  parts.emplace_back(text::trim(text.substr(part_start)));
  for (int kind = 0; kind < 3; ++kind)
    if (depth[kind] != 0) return std::unexpected(invalid(text, unbalanced[kind]));
  return parts;
}

py::PyResult<PropertyMap> parse_properties(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}')
    return py::raise_pending(invalid(t, "Properties must be enclosed in braces {}"));
  std::string_view inner = text::trim(t.substr(1, t.size() - 2));

  PropertyMap map;
  std::string key_text, value_text, key;
  bool reading_value = false;
  QuotedText quoted;
  long depth = 0;

  auto store = [&]() -> py::PyResult<void> {
    auto value = parse_property_value(text::trim(value_text));
    if (!value) return py::pending();
    map.assign(key, std::move(*value));
    return {};
  };

  for (char c : inner) {
    if (quoted.feed(static_cast<unsigned char>(c))) {
      // Quote characters always go to the value text, even while a key is read.
      (c == '"' || c == '\'' || reading_value ? value_text : key_text).push_back(c);
      continue;
    }
    if (c == '[' || c == '{' || c == ']' || c == '}') {
      value_text.push_back(c);
      depth += c == '[' || c == '{' ? 1 : -1;
      continue;
    }
    if (depth == 0 && c == ':') {
      if (reading_value) return py::raise_pending(invalid(t, "Unexpected colon in property value"));
      key.assign(text::trim(key_text));
      if (key.empty()) return py::raise_pending(invalid(t, "Empty property key"));
      reading_value = true;
      continue;
    }
    if (depth == 0 && c == ',') {
      if (!reading_value) return py::raise_pending(invalid(t, "Missing colon in property definition"));
      if (!store()) return py::pending();
      key_text.clear();
      value_text.clear();
      depth = 0;
      reading_value = false;
      continue;
    }
    (reading_value ? value_text : key_text).push_back(c);
  }
  if (!key_text.empty()) {
    if (!reading_value) return py::raise_pending(invalid(t, "Missing colon in property definition"));
    if (!store()) return py::pending();
  }
  return map;
}

namespace {

// Optional sign, then digits with an optional point (a digit on at least one
// side) and an optional exponent; or inf, infinity, nan in any case.
bool float_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  auto lower_equals = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if ((a[k] | 0x20) != word[k]) return false;
    return true;
  };
  if (lower_equals(rest, "inf") || lower_equals(rest, "infinity") || lower_equals(rest, "nan")) return true;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  std::size_t before = digits(), after = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    after = digits();
  }
  if (before + after == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Optional sign and ASCII digits within the signed 64-bit range.
bool parse_int64(std::string_view s, long long& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

py::PyResult<py::Ref> decode_string(std::string_view t) {
  std::string_view inner = t.substr(1, t.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == inner.size()) return py::raise_pending(invalid(inner, "String ends with incomplete escape sequence"));
    char x = inner[++i];
    switch (x) {
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default:
        out.push_back('\\');
        out.push_back(x);
    }
  }
  py::Ref s = py::new_str(out);
  if (!s) return py::pending();
  return s;
}

}  // namespace

py::PyResult<py::Ref> parse_property_value(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return py::raise_pending(invalid("", "Empty property value"));

  char q = t.front();
  if (q == '"' || q == '\'') {
    if (t.size() >= 2 && t.back() == q) return decode_string(t);
    return py::raise_pending(invalid(t, std::string("Unclosed string literal (expected closing ") + q + ")"));
  }
  if (t == "true") return py::new_bool(true);
  if (t == "false") return py::new_bool(false);
  if (t == "null" || t == "None") return py::Ref::borrow(Py_None);

  long long integer;
  if (parse_int64(t, integer)) {
    py::Ref value = py::Ref::steal(PyLong_FromLongLong(integer));
    if (!value) return py::pending();
    return value;
  }
  if (float_syntax(t)) {
    py::Ref digits = py::new_str(t);
    if (!digits) return py::pending();
    // The interpreter's own conversion: correctly rounded and independent of the C locale.
    py::Ref value = py::Ref::steal(PyFloat_FromString(digits.get()));
    if (!value) return py::pending();
    double d = PyFloat_AsDouble(value.get());
    if (!std::isfinite(d)) return py::raise_pending(invalid(t, "Invalid numeric value (NaN or Infinity not supported)"));
    return value;
  }
  return py::raise_pending(
      invalid(t, "Invalid property value. Strings must be quoted, e.g., \"value\" or 'value'"));
}

namespace {

// The parts of a node or edge body: the property map, then the texts between
// the top-level colons, an empty one standing for an absent part.
struct Body {
  std::optional<PropertyMap> properties;
  std::vector<std::string> parts;
};

// The first "{" outside parentheses and brackets (braces and quotes do not count).
std::size_t properties_start(std::string_view body) {
  long parens = 0, brackets = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    switch (body[i]) {
      case '(': ++parens; break;
      case ')': --parens; break;
      case '[': ++brackets; break;
      case ']': --brackets; break;
      case '{':
        if (parens == 0 && brackets == 0) return i;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

py::PyResult<Body> split_body(std::string_view body) {
  Body out;
  if (std::size_t brace = properties_start(body); brace != std::string_view::npos) {
    auto properties = parse_properties(body.substr(brace));
    if (!properties) return py::pending();
    out.properties = std::move(*properties);
    body = text::trim(body.substr(0, brace));
  }
  auto parts = smart_split_colons(body);
  if (!parts) return py::raise_pending(parts.error());
  out.parts = std::move(*parts);
  return out;
}

std::optional<std::string> present(std::string& part) {
  if (part.empty()) return std::nullopt;
  return std::move(part);
}

py::PyResult<std::optional<TypeSchema>> type_schema_part(std::string& part) {
  if (part.empty()) return std::nullopt;
  auto schema = TypeSchema::create(std::move(part));
  if (!schema) return py::raise_pending(schema.error());
  return std::move(*schema);
}

py::PyResult<std::optional<TermSchema>> term_schema_part(std::string& part) {
  if (part.empty()) return std::nullopt;
  auto schema = TermSchema::create(std::move(part));
  if (!schema) return py::raise_pending(schema.error());
  return std::move(*schema);
}

// The parts of a node or edge body, named.
struct Named {
  std::optional<std::string> variable;
  std::optional<TypeSchema> type_schema;
  std::optional<TermSchema> term_schema;
  std::optional<PropertyMap> properties;
};

// Splits and names a body ("var:TypeSchema:TermSchema {props}", the trimmed
// text between the delimiters). One part is the variable, or for a node a
// type schema when it looks like one; more than three parts fail with
// `too_many` for the token `t`.
py::PyResult<Named> named_parts(std::string_view body_text, std::string_view t, bool lone_may_be_schema,
                                const char* too_many) {
  auto body = split_body(body_text);
  if (!body) return py::pending();
  std::vector<std::string>& parts = body->parts;
  if (parts.size() > 3) return py::raise_pending(invalid(t, too_many));
  Named named;
  named.properties = std::move(body->properties);
  std::string& first = parts[0];
  bool schema_alone = parts.size() == 1 && lone_may_be_schema &&
                      (first.find("->") != std::string::npos || first.find('*') != std::string::npos ||
                       first.starts_with('('));
  if (!schema_alone) named.variable = present(first);
  if (schema_alone || parts.size() > 1) {
    auto type_schema = type_schema_part(schema_alone ? first : parts[1]);
    if (!type_schema) return py::pending();
    named.type_schema = std::move(*type_schema);
  }
  if (parts.size() == 3) {
    auto term_schema = term_schema_part(parts[2]);
    if (!term_schema) return py::pending();
    named.term_schema = std::move(*term_schema);
  }
  return named;
}

}  // namespace

py::PyResult<NodePattern> parse_node_pattern(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.size() < 2 || t.front() != '(' || t.back() != ')')
    return py::raise_pending(invalid(t, "Node pattern must be enclosed in parentheses"));
  std::string_view inner = text::trim(t.substr(1, t.size() - 2));
  if (inner.empty()) return NodePattern{};

  // "(a)", "(a:T)" and "(:T)" with plain names, as most paths write their
  // nodes: the same pattern as the general reading below, without its splitting.
  if (std::size_t colon = inner.find(':'); colon == std::string_view::npos) {
    if (is_plain_name(inner))
      return NodePattern::create(std::string(inner), nullptr, std::nullopt, nullptr, std::nullopt, std::nullopt);
  } else {
    std::string_view variable = inner.substr(0, colon), type = inner.substr(colon + 1);
    if ((variable.empty() || is_plain_name(variable)) && is_plain_name(type)) {
      auto schema = TypeSchema::create(std::string(type));
      if (!schema) return py::raise_pending(schema.error());
      std::optional<std::string> name;
      if (!variable.empty()) name.emplace(variable);
      return NodePattern::create(std::move(name), nullptr, std::move(*schema), nullptr, std::nullopt, std::nullopt);
    }
  }
  auto named = named_parts(inner, t, true,
                           "Node pattern has too many ':' separators. Expected format: (var:TypeSchema:TermSchema)");
  if (!named) return py::pending();
  return NodePattern::create(std::move(named->variable), nullptr, std::move(named->type_schema), nullptr,
                             std::move(named->term_schema), std::move(named->properties));
}

py::PyResult<EdgePattern> parse_edge_pattern(std::string_view text) {
  std::string_view t = text::trim(text);
  std::size_t open = t.find('[');
  if (open == std::string_view::npos) return py::raise_pending(invalid(t, "Edge pattern must contain brackets"));
  std::size_t close = t.rfind(']');
  if (close == std::string_view::npos)
    return py::raise_pending(invalid(t, "Edge pattern must contain closing bracket"));
  if (close < open) return py::raise_pending(invalid(t, "Brackets are mismatched"));

  std::string_view prefix = t.substr(0, open), suffix = t.substr(close + 1);
  if (prefix.find("<-") != std::string_view::npos && suffix.find("->") != std::string_view::npos)
    return py::raise_pending(invalid(t, "Cannot have both <- and -> in same edge"));
  std::string_view direction = prefix.find('<') != std::string_view::npos   ? "backward"
                               : suffix.find('>') != std::string_view::npos ? "forward"
                                                                            : "any";

  std::string_view inner = text::trim(t.substr(open + 1, close - open - 1));
  if (inner.empty())
    return EdgePattern::create(std::nullopt, nullptr, std::nullopt, nullptr, std::nullopt, std::nullopt, direction);

  auto named = named_parts(inner, t, false,
                           "Edge pattern has too many ':' separators. Expected format: [var:TypeSchema:TermSchema]");
  if (!named) return py::pending();
  return EdgePattern::create(std::move(named->variable), nullptr, std::move(named->type_schema), nullptr,
                             std::move(named->term_schema), std::move(named->properties), direction);
}

}  // namespace vantrel
