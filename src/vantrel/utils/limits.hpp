#pragma once
#include <cstddef>

namespace vantrel {

// How deeply a parsed pattern may nest (arrows, captures, applications). Every
// walk over a parsed pattern recurses, so this bounds the C stack those walks
// use; a deeper text is refused with NestingTooDeep (RecursionError in Python).
// Values (types and terms) have no such bound: their walks are iterative.
inline constexpr std::size_t max_pattern_depth = 4000;

}  // namespace vantrel
