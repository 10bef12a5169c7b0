// Removing n entries one by one from an OrderedMap, for n = 10^4, 10^5, 10^6,
// in three orders; prints the times and the growth ratio time(10n)/time(n).
// Linear removal keeps it near 10, plus what the caches add as the map outgrows
// them; looking the same keys up shows that share. Keys look like the store's:
// 64 hex digits. Each time is the best of three runs.
//
// Run (built with the C++ tests; Release for meaningful absolute times):
//   .venv/bin/cmake -S . -B build/bench -G Ninja -DVANTREL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
//     -DPython_EXECUTABLE=.venv/bin/python
//   .venv/bin/cmake --build build/bench --target ordered_map_erase && build/bench/ordered_map_erase
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vantrel/utils/ordered_map.hpp"

namespace {

std::string key_of(std::size_t i) {
  static const char digits[] = "0123456789abcdef";
  std::uint64_t x = i * 0x9E3779B97F4A7C15ULL + 1;
  std::string key(64, '0');
  for (char& c : key) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    c = digits[x >> 60];
  }
  return key;
}

enum class Order { insertion, reverse, shuffled };

struct Times {
  double erase;
  double find;  // the same keys looked up, in the same order: what memory alone costs
};

Times seconds_for(std::size_t n, Order order) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(key_of(i));
  vantrel::OrderedMap<int> map;
  for (std::size_t i = 0; i < n; ++i) map.insert(keys[i], static_cast<int>(i));
  if (order == Order::reverse) std::reverse(keys.begin(), keys.end());
  if (order == Order::shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  auto start = std::chrono::steady_clock::now();
  long found = 0;
  for (const std::string& key : keys) found += *map.find(key);
  auto middle = std::chrono::steady_clock::now();
  for (const std::string& key : keys) {
    map.erase(key);
    if (!map.empty() && map.begin()->key.empty()) std::abort();  // also reads the first entry each time
  }
  auto end = std::chrono::steady_clock::now();
  if (!map.empty() || found < 0) std::abort();
  return {std::chrono::duration<double>(end - middle).count(), std::chrono::duration<double>(middle - start).count()};
}

}  // namespace

int main() {
  const std::size_t sizes[] = {10'000, 100'000, 1'000'000};
  const std::pair<const char*, Order> orders[] = {
      {"insertion order", Order::insertion}, {"reverse order", Order::reverse}, {"shuffled", Order::shuffled}};
  for (const auto& [name, order] : orders) {
    std::printf("erase one by one, %s\n", name);
    Times previous{};
    for (std::size_t n : sizes) {
      Times t = seconds_for(n, order);
      for (int repeat = 0; repeat < 2; ++repeat) {  // the least disturbed of three runs
        Times again = seconds_for(n, order);
        t = {std::min(t.erase, again.erase), std::min(t.find, again.find)};
      }
      std::printf("  n=%-8zu erase %10.3f ms", n, t.erase * 1e3);
      if (previous.erase > 0) std::printf("  time(10n)/time(n) = %5.1f", t.erase / previous.erase);
      std::printf("   (find alone %9.3f ms", t.find * 1e3);
      if (previous.find > 0) std::printf(", ratio %5.1f", t.find / previous.find);
      std::printf(")\n");
      previous = t;
    }
  }
  return 0;
}
