#pragma once
// The parsed form of a condition. Runs of one binary precedence level, prefix
// operators and postfix steps are kept as flat lists, so that the tree is only
// as deep as the text nests (parentheses, brackets, arguments), not as long
// as it is: its walks may then recurse.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/expr/value.hpp"

namespace vantrel::expr {

struct Function;

enum class BinaryOp : std::uint8_t { Or, And, BitOr, BitXor, BitAnd, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Rem };
enum class PrefixOp : std::uint8_t { Not, Neg };

// Lowest first: || && | ^ & (== !=) (< <= > >=) (+ -) (* / %).
constexpr int precedence(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Or: return 0;
    case BinaryOp::And: return 1;
    case BinaryOp::BitOr: return 2;
    case BinaryOp::BitXor: return 3;
    case BinaryOp::BitAnd: return 4;
    case BinaryOp::Eq: case BinaryOp::Ne: return 5;
    case BinaryOp::Lt: case BinaryOp::Le: case BinaryOp::Gt: case BinaryOp::Ge: return 6;
    case BinaryOp::Add: case BinaryOp::Sub: return 7;
    default: return 8;
  }
}

const char* symbol(BinaryOp op) noexcept;

struct Expr;
using ExprList = std::vector<Expr>;

struct Literal {
  Value value;
};
struct Variable {
  std::string name;
};
struct ArrayLiteral {
  ExprList items;
};
struct MapLiteral {
  std::vector<std::string> keys;  // parallel to values; a later duplicate wins
  ExprList values;
};
struct PrefixStep {
  PrefixOp op;
  std::uint32_t column;
};
// ops[0] is the outermost operator.
struct Prefix {
  std::vector<PrefixStep> ops;
  std::unique_ptr<Expr> operand;
};
struct Link {
  BinaryOp op;
  std::uint32_t column;
};
// operands[0] links[0] operands[1] links[1] ... of one precedence level, folded from the left.
struct Chain {
  ExprList operands;
  std::vector<Link> links;
};
struct Step {
  enum class Kind : std::uint8_t { Member, Index, Method };
  Kind kind;
  std::uint32_t column;
  std::string name;               // Member
  const Function* function;       // Method: called with the value so far as first argument
  ExprList args;                  // Index: the index; Method: the other arguments
};
struct Postfix {
  std::unique_ptr<Expr> base;
  std::vector<Step> steps;
};
struct Call {
  const Function* function;
  ExprList args;
};

struct Expr {
  using Node = std::variant<Literal, Variable, ArrayLiteral, MapLiteral, Prefix, Chain, Postfix, Call>;

  Expr() = default;
  Expr(std::uint32_t at, Node n) noexcept : column(at), node(std::move(n)) {}
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  // Takes the tree down from a work list: destroying nested members would
  // recurse several frames per level.
  ~Expr();

  std::uint32_t column = 1;  // where the expression starts, 1-based, in characters
  Node node;
};

}  // namespace vantrel::expr
