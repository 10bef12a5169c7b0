/*
 * Validates, decodes and re-encodes UTF-8 through one classifier, sequence_length, which checks a
 * lead byte and its continuation ranges and also reports the maximal subpart of an ill-formed
 * sequence. Decoding turns any ill-formed byte into itself with length 1, which lets trim step
 * through text from either end. first_ill_formed stops at the first failure, and utf8_lossy
 * replaces each maximal subpart with one replacement character.
 */
#include "vantrel/utils/text.hpp"

namespace vantrel::text {

namespace {

// Length of the well-formed sequence at s[i], or 0 when ill-formed; `maximal`
// receives the length of the maximal subpart to replace.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal) noexcept {
  auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned b0 = byte(i);
  maximal = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  // The narrowed second-byte ranges after E0, ED, F0 and F4 exclude overlong forms, surrogates and
  // values past U+10FFFF; C0, C1, F5 to FF and continuation bytes are never leads.
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
  else if (b0 == 0xED) { need = 2; hi = 0x9F; }
  else if (b0 >= 0xE1 && b0 <= 0xEF) need = 2;
  else if (b0 == 0xF0) { need = 3; lo = 0x90; }
  else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is ill-formed.
    if (i + k >= s.size()) return 0;
    unsigned b = byte(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // For E2 82 followed by A, the first check passes (maximal 2) and the second fails, so those
    // two bytes become one replacement.
    maximal = k + 1;
  }
  return need + 1;
}

}  // namespace

char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  std::size_t maximal;
  len = sequence_length(s, i, maximal);
  auto b = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: len = 1; return b(0);
  }
}

char32_t decode_before(std::string_view s, std::size_t end, std::size_t& len) noexcept {
  // At most three continuation bytes are stepped back over: for C3 A9 with end 2, start reaches 0
  // and the sequence is accepted with length 2.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t l;
  char32_t c = decode_at(s, start, l);
  if (start + l != end) {  // not a well-formed sequence ending here
    len = 1;
    return static_cast<unsigned char>(s[end - 1]);
  }
  len = l;
  return c;
}

std::string_view trim(std::string_view s) noexcept {
  std::size_t b = 0, e = s.size(), len;
  while (b < e) {
    unsigned char c = static_cast<unsigned char>(s[b]);
    // ASCII bytes are tested directly; only bytes from 0x80 up are decoded.
    if (c < 0x80) {
      if (!is_white_space(c)) break;
      ++b;
      continue;
    }
    // len is at least 1 here, so the loop always advances.
    if (!is_white_space(decode_at(s, b, len))) break;
    b += len;
  }
  while (e > b) {
    unsigned char c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!is_white_space(c)) break;
      --e;
      continue;
    }
    if (!is_white_space(decode_before(s, e, len))) break;
    e -= len;
  }
  return s.substr(b, e - b);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 comes out as C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t first_ill_formed(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t maximal;
    std::size_t len = sequence_length(s, i, maximal);
    if (!len) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a lower bound: each replacement writes three bytes, however short the subpart it
  // replaces.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t maximal;
    std::size_t len = sequence_length(bytes, i, maximal);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal;
    }
  }
  return out;
}

}  // namespace vantrel::text
