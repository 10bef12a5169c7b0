#pragma once
// The names that paths give their unnamed nodes and edges while they are
// matched or created: "__ph_" and a count, removed from the rows afterwards.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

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

}  // namespace vantrel
