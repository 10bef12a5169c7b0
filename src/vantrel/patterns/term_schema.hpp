#pragma once
// Term schemas: a small pattern language over terms. Unlike a type schema, an
// unbound bare name binds the term it meets. "@name(T, ...)" stands for the
// term a constant builds from the types its arguments generate.
//
// Parsed trees nest at most max_pattern_depth applications deep, so the walks
// below may recurse.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/typing/constants.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/utils/deep_ptr.hpp"

namespace vantrel {

struct TermPattern {
  struct Wildcard {};
  struct Variable {
    std::string name;
  };
  struct Application {
    DeepPtr<TermPattern> function;
    DeepPtr<TermPattern> argument;
  };
  struct Constant {
    std::string name;                     // not validated
    std::vector<std::string> type_args;   // type-schema texts, parsed at each use
  };

  std::variant<Wildcard, Variable, Application, Constant> value;
};

// Same variant with equal names, equal argument texts and equal sub-patterns.
bool operator==(const TermPattern& a, const TermPattern& b);

class TermSchema {
 public:
  // Parses the text; the schema keeps it untrimmed.
  static Result<TermSchema> create(std::string pattern);

  // The last top-level blank splits, so application associates to the left.
  // Parentheses do not group.
  static Result<TermPattern> parse_pattern(std::string_view text);

  // Matches `term`, reading and extending `context`; constant patterns call
  // their constant from `constants`. Bindings made before a False result or
  // an error stay.
  static Result<bool> match_pattern(const TermPattern& pattern, const TermPtr& term, Context& context,
                                    const ConstantsMap& constants);

  // A new term from the pattern; only reads the context.
  static Result<TermPtr> generate_term(const TermPattern& pattern, const Context& context,
                                       const ConstantsMap& constants);

  const std::string& pattern() const noexcept { return pattern_; }
  const TermPattern& compiled() const noexcept { return *compiled_; }

  // "TermSchema('<pattern>')".
  std::string text() const;

  // By parsed pattern; the texts are not compared.
  friend bool operator==(const TermSchema& a, const TermSchema& b) {
    return a.compiled_ == b.compiled_ || *a.compiled_ == *b.compiled_;
  }

 private:
  TermSchema(std::string pattern, std::shared_ptr<const TermPattern> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

  std::string pattern_;
  // Immutable once parsed, so copies of a schema share it.
  std::shared_ptr<const TermPattern> compiled_;
};

}  // namespace vantrel
