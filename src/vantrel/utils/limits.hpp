#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace vantrel {

// How deeply a parsed pattern may nest (arrows, captures, applications). Every
// walk over a parsed pattern recurses, so this bounds the C stack those walks
// use; a deeper text is refused with NestingTooDeep (RecursionError in Python).
// Values (types and terms) have no such bound: their walks are iterative.
inline constexpr std::size_t max_pattern_depth = 4000;

// How deeply a WHERE condition may nest: parentheses, brackets and argument
// lists inside the condition, at most this many within one another. Its
// parser and evaluator recurse about ten frames per level, so the bound is far
// below the pattern one.
inline constexpr std::size_t max_expression_depth = 200;

// How deeply a Python property value is converted into an expression value;
// anything nested deeper becomes its str() text. Walks over expression values
// recurse, and this bound (with the condition's own) keeps them shallow.
inline constexpr std::size_t max_value_depth = 1000;

// How many items (lists, dicts and scalars) of one property value may be
// reached again through sharing. A value that shares its sublists (`x = [x,
// x]` again and again) expands into an exponentially larger expression value;
// past this the conversion is refused with MemoryError rather than run for
// ever. Items reached once do not count: a long flat list converts.
inline constexpr std::uint64_t max_value_items = std::uint64_t(1) << 22;

// Types and terms share subtrees, so what they expand to can be exponentially
// larger than the values themselves. Sizes are known before anything is built;
// a result beyond these bounds is refused at once with std::bad_alloc
// (MemoryError in Python) instead of being built or hashed for ever.
//
// The longest text form (bytes) that is built or hashed.
inline constexpr std::uint64_t max_text_size = std::uint64_t(1) << 32;
// The most elements of a list built from a value (get_type_vars).
inline constexpr std::uint64_t max_list_size = std::uint64_t(1) << 26;
// An arrow whose hash stream is longer than this takes its hash from its
// identifier instead; ordinary arrows hash their stream in full.
inline constexpr std::uint64_t max_hash_stream = std::uint64_t(1) << 20;

// Sizes add up without wrapping: they stick at the largest value.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Throws std::bad_alloc for a size beyond `bound`.
void require_size(std::uint64_t size, std::uint64_t bound);

// An empty string with room for a text of `size` bytes; std::bad_alloc
// beyond max_text_size.
std::string text_buffer(std::uint64_t size);

}  // namespace vantrel
