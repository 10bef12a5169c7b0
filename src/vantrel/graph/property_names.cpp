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

// Entries that no name uses any more. They go in bulk, once they outnumber
// both a few dozen and the names in use: the names of a query's variables
// live as long as the query, and making and dropping them for every query of
// one element each would cost more than the query's own work. To everyone
// else such an entry is not there.
std::size_t unused = 0;
constexpr std::size_t unused_kept = 64;

void drop_unused() noexcept {
  auto& names = table();
  for (auto at = names.begin(); at != names.end();) {
    if (at->second->refs == 0) {
      PropertyName::Rep* rep = at->second;
      at = names.erase(at);
      delete rep;
    } else {
      ++at;
    }
  }
  unused = 0;
}

}  // namespace

PropertyName PropertyName::intern(std::string_view text) {
  auto& names = table();
  if (auto found = names.find(text); found != names.end()) {
    if (found->second->refs == 0) --unused;  // in use again
    return PropertyName(found->second);
  }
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
  return found == names.end() || found->second->refs == 0 ? PropertyName() : PropertyName(found->second);
}

std::string_view PropertyName::text() const noexcept { return rep_ ? std::string_view(rep_->text) : std::string_view(); }

std::size_t PropertyName::interned() noexcept { return table().size() - unused; }

void PropertyName::retain() noexcept {
  if (rep_) ++rep_->refs;
}

void PropertyName::release() noexcept {
  if (!rep_ || py::thread_dying()) return;
  if (--rep_->refs == 0 && ++unused > unused_kept && unused > table().size() - unused) drop_unused();
  rep_ = nullptr;
}

}  // namespace vantrel
