#include "vantrel/graph/property_names.hpp"

#include <unordered_map>

#include "vantrel/runtime/handle.hpp"

namespace vantrel {

struct PropertyName::Rep {
  std::string text;
  std::size_t refs = 0;
};

namespace {

// Keyed by a view of the entry's own text. Never destroyed: a name may be
// released while the process ends.
auto& table() {
  static auto* names = new std::unordered_map<std::string_view, PropertyName::Rep*>();
  return *names;
}

}  // namespace

PropertyName PropertyName::intern(std::string_view text) {
  auto& names = table();
  if (auto found = names.find(text); found != names.end()) return PropertyName(found->second);
  auto* rep = new Rep{std::string(text), 0};
  try {
    names.emplace(rep->text, rep);
  } catch (...) {
    delete rep;
    throw;
  }
  return PropertyName(rep);
}

PropertyName PropertyName::lookup(std::string_view text) noexcept {
  auto& names = table();
  auto found = names.find(text);
  return found == names.end() ? PropertyName() : PropertyName(found->second);
}

std::string_view PropertyName::text() const noexcept { return rep_ ? std::string_view(rep_->text) : std::string_view(); }

std::size_t PropertyName::interned() noexcept { return table().size(); }

void PropertyName::retain() noexcept {
  if (rep_) ++rep_->refs;
}

void PropertyName::release() noexcept {
  if (!rep_ || py::thread_dying()) return;
  if (--rep_->refs == 0) {
    table().erase(rep_->text);
    delete rep_;
  }
  rep_ = nullptr;
}

}  // namespace vantrel
