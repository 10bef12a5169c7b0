#pragma once
// An owning pointer with value semantics: copying copies the pointee. Used for
// the children of parsed pattern trees, which are never null.
#include <memory>
#include <utility>

namespace vantrel {

template <class T>
class DeepPtr {
 public:
  explicit DeepPtr(T value) : p_(std::make_unique<T>(std::move(value))) {}
  DeepPtr(const DeepPtr& o) : p_(std::make_unique<T>(*o.p_)) {}
  DeepPtr(DeepPtr&&) noexcept = default;
  DeepPtr& operator=(const DeepPtr& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  DeepPtr& operator=(DeepPtr&&) noexcept = default;
  ~DeepPtr() = default;

  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_.get(); }
  T& operator*() noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace vantrel
