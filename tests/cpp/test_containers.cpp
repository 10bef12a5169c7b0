/*
 * Tests the container, hashing and text utilities against simple models. OrderedMap is checked in
 * scripted cases and in seeded random interleavings of insert, assign, erase and erase_if,
 * compared with a vector kept in insertion order. These cover both small maps that are scanned and
 * large ones that use an index, and copies and moves must give the same listing. BigVector and
 * BigBlocks are checked for growth across the separately mapped size and for bad_alloc on
 * impossible sizes. SipHash13 is compared with CPython's bytes hash and between streaming and
 * one-shot input, and the text helpers with fixed UTF-8 cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/utils/big_blocks.hpp"
#include "vantrel/utils/ordered_map.hpp"
#include "vantrel/utils/siphash.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {
namespace {

// Keys are inserted from k99 down to k0, so insertion order differs from the sorted order of their
// text, and 100 entries cross the index threshold. insert on a present key returns false and keeps
// the old value.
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
  // After one erase, every other key must still be found, including those inserted after the
  // erased one.
  for (int i = 0; i < 100; ++i) {
    if (i == 50) continue;
    EXPECT_NE(map.find("k" + std::to_string(i)), nullptr) << i;
  }
  OrderedMap<int> copy = map;
  EXPECT_EQ(*copy.find("k5"), 500);
}

// The map's entries in iteration order.
std::vector<std::pair<std::string, int>> listing(const OrderedMap<int>& map) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& entry : map) out.emplace_back(entry.key, entry.value);
  return out;
}

// Checks the map against a plain list of its expected entries, in order.
void expect_same(const OrderedMap<int>& map, const std::vector<std::pair<std::string, int>>& model,
                 int key_space) {
  // Compares the listing, size and emptiness, then probes every key from k0 to k(key_space-1)
  // through find and contains, so absent keys are tested as well as present ones.
  ASSERT_EQ(listing(map), model);
  EXPECT_EQ(map.size(), model.size());
  EXPECT_EQ(map.empty(), model.empty());
  for (int k = 0; k < key_space; ++k) {
    std::string key = "k" + std::to_string(k);
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
    const int* found = map.find(key);
    if (it == model.end()) {
      EXPECT_EQ(found, nullptr) << key;
    } else {
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*found, it->second) << key;
    }
    EXPECT_EQ(map.contains(key), it != model.end()) << key;
  }
}

struct Interleaving {
  const char* name;
  int key_space;  // few keys: the linear scan; many: the index, its markers and compactions
  int steps;
  int erase_percent;
};

class OrderedMapInterleaving : public testing::TestWithParam<Interleaving> {};

// Random inserts, assigns and erases against a plain list kept in insertion order.
TEST_P(OrderedMapInterleaving, MatchesAnInsertionOrderedList) {
  // The fixed seed gives the same sequence on every run. A roll of 99 (1 in 100) sweeps every key
  // ending in one digit, and rolls below erase_percent erase. The rest are split by parity: odd
  // rolls insert, which must fail on a present key, and even rolls assign, which appends a new key
  // or updates a present one in place in the model.
  const Interleaving& c = GetParam();
  std::mt19937 random(12345);
  OrderedMap<int> map;
  std::vector<std::pair<std::string, int>> model;
  for (int step = 0; step < c.steps; ++step) {
    std::string key = "k" + std::to_string(random() % static_cast<unsigned>(c.key_space));
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
    unsigned roll = random() % 100;
    if (roll == 99) {  // now and then, a sweep of every key ending in one digit
      char digit = key.back();
      map.erase_if([&](std::string_view k) { return k.back() == digit; });
      std::erase_if(model, [&](const auto& e) { return e.first.back() == digit; });
    } else if (roll < static_cast<unsigned>(c.erase_percent)) {
      EXPECT_EQ(map.erase(key), it != model.end());
      if (it != model.end()) model.erase(it);
    } else if (roll % 2) {
      EXPECT_EQ(map.insert(key, step), it == model.end());
      if (it == model.end()) model.emplace_back(key, step);
    } else {
      map.assign(key, step);
      if (it == model.end()) {
        model.emplace_back(key, step);
      } else {
        it->second = step;
      }
    }
    // A full comparison every 211 steps reports a divergence soon after it happens, without
    // checking at every step.
    if (step % 211 == 0) expect_same(map, model, c.key_space);
  }
  expect_same(map, model, c.key_space);
  OrderedMap<int> copy = map;  // positions and markers copy as they are
  expect_same(copy, model, c.key_space);
  OrderedMap<int> moved = std::move(copy);
  expect_same(moved, model, c.key_space);
  expect_same(copy, {}, c.key_space);  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  // A moved-from map must take new entries like a fresh one.
  copy.assign("k0", 1);
  expect_same(copy, {{"k0", 1}}, c.key_space);
}

// Small stays within a handful of keys, while Large and Draining use 200. Draining erases on 60 of
// every 100 rolls, so erases outnumber inserts and assigns.
INSTANTIATE_TEST_SUITE_P(Mixes, OrderedMapInterleaving,
                         testing::Values(Interleaving{"Small", 6, 2000, 40}, Interleaving{"Large", 200, 6000, 30},
                                         Interleaving{"Draining", 200, 6000, 60}),
                         [](const testing::TestParamInfo<Interleaving>& info) { return info.param.name; });

// Sizes 3 and 50 run the same steps below and above the index threshold. A second erase of the
// same key returns false.
TEST(OrderedMap, ErasingTheLastEntryAndReinserting) {
  for (int n : {3, 50}) {
    SCOPED_TRACE(n);
    OrderedMap<int> map;
    std::vector<std::pair<std::string, int>> model;
    for (int i = 0; i < n; ++i) {
      map.insert("k" + std::to_string(i), i);
      model.emplace_back("k" + std::to_string(i), i);
    }
    std::string last = "k" + std::to_string(n - 1);
    EXPECT_TRUE(map.erase(last));
    EXPECT_FALSE(map.erase(last));
    model.pop_back();
    expect_same(map, model, n);
    // An erased key comes back at the end, wherever it stood.
    EXPECT_TRUE(map.erase("k0"));
    EXPECT_TRUE(map.insert("k0", 100));
    EXPECT_TRUE(map.insert(last, 200));
    model.erase(model.begin());
    model.emplace_back("k0", 100);
    model.emplace_back(last, 200);
    expect_same(map, model, n);
  }
}

// After each of 999 erases from the front, begin() must move to the next key. The map must then
// empty completely and take 20 fresh keys in insertion order.
TEST(OrderedMap, ErasingEverythingFromTheFrontCompactsAndStaysUsable) {
  OrderedMap<int> map;
  for (int i = 0; i < 1000; ++i) map.insert("k" + std::to_string(i), i);
  for (int i = 0; i < 999; ++i) {
    ASSERT_TRUE(map.erase("k" + std::to_string(i)));
    ASSERT_EQ(map.begin()->key, "k" + std::to_string(i + 1));
  }
  expect_same(map, {{"k999", 999}}, 1000);
  EXPECT_TRUE(map.erase("k999"));
  expect_same(map, {}, 1000);
  for (int i = 0; i < 20; ++i) map.insert("k" + std::to_string(i), -i);
  std::vector<std::pair<std::string, int>> model;
  for (int i = 0; i < 20; ++i) model.emplace_back("k" + std::to_string(i), -i);
  expect_same(map, model, 1000);
}

// Erasing from the back shrinks the entries below the linear-scan size while
// the index stays: new entries must still be found through it.
TEST(OrderedMap, ShrinkingBelowTheIndexThresholdFromTheBack) {
  // 20 entries build the index, and erasing k19 down to k3 leaves three entries. k30 to k33 must
  // then be appended at the end and found.
  OrderedMap<int> map;
  std::vector<std::pair<std::string, int>> model;
  for (int i = 0; i < 20; ++i) {
    map.insert("k" + std::to_string(i), i);
    model.emplace_back("k" + std::to_string(i), i);
  }
  for (int i = 19; i >= 3; --i) {
    EXPECT_TRUE(map.erase("k" + std::to_string(i)));
    model.pop_back();
  }
  for (int i = 30; i < 34; ++i) {
    EXPECT_TRUE(map.insert("k" + std::to_string(i), i));
    model.emplace_back("k" + std::to_string(i), i);
  }
  expect_same(map, model, 40);
}

// Erasing every third key first leaves erased entries behind, and clear must drop these as well as
// the live ones.
TEST(OrderedMap, ClearEmptiesAMapWithErasedEntries) {
  OrderedMap<int> map;
  for (int i = 0; i < 40; ++i) map.insert("k" + std::to_string(i), i);
  for (int i = 0; i < 40; i += 3) map.erase("k" + std::to_string(i));
  map.clear();
  expect_same(map, {}, 40);
  map.insert("k7", 7);
  expect_same(map, {{"k7", 7}}, 40);
}

TEST(OrderedMap, EraseIfKeepsTheRestInOrderAndFindable) {
  // The last character of each key is its last digit, and the predicate removes those whose
  // character code divides by 3. Since '0' is 48, these are the digits 0, 3, 6 and 9. A predicate
  // that is always false then removes nothing, and one that is always true removes everything,
  // after which an insert must still work.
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

// Growing past the size where blocks are mapped on their own, and shrinking
// back below it, keeps every element; the mapped blocks start on a huge page.
TEST(BigBlocks, VectorsGrowAcrossTheMappedSizeAndBack) {
  BigVector<std::uint64_t> values;
  // (4 << 20) bytes hold 524288 eight-byte values, so n is 1572864, about 12 MiB of data. The 2
  // MiB alignment check is skipped when big_from is SIZE_MAX, and values are sampled every 4099
  // places.
  const std::size_t n = 3 * (std::size_t(4) << 20) / sizeof(std::uint64_t);
  for (std::uint64_t i = 0; i < n; ++i) values.push_back(i * 7);
  if (big_from != SIZE_MAX) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % (std::size_t(2) << 20), 0u);
  }
  for (std::uint64_t i = 0; i < n; i += 4099) ASSERT_EQ(values[i], i * 7);
  // Resizing to 1000 and shrinking must keep the first 1000 values, and a copy of the shrunk
  // vector must compare equal.
  values.resize(1000);
  values.shrink_to_fit();
  EXPECT_EQ(values[999], 999u * 7);
  BigVector<std::uint64_t> copy = values;
  EXPECT_EQ(copy, values);
}

TEST(BigBlocks, AnImpossibleSizeIsBadAlloc) {
  BigBlocks<std::uint64_t> blocks;
  // SIZE_MAX / 4 eight-byte elements come to about twice SIZE_MAX bytes, and allocate_big is asked
  // for half the address space. Both must throw bad_alloc instead of returning.
  EXPECT_THROW(static_cast<void>(blocks.allocate(SIZE_MAX / 4)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(allocate_big(SIZE_MAX / 2)), std::bad_alloc);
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

// The 55-byte string fills six 8-byte blocks and leaves 7 bytes over. Feeding it byte by byte
// through update_byte must give the same hash as one update of the whole string.
TEST(SipHash13, StreamingEqualsOneShot) {
  std::string data = "the quick brown fox jumps over the lazy dog, twice over";
  SipHash13 whole;
  whole.update(data);
  SipHash13 parts;
  for (char c : data) parts.update_byte(static_cast<std::uint8_t>(c));
  EXPECT_EQ(whole.finish(), parts.finish());
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  // Only the ends are trimmed: the space between a and b stays, and a string of white space alone
  // trims to empty.
  EXPECT_EQ(text::trim("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(text::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
  EXPECT_EQ(text::trim(" \n "), "");
}

TEST(Text, LossyReplacesMaximalSubparts) {
  // Each ill-formed subpart becomes one replacement sequence, so the first input gains three of
  // them and a truncated sequence at the end gives one. Well-formed input comes back unchanged.
  EXPECT_EQ(text::utf8_lossy("a\xED\xA0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(text::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(text::utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vantrel
