#pragma once
#include <cstddef>

namespace vantrel {

// How deeply a parsed pattern may nest (arrows, captures, applications). Every
// walk over a parsed pattern recurses, so this bounds the C stack those walks
// use; a deeper text is refused with NestingTooDeep (RecursionError in Python).
// Values (types and terms) have no such bound: their walks are iterative.
inline constexpr std::size_t max_pattern_depth = 4000;

// How deeply a WHERE condition may nest (parentheses, brackets, call
// arguments, prefix operators). Its parser and evaluator recurse about ten
// frames per level, so the bound is far below the pattern one.
inline constexpr std::size_t max_expression_depth = 200;

// How deeply a Python property value is converted into an expression value;
// anything nested deeper becomes its str() text. Walks over expression values
// recurse, and this bound (with the condition's own) keeps them shallow.
inline constexpr std::size_t max_value_depth = 1000;

}  // namespace vantrel
