#pragma once
// The identifier cache every value carries: empty until first asked for, then
// the 64 lowercase hex characters of a SHA-256 digest. Copies carry its state.
#include <array>
#include <cstdint>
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

// The Python hash of an identifier: its first 16 hex digits as an unsigned
// 64-bit number, reinterpreted as signed, with -1 mapped to -2.
std::int64_t uid_hash(std::string_view uid) noexcept;

}  // namespace vantrel
