#pragma once
// The identifier cache every value carries: empty until first asked for, then
// the 64 lowercase hex characters of a SHA-256 digest. Copies carry its state.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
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
