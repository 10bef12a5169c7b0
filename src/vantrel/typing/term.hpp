#pragma once
// Typed terms: basic terms (a name with a type) and applications. Immutable,
// shared through TermPtr, identifiers cached in the value; walks use explicit
// stacks because application spines can nest without bound. Subterms may be
// shared, so texts are measured at construction, as for types.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/typing/types.hpp"
#include "vantrel/runtime/interrupt.hpp"
#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/nested_text.hpp"

namespace vantrel {

class Term;
using TermPtr = std::shared_ptr<const Term>;

struct BasicTerm {
  std::string name;
  TypePtr type;
};

struct Application {
  TermPtr function;  // its type is always an arrow
  TermPtr argument;  // its type always equals the function type's left side
  TypePtr type;      // the function type's right side, shared
};

class Term {
 public:
  // `name` must already have passed validate_variable_name.
  static TermPtr basic(std::string name, TypePtr type);
  // Application::new: the function's type must be an arrow whose left side is
  // the argument's type.
  static Result<TermPtr> apply(TermPtr function, TermPtr argument);

  explicit Term(BasicTerm b);
  explicit Term(Application a);
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;
  ~Term();

  bool is_application() const noexcept { return value_.index() == 1; }
  const BasicTerm* as_basic() const noexcept { return std::get_if<BasicTerm>(&value_); }
  const Application* as_application() const noexcept { return std::get_if<Application>(&value_); }
  const TypePtr& type() const noexcept;

  // A basic term's identifier hashes its type's text: std::bad_alloc when
  // that text is longer than max_text_size.
  std::string_view uid() const;

  // Length of the text form in bytes (saturating).
  std::uint64_t text_size() const noexcept { return text_size_; }
  // "x" or "(function argument)". Throws std::bad_alloc when longer than max_text_size.
  std::string text() const;
  template <class Sink>
  void write_text(Sink&& sink) const;

 private:
  // Fills the identifier of a basic term: one digest of its name and type.
  void set_basic_uid(const BasicTerm& b) const;
  std::variant<BasicTerm, Application> value_;
  UidCache uid_cache_;
  std::uint64_t text_size_;
};

// Same kind with equal identifiers.
bool term_eq(const Term& a, const Term& b);
inline bool term_eq(const TermPtr& a, const TermPtr& b) { return a == b || term_eq(*a, *b); }

// SipHash-1-3 (keys 0) of the identifier followed by 0xFF, as a Python hash.
std::int64_t basic_term_hash(const Term& term);

std::string term_debug(const Term& term);

template <class Sink>
void Term::write_text(Sink&& sink) const {
  require_size(text_size_, max_text_size);
  write_nested_text(
      *this,
      [](const Term& t) {
        if (const BasicTerm* b = t.as_basic()) return TextShape<Term>{b->name};
        const Application& a = *t.as_application();
        return TextShape<Term>{{}, a.function.get(), " ", a.argument.get()};
      },
      sink);
}

}  // namespace vantrel
