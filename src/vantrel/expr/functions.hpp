#pragma once
// The functions of the WHERE expression language. All take a fixed number of
// arguments, checked when the condition is compiled.
#include <cstdint>
#include <string>
#include <string_view>

#include "vantrel/expr/value.hpp"

namespace vantrel::expr {

struct Function {
  std::string_view name;
  std::uint8_t arity;
  // Writes the result to `out`; on failure returns false with the message
  // (without position) in `error`.
  bool (*call)(const Value* const* args, Value& out, std::string& error);
};

inline constexpr std::size_t max_arity = 2;

const Function* find_function(std::string_view name) noexcept;

}  // namespace vantrel::expr
