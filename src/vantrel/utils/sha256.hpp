#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace vantrel {

// Incremental SHA-256 (OpenSSL) whose digest is written as 64 lowercase hex characters.
// The state lives in the object: a digest allocates nothing.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::array<char, 64> finish_hex();
  // The 32 bytes of the digest.
  std::array<unsigned char, 32> finish();

  static constexpr std::size_t state_size = 112;  // at least OpenSSL's SHA256_CTX

 private:
  alignas(std::max_align_t) unsigned char state_[state_size];
};

std::array<char, 64> sha256_hex(std::string_view bytes);

// The digest's bytes as 64 lowercase hex characters.
std::array<char, 64> hex_of(const std::array<unsigned char, 32>& digest) noexcept;

}  // namespace vantrel
