#pragma once
// The identifier cache every value carries: empty until first asked for, then
// the 64 lowercase hex characters of a SHA-256 digest. Copies carry its state.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel {

class UidCache {
 public:
  bool ready() const noexcept { return ready_; }
  std::string_view view() const noexcept { return {hex_.data(), hex_.size()}; }
  void set(const std::array<char, 64>& hex) const noexcept {
    hex_ = hex;
    ready_ = true;
  }
  void reset() noexcept { ready_ = false; }

 private:
  mutable std::array<char, 64> hex_{};
  mutable bool ready_ = false;
};

// Hashes an identifier by its first 16 hex digits, which are as good as random:
// much cheaper than hashing all 64 characters. Anything shorter is hashed whole.
struct UidKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    if (key.size() < 16) return std::hash<std::string_view>{}(key);
    std::uint64_t a, b;
    std::memcpy(&a, key.data(), 8);
    std::memcpy(&b, key.data() + 8, 8);
    std::uint64_t x = a ^ (b * 0x9E3779B97F4A7C15ULL);
    x ^= x >> 33;  // the finaliser of MurmurHash3: every bit reaches the low bits
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

// The Python hash of an identifier: its first 16 hex digits as an unsigned
// 64-bit number, reinterpreted as signed, with -1 mapped to -2.
std::int64_t uid_hash(std::string_view uid) noexcept;

}  // namespace vantrel

namespace vantrel {

// The identifier of a node or edge as the digest's 32 bytes: what the store
// keys its tables by. The hex text is made when someone asks for it.
struct ElementId {
  std::array<unsigned char, 32> bytes{};

  bool operator==(const ElementId&) const noexcept = default;
  // The 64 lowercase hex characters.
  std::array<char, 64> hex() const noexcept;
  std::string text() const { auto h = hex(); return std::string(h.data(), h.size()); }
  // The first 8 bytes read big-endian: the first 16 hex digits as a number.
  std::uint64_t prefix() const noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[static_cast<std::size_t>(i)];
    return v;
  }
  // A table hash: digests are as good as random already.
  std::size_t hash() const noexcept {
    std::uint64_t v;
    std::memcpy(&v, bytes.data(), 8);
    return static_cast<std::size_t>(v);
  }
};

// The Python hash of an element: its first 16 hex digits, as uid_hash gives it.
std::int64_t element_hash(const ElementId& id) noexcept;

}  // namespace vantrel
