#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vantrel/utils/ordered_map.hpp"
#include "vantrel/utils/siphash.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {
namespace {

TEST(OrderedMap, KeepsInsertionOrderAcrossTheIndexThreshold) {
  OrderedMap<int> map;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(map.insert("k" + std::to_string(99 - i), i));
  EXPECT_FALSE(map.insert("k5", -1));
  int expected = 0;
  for (const auto& entry : map) {
    EXPECT_EQ(entry.key, "k" + std::to_string(99 - expected));
    EXPECT_EQ(entry.value, expected);
    ++expected;
  }
  map.assign("k5", 500);
  EXPECT_EQ(*map.find("k5"), 500);
  EXPECT_EQ(map.find("missing"), nullptr);
  EXPECT_TRUE(map.erase("k50"));
  EXPECT_EQ(map.find("k50"), nullptr);
  EXPECT_EQ(map.size(), 99u);
  for (int i = 0; i < 100; ++i) {
    if (i == 50) continue;
    EXPECT_NE(map.find("k" + std::to_string(i)), nullptr) << i;
  }
  OrderedMap<int> copy = map;
  EXPECT_EQ(*copy.find("k5"), 500);
}

TEST(OrderedMap, EraseIfKeepsTheRestInOrderAndFindable) {
  OrderedMap<int> map;
  for (int i = 0; i < 100; ++i) map.insert("k" + std::to_string(i), i);
  map.erase_if([](std::string_view key) { return key.back() % 3 == 0; });
  std::vector<int> kept;
  for (const auto& entry : map) kept.push_back(entry.value);
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i)
    if (('0' + i % 10) % 3 != 0) expected.push_back(i);
  EXPECT_EQ(kept, expected);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(map.contains("k" + std::to_string(i)), ('0' + i % 10) % 3 != 0) << i;
  map.erase_if([](std::string_view) { return false; });
  EXPECT_EQ(map.size(), expected.size());
  map.erase_if([](std::string_view) { return true; });
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.insert("again", 1));
  EXPECT_EQ(*map.find("again"), 1);
}

TEST(SipHash13, MatchesCPythonsBytesHash) {
  // CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its keys are 0.
  // These values are hash(m) % 2**64 from such an interpreter.
  struct Vector {
    std::string message;
    std::uint64_t hash;
  };
  const Vector vectors[] = {
      {std::string(1, '\0'), 0x68a914128e01e473ULL},
      {std::string("\0\x01", 2), 0x010bac45c41e3669ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefgh12", 0x91c210f428b8a09dULL},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", 15), 0xf30eb725bb91c9eaULL},
  };
  for (const Vector& v : vectors) {
    SipHash13 h;
    h.update(v.message);
    EXPECT_EQ(h.finish(), v.hash) << v.message;
  }
}

TEST(SipHash13, StreamingEqualsOneShot) {
  std::string data = "the quick brown fox jumps over the lazy dog, twice over";
  SipHash13 whole;
  whole.update(data);
  SipHash13 parts;
  for (char c : data) parts.update_byte(static_cast<std::uint8_t>(c));
  EXPECT_EQ(whole.finish(), parts.finish());
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(text::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
  EXPECT_EQ(text::trim(" \n "), "");
}

TEST(Text, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(text::utf8_lossy("a\xED\xA0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(text::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(text::utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vantrel
