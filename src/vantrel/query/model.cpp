#include "vantrel/query/model.hpp"

namespace vantrel {

Result<QueryResult> clone_result(const QueryResult& result) {
  return std::visit([](const auto& element) -> Result<QueryResult> {
    VT_TRY(auto copy, element.clone());
    return QueryResult(std::move(copy));
  }, result);
}

std::string_view result_uid(const QueryResult& result) {
  return std::visit([](const auto& element) { return element.uid(); }, result);
}

const QueryResult* Bindings::find(std::string_view name) const noexcept {
  for (const Entry& entry : entries_)
    if (entry.name == name) return &entry.value;
  return nullptr;
}

QueryResult* Bindings::find(std::string_view name) noexcept {
  for (Entry& entry : entries_)
    if (entry.name == name) return &entry.value;
  return nullptr;
}

void Bindings::set(std::string name, QueryResult value) {
  if (QueryResult* existing = find(name)) {
    std::swap(*existing, value);
    return;  // the old binding goes with `value`
  }
  entries_.push_back(Entry{std::move(name), std::move(value)});
}

std::optional<QueryResult> Bindings::take(std::string_view name) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name != name) continue;
    std::optional<QueryResult> out(std::move(entries_[i].value));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return out;
  }
  return std::nullopt;
}

Result<Bindings> Bindings::clone() const {
  Bindings copy;
  copy.entries_.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    VT_TRY(QueryResult value, clone_result(entry.value));
    copy.entries_.push_back(Entry{entry.name, std::move(value)});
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
