#include "vantrel/utils/sha256.hpp"

// The low-level interface: for the short texts that identifiers hash, the EVP
// one costs about twice as much per digest (its dispatch and context set-up).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vantrel {

namespace {

[[noreturn]] void fail() { throw std::runtime_error("SHA-256 computation failed"); }

SHA256_CTX* context(void* storage) noexcept { return static_cast<SHA256_CTX*>(storage); }

}  // namespace

static_assert(sizeof(SHA256_CTX) <= Sha256::state_size && alignof(SHA256_CTX) <= alignof(std::max_align_t));

Sha256::Sha256() {
  if (SHA256_Init(context(state_)) != 1) fail();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty() && SHA256_Update(context(state_), bytes.data(), bytes.size()) != 1) fail();
}

std::array<unsigned char, 32> Sha256::finish() {
  std::array<unsigned char, 32> out;
  if (SHA256_Final(out.data(), context(state_)) != 1) fail();
  return out;
}

std::array<char, 64> Sha256::finish_hex() { return hex_of(finish()); }

std::array<char, 64> hex_of(const std::array<unsigned char, 32>& digest) noexcept {
  static constexpr char digits[] = "0123456789abcdef";
  std::array<char, 64> hex;
  for (unsigned i = 0; i < 32; ++i) {
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 0xF];
  }
  return hex;
}

std::array<char, 64> sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

}  // namespace vantrel
