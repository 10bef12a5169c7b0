#include "vantrel/query/model.hpp"

namespace vantrel {

const ElementId& result_id(const QueryResult& result) {
  return std::visit([](const auto& element) -> const ElementId& { return element.id(); }, result);
}

Properties result_properties(const QueryResult& result) noexcept {
  return std::visit([](const auto& element) { return element.properties(); }, result);
}

const QueryResult* Bindings::find(const PropertyName& name) const noexcept {
  if (!name) return nullptr;
  for (const Entry& e : entries_)
    if (e.name == name) return &e.value;
  return nullptr;
}

QueryResult* Bindings::find(const PropertyName& name) noexcept {
  if (!name) return nullptr;
  for (Entry& e : entries_)
    if (e.name == name) return &e.value;
  return nullptr;
}

void Bindings::set(const PropertyName& name, QueryResult value) {
  if (QueryResult* bound = find(name)) {
    *bound = std::move(value);
    return;
  }
  entries_.push_back(Entry{name, std::move(value)});
}

std::optional<QueryResult> Bindings::take(std::string_view text) {
  PropertyName name = PropertyName::lookup(text);
  if (!name) return std::nullopt;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name != name) continue;
    std::optional<QueryResult> out(std::move(it->value));
    entries_.erase(it);
    return out;
  }
  return std::nullopt;
}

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
