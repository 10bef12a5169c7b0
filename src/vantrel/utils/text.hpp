#pragma once
// UTF-8 helpers shared by every text-handling piece: decoding, the Unicode
// White_Space property, trimming and lossy decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::text {

// The Unicode White_Space property (stable since Unicode 6.3).
constexpr bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at s[i] (valid UTF-8 expected; an invalid
// byte decodes as itself) and returns its length in bytes through `len`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept;

// Decodes the code point that ends just before s[end].
char32_t decode_before(std::string_view s, std::size_t end, std::size_t& len) noexcept;

// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view s) noexcept;

// Appends the UTF-8 encoding of c.
void append_utf8(std::string& out, char32_t c);

// The offset of the first ill-formed sequence, or npos when `s` is valid UTF-8.
std::size_t first_ill_formed(std::string_view s) noexcept;

// Replaces every ill-formed sequence with U+FFFD (maximal subparts).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantrel::text
