#pragma once
// The names that paths give their unnamed nodes and edges while they are
// matched or created: "__ph_" and a count, removed from the rows afterwards.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "vantrel/query/model.hpp"

namespace vantrel {

inline constexpr std::string_view placeholder_prefix = "__ph_";

inline std::string placeholder_name(std::uint64_t k) { return std::string(placeholder_prefix) + std::to_string(k); }

// "__ph_" + k for some k below `count`, k written in plain decimal.
inline bool is_placeholder_below(std::string_view name, std::uint64_t count) {
  if (!name.starts_with(placeholder_prefix)) return false;
  std::string_view digits = name.substr(placeholder_prefix.size());
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  std::uint64_t k = 0;
  const char* last = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), last, k);
  return failure == std::errc() && stop == last && k < count;
}

// Removes every binding of a placeholder name below `count`. A row of a long
// query binds many names (and keeps an index of them) and a step gives out
// few: then the names are looked up one by one rather than every binding
// looked at.
inline void erase_placeholders_below(Bindings& bindings, std::uint64_t count) {
  if (count == 0 || bindings.empty()) return;
  if (bindings.size() >= Bindings::indexed_from && count < bindings.size()) {
    for (std::uint64_t k = 0; k < count; ++k) bindings.take(placeholder_name(k));
    return;
  }
  bindings.erase_if([count](std::string_view name) { return is_placeholder_below(name, count); });
}

}  // namespace vantrel
