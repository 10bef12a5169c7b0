/*
 * Turns an identifier's first 16 hex digits, read from its text or its digest bytes, into one
 * Python hash, so an ElementId and its hex text hash alike.
 */
#include "vantrel/utils/uid.hpp"

#include "vantrel/utils/siphash.hpp"

namespace vantrel {

std::int64_t uid_hash(std::string_view uid) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 16 && i < uid.size(); ++i) {
    char c = uid[i];
    // Non-hex characters count as 0; a shorter text gives fewer digits, so "ff" hashes to 255.
    unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10) : 0;
    v = (v << 4) | d;
  }
  return python_hash_from(v);
}

}  // namespace vantrel

#include "vantrel/utils/sha256.hpp"

namespace vantrel {

std::array<char, 64> ElementId::hex() const noexcept { return hex_of(bytes); }

std::int64_t element_hash(const ElementId& id) noexcept { return python_hash_from(id.prefix()); }

}  // namespace vantrel
