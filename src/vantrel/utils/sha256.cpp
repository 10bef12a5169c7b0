#include "vantrel/utils/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vantrel {

namespace {

struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// One context per thread, reused: identifiers are hashed often and a context
// allocation per digest would dominate short texts.
thread_local std::unique_ptr<EVP_MD_CTX, CtxDeleter> shared_ctx;
thread_local bool shared_busy = false;

[[noreturn]] void fail() { throw std::runtime_error("SHA-256 computation failed"); }

// Fetched once: initialising with EVP_sha256() looks the algorithm up on every digest.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md) fail();
  return md;
}

}  // namespace

Sha256::Sha256() : ctx_(nullptr), owned_(shared_busy) {
  if (owned_) {
    ctx_ = EVP_MD_CTX_new();
  } else {
    if (!shared_ctx) shared_ctx.reset(EVP_MD_CTX_new());
    ctx_ = shared_ctx.get();
  }
  if (!ctx_) throw std::bad_alloc();
  if (!owned_) shared_busy = true;
  if (EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), sha256_md(), nullptr) != 1) {
    release();
    fail();
  }
}

Sha256::~Sha256() { release(); }

void Sha256::release() noexcept {
  if (!ctx_) return;
  if (owned_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
  else shared_busy = false;
  ctx_ = nullptr;
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1)
    fail();
}

std::array<unsigned char, 32> Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length) != 1 || length != 32) fail();
  std::array<unsigned char, 32> out;
  std::copy(digest, digest + 32, out.begin());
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
