/*
 * Parses term-schema text into a TermPattern tree, then walks that tree either to match an
 * existing term or to build a new one. Parsing splits the text at top-level blanks and folds the
 * pieces left into applications; each piece is a wildcard, a variable name or an "@name(args)"
 * constant. TermMatcher reads and extends a Context, binding each unbound variable to the subterm
 * it meets; TermGenerator only reads the context. Both build a constant in the same way: they look
 * its name up in the ConstantsMap, turn each argument text into a type through a fresh TypeSchema,
 * and apply the constant to those types.
 */
#include "vantrel/patterns/term_schema.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vantrel/patterns/type_schema.hpp"
#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/text.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

VantrelError invalid(std::string_view pattern, std::string reason) {
  return err::InvalidPattern{std::string(pattern), std::move(reason)};
}

// "@name(args)": `s` is trimmed and begins with "@".
Result<TermPattern> parse_constant(std::string_view s) {
  // The first '(' ends the name: "@pair(A, B)" gives the name "pair".
  std::size_t open = s.find('(');
  if (open == std::string_view::npos)
    return std::unexpected(invalid(s, "Constant pattern must have parentheses with type arguments"));
  std::string_view name = text::trim(s.substr(1, open - 1));
  if (name.empty()) return std::unexpected(invalid(s, "Constant name cannot be empty"));
  std::size_t close = std::string_view::npos;
  std::size_t depth = 0;
  // Scans from the opening parenthesis for its match. Depth becomes 1 at `open` itself, so the ')'
  // met at depth 1 closes the argument list and nested pairs inside are passed over.
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')') {
      if (depth == 1) {
        close = i;
        break;
      }
      --depth;
    }
  }
  if (close == std::string_view::npos)
    return std::unexpected(invalid(s, "Constant pattern has unmatched opening parenthesis"));
  // The matching ')' must be the last character, so "@f(A)x" and "@f(A)(B)" are both refused.
  if (close + 1 != s.size())
    return std::unexpected(invalid(
        s, "Constant pattern has unexpected content after closing parenthesis at position " + std::to_string(close)));
  std::vector<std::string> type_args;
  std::string_view args = text::trim(s.substr(open + 1, close - open - 1));
  // An empty or blank list gives a constant with no type arguments, as in "@nil()".
  if (!args.empty()) {
    // Commas inside an argument's own parentheses do not split.
    std::size_t start = 0;
    depth = 0;
    // i runs one past the end so the last piece is flushed like the others. Empty pieces, as from
    // "A,,B" or a trailing comma, are dropped. "@pair(A, (x: B, C))" gives the two texts "A" and
    // "(x: B, C)".
    for (std::size_t i = 0; i <= args.size(); ++i) {
      if (i == args.size() || (args[i] == ',' && depth == 0)) {
        std::string_view piece = text::trim(args.substr(start, i - start));
        if (!piece.empty()) type_args.emplace_back(piece);
        start = i + 1;
      } else if (args[i] == '(') {
        ++depth;
      } else if (args[i] == ')') {
        --depth;  // never below 0: the matching ")" closed the scan above
      }
    }
  }
  return TermPattern{TermPattern::Constant{std::string(name), std::move(type_args)}};
}

// A piece of an application spine: trimmed, not empty, no blank at its top level.
Result<TermPattern> parse_operand(std::string_view s) {
  if (s == "*") return TermPattern{TermPattern::Wildcard{}};
  if (s.front() == '@') return parse_constant(s);
  // Anything that is neither a wildcard nor a constant must pass validate_variable_name before it
  // becomes a variable.
  VT_CHECK(validate_variable_name(s));
  return TermPattern{TermPattern::Variable{std::string(s)}};
}

// The type of each argument text: parsed as a type schema anew, then
// generated in the current context.
Result<std::vector<TypePtr>> type_arguments(const std::vector<std::string>& args, const Context& context) {
  std::vector<TypePtr> types;
  types.reserve(args.size());
  // Each text is parsed again on every call, because a Constant keeps only the text. A nesting
  // error is passed on unchanged; any other parse error is wrapped together with the offending
  // text.
  for (const std::string& arg : args) {
    auto schema = TypeSchema::create(arg);
    if (!schema) {
      if (std::holds_alternative<err::NestingTooDeep>(schema.error())) return std::unexpected(schema.error());
      return std::unexpected(err::InvalidQuery{"could not parse type argument passed to constant: '" + arg +
                                                   "', Error: '" + error_text(schema.error()) + "'",
                                               "match term schema"});
    }
    // In generation, a name bound in the context gives its bound type, an unbound name gives a
    // type variable, and a wildcard or capture in an argument fails.
    VT_TRY(TypePtr type, TypeSchema::generate_type(schema->compiled(), context));
    types.push_back(std::move(type));
  }
  return types;
}

Result<TermPtr> constant_term(const TermPattern::Constant& pattern, const Context& context,
                              const ConstantsMap& constants) {
  const Constant* constant = constants.find(pattern.name);
  // A missing constant is an error, not a mismatch, in both matching and generation.
  if (!constant) return std::unexpected(err::ConstantNotFound{pattern.name, "match term pattern"});
  VT_TRY(std::vector<TypePtr> types, type_arguments(pattern.type_args, context));
  return constant->apply(types);
}

// The walks recurse once per application; as for type schemas, their
// recursive paths keep small frames.
enum class Outcome : std::uint8_t { mismatch, match, failed };

// Carries the context and constants through the recursion so that each frame holds only the
// pattern and the term. The first failure is stored in `error` and ends the walk.
class TermMatcher {
 public:
  TermMatcher(Context& context, const ConstantsMap& constants) noexcept : context_(context), constants_(constants) {}

  Outcome match(const TermPattern& pattern, const TermPtr& term) {
    if (const auto* application = std::get_if<TermPattern::Application>(&pattern.value)) {
      const Application* a = term->as_application();
      if (!a) return Outcome::mismatch;
      // Because the function side binds first, a variable bound on the left is already bound on
      // the right. For example, "f x x" is parsed as ((f x) x). Against the term g a b, f binds g
      // and the first x binds a; the second x then compares b with a.
      Outcome function = match(*application->function, a->function);  // binds first
      // A mismatch or failure on the function side returns at once, and any bindings it has
      // already made stay in the context.
      if (function != Outcome::match) return function;
      return match(*application->argument, a->argument);
    }
    return leaf(pattern, term);
  }

  std::optional<VantrelError> error;

 private:
  static Outcome outcome(bool matched) noexcept { return matched ? Outcome::match : Outcome::mismatch; }

  Outcome failed(VantrelError e) {
    error = std::move(e);
    return Outcome::failed;
  }

  [[gnu::noinline]] Outcome leaf(const TermPattern& pattern, const TermPtr& term) {
    if (std::holds_alternative<TermPattern::Wildcard>(pattern.value)) return Outcome::match;
    if (const auto* variable = std::get_if<TermPattern::Variable>(&pattern.value)) {
      const ContextElement* element = context_.find(variable->name);
      // An unbound name binds the subterm it meets. If the context refuses the addition, the whole
      // match fails with that error.
      if (!element) {
        if (auto added = context_.add_term(variable->name, term); !added) return failed(std::move(added).error());
        return Outcome::match;
      }
      // A name already bound to a term matches only an equal term; a name bound to a type is a
      // conflict, not a mismatch.
      if (const TermPtr* bound = std::get_if<TermPtr>(element)) return outcome(term_eq(term, *bound));
      return failed(
          err::ContextConflict{"expected context element to be a term but is a type", "term match pattern"});
    }
    // Any other leaf is a constant, and the term it builds must equal the term met.
    auto built = constant_term(std::get<TermPattern::Constant>(pattern.value), context_, constants_);
    if (!built) return failed(std::move(built).error());
    return outcome(term_eq(*built, term));
  }

  Context& context_;
  const ConstantsMap& constants_;
};

// Builds bottom-up: both sides of an application are generated before Term::apply joins them, and
// a null from either side stops the build with `error` already set.
class TermGenerator {
 public:
  TermGenerator(const Context& context, const ConstantsMap& constants) noexcept
      : context_(context), constants_(constants) {}

  // Null on failure, with `error` set.
  TermPtr generate(const TermPattern& pattern) {
    if (const auto* application = std::get_if<TermPattern::Application>(&pattern.value)) {
      TermPtr function = generate(*application->function);
      if (!function) return nullptr;
      TermPtr argument = generate(*application->argument);
      if (!argument) return nullptr;
      return apply(std::move(function), std::move(argument));
    }
    return leaf(pattern);
  }

  std::optional<VantrelError> error;

 private:
  TermPtr failed(VantrelError e) {
    error = std::move(e);
    return nullptr;
  }

  [[gnu::noinline]] TermPtr apply(TermPtr function, TermPtr argument) {
    auto applied = Term::apply(std::move(function), std::move(argument));
    if (!applied) return failed(std::move(applied).error());
    return std::move(*applied);
  }

  [[gnu::noinline]] TermPtr leaf(const TermPattern& pattern) {
    if (std::holds_alternative<TermPattern::Wildcard>(pattern.value))
      return failed(err::InvalidPattern{"*", "cannot use a wild card when describing a term in a create operation"});
    if (const auto* variable = std::get_if<TermPattern::Variable>(&pattern.value)) {
      const ContextElement* element = context_.find(variable->name);
      // Unlike in matching, an unbound variable cannot stand for a new term here, so it is
      // reported as not found.
      if (!element) return failed(err::VariableNotFound{variable->name, "generate_term"});
      if (const TermPtr* bound = std::get_if<TermPtr>(element)) return *bound;
      return failed(
          err::ContextConflict{"Tried to access a term variable but it was a type variable.", "generate_term"});
    }
    auto built = constant_term(std::get<TermPattern::Constant>(pattern.value), context_, constants_);
    if (!built) return failed(std::move(built).error());
    return std::move(*built);
  }

  const Context& context_;
  const ConstantsMap& constants_;
};

}  // namespace

bool operator==(const TermPattern& a, const TermPattern& b) {
  // Comparing the variant indices first means each branch below can take b's alternative with
  // std::get, knowing b holds that alternative.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* va = std::get_if<TermPattern::Variable>(&a.value))
    return va->name == std::get<TermPattern::Variable>(b.value).name;
  if (const auto* aa = std::get_if<TermPattern::Application>(&a.value)) {
    const auto& ab = std::get<TermPattern::Application>(b.value);
    return *aa->function == *ab.function && *aa->argument == *ab.argument;
  }
  if (const auto* ca = std::get_if<TermPattern::Constant>(&a.value)) {
    const auto& cb = std::get<TermPattern::Constant>(b.value);
    // Type arguments are compared as texts, so "A->B" and "A -> B" count as different.
    return ca->name == cb.name && ca->type_args == cb.type_args;
  }
  return true;  // two wildcards
}

Result<TermSchema> TermSchema::create(std::string pattern) {
  VT_TRY(TermPattern compiled, parse_pattern(pattern));
  return TermSchema(std::move(pattern), std::make_shared<const TermPattern>(std::move(compiled)));
}

Result<TermPattern> TermSchema::parse_pattern(std::string_view text) {
  std::string_view s = text::trim(text);
  // Only a whole-text "*" is caught here; a "*" among other pieces reaches parse_operand.
  if (s == "*") return TermPattern{TermPattern::Wildcard{}};
  if (s.empty()) return std::unexpected(invalid(text, "Invalid pattern: empty string"));
  // Splitting at the last top-level blank, again and again on the function
  // side, cuts the text at every top-level blank: split once, fold left.
  // Runs of white space between two blanks trim away to nothing.
  std::vector<std::string_view> operands;
  // Only the space character splits, and depth follows parentheses, so "@c(A B) x" yields two
  // pieces: "@c(A B)" and "x".
  std::ptrdiff_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || (s[i] == ' ' && depth == 0)) {
      std::string_view piece = text::trim(s.substr(start, i - start));
      if (!piece.empty()) {
        // The size check comes before the push, so at most max_pattern_depth + 1 operands are
        // kept, which fold into at most max_pattern_depth applications.
        if (operands.size() > max_pattern_depth) return std::unexpected(err::NestingTooDeep{"term schema"});
        operands.push_back(piece);
      }
      start = i + 1;
    } else if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')') {
      --depth;
    }
  }
  // s is non-empty after trimming, so there is at least one piece.
  VT_TRY(TermPattern result, parse_operand(operands.front()));
  for (std::size_t k = 1; k < operands.size(); ++k) {
    VT_TRY(TermPattern argument, parse_operand(operands[k]));
    // Folds left: "f x y" becomes Application(Application(f, x), y).
    result = TermPattern{TermPattern::Application{DeepPtr(std::move(result)), DeepPtr(std::move(argument))}};
  }
  return result;
}

Result<bool> TermSchema::match_pattern(const TermPattern& pattern, const TermPtr& term, Context& context,
                                       const ConstantsMap& constants) {
  TermMatcher matcher(context, constants);
  Outcome outcome = matcher.match(pattern, term);
  // Every failed outcome passes through failed(), which sets error, so error holds a value here.
  if (outcome == Outcome::failed) return std::unexpected(std::move(*matcher.error));
  return outcome == Outcome::match;
}

Result<TermPtr> TermSchema::generate_term(const TermPattern& pattern, const Context& context,
                                          const ConstantsMap& constants) {
  TermGenerator generator(context, constants);
  TermPtr term = generator.generate(pattern);
  // A null term means failure, and the generator's error gives the reason.
  if (!term) return std::unexpected(std::move(*generator.error));
  return term;
}

std::string TermSchema::text() const { return "TermSchema('" + pattern_ + "')"; }

}  // namespace vantrel
