#include <gtest/gtest.h>

#include "vantrel/patterns/parsing.hpp"
#include "vantrel/python/args.hpp"

namespace vantrel {
namespace {

// "N:text" / "E:text" per token, joined with "|"; or the error text.
std::string tokens(std::string_view text) {
  auto r = tokenize_pattern(text);
  if (!r) return error_text(r.error());
  std::string out;
  for (const Token& t : *r) {
    if (!out.empty()) out += "|";
    out += (t.kind == Token::Kind::Node ? "N:" : "E:") + t.text;
  }
  return out;
}

struct TokenCase {
  const char* text;
  const char* expected;
};

class Tokenize : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokenize, Splits) { EXPECT_EQ(tokens(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Tokenize,
    testing::Values(
        TokenCase{"(a)-[r]->(b)", "N:(a)|E:-[r]->|N:(b)"}, TokenCase{"(a) -[r]-> (b)", "N:(a)|E:-[r]->|N:(b)"},
        TokenCase{"(a)\t<-[r]-\n(b)", "N:(a)|E:<-[r]-|N:(b)"}, TokenCase{"(a)--(b)", "N:(a)|E:--|N:(b)"},
        TokenCase{"(a)- (b)", "N:(a)|E:- |N:(b)"}, TokenCase{"(a)(b)", "N:(a)|N:(b)"},
        TokenCase{"(a)[r](b)", "N:(a)|E:[r]|N:(b)"}, TokenCase{"", ""}, TokenCase{"  ", ""},
        TokenCase{"(a (b) c)", "N:(a (b) c)"},
        // a blank inside the brackets does not end the edge
        TokenCase{"(a)-[r: A -> B (x)]->(b)", "N:(a)|E:-[r: A -> B (x)]->|N:(b)"},
        TokenCase{"(a)-[a]-[b]->(c)", "N:(a)|E:-[a]-[b]->|N:(c)"},
        TokenCase{"(a)-(b)", "Invalid pattern '(a)-(b)': Unexpected character '(' in edge pattern"},
        TokenCase{"(a)-x", "Invalid pattern '(a)-x': Unexpected character 'x' in edge pattern"},
        TokenCase{"x", "Invalid pattern 'x': Unexpected character 'x' outside of node or edge pattern"},
        TokenCase{"(a)\xC3\xA9", "Invalid pattern '(a)\xC3\xA9': Unexpected character '\xC3\xA9' outside of node or edge pattern"},
        TokenCase{"(a", "Invalid pattern '(a': Unmatched parentheses in pattern"},
        TokenCase{"(a)-[r->(b)", "Invalid pattern '(a)-[r->(b)': Unmatched brackets in pattern"},
        TokenCase{"(a)-[r]->", "Invalid pattern '(a)-[r]->': Pattern cannot end with an edge"},
        TokenCase{"(a)-]", "Invalid pattern '(a)-]': Unmatched brackets in pattern"},
        // quoted text: nothing inside counts, an escaped quote does not end it
        TokenCase{"(a {name: 'x)'})", "N:(a {name: 'x)'})"},
        TokenCase{"(a {s: 'it\\'s)'})(b)", "N:(a {s: 'it\\'s)'})|N:(b)"},
        TokenCase{"(a {s: \"a\\\\\"})", "N:(a {s: \"a\\\\\"})"},
        TokenCase{"(a)-[r {s: ']->('}]->(b)", "N:(a)|E:-[r {s: ']->('}]->|N:(b)"},
        TokenCase{"(a {s: 'x)", "Invalid pattern '(a {s: 'x)': Unclosed string literal (expected closing ')"},
        TokenCase{"(a)-[r {s: \"x]->(b)",
                  "Invalid pattern '(a)-[r {s: \"x]->(b)': Unclosed string literal (expected closing \")"},
        // a quote outside the brackets of an edge is no quoted text
        TokenCase{"(a)-'", "Invalid pattern '(a)-'': Unexpected character ''' in edge pattern"},
        // nor is one outside a property list
        TokenCase{"(n:A:@f'(A))(b)", "N:(n:A:@f'(A))|N:(b)"},
        TokenCase{"(a)-[e::@f'(A)]->(b)", "N:(a)|E:-[e::@f'(A)]->|N:(b)"},
        TokenCase{"(n:@f\"(A) {s: ')'})", "N:(n:@f\"(A) {s: ')'})"},
        // a brace inside brackets opens no property list
        TokenCase{"(n:[{] {s: ')'})(b)", "N:(n:[{] {s: ')'})|N:(b)"},
        // the list ends at its brace
        TokenCase{"(a {s: 1} ')", "N:(a {s: 1} ')"}));

std::string split(std::string_view text) {
  auto r = smart_split_colons(text);
  if (!r) return error_text(r.error());
  std::string out;
  for (const std::string& part : *r) out += "<" + part + ">";
  return out;
}

TEST(SmartSplitColons, SplitsOnlyAtTopLevel) {
  EXPECT_EQ(split("n:A:f x"), "<n><A><f x>");
  EXPECT_EQ(split(" n : (a: *) -> B "), "<n><(a: *) -> B>");
  EXPECT_EQ(split("a[b:c]{d:e}"), "<a[b:c]{d:e}>");
  EXPECT_EQ(split(":A"), "<><A>");
  EXPECT_EQ(split(""), "<>");
  EXPECT_EQ(split("a::"), "<a><><>");
  // quotes are not special here
  EXPECT_EQ(split("'a:b'"), "<'a><b'>");
}

TEST(SmartSplitColons, Unbalanced) {
  EXPECT_EQ(split("a)b"), "Invalid pattern 'a)b': Unbalanced parentheses in pattern");
  EXPECT_EQ(split("a]-[b"), "Invalid pattern 'a]-[b': Unbalanced brackets in pattern");
  EXPECT_EQ(split("{a"), "Invalid pattern '{a': Unbalanced braces in pattern");
  // checked in the order parentheses, brackets, braces at the end
  EXPECT_EQ(split("{[(a"), "Invalid pattern '{[(a': Unbalanced parentheses in pattern");
}

// The text of a str value, or the message of the exception raised.
std::string value(std::string_view text) {
  auto r = parse_property_value(text);
  if (r) return std::string(*py::str_view(r->get()));
  PyObject *type, *message, *traceback;
  PyErr_Fetch(&type, &message, &traceback);
  py::Ref t = py::Ref::steal(type), m = py::Ref::steal(message), tb = py::Ref::steal(traceback);
  return std::string(*py::str_view(m.get()));
}

TEST(ParsePropertyValue, TheDecoderReadsFromTheFirstToTheLastCharacter) {
  // The scanners hand over quoted text that ends at an unescaped quote; the
  // decoder itself takes whatever stands between the outer quotes.
  EXPECT_EQ(value("'a'b'"), "a'b");
  EXPECT_EQ(value("'it\\'s'"), "it's");
  EXPECT_EQ(value("'a\\\\'"), "a\\");
  EXPECT_EQ(value("'a\\'"), "Invalid pattern 'a\\': String ends with incomplete escape sequence");
  EXPECT_EQ(value("'abc"), "Invalid pattern ''abc': Unclosed string literal (expected closing ')");
}

}  // namespace
}  // namespace vantrel
