/*
 * Compiles type-schema text into a TypePattern tree made of arrows, named captures "(name: p)",
 * variables and wildcards, then matches that tree against a type or generates a type from it.
 * TypeSchema::create takes a shortcut for a lone name. For any other text it checks that the
 * parentheses balance and hands the text to TypeParser, a recursive-descent parser that first
 * works out, for every position, where the next arrow and colon at the same parenthesis depth lie.
 * TypeMatcher binds capture names in a Context and compares bound names with type_eq.
 * TypeGenerator only reads that context. collect_capture_keys lists capture names in tree order.
 */
#include "vantrel/patterns/type_schema.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/text.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr int paren_delta(char c) noexcept { return c == '(' ? 1 : c == ')' ? -1 : 0; }

// The walks below recurse once per arrow or capture. Their recursive paths
// keep small frames (no Result temporaries: errors go to a member, leaves and
// node construction to out-of-line helpers), so that a pattern at the depth
// bound fits well inside a thread's stack.

// Recursive descent over one text. The rules ask for "the first '->' (or ':')
// at depth 0" of ever smaller sub-ranges; rescanning each sub-range would make
// deep texts quadratic, so for every position the first arrow and the first
// colon at or after it, at the same parenthesis depth, are found once up front.
class TypeParser {
 public:
  // Both tables have n + 1 entries, so the end position n, which is used as a range bound, also
  // has an entry.
  explicit TypeParser(std::string_view text) : s_(text), next_arrow_(text.size() + 1), next_colon_(text.size() + 1) {
    const std::size_t n = s_.size();
    // The first pass finds the range of depths reached, which goes negative if a ')' comes first,
    // to size the per-level tables.
    std::ptrdiff_t depth = 0, lowest = 0, highest = 0;
    for (char c : s_) {
      depth += paren_delta(c);
      lowest = std::min(lowest, depth);
      highest = std::max(highest, depth);
    }
    // arrow_at[level] holds the leftmost arrow seen so far at that depth while scanning right to
    // left. It is not cleared when the scan leaves that depth, so an entry can point past the
    // enclosing group; callers therefore check it against their range.
    std::vector<std::size_t> arrow_at(static_cast<std::size_t>(highest - lowest + 1), npos);
    std::vector<std::size_t> colon_at(arrow_at.size(), npos);
    // Right to left; `depth` is the depth before s_[i].
    for (std::size_t i = n + 1; i-- > 0;) {
      // depth starts as the depth after the whole text, so stepping back over s_[i] leaves the
      // depth before it. For "a -> (b -> c)", next_arrow_[0] is 2; next_arrow_[5], at the '(',
      // finds no arrow at depth 0 after it; and next_arrow_[6] is 8.
      if (i < n) depth -= paren_delta(s_[i]);
      auto level = static_cast<std::size_t>(depth - lowest);
      // An arrow is recorded at its '-', so its right operand begins two characters later.
      if (i < n && s_[i] == '-' && i + 1 < n && s_[i + 1] == '>') arrow_at[level] = i;
      if (i < n && s_[i] == ':') colon_at[level] = i;
      next_arrow_[i] = arrow_at[level];
      next_colon_[i] = colon_at[level];
    }
  }

  Result<TypePattern> run() {
    TypePattern out;
    if (!parse(0, s_.size(), 0, out)) return std::unexpected(std::move(*error_));
    return out;
  }

 private:
  bool parse(std::size_t b, std::size_t e, std::size_t depth, TypePattern& out) {
    // Grouping parentheses and "(: p)" loop here instead of recursing, so
    // they add no depth.
    for (;;) {
      trim(b, e);
      // A lone "*" is checked before emptiness and arrows, while a "*" inside a larger text goes
      // on to the name check.
      if (e - b == 1 && s_[b] == '*') {
        out.value = TypePattern::Wildcard{};
        return true;
      }
      if (b == e) return empty();
      // The first top-level arrow in the range splits it, so arrows associate to the right: "a ->
      // b -> c" is a -> (b -> c). The test arrow + 1 < e keeps both characters of the arrow inside
      // the range and rejects a table entry that lies beyond it.
      if (std::size_t arrow = next_arrow_[b]; arrow != npos && arrow + 1 < e) {
        // depth counts the arrows and captures on the path from the root, and reaching
        // max_pattern_depth fails before a node is made.
        if (depth >= max_pattern_depth) return too_deep();
        TypePattern::Arrow& node = make_arrow(out);
        return parse(b, arrow, depth + 1, *node.left) && parse(arrow + 2, e, depth + 1, *node.right);
      }
      // A text wrapped in parentheses is a capture when a colon lies at the top level inside it.
      // Otherwise it is a plain group, and the loop peels off its parentheses.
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
          if (depth >= max_pattern_depth) return too_deep();
          // For example, "(x: a -> b)" becomes a capture named x around the arrow a -> b.
          TypePattern::Capture& node = make_capture(out);
          // the rest is parsed before the name is looked at
          return parse(colon + 1, inner_e, depth + 1, *node.inner) && name(name_b, name_e, node.name);
        }
        b = inner_b;
        e = inner_e;
        continue;
      }
      // Whatever is left once arrows and parentheses are handled must be a single valid name.
      return variable(b, e, out);
    }
  }

  [[gnu::noinline]] static TypePattern::Arrow& make_arrow(TypePattern& out) {
    // The arrow is emplaced with empty children, and the recursive calls then fill those children
    // in place through the returned reference.
    return out.value.emplace<TypePattern::Arrow>(TypePattern::Arrow{DeepPtr(TypePattern{}), DeepPtr(TypePattern{})});
  }

  [[gnu::noinline]] static TypePattern::Capture& make_capture(TypePattern& out) {
    return out.value.emplace<TypePattern::Capture>(TypePattern::Capture{std::string(), DeepPtr(TypePattern{})});
  }

  [[gnu::noinline]] bool name(std::size_t b, std::size_t e, std::string& out) {
    std::string_view text = s_.substr(b, e - b);
    if (auto valid = validate_variable_name(text); !valid) return fail(std::move(valid).error());
    out.assign(text);
    return true;
  }

  [[gnu::noinline]] bool variable(std::size_t b, std::size_t e, TypePattern& out) {
    std::string text;
    if (!name(b, e, text)) return false;
    out.value = TypePattern::Variable{std::move(text)};
    return true;
  }

  [[gnu::noinline]] bool fail(VantrelError error) {
    error_ = std::move(error);
    return false;
  }

  [[gnu::noinline]] bool too_deep() { return fail(err::NestingTooDeep{"type schema"}); }

  [[gnu::noinline]] bool empty() { return fail(err::SchemaValidation{"", "Empty pattern"}); }

  void trim(std::size_t& b, std::size_t& e) const noexcept {
    std::string_view t = text::trim(s_.substr(b, e - b));
    // Trimming works on a view of s_, so the new bounds are recovered as offsets from s_.data().
    b = static_cast<std::size_t>(t.data() - s_.data());
    e = b + t.size();
  }

  std::string_view s_;
  std::vector<std::size_t> next_arrow_;
  std::vector<std::size_t> next_colon_;
  std::optional<VantrelError> error_;
};

enum class Outcome : std::uint8_t { mismatch, match, failed };

class TypeMatcher {
 public:
  explicit TypeMatcher(Context& context) noexcept : context_(context) {}

  Outcome match(const TypePattern& pattern, const TypePtr& type) {
    if (const auto* arrow = std::get_if<TypePattern::Arrow>(&pattern.value)) {
      // An arrow pattern matches only an arrow type. The left side is matched before the right, so
      // captures bind in reading order.
      const Arrow* a = type->as_arrow();
      if (!a) return Outcome::mismatch;
      Outcome left = match(*arrow->left, a->left);
      if (left != Outcome::match) return left;
      return match(*arrow->right, a->right);
    }
    if (const auto* capture = std::get_if<TypePattern::Capture>(&pattern.value)) {
      Outcome inner = match(*capture->inner, type);  // inner captures bind first
      if (inner != Outcome::match) return inner;
      // The capture's own name is bound or checked only after the inner pattern has matched.
      return capture_name(capture->name, type);
    }
    if (const auto* variable = std::get_if<TypePattern::Variable>(&pattern.value)) return name(variable->name, type);
    return Outcome::match;  // wildcard
  }

  std::optional<VantrelError> error;

 private:
  // The type bound to `name`: null when unbound (also when the context could
  // not give it); a name bound to a term is a conflict.
  const TypePtr* bound(std::string_view name) {
    const ContextElement* element = context_.find(name);
    if (!element) return nullptr;
    if (const TypePtr* type = std::get_if<TypePtr>(element)) return type;
    error = err::ContextConflict{"expected context element to be a type but is a term", "type match pattern"};
    return nullptr;
  }

  static Outcome outcome(bool matched) noexcept { return matched ? Outcome::match : Outcome::mismatch; }

  [[gnu::noinline]] Outcome name(const std::string& name, const TypePtr& type) {
    const TypePtr* bound_type = bound(name);
    // The code checks error rather than bound_type, because bound() returns null both for an
    // unbound name and for a conflict.
    if (error) return Outcome::failed;
    if (bound_type) return outcome(type_eq(type, *bound_type));
    const Variable* v = type->as_variable();  // an unbound name stands for itself
    // An unbound plain name matches only a type variable with that same name, so the schema "a"
    // matches the variable a and nothing else unless a is bound.
    return outcome(v && v->name == name);
  }

  [[gnu::noinline]] Outcome capture_name(const std::string& name, const TypePtr& type) {
    const TypePtr* bound_type = bound(name);
    if (error) return Outcome::failed;
    if (bound_type) return outcome(type_eq(type, *bound_type));
    // An unbound capture name binds the whole type it met; a bound one compares, just as a
    // variable does.
    if (auto added = context_.add_type(name, type); !added) {
      error = std::move(added).error();
      return Outcome::failed;
    }
    return Outcome::match;
  }

  Context& context_;
};

class TypeGenerator {
 public:
  explicit TypeGenerator(const Context& context) noexcept : context_(context) {}

  // Null on failure, with `error` set.
  TypePtr generate(const TypePattern& pattern) {
    // Children are generated left then right and joined by Type::arrow, and a null child stops the
    // walk with error already set.
    if (const auto* arrow = std::get_if<TypePattern::Arrow>(&pattern.value)) {
      TypePtr left = generate(*arrow->left);
      if (!left) return nullptr;
      TypePtr right = generate(*arrow->right);
      if (!right) return nullptr;
      return Type::arrow(std::move(left), std::move(right));
    }
    return leaf(pattern);
  }

  std::optional<VantrelError> error;

 private:
  [[gnu::noinline]] TypePtr leaf(const TypePattern& pattern) {
    if (std::holds_alternative<TypePattern::Wildcard>(pattern.value)) {
      error = err::InvalidPattern{"*", "cannot use a wild card when describing a type in a create operation"};
      return nullptr;
    }
    // Captures, like wildcards, describe what to accept rather than a type, so generation refuses
    // them.
    if (std::holds_alternative<TypePattern::Capture>(pattern.value)) {
      error = err::InvalidPattern{"()", "cannot use a capture when describing a type in a create operation"};
      return nullptr;
    }
    const std::string& name = std::get<TypePattern::Variable>(pattern.value).name;
    const ContextElement* element = context_.find(name);
    if (!element) {
      // The type the name stands for, made once per parsed pattern: a pattern
      // kept for later queries hands them one value, hashed once.
      const auto& variable = std::get<TypePattern::Variable>(pattern.value);
      if (!variable.made) variable.made = Type::variable(name);
      return variable.made;
    }
    // A name bound in the context gives its bound type unchanged, so captured types flow into
    // generated ones.
    if (const TypePtr* type = std::get_if<TypePtr>(element)) return *type;
    error = err::ContextConflict{"Tried to access a type variable but it was a term variable.", "generate_type"};
    return nullptr;
  }

  const Context& context_;
};

// Pre-order, left before right, so a capture's name comes before any captures inside it. "(x: (y:
// a) -> b)" gives x then y, the reverse of the order in which match binds them. Variables and
// wildcards add nothing, and duplicate names are kept.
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
  // A lone type name (most schemas) is what the parser would make of it.
  if (is_plain_name(trimmed)) {
    auto compiled = std::make_shared<const TypePattern>(TypePattern{TypePattern::Variable{std::string(trimmed)}});
    return TypeSchema(std::move(pattern), std::move(compiled));
  }
  std::ptrdiff_t depth = 0;
  // The running depth must never dip below zero and must end at zero, so "a)(" fails at the ')'.
  for (char c : trimmed) {
    depth += paren_delta(c);
    if (depth < 0)
      return std::unexpected(
          err::SchemaValidation{std::string(trimmed), "Unbalanced parentheses: too many closing parentheses"});
  }
  if (depth > 0)
    return std::unexpected(
        err::SchemaValidation{std::string(trimmed), "Unbalanced parentheses: too many opening parentheses"});
  // The trimmed text is parsed, but the schema keeps the original text.
  VT_TRY(TypePattern compiled, parse_pattern(trimmed));
  return TypeSchema(std::move(pattern), std::make_shared<const TypePattern>(std::move(compiled)));
}

// Each call builds fresh position tables over the text.
Result<TypePattern> TypeSchema::parse_pattern(std::string_view text) { return TypeParser(text).run(); }

Result<bool> TypeSchema::match_pattern(const TypePattern& pattern, const TypePtr& type, Context& context) {
  TypeMatcher matcher(context);
  Outcome outcome = matcher.match(pattern, type);
  // Every failed outcome has set error first, so error holds a value here.
  if (outcome == Outcome::failed) return std::unexpected(std::move(*matcher.error));
  return outcome == Outcome::match;
}

Result<TypePtr> TypeSchema::generate_type(const TypePattern& pattern, const Context& context) {
  TypeGenerator generator(context);
  TypePtr type = generator.generate(pattern);
  if (!type) return std::unexpected(std::move(*generator.error));
  return type;
}

std::vector<std::string> TypeSchema::ordered_capture_keys(const TypePattern& pattern) {
  std::vector<std::string> keys;
  // The keys come in pre-order, as collect_capture_keys lists them.
  collect_capture_keys(pattern, keys);
  return keys;
}

std::string TypeSchema::text() const { return "TypeSchema('" + pattern_ + "')"; }

}  // namespace vantrel
