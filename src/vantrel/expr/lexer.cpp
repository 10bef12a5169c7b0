/*
 * Splits a WHERE condition into tokens, one per call to Lexer::next. next skips white space,
 * records the token's start and end byte offsets, and dispatches on the first character to
 * punctuation, string, number or name scanning. A failure stores a LexError with the message and
 * the byte offset, then returns false. Word characters beyond ASCII are matched with a PCRE2 \w
 * pattern in UTF and Unicode-property mode, compiled once and shared, while match data is kept per
 * thread.
 */
#include "vantrel/expr/lexer.hpp"

#include <pcre2.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "vantrel/expr/program.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel::expr {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const noexcept { pcre2_match_data_free(m); }
};

// Names are runs of Unicode word characters, the same \w that the WHERE
// rewrite rules see, so that a path the rules capture reads back as a path.
// Only names with characters beyond ASCII need the regular expression.
std::size_t unicode_word_run(std::string_view s, std::size_t from) {
  // Compiled on first use; static initialisation runs once even with several threads. The anchored
  // pattern must match starting exactly at from.
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    int error;
    PCRE2_SIZE offset;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("\\w+"), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
    if (!c) throw std::runtime_error("cannot compile the word-character class");
    return std::unique_ptr<pcre2_code, CodeDeleter>(c);
  }();
  // Each match writes into its match data, so each thread keeps its own block rather than sharing
  // one.
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(1, nullptr));
  if (!data) throw std::bad_alloc();
  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, 0, data.get(), nullptr);
  // No word character at from gives a run of 0; otherwise ovector[1] is the end offset of the
  // match.
  if (rc < 0) return 0;
  return pcre2_get_ovector_pointer(data.get())[1] - from;
}

constexpr bool ascii_word(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
constexpr bool ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds 'A'..'F' onto 'a'..'f': 'B' (0x42) becomes 'b' (0x62), value 11.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

}  // namespace

std::size_t word_run(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && ascii_word(static_cast<unsigned char>(text[i]))) ++i;
  // The regular expression runs only when the ASCII loop stops at a non-ASCII byte, and \w+ then
  // also takes any ASCII word characters after it: in "abécd" the loop takes "ab", the match takes
  // "écd", and the run is 6 bytes.
  if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) i += unicode_word_run(text, i);
  return i - from;
}

std::size_t closing_quote(std::string_view text, std::size_t open) noexcept {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    // A backslash skips the byte after it, so an escaped quote does not close the string; quotes
    // are ASCII, so landing inside a multi-byte character cannot produce one.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::size_t quoted_end(std::string_view text, std::size_t open) noexcept {
  std::size_t close = closing_quote(text, open);
  // An unterminated string is taken to run to the end of the text.
  return close == std::string_view::npos ? text.size() : close + 1;
}

std::string describe_char(std::string_view text, std::size_t pos) {
  std::size_t len;
  char32_t c = text::decode_at(text, pos, len);
  // Control characters, white space and the C1 range are shown as code points, e.g. a tab as
  // U+0009; other characters are quoted as written.
  if (c < 0x20 || c == 0x7F || text::is_white_space(c) || (c >= 0x80 && c < 0xA0)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
  }
  return quoted(text.substr(pos, len));
}

bool Lexer::fail(std::string message, std::size_t pos) {
  error_ = LexError{std::move(message), static_cast<std::uint32_t>(pos)};
  return false;
}

void Lexer::skip_white_space() noexcept {
  while (i_ < s_.size()) {
    auto c = static_cast<unsigned char>(s_[i_]);
    if (c < 0x80) {
      if (!text::is_white_space(c)) return;
      ++i_;
      continue;
    }
    std::size_t len;
    // Non-ASCII white space is decoded so that the whole multi-byte character is skipped.
    if (!text::is_white_space(text::decode_at(s_, i_, len))) return;
    i_ += len;
  }
}

bool Lexer::next(Token& out) {
  skip_white_space();
  out.pos = static_cast<std::uint32_t>(i_);
  out.text.clear();
  if (i_ >= s_.size()) {
    out.kind = Tok::End;
    out.end = out.pos;
    return true;
  }
  const char c = s_[i_];
  // One character of lookahead for the two-character operators; '\0' past the end matches none of
  // them.
  const char d = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  auto punct = [&](Tok kind, std::size_t len) {
    out.kind = kind;
    i_ += len;
    out.end = static_cast<std::uint32_t>(i_);
    return true;
  };
  switch (c) {
    case '(': return punct(Tok::LParen, 1);
    case ')': return punct(Tok::RParen, 1);
    case '[': return punct(Tok::LBracket, 1);
    case ']': return punct(Tok::RBracket, 1);
    case '}': return punct(Tok::RBrace, 1);
    case ',': return punct(Tok::Comma, 1);
    case '.': return punct(Tok::Dot, 1);
    case ':': return punct(Tok::Colon, 1);
    case '^': return punct(Tok::Caret, 1);
    case '+': return punct(Tok::Plus, 1);
    case '-': return punct(Tok::Minus, 1);
    case '*': return punct(Tok::Star, 1);
    case '/': return punct(Tok::Slash, 1);
    case '%': return punct(Tok::Percent, 1);
    // '#' opens a map only as "#{"; alone it falls through and, not being a word character, is
    // reported as unexpected.
    case '#':
      if (d == '{') return punct(Tok::MapOpen, 2);
      break;
    case '|': return d == '|' ? punct(Tok::OrOr, 2) : punct(Tok::Bar, 1);
    case '&': return d == '&' ? punct(Tok::AndAnd, 2) : punct(Tok::Amp, 1);
    case '=': return d == '=' ? punct(Tok::EqEq, 2) : punct(Tok::Assign, 1);
    case '!': return d == '=' ? punct(Tok::NotEq, 2) : punct(Tok::Bang, 1);
    case '<': return d == '=' ? punct(Tok::Le, 2) : punct(Tok::Lt, 1);
    case '>': return d == '=' ? punct(Tok::Ge, 2) : punct(Tok::Gt, 1);
    case '"':
    case '\'':
      return string(out);
    default:
      break;
  }
  auto u = static_cast<unsigned char>(c);
  // Digits are tried before names, so a name never starts with an ASCII digit: "1abc" lexes as Int
  // 1, then Name abc.
  if (ascii_digit(u)) return number(out);
  if (word_run(s_, i_) > 0) return name(out);
  return fail("unexpected character " + describe_char(s_, i_), i_);
}

bool Lexer::number(Token& out) {
  const std::size_t start = i_;
  auto digit_at = [&](std::size_t k) { return k < s_.size() && ascii_digit(static_cast<unsigned char>(s_[k])); };
  while (digit_at(i_)) ++i_;
  bool is_float = false;
  // A dot counts as a decimal point only before a digit, so "1.len" lexes as Int, Dot, Name.
  if (i_ < s_.size() && s_[i_] == '.' && digit_at(i_ + 1)) {
    is_float = true;
    ++i_;
    while (digit_at(i_)) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    std::size_t k = i_ + 1;
    if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
    // An exponent needs at least one digit; in "1e" or "1e+" the e is left for the next token.
    if (digit_at(k)) {
      is_float = true;
      i_ = k;
      while (digit_at(i_)) ++i_;
    }
  }
  out.end = static_cast<std::uint32_t>(i_);
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  if (is_float) {
    out.kind = Tok::Float;
    auto [p, ec] = std::from_chars(first, last, out.float_value);
    if (ec != std::errc() || p != last) return fail("float literal out of range", start);
    return true;
  }
  out.kind = Tok::Int;
  // Values up to 2^63 are accepted, one past the int64 maximum, and kept unsigned in int_value.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  std::uint64_t v = 0;
  for (const char* p = first; p != last; ++p) {
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > limit) return fail("integer literal too large", start);
  }
  out.int_value = v;
  return true;
}

bool Lexer::string(Token& out) {
  const std::size_t open = i_;
  const std::size_t close = closing_quote(s_, open);
  // The closing quote is found first, so a backslash below always has its escaped byte before
  // close.
  if (close == std::string_view::npos) return fail("unterminated string", open);
  std::string& text = out.text;
  std::size_t i = open + 1;
  while (i < close) {
    if (s_[i] != '\\') {
      text += s_[i++];
      continue;
    }
    const std::size_t at = i;
    const char e = s_[i + 1];
    i += 2;
    switch (e) {
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case '0': text += '\0'; break;
      case '\\': text += '\\'; break;
      case '\'': text += '\''; break;
      case '"': text += '"'; break;
      case 'u': {
        if (i >= close || s_[i] != '{') return fail("invalid unicode escape", at);
        std::uint32_t cp = 0;
        std::size_t digits = 0;
        for (++i; i < close && s_[i] != '}'; ++i, ++digits) {
          int h = hex_value(s_[i]);
          if (h < 0 || digits >= 6) return fail("invalid unicode escape", at);
          cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        // Surrogates and values past 0x10FFFF are refused, as they have no valid UTF-8 form.
        if (i >= close || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          return fail("invalid unicode escape", at);
        ++i;  // the closing brace
        text::append_utf8(text, cp);
        break;
      }
      default: {
        std::size_t len;
        // decode_at measures the character after the backslash, so the message quotes the
        // backslash and that whole character.
        text::decode_at(s_, at + 1, len);
        return fail("invalid escape " + quoted(s_.substr(at, len + 1)), at);
      }
    }
  }
  out.kind = Tok::String;
  // The position moves past the closing quote only after every escape has been read.
  i_ = close + 1;
  out.end = static_cast<std::uint32_t>(i_);
  return true;
}

bool Lexer::name(Token& out) {
  const std::size_t start = i_;
  i_ += word_run(s_, i_);
  out.end = static_cast<std::uint32_t>(i_);
  std::string_view word = s_.substr(start, i_ - start);
  // true and false are keywords; only a Name token keeps its text.
  if (word == "true") {
    out.kind = Tok::True;
  } else if (word == "false") {
    out.kind = Tok::False;
  } else {
    out.kind = Tok::Name;
    out.text = word;
  }
  return true;
}

}  // namespace vantrel::expr
