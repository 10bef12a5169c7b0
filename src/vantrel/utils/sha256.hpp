#pragma once
#include <array>
#include <string_view>

namespace vantrel {

// Incremental SHA-256 (OpenSSL) whose digest is written as 64 lowercase hex characters.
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

 private:
  void release() noexcept;
  void* ctx_;  // the thread's reusable EVP_MD_CTX, or an own one when that is in use
  bool owned_;
};

std::array<char, 64> sha256_hex(std::string_view bytes);

// The digest's bytes as 64 lowercase hex characters.
std::array<char, 64> hex_of(const std::array<unsigned char, 32>& digest) noexcept;

}  // namespace vantrel
