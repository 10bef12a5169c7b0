/*
 * Turns the text of one WHERE condition into an Expr tree, or into an Error that carries the
 * column of the first problem. parse() builds a fresh Parser, which pulls tokens from a Lexer over
 * the same text one at a time into tok_. Every parsing method starts with its first token current
 * and returns with the first token after its part current. Binary operators are stacked and folded
 * by precedence into Chain nodes, prefix operators and postfix steps are gathered into Prefix and
 * Postfix nodes, and function names and argument counts are checked as they are read, so an
 * unknown function or a wrong count is a parse error.
 */
#include "vantrel/expr/parser.hpp"

#include <limits>
#include <optional>

#include "vantrel/expr/functions.hpp"
#include "vantrel/expr/lexer.hpp"
#include "vantrel/runtime/interrupt.hpp"
#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel::expr {

namespace {

// A nullopt ends the operator loop in expression(), so a token such as ',', ')' or a lone '=' ends
// the expression there, and the caller reports what it expected instead.
std::optional<BinaryOp> binary_op(Tok t) noexcept {
  switch (t) {
    case Tok::OrOr: return BinaryOp::Or;
    case Tok::AndAnd: return BinaryOp::And;
    case Tok::Bar: return BinaryOp::BitOr;
    case Tok::Caret: return BinaryOp::BitXor;
    case Tok::Amp: return BinaryOp::BitAnd;
    case Tok::EqEq: return BinaryOp::Eq;
    case Tok::NotEq: return BinaryOp::Ne;
    case Tok::Lt: return BinaryOp::Lt;
    case Tok::Le: return BinaryOp::Le;
    case Tok::Gt: return BinaryOp::Gt;
    case Tok::Ge: return BinaryOp::Ge;
    case Tok::Plus: return BinaryOp::Add;
    case Tok::Minus: return BinaryOp::Sub;
    case Tok::Star: return BinaryOp::Mul;
    case Tok::Slash: return BinaryOp::Div;
    case Tok::Percent: return BinaryOp::Rem;
    default: return std::nullopt;
  }
}

// Recursive descent for nesting (parentheses, brackets, arguments), operator
// precedence for binary operators, loops for prefix operators and postfix
// steps. Every nesting level passes through expression(), which bounds the depth.
class Parser {
 public:
  // columns_ is indexed by the byte offsets the lexer reports, so it needs an entry for every
  // offset up to text.size().
  Parser(std::string_view text, std::span<const std::uint32_t> columns) : s_(text), columns_(columns), lex_(text) {}

  // The expression must be followed by End: for "a b", "a" parses and then "unexpected 'b'" is
  // reported at b's column.
  std::expected<Expr, Error> run() {
    Expr out;
    if (!advance() || !expression(out)) return std::unexpected(std::move(error_));
    if (tok_.kind != Tok::End) {
      fail("unexpected " + describe(), tok_.pos);
      return std::unexpected(std::move(error_));
    }
    return out;
  }

 private:
  // An operator still waiting for its right operand, with its token's column, which goes into the
  // Link so that run-time errors can point at the operator.
  struct PendingOp {
    BinaryOp op;
    std::uint32_t column;
  };

  // There is no bounds check here; pos is always an offset the lexer produced.
  std::uint32_t column(std::size_t pos) const noexcept { return columns_[pos]; }

  // Always returns false, so callers can write `return fail(...)`; only the last message set is
  // reported.
  bool fail(std::string_view message, std::size_t pos) {
    error_.message = at_column(message, column(pos));
    return false;
  }

  // Each token read steps the poll, so the parse of a very long text can be stopped; a lexical
  // error becomes a parse error at the lexer's position.
  bool advance() {
    poll_.step();
    if (lex_.next(tok_)) return true;
    return fail(lex_.error().message, lex_.error().pos);
  }

  // The current token for messages: its text in quotes, shortened, or "end of text".
  std::string describe() const {
    if (tok_.kind == Tok::End) return "end of text";
    std::string_view t = s_.substr(tok_.pos, tok_.end - tok_.pos);
    constexpr std::size_t longest = 24;
    if (t.size() <= longest) return quoted(t);
    // A token longer than 24 bytes is cut back over UTF-8 continuation bytes (10xxxxxx) so that no
    // character is split: a 30-byte name shows its first 24 bytes or fewer, followed by "...".
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return quoted(std::string(t.substr(0, cut)) + "...");
  }

  // Consumes the token only when it matches; otherwise the message names both what was wanted and
  // what was found.
  bool expect(Tok kind, const char* what) {
    if (tok_.kind != kind) return fail(std::string("expected ") + what + ", found " + describe(), tok_.pos);
    return advance();
  }

  // The whole condition is level 0; each parenthesis, bracket or argument list opens the next.
  bool expression(Expr& out) {
    // depth_ counts the levels open now, so levels 0 to max_expression_depth are accepted. A
    // failure leaves depth_ raised, but the parse stops at the first error.
    if (depth_ > max_expression_depth)
      return fail("nesting deeper than " + std::to_string(max_expression_depth) + " levels", tok_.pos);
    ++depth_;
    // operands always holds one entry more than ops; each operator pushes a slot for the operand
    // that follows it.
    ExprList operands;
    std::vector<PendingOp> ops;
    operands.emplace_back();
    if (!unary(operands.back())) return false;
    // Operators of equal or higher precedence are folded before the new one is pushed, so one
    // level groups left to right. For "a + b * c" nothing is folded when '*' arrives; at the end
    // b*c is folded first and then a + (b*c).
    while (std::optional<BinaryOp> op = binary_op(tok_.kind)) {
      while (!ops.empty() && precedence(ops.back().op) >= precedence(*op)) reduce(operands, ops);
      ops.push_back(PendingOp{*op, column(tok_.pos)});
      operands.emplace_back();
      if (!advance() || !unary(operands.back())) return false;
    }
    while (!ops.empty()) reduce(operands, ops);
    // After the final folds exactly one operand is left: the whole expression.
    out = std::move(operands.front());
    --depth_;
    return true;
  }

  // Folds the last operator with its two operands; a left operand that is
  // already a chain of the same level takes the operator and the right operand.
  static void reduce(ExprList& operands, std::vector<PendingOp>& ops) {
    // Operators of one precedence level end up as one flat Chain. For "a - b + c", a-b is folded
    // first; then '+' finds a Chain of the same level on the left and is appended, giving operands
    // {a, b, c} with links {-, +}.
    PendingOp op = ops.back();
    ops.pop_back();
    Expr right = std::move(operands.back());
    operands.pop_back();
    Expr& left = operands.back();
    if (auto* chain = std::get_if<Chain>(&left.node);
        chain && precedence(chain->links.front().op) == precedence(op.op)) {
      chain->operands.push_back(std::move(right));
      chain->links.push_back(Link{op.op, op.column});
      return;
    }
    // A Chain always has one operand more than it has links, and all of its links share one
    // precedence level.
    Chain made;
    const std::uint32_t start = left.column;
    made.operands.push_back(std::move(left));
    made.operands.push_back(std::move(right));
    made.links.push_back(Link{op.op, op.column});
    // The new Chain takes the column where its left operand starts.
    left = Expr{start, std::move(made)};
  }

  // Prefix operators are kept in source order, starting at the first one's column; the Machine
  // applies them from the last written (innermost) outward.
  bool unary(Expr& out) {
    std::vector<PrefixStep> ops;
    const std::uint32_t start = column(tok_.pos);
    while (tok_.kind == Tok::Bang || tok_.kind == Tok::Minus) {
      ops.push_back(PrefixStep{tok_.kind == Tok::Bang ? PrefixOp::Not : PrefixOp::Neg, column(tok_.pos)});
      if (!advance()) return false;
    }
    // The one int literal that only fits negated: -9223372036854775808.
    bool negated_min = !ops.empty() && ops.back().op == PrefixOp::Neg && tok_.kind == Tok::Int &&
                       tok_.int_value == std::uint64_t{1} << 63;
    if (negated_min) ops.pop_back();
    Expr operand;
    if (!postfix(operand, negated_min)) return false;
    if (ops.empty()) {
      out = std::move(operand);
    } else {
      out = Expr{start, Prefix{std::move(ops), std::make_unique<Expr>(std::move(operand))}};
    }
    return true;
  }

  // Steps bind tighter than prefix operators: "-a.b" negates a.b. ".name(" is a method call whose
  // receiver counts as the first argument, which is why the arity check adds 1. ".name" alone
  // reads a member.
  bool postfix(Expr& out, bool negated_min) {
    Expr base;
    if (!primary(base, negated_min)) return false;
    std::vector<Step> steps;
    while (tok_.kind == Tok::Dot || tok_.kind == Tok::LBracket) {
      const std::uint32_t at = column(tok_.pos);
      if (tok_.kind == Tok::LBracket) {
        // An index step keeps its index expression as args[0], parsed as a full expression at a
        // new nesting level.
        Step step{Step::Kind::Index, at, {}, nullptr, {}};
        step.args.emplace_back();
        if (!advance() || !expression(step.args.back()) || !expect(Tok::RBracket, "']'")) return false;
        steps.push_back(std::move(step));
        continue;
      }
      if (!advance()) return false;
      if (tok_.kind != Tok::Name) return fail("expected a name after '.', found " + describe(), tok_.pos);
      const std::size_t name_pos = tok_.pos;
      std::string name = std::move(tok_.text);
      if (!advance()) return false;
      if (tok_.kind != Tok::LParen) {
        steps.push_back(Step{Step::Kind::Member, at, std::move(name), nullptr, {}});
        continue;
      }
      Step step{Step::Kind::Method, at, {}, nullptr, {}};
      if (!(step.function = function(name, name_pos)) || !arguments(step.args) ||
          !check_arity(*step.function, step.args.size() + 1, name_pos))
        return false;
      steps.push_back(std::move(step));
    }
    if (steps.empty()) {
      out = std::move(base);
    } else {
      const std::uint32_t start = base.column;
      out = Expr{start, Postfix{std::make_unique<Expr>(std::move(base)), std::move(steps)}};
    }
    return true;
  }

  // Returns nullptr after recording the error, so callers only need to test the pointer.
  const Function* function(const std::string& name, std::size_t pos) {
    const Function* f = find_function(name);
    if (!f) fail("unknown function " + quoted(name), pos);
    return f;
  }

  // The count must match exactly: a method of arity 1 called as x.f(y) is given 2 (receiver plus
  // y) and fails with "... takes 1 argument, not 2".
  bool check_arity(const Function& f, std::size_t given, std::size_t pos) {
    if (given == f.arity) return true;
    return fail(quoted(f.name) + " takes " + std::to_string(f.arity) +
                    (f.arity == 1 ? " argument, not " : " arguments, not ") + std::to_string(given),
                pos);
  }

  // The opening token is current: items separated by commas (one may trail)
  // up to and including `close`.
  template <class Item>
  bool items(Tok close, const char* expected, Item item) {
    if (!advance()) return false;
    while (tok_.kind != close) {
      if (!item()) return false;
      if (tok_.kind != Tok::Comma) break;
      if (!advance()) return false;
    }
    return expect(close, expected);
  }

  bool arguments(ExprList& args) {
    return items(Tok::RParen, "',' or ')'", [&] { return expression(args.emplace_back()); });
  }

  bool primary(Expr& out, bool negated_min) {
    // The column is set before the switch; the parenthesised case replaces it with the inner
    // expression's own column.
    out.column = column(tok_.pos);
    switch (tok_.kind) {
      case Tok::Int:
        if (negated_min) {
          out.node = Literal{std::numeric_limits<std::int64_t>::min()};
        } else if (tok_.int_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return fail("integer literal too large", tok_.pos);
        } else {
          out.node = Literal{static_cast<std::int64_t>(tok_.int_value)};
        }
        return advance();
      case Tok::Float: out.node = Literal{tok_.float_value}; return advance();
      case Tok::String: out.node = Literal{std::move(tok_.text)}; return advance();
      case Tok::True: out.node = Literal{true}; return advance();
      case Tok::False: out.node = Literal{false}; return advance();
      case Tok::Name: {
        const std::size_t pos = tok_.pos;
        std::string name = std::move(tok_.text);
        if (!advance()) return false;
        if (tok_.kind != Tok::LParen) {
          out.node = Variable{std::move(name)};
          return true;
        }
        // call.function may be null when the name is unknown; it is checked before the arguments
        // are read.
        Call call{function(name, pos), {}};
        if (!call.function || !arguments(call.args) || !check_arity(*call.function, call.args.size(), pos))
          return false;
        out.node = std::move(call);
        return true;
      }
      case Tok::LParen: {
        if (!advance()) return false;
        // "()" gives a default-constructed Literal rather than an error.
        if (tok_.kind == Tok::RParen) {
          out.node = Literal{};
          return advance();
        }
        // The expression keeps its own column: errors point into the parentheses.
        return expression(out) && expect(Tok::RParen, "')'");
      }
      case Tok::LBracket: return array(out);
      case Tok::MapOpen: return map(out);
      default: return fail("expected an expression, found " + describe(), tok_.pos);
    }
  }

  bool array(Expr& out) {
    ArrayLiteral lit;
    if (!items(Tok::RBracket, "',' or ']'", [&] { return expression(lit.items.emplace_back()); })) return false;
    out.node = std::move(lit);
    return true;
  }

  bool map(Expr& out) {
    MapLiteral lit;
    auto entry = [&] {
      // A key is a Name or a String token; tok_.text holds the key text for both.
      if (tok_.kind != Tok::Name && tok_.kind != Tok::String)
        return fail("expected a map key, found " + describe(), tok_.pos);
      lit.keys.push_back(std::move(tok_.text));
      return advance() && expect(Tok::Colon, "':'") && expression(lit.values.emplace_back());
    };
    if (!items(Tok::RBrace, "',' or '}'", entry)) return false;
    out.node = std::move(lit);
    return true;
  }

  // The source text, kept so that describe() can quote the current token.
  std::string_view s_;
  std::span<const std::uint32_t> columns_;
  Lexer lex_;
  Token tok_;
  Error error_;
  // The number of expression() levels currently open.
  std::size_t depth_ = 0;
  SignalPoll poll_;  // a long text stops at Ctrl-C
};

}  // namespace

// Each call uses its own Parser, so calls share no state.
std::expected<Expr, Error> parse(std::string_view text, std::span<const std::uint32_t> columns) {
  return Parser(text, columns).run();
}

}  // namespace vantrel::expr
