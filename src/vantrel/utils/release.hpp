#pragma once
// Deferred release of shared values. Types and terms nest without bound (a
// Python loop can build an arrow a million levels deep); releasing such a chain
// through nested destructors would overflow the C stack. Destructors hand their
// children here instead, and the outermost release drains them one by one.
#include <memory>

namespace vantrel {

void release_deferred(std::shared_ptr<const void> value) noexcept;

}  // namespace vantrel
