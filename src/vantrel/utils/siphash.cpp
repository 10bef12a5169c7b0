/*
 * Computes SipHash-1-3 over bytes fed in any number of pieces: update packs them little-endian
 * into 64-bit words and compresses each full word with one round, keeping up to seven leftover
 * bytes in tail_, and finish mixes in a length-and-tail word and three more rounds on a copy of
 * the state.
 */
#include "vantrel/utils/siphash.hpp"

namespace vantrel {

namespace {

// Called only with shift amounts from 13 to 32, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::update(const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += size;
  // Whole words are read straight from the input only when nothing is pending; otherwise every
  // byte goes through the tail, so word boundaries stay aligned with the whole stream.
  if (ntail_ == 0) {
    for (; size >= 8; size -= 8, p += 8) {
      std::uint64_t m = 0;
      for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
      compress(m);
    }
  }
  while (size > 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --size;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void SipHash13::update_u64_le(std::uint64_t v) noexcept {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  update(bytes, 8);
}

// Works on copies of the state, so the hasher can keep taking bytes after a finish.
std::uint64_t SipHash13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only the low byte of the length survives the shift: after "abc", b is 0x0300000000636261.
  std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace vantrel
