#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), streaming.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel {

class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  void update(const void* data, std::size_t size) noexcept;
  void update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }
  void update_byte(std::uint8_t b) noexcept { update(&b, 1); }
  void update_u64_le(std::uint64_t v) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t ntail_ = 0;     // how many bytes are pending
  std::uint64_t length_ = 0;  // total bytes fed
};

// A 64-bit hash as a Python hash: -1 is reserved, so 2^64-1 and 2^64-2 both give -2.
inline std::int64_t python_hash_from(std::uint64_t h) noexcept {
  return h >= UINT64_MAX - 1 ? -2 : static_cast<std::int64_t>(h);
}

}  // namespace vantrel
