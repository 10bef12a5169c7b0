#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "vantrel/expr/ast.hpp"
#include "vantrel/expr/program.hpp"

namespace vantrel::expr {

// Parses one expression that must fill the whole text. `text` is valid UTF-8;
// `columns` has text.size() + 1 entries (see Program::compile).
std::expected<Expr, Error> parse(std::string_view text, std::span<const std::uint32_t> columns);

}  // namespace vantrel::expr
