#include "vantrel/query/model.hpp"

namespace vantrel {

Result<QueryResult> clone_result(const QueryResult& result) {
  return std::visit([](const auto& element) -> Result<QueryResult> {
    VT_TRY(auto copy, copy_element(element));
    return QueryResult(std::move(copy));
  }, result);
}

std::string_view result_uid(const QueryResult& result) {
  return std::visit([](const auto& element) { return element.uid(); }, result);
}

const SharedPropertyMap& result_properties(const QueryResult& result) {
  return std::visit([](const auto& element) -> const SharedPropertyMap& { return element.properties; }, result);
}

std::optional<QueryResult> Bindings::take(std::string_view name) {
  QueryResult* bound = map_.find(name);
  if (!bound) return std::nullopt;
  std::optional<QueryResult> out(std::move(*bound));
  map_.erase(name);
  return out;
}

Result<Bindings> Bindings::clone() const {
  Bindings copy;
  for (const Entry& entry : map_) {
    VT_TRY(QueryResult value, clone_result(entry.value));
    copy.map_.insert(entry.key, std::move(value));
  }
  return copy;
}

Result<MatchRow> MatchRow::clone() const {
  VT_TRY(Bindings copy, bindings.clone());
  return MatchRow{std::move(copy), row_context};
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
