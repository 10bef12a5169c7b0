/*
 * Compiles a condition text into a Program and evaluates that Program against a Scope. compile()
 * checks the length and the UTF-8, builds a byte-to-column table when the caller passes none, and
 * parses; the Program constructor then records, through find_reads, which variables the tree reads
 * and which members of them. Each run() uses its own Machine, which walks the tree recursively,
 * returns pointers to values that already exist in the scope or the program, and writes computed
 * values into temporaries supplied by the caller. Expr's destructor and find_reads walk the tree
 * with explicit work lists, so a deeply nested tree does not deepen the stack there.
 */
#include "vantrel/expr/program.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "vantrel/expr/ast.hpp"
#include "vantrel/expr/functions.hpp"
#include "vantrel/expr/parser.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel::expr {

// Used to build messages. The final "?" is reached only for a value outside the enum.
const char* symbol(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Or: return "||";
    case BinaryOp::And: return "&&";
    case BinaryOp::BitOr: return "|";
    case BinaryOp::BitXor: return "^";
    case BinaryOp::BitAnd: return "&";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "!=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Rem: return "%";
  }
  return "?";
}

namespace {

// The walks below switch on the alternative's index.
template <std::size_t i, class T>
constexpr bool at = std::is_same_v<std::variant_alternative_t<i, Expr::Node>, T>;
// The switches on node.index() below depend on this order; reordering or adding an alternative
// stops compilation here.
static_assert(at<0, Literal> && at<1, Variable> && at<2, ArrayLiteral> && at<3, MapLiteral> && at<4, Prefix> &&
              at<5, Chain> && at<6, Postfix> && at<7, Call> && std::variant_size_v<Expr::Node> == 8);

// Moves the sub-expressions of `e` to the end of `out`.
void detach_children(Expr& e, std::vector<Expr>& out) {
  auto take = [&out](ExprList& list) {
    for (Expr& child : list) out.push_back(std::move(child));
    list.clear();
  };
  auto take_one = [&out](std::unique_ptr<Expr>& child) {
    if (child) out.push_back(std::move(*child));
    child.reset();
  };
  switch (e.node.index()) {
    case 2: take(std::get<ArrayLiteral>(e.node).items); break;
    case 3: take(std::get<MapLiteral>(e.node).values); break;
    case 4: take_one(std::get<Prefix>(e.node).operand); break;
    case 5: take(std::get<Chain>(e.node).operands); break;
    case 6: {
      auto& p = std::get<Postfix>(e.node);
      take_one(p.base);
      for (Step& step : p.steps) take(step.args);
      break;
    }
    case 7: take(std::get<Call>(e.node).args); break;
    default: break;
  }
}

}  // namespace

// Each node's children are moved into the work list before the node dies. By the time a popped
// node is destroyed it is already empty, so its own ~Expr finds no work, and nesting depth costs
// heap space rather than stack.
Expr::~Expr() {
  std::vector<Expr> work;
  detach_children(*this, work);
  while (!work.empty()) {
    Expr e = std::move(work.back());
    work.pop_back();
    detach_children(e, work);
  }
}

// No escaping: a quote inside the text appears as it is.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

std::string at_column(std::string_view message, std::uint32_t column) {
  std::string out(message);
  out += " at column ";
  out += std::to_string(column);
  return out;
}

namespace {

// A shared default Value that is returned for missing members and for reads through unit.
// postfix() recognises it by its address.
const Value unit_value;

bool is_number(const Value& v) noexcept { return v.as_int() || v.as_float(); }
double as_double(const Value& v) noexcept { return v.as_int() ? static_cast<double>(*v.as_int()) : *v.as_float(); }

// Integer arithmetic, checked. False with `error` set on overflow or division by zero.
bool int_arithmetic(BinaryOp op, std::int64_t a, std::int64_t b, std::int64_t& r, std::string& error) {
  bool overflow = false;
  switch (op) {
    case BinaryOp::Add: overflow = __builtin_add_overflow(a, b, &r); break;
    case BinaryOp::Sub: overflow = __builtin_sub_overflow(a, b, &r); break;
    case BinaryOp::Mul: overflow = __builtin_mul_overflow(a, b, &r); break;
    case BinaryOp::Div:
    case BinaryOp::Rem:
      if (b == 0) {
        error = "division by zero";
        return false;
      }
      if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
        overflow = true;
        break;
      }
      r = op == BinaryOp::Div ? a / b : a % b;
      break;
    default: break;
  }
  if (overflow) error = std::string("integer overflow in '") + symbol(op) + "'";
  return !overflow;
}

// No errors are raised here: division by zero follows IEEE rules and yields inf or NaN. Any
// operator other than the four listed is treated as Rem through fmod, e.g. fmod(-7.5, 2) = -1.5.
double float_arithmetic(BinaryOp op, double a, double b) noexcept {
  switch (op) {
    case BinaryOp::Add: return a + b;
    case BinaryOp::Sub: return a - b;
    case BinaryOp::Mul: return a * b;
    case BinaryOp::Div: return a / b;
    default: return std::fmod(a, b);
  }
}

[[gnu::noinline, gnu::cold]] void cannot_apply(BinaryOp op, const Value& a, const Value& b, std::string& error) {
  error = std::string("cannot apply '") + symbol(op) + "' to " + std::string(a.kind_name()) + " and " +
          std::string(b.kind_name());
}

// Every binary operator but the short-circuit ones. `out` may be `a` itself:
// it is written only once the operands are no longer needed.
bool binary(BinaryOp op, const Value& a, const Value& b, Value& out, std::string& error) {
  switch (op) {
    case BinaryOp::Eq: out = equal(a, b); return true;
    case BinaryOp::Ne: out = !equal(a, b); return true;
    case BinaryOp::Lt: out = compare(a, b) < 0; return true;
    case BinaryOp::Le: out = compare(a, b) <= 0; return true;
    case BinaryOp::Gt: out = compare(a, b) > 0; return true;
    case BinaryOp::Ge: out = compare(a, b) >= 0; return true;
    case BinaryOp::BitOr:
    case BinaryOp::BitXor:
    case BinaryOp::BitAnd: {
      const bool *ba = a.as_bool(), *bb = b.as_bool();
      const std::int64_t *ia = a.as_int(), *ib = b.as_int();
      if (ba && bb) {
        out = op == BinaryOp::BitOr ? (*ba || *bb) : op == BinaryOp::BitAnd ? (*ba && *bb) : (*ba != *bb);
        return true;
      }
      if (ia && ib) {
        out = op == BinaryOp::BitOr ? (*ia | *ib) : op == BinaryOp::BitAnd ? (*ia & *ib) : (*ia ^ *ib);
        return true;
      }
      break;
    }
    case BinaryOp::Add:
      if (a.as_string() || b.as_string()) {
        std::string text;
        append_text_form(text, a);
        append_text_form(text, b);
        out = std::move(text);
        return true;
      }
      [[fallthrough]];
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Rem:
      if (a.as_int() && b.as_int()) {
        std::int64_t r = 0;
        if (!int_arithmetic(op, *a.as_int(), *b.as_int(), r, error)) return false;
        out = r;
        return true;
      }
      if (is_number(a) && is_number(b)) {
        out = float_arithmetic(op, as_double(a), as_double(b));
        return true;
      }
      break;
    default: break;
  }
  cannot_apply(op, a, b, error);
  return false;
}

// One run of a program. eval() returns the value of an expression: a pointer
// into the scope or the program when the value is there already (no copy), or
// to `tmp`, which the caller provides; nullptr with error_ set on failure.
// eval() recurses once per nesting level of the text, through a few of the
// functions below, so these keep small frames: messages are built out of line.
class Machine {
 public:
  // The scope and the poll are held by reference and must outlive the Machine.
  Machine(const Scope& scope, SignalPoll& poll) noexcept : scope_(scope), poll_(poll) {}

  // The poll is stepped once per node visited. A literal is returned by address, so nothing is
  // copied.
  const Value* eval(const Expr& e, Value& tmp) {
    poll_.step();
    switch (e.node.index()) {
      case 0: return &std::get<Literal>(e.node).value;
      case 1: return variable(std::get<Variable>(e.node), e.column);
      case 2: return array(std::get<ArrayLiteral>(e.node), tmp);
      case 3: return map(std::get<MapLiteral>(e.node), tmp);
      case 4: return prefix(std::get<Prefix>(e.node), tmp);
      case 5: return chain(std::get<Chain>(e.node), tmp);
      case 6: return postfix(std::get<Postfix>(e.node), tmp);
      default: return call(std::get<Call>(e.node), e.column, tmp);
    }
  }

  // Moves the message out; call it only after eval() has returned nullptr.
  Error take_error() { return Error{std::move(error_)}; }

 private:
  // error_ holds the message; its position is added here.
  [[gnu::noinline, gnu::cold]] std::nullptr_t fail(std::uint32_t column) {
    // The message is already in error_, written by binary() or a function's call; this only
    // appends the column.
    error_ = at_column(error_, column);
    return nullptr;
  }
  [[gnu::noinline, gnu::cold]] std::nullptr_t fail(std::string message, std::uint32_t column) {
    error_ = std::move(message);
    return fail(column);
  }
  [[gnu::noinline, gnu::cold]] std::nullptr_t fail_kind(const char* before, const Value& v, const char* after,
                                                        std::uint32_t column) {
    return fail(before + std::string(v.kind_name()) + after, column);
  }

  // Returns a pointer into the scope, so the value is not copied.
  const Value* variable(const Variable& v, std::uint32_t column) {
    if (const Value* found = scope_.find(v.name)) return found;
    return fail("unknown variable " + quoted(v.name), column);
  }

  // The value of `e` as an owned value: moved out of `tmp` when it is there.
  bool take(const Expr& e, Value& into) {
    Value tmp;
    const Value* v = eval(e, tmp);
    if (!v) return false;
    into = v == &tmp ? std::move(tmp) : *v;
    return true;
  }

  // Items are evaluated in order, and the first failure abandons the whole array.
  const Value* array(const ArrayLiteral& lit, Value& tmp) {
    Array items(lit.items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!take(lit.items[i], items[i])) return nullptr;
    tmp = std::move(items);
    return &tmp;
  }

  const Value* map(const MapLiteral& lit, Value& tmp) {
    std::vector<MapEntry> entries(lit.keys.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].key = lit.keys[i];
      if (!take(lit.values[i], entries[i].value)) return nullptr;
    }
    tmp = Map(std::move(entries));
    return &tmp;
  }

  // Operators are applied from the last written outward: "!-x" negates first and then applies '!'.
  // Each test reads *v before tmp is assigned, since v may point into tmp. For the int 5, "--5"
  // gives -5 and then 5.
  const Value* prefix(const Prefix& p, Value& tmp) {
    const Value* v = eval(*p.operand, tmp);
    if (!v) return nullptr;
    for (auto it = p.ops.rbegin(); it != p.ops.rend(); ++it) {
      poll_.step();
      if (it->op == PrefixOp::Not) {
        const bool* b = v->as_bool();
        if (!b) return fail_kind("'!' needs a bool, not ", *v, "", it->column);
        tmp = !*b;
      } else if (const std::int64_t* i = v->as_int()) {
        // -INT64_MIN has no int64 value, so this is an error rather than a wrap.
        if (*i == std::numeric_limits<std::int64_t>::min()) return fail("integer overflow in '-'", it->column);
        tmp = -*i;
      } else if (const double* d = v->as_float()) {
        tmp = -*d;
      } else {
        return fail_kind("cannot apply '-' to ", *v, "", it->column);
      }
      v = &tmp;
    }
    return v;
  }

  // The first link decides the mode: && and || go to logical(); any other operator folds left to
  // right into tmp. `right` is reused for each right operand, so rhs never aliases tmp.
  const Value* chain(const Chain& c, Value& tmp) {
    const Value* acc = eval(c.operands[0], tmp);
    if (!acc) return nullptr;
    const BinaryOp first = c.links[0].op;
    if (first == BinaryOp::And || first == BinaryOp::Or) return logical(c, acc, tmp);
    Value right;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const Value* rhs = eval(c.operands[i + 1], right);
      if (!rhs) return nullptr;
      // Text built so far by this chain grows in place rather than being copied for every join.
      std::string* text = acc == &tmp ? tmp.as_string() : nullptr;
      if (text && c.links[i].op == BinaryOp::Add) {
        append_text_form(*text, *rhs);
        continue;
      }
      if (!binary(c.links[i].op, *acc, *rhs, tmp, error_)) return fail(c.links[i].column);
      acc = &tmp;
    }
    return acc;
  }

  // A run of && or || (all links are the same operator) from its first operand's
  // value on: stops at the first operand that decides.
  const Value* logical(const Chain& c, const Value* acc, Value& tmp) {
    // decides is true for || and false for &&; acc always holds operand i. Example: for "false &&
    // x", the first operand equals decides and x is never evaluated. A non-bool operand is blamed
    // on the link after it, or on the one before it when it is the last operand.
    const bool decides = c.links[0].op == BinaryOp::Or;
    Value right;
    for (std::size_t i = 0;; ++i) {
      const bool* b = acc->as_bool();
      if (!b) {
        const Link& link = c.links[i < c.links.size() ? i : i - 1];
        return fail_kind((quoted(symbol(link.op)) + " needs bool operands, not ").c_str(), *acc, "", link.column);
      }
      if (*b == decides || i == c.links.size()) {
        tmp = *b;
        return &tmp;
      }
      if (!(acc = eval(c.operands[i + 1], right))) return nullptr;
    }
  }

  // Steps from the base; while the value so far lives in the scope or the
  // program, steps into it are taken by reference.
  const Value* postfix(const Postfix& p, Value& tmp) {
    const Value* cur = eval(*p.base, tmp);
    if (!cur) return nullptr;
    bool owned = cur == &tmp;  // cur is, or is inside, tmp
    Value index_tmp;
    for (const Step& step : p.steps) {
      poll_.step();
      const Value* next;
      if (step.kind == Step::Kind::Method) {
        // The call's result is written to tmp, after any receiver held there has been read.
        if (!(cur = call(*step.function, cur, step.args, step.column, tmp))) return nullptr;
        owned = true;
        continue;
      }
      if (step.kind == Step::Kind::Member) {
        next = member(*cur, step.name, step.column);
      } else {
        const Value* index = eval(step.args[0], index_tmp);
        if (!index) return nullptr;
        // Indexing a string always builds a new one-character string.
        if (const std::string* s = cur->as_string()) {
          // Written to tmp only once the string and the index have been read.
          Value c;
          if (!character(*s, *index, step.column, c)) return nullptr;
          tmp = std::move(c);
          cur = &tmp;
          owned = true;
          continue;
        }
        next = element(*cur, *index, step.column);
      }
      if (!next) return nullptr;
      // unit_value lives outside tmp, so the next step must not treat it as tmp's content.
      if (next == &unit_value) {
        owned = false;
      } else if (owned) {
        // Copied out before tmp, which holds what `next` points into, is overwritten.
        Value part = *next;
        tmp = std::move(part);
        next = &tmp;
      }
      cur = next;
    }
    return cur;
  }

  // A missing member or any read of unit gives unit_value, so a.b.c on an absent a.b is not an
  // error. Any other kind of value is an error.
  const Value* member(const Value& v, const std::string& name, std::uint32_t column) {
    if (const Map* m = v.as_map()) {
      const Value* found = m->find(name);
      return found ? found : &unit_value;
    }
    if (v.is_unit()) return &unit_value;
    return fail_kind(("cannot read member " + quoted(name) + " of ").c_str(), v, "", column);
  }

  // v[index] for anything but a string.
  const Value* element(const Value& v, const Value& index, std::uint32_t column) {
    if (v.is_unit()) return &unit_value;
    if (const Map* m = v.as_map()) {
      const std::string* key = index.as_string();
      if (!key) return fail_kind("map key must be a string, not ", index, "", column);
      const Value* found = m->find(*key);
      return found ? found : &unit_value;
    }
    const Array* a = v.as_array();
    if (!a) return fail_kind("cannot index ", v, "", column);
    const std::int64_t* i = index.as_int();
    if (!i) return fail_kind("index must be an int, not ", index, "", column);
    if (*i >= 0 && static_cast<std::uint64_t>(*i) < a->size()) return &(*a)[static_cast<std::size_t>(*i)];
    return out_of_range(*i, a->size(), "an array of ", "", column);
  }

  // The character of `s` at `index`, counted in characters.
  bool character(const std::string& s, const Value& index, std::uint32_t column, Value& out) {
    const std::int64_t* i = index.as_int();
    if (!i) {
      fail_kind("index must be an int, not ", index, "", column);
      return false;
    }
    std::int64_t count = 0;
    for (std::size_t pos = 0, len; pos < s.size(); pos += len, ++count) {
      text::decode_at(s, pos, len);
      if (count == *i) {
        out = s.substr(pos, len);
        return true;
      }
    }
    out_of_range(*i, static_cast<std::size_t>(count), "a string of ", " characters", column);
    return false;
  }

  [[gnu::noinline, gnu::cold]] std::nullptr_t out_of_range(std::int64_t i, std::size_t size, const char* what,
                                                           const char* unit, std::uint32_t column) {
    return fail("index " + std::to_string(i) + " out of range for " + what + std::to_string(size) + unit, column);
  }

  const Value* call(const Call& c, std::uint32_t column, Value& tmp) {
    return call(*c.function, nullptr, c.args, column, tmp);
  }

  // f(receiver, args...) or f(args...); the result goes to `tmp`, which may
  // hold the receiver.
  const Value* call(const Function& f, const Value* receiver, const ExprList& args, std::uint32_t column,
                    Value& tmp) {
    Value temps[max_arity];
    const Value* argv[max_arity];
    std::size_t n = 0;
    if (receiver) argv[n++] = receiver;
    for (const Expr& arg : args) {
      if (!(argv[n] = eval(arg, temps[n]))) return nullptr;
      ++n;
    }
    Value result;
    if (!f.call(argv, result, error_)) return fail(column);
    tmp = std::move(result);
    return &tmp;
  }

  const Scope& scope_;
  SignalPoll& poll_;
  std::string error_;
};

}  // namespace

// Columns are 1-based and count characters: continuation bytes share their lead byte's column, and
// the last slot is one past the final character. For "aé b" (5 bytes) the table is 1, 2, 2, 3, 4,
// and then 5.
std::vector<std::uint32_t> character_columns(std::string_view text) {
  std::vector<std::uint32_t> columns(text.size() + 1);
  std::uint32_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    columns[i] = column;
  }
  columns[text.size()] = column + 1;
  return columns;
}

std::expected<Program, Error> Program::compile(std::string_view text, std::span<const std::uint32_t> columns) {
  // Keeps every byte offset representable in the lexer's uint32_t positions.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::unexpected(Error{"condition too long"});
  std::vector<std::uint32_t> own;
  // A caller's table is used only when it has exactly one entry per byte plus one; otherwise a
  // table is built here.
  if (columns.size() != text.size() + 1) {
    own = character_columns(text);
    columns = own;
  }
  // The check runs before parsing because the lexer requires valid UTF-8; the error carries the
  // column of the first bad byte.
  if (std::size_t bad = text::first_ill_formed(text); bad != std::string_view::npos)
    return std::unexpected(Error{at_column("invalid UTF-8", columns[bad])});
  auto root = parse(text, columns);
  if (!root) return std::unexpected(std::move(root).error());
  return Program(std::make_unique<Expr>(std::move(*root)));
}

// Each call uses its own poll.
std::expected<Value, Error> Program::run(const Scope& scope) const {
  SignalPoll poll;
  return run(scope, poll);
}

// The returned Value does not depend on the scope or the program: a result held in tmp is returned
// from there, and one found elsewhere is copied.
std::expected<Value, Error> Program::run(const Scope& scope, SignalPoll& poll) const {
  Machine machine(scope, poll);
  Value tmp;
  const Value* v = machine.eval(*root_, tmp);
  if (!v) return std::unexpected(machine.take_error());
  if (v == &tmp) return tmp;
  return *v;
}

// Binary search by name; it relies on find_reads leaving variables_ sorted by name.
const Reads::Variable* Reads::find(std::string_view name) const noexcept {
  auto it = std::lower_bound(variables_.begin(), variables_.end(), name,
                             [](const Variable& v, std::string_view n) { return v.name < n; });
  return it != variables_.end() && it->name == name ? &*it : nullptr;
}

namespace {

// The member that a postfix's first step reads of its base by name: .name, or
// ["name"] with a literal key.
const std::string* member_by_name(const Postfix& p) noexcept {
  const Step& first = p.steps.front();
  if (first.kind == Step::Kind::Member) return &first.name;
  if (first.kind != Step::Kind::Index) return nullptr;
  const auto* literal = std::get_if<Literal>(&first.args[0].node);
  return literal ? literal->value.as_string() : nullptr;
}

// Every variable the tree names, with what it reads of each, in a work list
// rather than by recursion.
std::vector<Reads::Variable> find_reads(const Expr& root) {
  std::vector<Reads::Variable> found;
  // Names live in the tree. A member read many times is kept once.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::unordered_set<std::string_view>> members;
  auto entry = [&](const std::string& name) -> std::size_t {
    auto [it, added] = index.try_emplace(name, found.size());
    if (added) {
      found.push_back(Reads::Variable{name, false, {}});
      members.emplace_back();
    }
    return it->second;
  };
  std::vector<const Expr*> work{&root};
  auto push_all = [&work](const ExprList& list) {
    for (const Expr& e : list) work.push_back(&e);
  };
  while (!work.empty()) {
    const Expr& e = *work.back();
    work.pop_back();
    switch (e.node.index()) {
      case 1: found[entry(std::get<Variable>(e.node).name)].whole = true; break;
      case 2: push_all(std::get<ArrayLiteral>(e.node).items); break;
      case 3: push_all(std::get<MapLiteral>(e.node).values); break;
      case 4: work.push_back(std::get<Prefix>(e.node).operand.get()); break;
      case 5: push_all(std::get<Chain>(e.node).operands); break;
      case 6: {
        const auto& p = std::get<Postfix>(e.node);
        const auto* base = std::get_if<Variable>(&p.base->node);
        const std::string* member = base ? member_by_name(p) : nullptr;
        if (member) {
          const std::size_t v = entry(base->name);
          if (members[v].insert(*member).second) found[v].members.push_back(*member);
        } else {
          work.push_back(p.base.get());
        }
        for (const Step& step : p.steps) push_all(step.args);
        break;
      }
      case 7: push_all(std::get<Call>(e.node).args); break;
      default: break;
    }
  }
  // A variable read whole needs its entire value, so its member list is dropped; the other member
  // lists are sorted.
  for (Reads::Variable& v : found) {
    if (v.whole) {
      v.members.clear();
    } else {
      std::sort(v.members.begin(), v.members.end());
    }
  }
  // Sorted by name, as Reads::find requires.
  std::sort(found.begin(), found.end(), [](const Reads::Variable& a, const Reads::Variable& b) { return a.name < b.name; });
  return found;
}

}  // namespace

// The reads are computed once, when the Program is built.
Program::Program(std::unique_ptr<Expr> root) : root_(std::move(root)) { reads_.variables_ = find_reads(*root_); }
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
Program::~Program() = default;

}  // namespace vantrel::expr
