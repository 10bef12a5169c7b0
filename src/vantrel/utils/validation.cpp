/*
 * Checks user-supplied names: a pure-ASCII fast path settles most of them, and the rest go through
 * the rules one by one, so the first rule that fails picks the message. Names with bytes from 0x80
 * up are tested against two PCRE2 character classes, compiled once in a shared UnicodeClasses
 * object and matched with per-thread match data.
 */
#include "vantrel/utils/validation.hpp"

#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "vantrel/utils/text.hpp"

namespace vantrel {

namespace {

constexpr std::size_t max_name_bytes = 255;

struct CodeDeleter {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const noexcept { pcre2_match_data_free(m); }
};

// Unicode classes for names that are not pure ASCII, compiled once.
class UnicodeClasses {
 public:
  UnicodeClasses()
      : not_alnum_(compile("[^\\p{Alphabetic}\\p{N}_]")),
        starts_alpha_(compile("[\\p{Alphabetic}_]")) {}

  bool has_non_alnum(std::string_view s) const { return search(not_alnum_.get(), s, 0); }
  bool starts_alpha(std::string_view s) const { return search(starts_alpha_.get(), s, PCRE2_ANCHORED); }

 private:
  static std::unique_ptr<pcre2_code, CodeDeleter> compile(const char* pattern) {
    int error;
    PCRE2_SIZE offset;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) throw std::runtime_error("cannot compile the name character classes");
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional speed-up; falls back to the interpreter
    return std::unique_ptr<pcre2_code, CodeDeleter>(code);
  }

  static bool search(pcre2_code* code, std::string_view s, uint32_t options) {
    // Kept per thread because match data holds the result of one match at a time; one pair of
    // offsets is enough, since only success matters.
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(1, nullptr));
    if (!data) throw std::bad_alloc();
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, options, data.get(), nullptr);
    if (rc >= 0) return true;
    // For the unanchored search, true means a non-name character was found; for the anchored one,
    // false means the name does not start with a letter. Either way the name is rejected.
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // Ill-formed UTF-8 cannot come from a Python str; treat it as a non-name character.
    return options == 0;
  }

  std::unique_ptr<pcre2_code, CodeDeleter> not_alnum_;
  std::unique_ptr<pcre2_code, CodeDeleter> starts_alpha_;
};

const UnicodeClasses& unicode_classes() {
  // Built on first use; the language makes a function-local static initialise only once, even
  // across threads.
  static const UnicodeClasses classes;
  return classes;
}

// Setting bit 0x20 folds upper-case ASCII letters onto lower case, and no other byte lands in a to
// z.
constexpr bool ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

VantrelError invalid(std::string_view name, std::string reason) {
  return err::InvalidIdentifier{std::string(name), std::move(reason)};
}

}  // namespace

bool is_plain_name(std::string_view name) noexcept {
  // The limit counts bytes, not characters.
  if (name.empty() || name.size() > max_name_bytes) return false;
  unsigned char first = static_cast<unsigned char>(name.front());
  if (!ascii_alpha(first) && first != '_') return false;
  for (unsigned char c : name)
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '_') return false;
  return name != "None" && name != "True" && name != "False";
}

Result<void> validate_variable_name(std::string_view name) {
  if (is_plain_name(name)) return {};  // most names; the checks below say what is wrong with the others
  if (name.empty() || name.size() > max_name_bytes)
    return std::unexpected(invalid(name, "Name must be between 1 and 255 characters"));

  // Failing is_plain_name settles nothing: a name such as "é" fails it but may pass the Unicode
  // checks.
  bool ascii = true;
  for (unsigned char c : name) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }

  if (ascii) {
    // The order of these loops picks the message: "a b" reports whitespace, though its space would
    // also fail the character rule, and "1x" gets as far as the start rule.
    for (unsigned char c : name)
      if (text::is_white_space(c)) return std::unexpected(invalid(name, "Name cannot contain whitespace"));
    for (unsigned char c : name)
      if (!ascii_alpha(c) && !ascii_digit(c) && c != '_')
        return std::unexpected(invalid(name, "Name can only contain alphanumeric characters and underscores"));
    unsigned char first = static_cast<unsigned char>(name.front());
    if (!ascii_alpha(first) && first != '_')
      return std::unexpected(invalid(name, "Name must start with a letter or underscore"));
  } else {
    // Decoding by code point catches multi-byte White_Space such as U+3000, which the Unicode
    // classes would otherwise report only as a non-name character.
    for (std::size_t i = 0, len; i < name.size(); i += len)
      if (text::is_white_space(text::decode_at(name, i, len)))
        return std::unexpected(invalid(name, "Name cannot contain whitespace"));
    const UnicodeClasses& classes = unicode_classes();
    if (classes.has_non_alnum(name))
      return std::unexpected(invalid(name, "Name can only contain alphanumeric characters and underscores"));
    if (!classes.starts_alpha(name))
      return std::unexpected(invalid(name, "Name must start with a letter or underscore"));
  }

  // Checked last, because these names pass every character rule.
  if (name == "None" || name == "True" || name == "False")
    return std::unexpected(invalid(name, "'" + std::string(name) + "' is a reserved name"));
  return {};
}

}  // namespace vantrel
