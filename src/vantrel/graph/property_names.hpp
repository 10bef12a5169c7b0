#pragma once
// Property names, interned: the nodes of a graph mostly share a few names, and
// each element then holds a pointer instead of its own copy of the text. Two
// names are equal exactly when they are the same pointer. Used with the
// interpreter lock held (it serialises the counts).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

class PropertyName {
 public:
  PropertyName() noexcept = default;
  // The name with this text, made when no element uses it yet (std::bad_alloc).
  static PropertyName intern(std::string_view text);
  // The name with this text if some element uses it; empty otherwise, so that
  // a lookup by a name nobody uses needs no allocation and finds nothing.
  static PropertyName lookup(std::string_view text) noexcept;

  PropertyName(const PropertyName& o) noexcept : rep_(o.rep_) { retain(); }
  PropertyName(PropertyName&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  PropertyName& operator=(PropertyName o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  ~PropertyName() { release(); }

  explicit operator bool() const noexcept { return rep_ != nullptr; }
  std::string_view text() const noexcept;
  bool operator==(const PropertyName& o) const noexcept { return rep_ == o.rep_; }
  // A hash that agrees with ==: of the pointer, since names are interned.
  std::size_t hash() const noexcept {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(rep_) * 0x9E3779B97F4A7C15ull) >> 32);
  }

  // How many distinct names are in use (for tests).
  static std::size_t interned() noexcept;

  struct Rep;

 private:
  explicit PropertyName(Rep* rep) noexcept : rep_(rep) { retain(); }
  void retain() noexcept;
  void release() noexcept;
  Rep* rep_ = nullptr;
};

}  // namespace vantrel
