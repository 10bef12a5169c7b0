#include "vantrel/query/model.hpp"

#include <algorithm>
#include <new>

#include "vantrel/runtime/boundary.hpp"

namespace vantrel {

const ElementId& result_id(const QueryResult& result) {
  return std::visit([](const auto& element) -> const ElementId& { return element.id(); }, result);
}

Properties result_properties(const QueryResult& result) noexcept {
  return std::visit([](const auto& element) { return element.properties(); }, result);
}

Bindings::Bindings(const Bindings& o) : entries_(o.entries_) {
  // The entries keep their positions, so the index copies as it is.
  if (o.index_) {
    const std::size_t n = std::size_t{o.mask()} + 2;
    index_ = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    std::copy_n(o.index_.get(), n, index_.get());
  }
}

Bindings& Bindings::operator=(const Bindings& o) {
  if (this != &o) *this = Bindings(o);
  return *this;
}

std::uint32_t* Bindings::slot_of(const PropertyName& name) const noexcept {
  std::uint32_t* s = slots();
  // At most half the slots are used, so an empty one ends every probe.
  for (std::uint32_t i = home(name);; i = (i + 1) & mask())
    if (s[i] == empty_slot || entries_[s[i]].name == name) return &s[i];
}

const QueryResult* Bindings::find(const PropertyName& name) const noexcept {
  if (!name) return nullptr;
  if (index_) {
    const std::uint32_t at = *slot_of(name);
    return at == empty_slot ? nullptr : &entries_[at].value;
  }
  for (const Entry& e : entries_)
    if (e.name == name) return &e.value;
  return nullptr;
}

void Bindings::reindex() {
  const std::size_t n = entries_.size();
  if (n < indexed_from) {
    index_.reset();
    return;
  }
  std::size_t slot_count = 2 * indexed_from;
  while (slot_count < 2 * (n + 1)) slot_count *= 2;
  if (slot_count - 1 > UINT32_MAX) throw std::bad_alloc();
  // Made whole before it replaces the old one, which stays right if this fails.
  auto table = std::make_unique_for_overwrite<std::uint32_t[]>(slot_count + 1);
  const auto m = static_cast<std::uint32_t>(slot_count - 1);
  table[0] = m;
  std::uint32_t* s = table.get() + 1;
  std::fill_n(s, slot_count, empty_slot);
  for (std::uint32_t at = 0; at < n; ++at) {
    std::uint32_t i = static_cast<std::uint32_t>(entries_[at].name.hash()) & m;
    while (s[i] != empty_slot) i = (i + 1) & m;
    s[i] = at;
  }
  index_ = std::move(table);
}

void Bindings::forget(std::uint32_t* slot) noexcept {
  std::uint32_t* s = slots();
  const std::uint32_t m = mask();
  auto hole = static_cast<std::uint32_t>(slot - s);
  // Later entries of the probe run move back into the hole, unless their
  // home lies after it (then the hole is not on their way).
  for (std::uint32_t j = (hole + 1) & m; s[j] != empty_slot; j = (j + 1) & m) {
    if (((j - home(entries_[s[j]].name)) & m) >= ((j - hole) & m)) {
      s[hole] = s[j];
      hole = j;
    }
  }
  s[hole] = empty_slot;
}

void Bindings::set(const PropertyName& name, QueryResult value) {
  if (QueryResult* bound = find(name)) {
    *bound = std::move(value);
    return;
  }
  // Room in the index first: nothing below can fail once an entry is added.
  if (index_ && 2 * (entries_.size() + 1) > std::size_t{mask()} + 1) reindex();
  entries_.push_back(Entry{name, std::move(value)});
  if (index_) {
    *slot_of(name) = static_cast<std::uint32_t>(entries_.size() - 1);
  } else if (entries_.size() >= indexed_from) {
    try {
      reindex();
    } catch (const std::bad_alloc&) {
      // the entries are still searched in a line
    }
  }
}

std::optional<QueryResult> Bindings::take(const PropertyName& name) {
  if (!name) return std::nullopt;
  if (index_) {
    std::uint32_t* slot = slot_of(name);
    const std::uint32_t at = *slot;
    if (at == empty_slot) return std::nullopt;
    std::optional<QueryResult> out(std::move(entries_[at].value));
    forget(slot);
    // The last entry fills the gap, so that nothing else moves.
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (at != last) {
      *slot_of(entries_[last].name) = at;
      entries_[at] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return out;
  }
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name != name) continue;
    std::optional<QueryResult> out(std::move(it->value));
    entries_.erase(it);
    return out;
  }
  return std::nullopt;
}

namespace {

PropertyName interned(const std::optional<std::string>& name) {
  return name ? PropertyName::intern(*name) : PropertyName();
}

}  // namespace

CreateNodeTarget::CreateNodeTarget(NodePattern pattern_, bool merge_)
    : pattern(std::move(pattern_)), merge(merge_), variable(interned(pattern.variable())) {}

CreateEdgeTarget::CreateEdgeTarget(EdgePattern pattern_, std::string start_, std::string end_, bool merge_)
    : pattern(std::move(pattern_)),
      start(std::move(start_)),
      end(std::move(end_)),
      merge(merge_),
      variable(interned(pattern.variable())),
      start_name(PropertyName::intern(start)),
      end_name(PropertyName::intern(end)) {}

namespace {

struct CloneOperation {
  QueryOperation operator()(const op::Match& m) const {
    return op::Match{std::visit(
        [](const auto& target) -> MatchTarget {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, MatchEdgeTarget>) {
            return MatchEdgeTarget{target.pattern.clone(), target.start, target.end};
          } else {
            return target.clone();
          }
        },
        m.target)};
  }
  QueryOperation operator()(const op::Create& c) const {
    return op::Create{std::visit(
        [](const auto& target) -> CreateTarget {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, CreateEdgeTarget>) {
            return CreateEdgeTarget{target.pattern.clone(), target.start, target.end, target.merge};
          } else {
            return T{target.pattern.clone(), target.merge};
          }
        },
        c.target)};
  }
  // The rest are plain values: texts, shared types and terms, schemas that
  // share their parsed form, and property values taken again by Ref's copy.
  template <class T>
  QueryOperation operator()(const T& operation) const {
    return operation;
  }
};

}  // namespace

QueryOperation clone_operation(const QueryOperation& operation) { return std::visit(CloneOperation{}, operation); }

}  // namespace vantrel
