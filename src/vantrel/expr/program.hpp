#pragma once
// The expression engine's entry points: compile a condition once, run it
// against a scope per row.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/expr/value.hpp"
#include "vantrel/runtime/interrupt.hpp"

namespace vantrel::expr {

struct Expr;

// A compile or run-time error; its text ends in " at column N" (1-based, in characters).
struct Error {
  std::string message;
};

// Named values for one run. Names are looked up from the last one pushed, so
// a later push of a name hides an earlier one; rows bind few names, so a
// short linear search beats hashing.
class Scope {
 public:
  void reserve(std::size_t n) { vars_.reserve(n); }
  // Empties the scope, keeping its storage for the next row.
  void clear() noexcept { vars_.clear(); }
  void push(std::string name, Value value) { vars_.emplace_back(std::move(name), std::move(value)); }
  const Value* find(std::string_view name) const noexcept {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }
  Value* find(std::string_view name) noexcept { return const_cast<Value*>(std::as_const(*this).find(name)); }
  std::size_t size() const noexcept { return vars_.size(); }

 private:
  std::vector<std::pair<std::string, Value>> vars_;
};

// What a condition reads of the variables of its scope: for each variable it
// names, the members it reads by name (v.name, v["name"]), or that it uses the
// variable otherwise (compared, passed to a function, indexed by a computed
// key), which reads every member.
class Reads {
 public:
  struct Variable {
    std::string name;
    bool whole = false;                // every member is read
    std::vector<std::string> members;  // read by name, sorted, once each; empty when whole
  };

  // The reads of one variable; nullptr when the condition does not name it.
  const Variable* find(std::string_view name) const noexcept;
  const std::vector<Variable>& variables() const noexcept { return variables_; }

 private:
  friend class Program;
  std::vector<Variable> variables_;  // sorted by name
};

class Program {
 public:
  // `columns`, when given, holds text.size() + 1 entries: the column that
  // errors report for each byte offset (so that positions can refer to a text
  // that `text` was rewritten from). Without it the columns are those of `text`.
  static std::expected<Program, Error> compile(std::string_view text, std::span<const std::uint32_t> columns = {});

  // Runs the compiled expression. Nothing of `scope` is changed or kept.
  // `poll` counts the steps, so that a long run stops at Ctrl-C (Interrupted).
  std::expected<Value, Error> run(const Scope& scope, SignalPoll& poll) const;
  std::expected<Value, Error> run(const Scope& scope) const;

  // What the condition reads, worked out once when it was compiled.
  const Reads& reads() const noexcept { return reads_; }
  // The parsed condition, for callers that run simple shapes of it themselves.
  const Expr& root() const noexcept { return *root_; }

  Program(Program&&) noexcept;
  Program& operator=(Program&&) noexcept;
  ~Program();

 private:
  explicit Program(std::unique_ptr<Expr> root);
  std::unique_ptr<Expr> root_;
  Reads reads_;
};

// The 1-based character column of every byte offset of `text`, and of its end.
std::vector<std::uint32_t> character_columns(std::string_view text);

// The text between single quotes, as messages show names and tokens.
std::string quoted(std::string_view text);

// The message with its position: message + " at column N".
std::string at_column(std::string_view message, std::uint32_t column);

}  // namespace vantrel::expr
