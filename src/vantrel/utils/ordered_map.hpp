#pragma once
// A string-keyed map that iterates in insertion order, so that texts,
// write-backs and listings come out the same from run to run. Entries live in a
// vector; an open-addressing index of entry positions is kept once the map
// outgrows a short linear scan. The index stores positions only, so the
// default copy and move are correct.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

template <class V>
class OrderedMap {
 public:
  struct Entry {
    std::string key;
    V value;
  };
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }

  const V* find(std::string_view key) const noexcept {
    std::size_t i = position(key);
    return i == npos ? nullptr : &entries_[i].value;
  }
  V* find(std::string_view key) noexcept {
    std::size_t i = position(key);
    return i == npos ? nullptr : &entries_[i].value;
  }
  bool contains(std::string_view key) const noexcept { return position(key) != npos; }

  // Inserts a new entry; returns false (and changes nothing) when the key is present.
  bool insert(std::string key, V value) {
    if (position(key) != npos) return false;
    append(std::move(key), std::move(value));
    return true;
  }

  // Inserts, or replaces the value of an existing entry in its place.
  void assign(std::string key, V value) {
    std::size_t i = position(key);
    if (i != npos) {
      [[maybe_unused]] V old = std::exchange(entries_[i].value, std::move(value));
      return;  // `old` is released here, after the map is consistent again
    }
    append(std::move(key), std::move(value));
  }

  bool erase(std::string_view key) {
    std::size_t i = position(key);
    if (i == npos) return false;
    Entry removed = std::move(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    rebuild_index();
    return true;
  }

  // Removes every entry whose key `drop` accepts, in one pass; the removed
  // values are released once the map is consistent again.
  template <class Pred>
  void erase_if(Pred&& drop) {
    std::size_t count = 0;
    for (const Entry& entry : entries_) count += drop(std::string_view(entry.key)) ? 1 : 0;
    if (count == 0) return;
    std::vector<Entry> removed;
    removed.reserve(count);  // the one allocation, made before anything moves
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (drop(std::string_view(entries_[i].key))) {
        removed.push_back(std::move(entries_[i]));
      } else {
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
      }
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    rebuild_index();  // a failure leaves no index: lookups fall back to a scan
  }

  void clear() noexcept {
    std::vector<Entry> old;
    old.swap(entries_);
    slots_.clear();
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t linear_limit = 8;
  static constexpr std::uint32_t empty_slot = UINT32_MAX;

  static std::size_t hash(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

  std::size_t position(std::string_view key) const noexcept {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key) return i;
      return npos;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      std::uint32_t i = slots_[s];
      if (i == empty_slot) return npos;
      if (entries_[i].key == key) return i;
    }
  }

  void append(std::string key, V value) {
    entries_.push_back(Entry{std::move(key), std::move(value)});
    if (entries_.size() <= linear_limit) return;
    if (slots_.empty() || entries_.size() * 2 > slots_.size()) {
      rebuild_index();
    } else {
      place(entries_.size() - 1);
    }
  }

  void place(std::size_t i) noexcept {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(entries_[i].key) & mask;
    while (slots_[s] != empty_slot) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i);
  }

  void rebuild_index() {
    slots_.clear();
    if (entries_.size() <= linear_limit) return;
    std::size_t n = 16;
    while (n < entries_.size() * 4) n <<= 1;
    slots_.assign(n, empty_slot);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace vantrel
