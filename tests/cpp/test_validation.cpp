/*
 * Checks validate_variable_name against a table of names, each paired with the reason for the
 * first rule it breaks, or "ok" when it passes. The reason helper turns each result into that one
 * string and also checks that a failure is an InvalidIdentifier echoing the name it was given.
 * Length counts bytes, not characters: 128 two-byte letters make 256 bytes and fail, while 127 of
 * them (254 bytes) pass.
 */
#include <gtest/gtest.h>

#include "vantrel/utils/validation.hpp"

namespace vantrel {
namespace {

// Gives "ok" on success; otherwise the error must be the InvalidIdentifier alternative carrying
// the same name, and its reason text is what the case compares against.
std::string reason(std::string_view name) {
  auto r = validate_variable_name(name);
  if (r) return "ok";
  auto* e = std::get_if<err::InvalidIdentifier>(&r.error());
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(e->name, name);
  return e->reason;
}

// The name is a std::string so that cases can hold built strings, such as 255 repeated letters or
// the lambda-built multibyte runs.
struct NameCase {
  std::string name;
  const char* reason;
};

class NameRule : public testing::TestWithParam<NameCase> {};

TEST_P(NameRule, GivesTheFirstFailingReason) { EXPECT_EQ(reason(GetParam().name), GetParam().reason); }

constexpr const char* length = "Name must be between 1 and 255 characters";
constexpr const char* space = "Name cannot contain whitespace";
constexpr const char* alnum = "Name can only contain alphanumeric characters and underscores";
constexpr const char* start = "Name must start with a letter or underscore";

// "-a b" shows that whitespace is reported before the hyphen's character rule, and "none" passes
// while "None" is refused, so the reserved-name check is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameRule,
    testing::Values(NameCase{"", length}, NameCase{std::string(255, 'a'), "ok"}, NameCase{std::string(256, 'a'), length},
                    // 128 two-byte letters: 256 bytes although 128 characters
                    NameCase{[] { std::string s; for (int i = 0; i < 128; ++i) s += "\xC3\xA9"; return s; }(), length},
                    NameCase{[] { std::string s; for (int i = 0; i < 127; ++i) s += "\xC3\xA9"; return s; }(), "ok"},
                    NameCase{"a b", space}, NameCase{"a\tb", space}, NameCase{"-a b", space},
                    NameCase{"a\xC2\x85", space},          // U+0085
                    NameCase{"a\xE3\x80\x80", space},      // U+3000
                    NameCase{"a\xE2\x80\x8A", space},      // U+200A
                    NameCase{"a\xE2\x80\x8B", alnum},      // U+200B is not White_Space
                    NameCase{"a-b", alnum}, NameCase{"a.b", alnum}, NameCase{"1a", start}, NameCase{"_", "ok"},
                    NameCase{"_1", "ok"}, NameCase{"none", "ok"}, NameCase{"None", "'None' is a reserved name"},
                    NameCase{"True", "'True' is a reserved name"}, NameCase{"False", "'False' is a reserved name"},
                    NameCase{"\xC3\xA9", "ok"},                      // é
                    NameCase{"x\xD9\xA3", "ok"},                     // ARABIC-INDIC DIGIT THREE (Nd)
                    NameCase{"x\xE2\x85\xA0", "ok"},                 // ROMAN NUMERAL ONE (Nl)
                    NameCase{"x\xC2\xBD", "ok"},                     // VULGAR FRACTION ONE HALF (No)
                    NameCase{"\xC2\xBD", start},                     // numeric, not alphabetic
                    NameCase{"\xE2\x85\xA0x", "ok"},                 // Nl is Alphabetic too
                    NameCase{"\xE4\xB8\xAD\xE6\x96\x87", "ok"},      // CJK
                    NameCase{"a\xE2\x82\xAC", alnum}));              // € is a symbol

}  // namespace
}  // namespace vantrel
