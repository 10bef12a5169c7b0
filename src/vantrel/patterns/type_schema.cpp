#include "vantrel/patterns/type_schema.hpp"

#include <algorithm>
#include <cstddef>

#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/text.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr int paren_delta(char c) noexcept { return c == '(' ? 1 : c == ')' ? -1 : 0; }

Result<void> deeper(std::size_t depth) {
  if (depth >= max_pattern_depth) return std::unexpected(err::NestingTooDeep{"type schema"});
  return {};
}

// Recursive descent over one text. The rules ask for "the first '->' (or ':')
// at depth 0" of ever smaller sub-ranges; rescanning each sub-range would make
// deep texts quadratic, so for every position the first arrow and the first
// colon at or after it, at the same parenthesis depth, are found once up front.
class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : s_(text), next_arrow_(text.size() + 1), next_colon_(text.size() + 1) {
    const std::size_t n = s_.size();
    std::ptrdiff_t depth = 0, lowest = 0, highest = 0;
    for (char c : s_) {
      depth += paren_delta(c);
      lowest = std::min(lowest, depth);
      highest = std::max(highest, depth);
    }
    std::vector<std::size_t> arrow_at(static_cast<std::size_t>(highest - lowest + 1), npos);
    std::vector<std::size_t> colon_at(arrow_at.size(), npos);
    // Right to left; `depth` is the depth before s_[i].
    for (std::size_t i = n + 1; i-- > 0;) {
      if (i < n) depth -= paren_delta(s_[i]);
      auto level = static_cast<std::size_t>(depth - lowest);
      if (i < n && s_[i] == '-' && i + 1 < n && s_[i + 1] == '>') arrow_at[level] = i;
      if (i < n && s_[i] == ':') colon_at[level] = i;
      next_arrow_[i] = arrow_at[level];
      next_colon_[i] = colon_at[level];
    }
  }

  Result<TypePattern> parse(std::size_t b, std::size_t e, std::size_t depth) {
    // Grouping parentheses and "(: p)" loop here instead of recursing, so
    // they add no depth.
    for (;;) {
      trim(b, e);
      if (e - b == 1 && s_[b] == '*') return TypePattern{TypePattern::Wildcard{}};
      if (b == e) return std::unexpected(err::SchemaValidation{"", "Empty pattern"});
      if (std::size_t arrow = next_arrow_[b]; arrow != npos && arrow + 1 < e) {
        VT_CHECK(deeper(depth));
        VT_TRY(TypePattern left, parse(b, arrow, depth + 1));
        VT_TRY(TypePattern right, parse(arrow + 2, e, depth + 1));
        return TypePattern{TypePattern::Arrow{DeepPtr(std::move(left)), DeepPtr(std::move(right))}};
      }
      if (e - b >= 2 && s_[b] == '(' && s_[e - 1] == ')') {
        const std::size_t inner_b = b + 1, inner_e = e - 1;
        if (std::size_t colon = next_colon_[inner_b]; colon != npos && colon < inner_e) {
          std::size_t name_b = inner_b, name_e = colon;
          trim(name_b, name_e);
          if (name_b == name_e) {  // "(: p)" is p
            b = colon + 1;
            e = inner_e;
            continue;
          }
          VT_CHECK(deeper(depth));
          VT_TRY(TypePattern inner, parse(colon + 1, inner_e, depth + 1));
          std::string_view name = s_.substr(name_b, name_e - name_b);
          VT_CHECK(validate_variable_name(name));
          return TypePattern{TypePattern::Capture{std::string(name), DeepPtr(std::move(inner))}};
        }
        b = inner_b;
        e = inner_e;
        continue;
      }
      std::string_view name = s_.substr(b, e - b);
      VT_CHECK(validate_variable_name(name));
      return TypePattern{TypePattern::Variable{std::string(name)}};
    }
  }

 private:
  void trim(std::size_t& b, std::size_t& e) const noexcept {
    std::string_view t = text::trim(s_.substr(b, e - b));
    b = static_cast<std::size_t>(t.data() - s_.data());
    e = b + t.size();
  }

  std::string_view s_;
  std::vector<std::size_t> next_arrow_;
  std::vector<std::size_t> next_colon_;
};

// The type bound to `name`, or null when it is unbound; a name bound to a term
// is a conflict.
Result<const TypePtr*> bound_type(const Context& context, std::string_view name) {
  const ContextElement* element = context.find(name);
  if (!element) return nullptr;
  if (const TypePtr* type = std::get_if<TypePtr>(element)) return type;
  return std::unexpected(
      err::ContextConflict{"expected context element to be a type but is a term", "type match pattern"});
}

void collect_capture_keys(const TypePattern& pattern, std::vector<std::string>& out) {
  if (const auto* arrow = std::get_if<TypePattern::Arrow>(&pattern.value)) {
    collect_capture_keys(*arrow->left, out);
    collect_capture_keys(*arrow->right, out);
  } else if (const auto* capture = std::get_if<TypePattern::Capture>(&pattern.value)) {
    out.push_back(capture->name);
    collect_capture_keys(*capture->inner, out);
  }
}

}  // namespace

bool operator==(const TypePattern& a, const TypePattern& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* va = std::get_if<TypePattern::Variable>(&a.value))
    return va->name == std::get<TypePattern::Variable>(b.value).name;
  if (const auto* aa = std::get_if<TypePattern::Arrow>(&a.value)) {
    const auto& ab = std::get<TypePattern::Arrow>(b.value);
    return *aa->left == *ab.left && *aa->right == *ab.right;
  }
  if (const auto* ca = std::get_if<TypePattern::Capture>(&a.value)) {
    const auto& cb = std::get<TypePattern::Capture>(b.value);
    return ca->name == cb.name && *ca->inner == *cb.inner;
  }
  return true;  // two wildcards
}

Result<TypeSchema> TypeSchema::create(std::string pattern) {
  std::string_view trimmed = text::trim(pattern);
  std::ptrdiff_t depth = 0;
  for (char c : trimmed) {
    depth += paren_delta(c);
    if (depth < 0)
      return std::unexpected(
          err::SchemaValidation{std::string(trimmed), "Unbalanced parentheses: too many closing parentheses"});
  }
  if (depth > 0)
    return std::unexpected(
        err::SchemaValidation{std::string(trimmed), "Unbalanced parentheses: too many opening parentheses"});
  VT_TRY(TypePattern compiled, parse_pattern(trimmed));
  return TypeSchema(std::move(pattern), std::make_shared<const TypePattern>(std::move(compiled)));
}

Result<TypePattern> TypeSchema::parse_pattern(std::string_view text) {
  TypeParser parser(text);
  return parser.parse(0, text.size(), 0);
}

Result<bool> TypeSchema::match_pattern(const TypePattern& pattern, const TypePtr& type, Context& context) {
  if (std::holds_alternative<TypePattern::Wildcard>(pattern.value)) return true;
  if (const auto* variable = std::get_if<TypePattern::Variable>(&pattern.value)) {
    VT_TRY(const TypePtr* bound, bound_type(context, variable->name));
    if (bound) return type_eq(type, *bound);
    const Variable* v = type->as_variable();
    return v && v->name == variable->name;  // an unbound name stands for itself
  }
  if (const auto* arrow = std::get_if<TypePattern::Arrow>(&pattern.value)) {
    const Arrow* a = type->as_arrow();
    if (!a) return false;
    VT_TRY(bool left, match_pattern(*arrow->left, a->left, context));
    if (!left) return false;
    return match_pattern(*arrow->right, a->right, context);
  }
  const auto& capture = std::get<TypePattern::Capture>(pattern.value);
  VT_TRY(bool inner, match_pattern(*capture.inner, type, context));
  if (!inner) return false;
  VT_TRY(const TypePtr* bound, bound_type(context, capture.name));
  if (bound) return type_eq(type, *bound);
  VT_CHECK(context.add_type(capture.name, type));
  return true;
}

Result<TypePtr> TypeSchema::generate_type(const TypePattern& pattern, const Context& context) {
  if (std::holds_alternative<TypePattern::Wildcard>(pattern.value))
    return std::unexpected(
        err::InvalidPattern{"*", "cannot use a wild card when describing a type in a create operation"});
  if (std::holds_alternative<TypePattern::Capture>(pattern.value))
    return std::unexpected(
        err::InvalidPattern{"()", "cannot use a capture when describing a type in a create operation"});
  if (const auto* variable = std::get_if<TypePattern::Variable>(&pattern.value)) {
    const ContextElement* element = context.find(variable->name);
    if (!element) return Type::variable(variable->name);
    if (const TypePtr* type = std::get_if<TypePtr>(element)) return *type;
    return std::unexpected(
        err::ContextConflict{"Tried to access a type variable but it was a term variable.", "generate_type"});
  }
  const auto& arrow = std::get<TypePattern::Arrow>(pattern.value);
  VT_TRY(TypePtr left, generate_type(*arrow.left, context));
  VT_TRY(TypePtr right, generate_type(*arrow.right, context));
  return Type::arrow(std::move(left), std::move(right));
}

std::vector<std::string> TypeSchema::ordered_capture_keys(const TypePattern& pattern) {
  std::vector<std::string> keys;
  collect_capture_keys(pattern, keys);
  return keys;
}

std::string TypeSchema::text() const { return "TypeSchema('" + pattern_ + "')"; }

}  // namespace vantrel
