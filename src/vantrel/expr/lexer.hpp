#pragma once
// Tokens of the WHERE expression language.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::expr {

enum class Tok : std::uint8_t {
  End, Int, Float, String, Name, True, False,
  LParen, RParen, LBracket, RBracket, MapOpen, RBrace, Comma, Dot, Colon,
  OrOr, AndAnd, Bar, Caret, Amp, EqEq, NotEq, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash, Percent, Bang,
  Assign,  // a lone "=": never valid, lexed only to be reported as such
};

struct Token {
  Tok kind = Tok::End;
  std::uint32_t pos = 0;  // byte offsets of the token in the text
  std::uint32_t end = 0;
  std::uint64_t int_value = 0;  // Int: up to 2^63, so that "-9223372036854775808" can be read
  double float_value = 0;       // Float
  std::string text;             // Name: the name; String: the text with escapes resolved
};

struct LexError {
  std::string message;
  std::uint32_t pos = 0;
};

// The length in bytes of the run of word characters (Unicode \w: letters,
// digits, marks, connector punctuation) that starts at text[from]; 0 when none
// does. Names are such runs, and the WHERE rewrite reads words by the same rule.
std::size_t word_run(std::string_view text, std::size_t from);

// The closing quote of the quoted literal that opens at text[open], or npos
// when it is not closed; a backslash escapes the character after it.
std::size_t closing_quote(std::string_view text, std::size_t open) noexcept;
// Just past the literal's closing quote, or text.size() when it is not closed.
// The WHERE rewrite splits conditions into quoted and unquoted parts by this.
std::size_t quoted_end(std::string_view text, std::size_t open) noexcept;

class Lexer {
 public:
  // `text` must be valid UTF-8 and shorter than 4 GiB.
  explicit Lexer(std::string_view text) noexcept : s_(text) {}

  // Reads the next token into `out`; false with `error()` set on a lexical error.
  bool next(Token& out);
  const LexError& error() const noexcept { return error_; }

 private:
  void skip_white_space() noexcept;
  bool number(Token& out);
  bool string(Token& out);
  bool name(Token& out);
  bool fail(std::string message, std::size_t pos);

  std::string_view s_;
  std::size_t i_ = 0;
  LexError error_;
};

// How an unexpected character is shown in a message: itself in quotes, or
// "U+XXXX" for controls and blanks.
std::string describe_char(std::string_view text, std::size_t pos);

}  // namespace vantrel::expr
