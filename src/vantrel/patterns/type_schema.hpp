#pragma once
// Type schemas: a small pattern language over types. A bare name never binds:
// it stands for the type bound to it, or else for the type variable of that
// name. Only a capture "(name: pattern)" adds a binding.
//
// Parsed trees nest at most max_pattern_depth arrows and captures deep, so the
// walks below may recurse; grouping parentheses add no depth.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/typing/types.hpp"
#include "vantrel/utils/deep_ptr.hpp"

namespace vantrel {

struct TypePattern {
  struct Wildcard {};
  struct Variable {
    std::string name;
    // The type variable of that name, once a generation has made it.
    mutable std::shared_ptr<const Type> made = nullptr;
  };
  struct Arrow {
    DeepPtr<TypePattern> left;
    DeepPtr<TypePattern> right;
  };
  struct Capture {
    std::string name;
    DeepPtr<TypePattern> inner;
  };

  std::variant<Wildcard, Variable, Arrow, Capture> value;
};

// Same variant with equal names and equal sub-patterns.
bool operator==(const TypePattern& a, const TypePattern& b);

class TypeSchema {
 public:
  // Checks the parentheses of the trimmed text, then parses it. The schema
  // keeps `pattern` untrimmed.
  static Result<TypeSchema> create(std::string pattern);

  // The grammar alone (no parenthesis check): the first top-level "->"
  // splits, so arrows associate to the right.
  static Result<TypePattern> parse_pattern(std::string_view text);

  // Matches `type`, reading and extending `context`. Bindings made before a
  // False result or an error stay.
  static Result<bool> match_pattern(const TypePattern& pattern, const TypePtr& type, Context& context);

  // A new type from the pattern; only reads the context.
  static Result<TypePtr> generate_type(const TypePattern& pattern, const Context& context);

  // Capture names in pre-order: a capture's own name before the names inside it.
  static std::vector<std::string> ordered_capture_keys(const TypePattern& pattern);

  const std::string& pattern() const noexcept { return pattern_; }
  const TypePattern& compiled() const noexcept { return *compiled_; }

  // "TypeSchema('<pattern>')".
  std::string text() const;

  // By parsed pattern; the texts are not compared.
  friend bool operator==(const TypeSchema& a, const TypeSchema& b) {
    return a.compiled_ == b.compiled_ || *a.compiled_ == *b.compiled_;
  }

 private:
  TypeSchema(std::string pattern, std::shared_ptr<const TypePattern> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

  std::string pattern_;
  // Immutable once parsed, so copies of a schema share it.
  std::shared_ptr<const TypePattern> compiled_;
};

}  // namespace vantrel
