/*
 * Builds terms and identifies them by content: a basic term is a name with a type, and an
 * application pairs a function and an argument whose type matches the function's arrow. Each term
 * stores the byte length of its text (saturating) and lazily caches a uid. The uid is a SHA-256
 * hex digest of the name and type text, or of both children's uids and the result type's uid.
 * term_eq and basic_term_hash rest on these uids. uid walks deep applications with an explicit
 * stack and polls for signals, so a long chain neither exhausts the C stack nor ignores Ctrl-C.
 */
#include "vantrel/typing/term.hpp"

#include "vantrel/utils/release.hpp"
#include "vantrel/utils/sha256.hpp"
#include "vantrel/utils/siphash.hpp"

namespace vantrel {

TermPtr Term::basic(std::string name, TypePtr type) {
  return std::make_shared<const Term>(BasicTerm{std::move(name), std::move(type)});
}

Result<TermPtr> Term::apply(TermPtr function, TermPtr argument) {
  // Only a function of arrow type can be applied; a variable type fails here.
  const Arrow* arrow = function->type()->as_arrow();
  if (!arrow)
    return std::unexpected(err::TypeMismatch{"Application Type", "Variable Type", "application creation"});
  // The argument must have exactly the arrow's left type. For a function of type a -> b and an
  // argument of type a, the application gets type b.
  if (!type_eq(arrow->left, argument->type()))
    return std::unexpected(
        err::TypeMismatch{arrow->left->text(), argument->type()->text(), "application creation"});
  TypePtr result = arrow->right;
  return std::make_shared<const Term>(Application{std::move(function), std::move(argument), std::move(result)});
}

// A basic term's text size is the byte length of its name.
Term::Term(BasicTerm b) : value_(std::move(b)), text_size_(as_basic()->name.size()) {}

// "(" function " " argument ")"
Term::Term(Application a)
    : value_(std::move(a)),
      text_size_(saturating_add(
          saturating_add(as_application()->function->text_size_, as_application()->argument->text_size_), 3)) {}

Term::~Term() {
  // Each child pointer is moved out to release_deferred instead of being left to the variant's
  // destructor.
  if (Application* a = std::get_if<Application>(&value_)) {
    release_deferred(std::move(a->function));
    release_deferred(std::move(a->argument));
    release_deferred(std::move(a->type));
  } else {
    release_deferred(std::move(std::get<BasicTerm>(value_).type));
  }
}

const TypePtr& Term::type() const noexcept {
  if (const BasicTerm* b = as_basic()) return b->type;
  return as_application()->type;
}

void Term::set_basic_uid(const BasicTerm& b) const {
  Sha256 h;
  h.update("var:");
  h.update(b.name);
  h.update(":");
  b.type->write_text([&](std::string_view piece) { h.update(piece); });
  uid_cache_.set(h.finish_hex());
}

std::string_view Term::uid() const {
  if (uid_cache_.ready()) return uid_cache_.view();
  if (const BasicTerm* b = as_basic()) {  // most terms: no walk to set up
    set_basic_uid(*b);
    return uid_cache_.view();
  }
  // Post-order walk: a term is popped only once both children have uids. For (f x) with nothing
  // cached, the stack grows to [t, x, f]; f and x are hashed first, then t.
  std::vector<const Term*> stack{this};
  SignalPoll poll;
  while (!stack.empty()) {
    // This throws Interrupted every 2^14 steps when a signal handler raised; uids already cached
    // stay valid.
    poll.step();
    const Term* t = stack.back();
    if (t->uid_cache_.ready()) {
      stack.pop_back();
      continue;
    }
    if (const BasicTerm* b = t->as_basic()) {
      t->set_basic_uid(*b);
      stack.pop_back();
      continue;
    }
    const Application& a = *t->as_application();
    bool waiting = false;
    if (!a.argument->uid_cache_.ready()) {
      stack.push_back(a.argument.get());
      waiting = true;
    }
    if (!a.function->uid_cache_.ready()) {
      stack.push_back(a.function.get());
      waiting = true;
    }
    if (waiting) continue;
    std::string_view type_uid = a.type->uid();  // computed before the digest below starts
    Sha256 h;
    h.update("app:");
    h.update(a.function->uid_cache_.view());
    h.update(":");
    h.update(a.argument->uid_cache_.view());
    h.update(":");
    h.update(type_uid);
    t->uid_cache_.set(h.finish_hex());
    stack.pop_back();
  }
  return uid_cache_.view();
}

std::string Term::text() const {
  std::string out = text_buffer(text_size_);
  write_text([&](std::string_view piece) { out.append(piece); });
  return out;
}

bool term_eq(const Term& a, const Term& b) {
  // The identical-object and kind checks come first, so the uids are computed only when both terms
  // are the same kind.
  return &a == &b || (a.is_application() == b.is_application() && a.uid() == b.uid());
}

std::int64_t basic_term_hash(const Term& term) {
  SipHash13 h;
  h.update(term.uid());
  // The 0xFF byte ends the digest input after the uid text.
  h.update_byte(0xFF);
  return python_hash_from(h.finish());
}

std::string term_debug(const Term& term) {
  // The children appear through their text(), not as nested debug forms.
  if (const BasicTerm* b = term.as_basic())
    return "Basic(BasicTerm { name: \"" + b->name + "\", type: " + b->type->text() + " })";
  const Application& a = *term.as_application();
  return "Application(Application { function: " + a.function->text() + ", argument: " +
         a.argument->text() + ", type: " + a.type->text() + " })";
}

}  // namespace vantrel
