// A row's bindings against a plain list: a few names are searched in a line,
// many through the index, and a row crosses between the two as it grows and
// shrinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/query/model.hpp"
#include "vantrel/query/placeholders.hpp"

namespace vantrel {
namespace {

Node node(const std::string& type) { return *Node::create(Type::variable(type), nullptr, std::nullopt); }

std::string type_of(const QueryResult& bound) { return std::get<Node>(bound).type()->text(); }

using Model = std::map<std::string, std::string>;  // name to the bound node's type

void expect_same(const Bindings& bindings, const Model& model, int key_space) {
  ASSERT_EQ(bindings.size(), model.size());
  for (int k = 0; k < key_space; ++k) {
    const std::string name = "v" + std::to_string(k);
    const QueryResult* bound = bindings.find(name);
    auto it = model.find(name);
    if (it == model.end()) {
      EXPECT_EQ(bound, nullptr) << name;
    } else {
      ASSERT_NE(bound, nullptr) << name;
      EXPECT_EQ(type_of(*bound), it->second) << name;
    }
  }
  Model listed;
  for (const Bindings::Entry& e : bindings) listed.emplace(std::string(e.name.text()), type_of(e.value));
  EXPECT_EQ(listed, model);
}

struct Mix {
  const char* name;
  int key_space;  // few names: the line; many: the index
  int steps;
  int take_percent;
};

class BindingsMix : public testing::TestWithParam<Mix> {};

TEST_P(BindingsMix, MatchesAPlainMap) {
  const Mix& c = GetParam();
  std::mt19937 random(2024);
  Bindings bindings;
  Model model;
  std::vector<Node> types;
  for (int step = 0; step < c.steps; ++step) {
    const std::string name = "v" + std::to_string(random() % static_cast<unsigned>(c.key_space));
    const unsigned roll = random() % 100;
    if (roll == 99) {  // now and then, a sweep of every name ending in one digit
      const char digit = name.back();
      bindings.erase_if([&](std::string_view n) { return n.back() == digit; });
      std::erase_if(model, [&](const auto& e) { return e.first.back() == digit; });
    } else if (roll < static_cast<unsigned>(c.take_percent)) {
      auto taken = bindings.take(name);
      auto it = model.find(name);
      ASSERT_EQ(taken.has_value(), it != model.end()) << name;
      if (taken) {
        EXPECT_EQ(type_of(*taken), it->second);
        model.erase(it);
      }
    } else {
      const std::string type = "T" + std::to_string(step);
      bindings.set(name, node(type));
      model[name] = type;
    }
    if (step % 97 == 0) expect_same(bindings, model, c.key_space);
  }
  expect_same(bindings, model, c.key_space);
  Bindings copy = bindings;  // the index copies with the entries
  expect_same(copy, model, c.key_space);
  copy.set("v0", node("Fresh"));
  expect_same(bindings, model, c.key_space);
  Bindings moved = std::move(copy);
  model["v0"] = "Fresh";
  expect_same(moved, model, c.key_space);
  moved = bindings;
  model = {};
  for (const Bindings::Entry& e : bindings) model.emplace(std::string(e.name.text()), type_of(e.value));
  expect_same(moved, model, c.key_space);
}

INSTANTIATE_TEST_SUITE_P(Mixes, BindingsMix,
                         testing::Values(Mix{"Few", 6, 1500, 40}, Mix{"Many", 300, 5000, 30},
                                         Mix{"Draining", 300, 5000, 60}, Mix{"Growing", 3000, 5000, 5}),
                         [](const testing::TestParamInfo<Mix>& info) { return info.param.name; });

// Placeholders go whether they are looked up by name (a row of many
// bindings) or found by a pass over the row (a row of few).
TEST(Bindings, ErasingPlaceholdersLeavesTheOtherNames) {
  for (int others : {2, 100}) {
    SCOPED_TRACE(others);
    Bindings bindings;
    for (int k = 0; k < others; ++k) bindings.set("v" + std::to_string(k), node("A"));
    for (int k = 0; k < 5; ++k) bindings.set(placeholder_name(k), node("B"));
    bindings.set("__ph_01", node("C"));  // not a placeholder name: a leading zero
    erase_placeholders_below(bindings, 3);
    EXPECT_EQ(bindings.size(), static_cast<std::size_t>(others) + 3);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(bindings.contains(placeholder_name(k)), k >= 3) << k;
    EXPECT_TRUE(bindings.contains("__ph_01"));
    for (int k = 0; k < others; ++k) EXPECT_TRUE(bindings.contains("v" + std::to_string(k)));
  }
}

}  // namespace
}  // namespace vantrel
