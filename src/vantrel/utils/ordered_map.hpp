#pragma once
// A string-keyed map that iterates in insertion order, so that texts,
// write-backs and listings come out the same from run to run. Entries live in a
// vector; an open-addressing index of entry positions is kept once the map
// outgrows a short linear scan.
//
// Removal is O(1) amortised: an erased entry leaves an empty slot (skipped by
// iteration) and a marker in the index; once empty slots outnumber entries the
// vector is compacted and the index rebuilt. Erasing invalidates iterators.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {

template <class V, class Hash = std::hash<std::string_view>>
class OrderedMap {
 public:
  struct Entry {
    std::string key;
    V value;
  };

 private:
  using Slot = std::optional<Entry>;  // empty: an erased entry

  template <class SlotIt, class E>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = E*;
    using reference = E&;

    Iter() = default;
    Iter(SlotIt at, SlotIt end) noexcept : at_(at), end_(end) { skip(); }
    reference operator*() const noexcept { return **at_; }
    pointer operator->() const noexcept { return &**at_; }
    Iter& operator++() noexcept {
      ++at_;
      skip();
      return *this;
    }
    Iter operator++(int) noexcept {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& o) const noexcept { return at_ == o.at_; }

   private:
    void skip() noexcept {
      while (at_ != end_ && !at_->has_value()) ++at_;
    }
    SlotIt at_{}, end_{};
  };

 public:
  using iterator = Iter<typename std::vector<Slot>::iterator, Entry>;
  using const_iterator = Iter<typename std::vector<Slot>::const_iterator, const Entry>;

  OrderedMap() = default;
  OrderedMap(const OrderedMap&) = default;
  OrderedMap& operator=(const OrderedMap&) = default;
  OrderedMap(OrderedMap&& o) noexcept
      : entries_(std::exchange(o.entries_, {})),
        slots_(std::exchange(o.slots_, {})),
        live_(std::exchange(o.live_, 0)),
        head_(std::exchange(o.head_, 0)),
        used_slots_(std::exchange(o.used_slots_, 0)) {}
  OrderedMap& operator=(OrderedMap&& o) noexcept {
    OrderedMap moved(std::move(o));
    swap(moved);
    return *this;
  }
  void swap(OrderedMap& o) noexcept {
    entries_.swap(o.entries_);
    slots_.swap(o.slots_);
    std::swap(live_, o.live_);
    std::swap(head_, o.head_);
    std::swap(used_slots_, o.used_slots_);
  }

  std::size_t size() const noexcept { return live_; }
  bool empty() const noexcept { return live_ == 0; }
  const_iterator begin() const noexcept { return {entries_.begin() + offset(head_), entries_.end()}; }
  const_iterator end() const noexcept { return {entries_.end(), entries_.end()}; }
  iterator begin() noexcept { return {entries_.begin() + offset(head_), entries_.end()}; }
  iterator end() noexcept { return {entries_.end(), entries_.end()}; }

  const V* find(std::string_view key) const noexcept {
    std::size_t i = position(key);
    return i == npos ? nullptr : &entries_[i]->value;
  }
  V* find(std::string_view key) noexcept {
    std::size_t i = position(key);
    return i == npos ? nullptr : &entries_[i]->value;
  }
  bool contains(std::string_view key) const noexcept { return position(key) != npos; }

  // Room for `n` entries in all, so that adding them allocates once.
  void reserve(std::size_t n) { entries_.reserve(n); }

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
      [[maybe_unused]] V old = std::exchange(entries_[i]->value, std::move(value));
      return;  // `old` is released here, after the map is consistent again
    }
    append(std::move(key), std::move(value));
  }

  bool erase(std::string_view key) {
    std::size_t slot = npos;
    std::size_t i = position(key, &slot);
    if (i == npos) return false;
    if (slot != npos) slots_[slot] = erased_slot;
    Slot removed = std::move(entries_[i]);  // released on return, after the map is consistent again
    entries_[i].reset();
    --live_;
    while (head_ < entries_.size() && !entries_[head_]) ++head_;
    while (!entries_.empty() && !entries_.back()) entries_.pop_back();
    if (live_ == 0) {
      head_ = used_slots_ = 0;
      slots_.clear();
    } else if (entries_.size() - live_ > live_) {
      compact();
    }
    return true;
  }

  // Removes every entry whose key `drop` accepts, in one pass that also
  // compacts; the removed values are released once the map is consistent again.
  template <class Pred>
  void erase_if(Pred&& drop) {
    // Every allocation comes first, before anything moves: the decisions (so
    // that `drop` is asked once per key), the removed entries and the new index.
    std::vector<bool> dropped(entries_.size());
    std::size_t count = 0;
    for (std::size_t i = head_; i < entries_.size(); ++i) {
      if (entries_[i] && drop(std::string_view(entries_[i]->key))) {
        dropped[i] = true;
        ++count;
      }
    }
    if (count == 0) return;
    std::vector<Entry> removed;
    removed.reserve(count);
    squeeze(new_index(live_ - count), &dropped, &removed);
  }

  void clear() noexcept {
    OrderedMap old;
    swap(old);  // the old entries are released after the map is empty
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t linear_limit = 8;
  static constexpr std::uint32_t empty_slot = UINT32_MAX;
  static constexpr std::uint32_t erased_slot = UINT32_MAX - 1;
  static_assert(std::is_nothrow_move_constructible_v<Entry> && std::is_nothrow_move_assignable_v<Entry>,
                "compaction moves entries after its one allocation");

  static std::size_t hash(std::string_view key) noexcept { return Hash{}(key); }
  static std::ptrdiff_t offset(std::size_t i) noexcept { return static_cast<std::ptrdiff_t>(i); }

  // The position of the key's entry, or npos; `slot` receives its index slot (npos without an index).
  std::size_t position(std::string_view key, std::size_t* slot = nullptr) const noexcept {
    if (slots_.empty()) {
      for (std::size_t i = head_; i < entries_.size(); ++i)
        if (entries_[i] && entries_[i]->key == key) return i;
      return npos;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      std::uint32_t i = slots_[s];
      if (i == empty_slot) return npos;
      if (i != erased_slot && entries_[i]->key == key) {
        if (slot) *slot = s;
        return i;
      }
    }
  }

  void append(std::string key, V value) {
    entries_.push_back(Slot(std::in_place, Entry{std::move(key), std::move(value)}));
    ++live_;
    if (slots_.empty() && entries_.size() <= linear_limit) return;
    if (slots_.empty() || (used_slots_ + 1) * 2 > slots_.size()) {
      try {
        install_index(new_index(entries_.size()));
      } catch (...) {
        entries_.pop_back();
        --live_;
        throw;
      }
    } else {
      place(entries_.size() - 1);
    }
  }

  // Moves the entries to the front of the vector, in order.
  void compact() noexcept {
    std::vector<std::uint32_t> index;
    try {
      index = new_index(live_);
    } catch (const std::bad_alloc&) {
      return;  // the map stays correct, only sparser
    }
    squeeze(std::move(index), nullptr, nullptr);
  }

  // Moves the entries kept to the front, in order, and those `dropped` marks
  // into `removed` (its room reserved); then indexes them with `index`.
  void squeeze(std::vector<std::uint32_t> index, const std::vector<bool>* dropped,
               std::vector<Entry>* removed) noexcept {
    std::size_t out = 0;
    for (std::size_t i = head_; i < entries_.size(); ++i) {
      if (!entries_[i]) continue;
      if (dropped && (*dropped)[i]) {
        removed->push_back(std::move(*entries_[i]));
        entries_[i].reset();
        continue;
      }
      if (out != i) {
        entries_[out].emplace(std::move(*entries_[i]));
        entries_[i].reset();
      }
      ++out;
    }
    entries_.erase(entries_.begin() + offset(out), entries_.end());
    live_ = out;
    head_ = 0;
    install_index(std::move(index));
  }

  // An empty index for the live entries of a vector of `size` slots, or none
  // when a linear scan serves.
  std::vector<std::uint32_t> new_index(std::size_t size) const {
    if (size <= linear_limit) return {};
    std::size_t n = 16;
    while (n < live_ * 4) n <<= 1;
    return std::vector<std::uint32_t>(n, empty_slot);
  }

  void install_index(std::vector<std::uint32_t> index) noexcept {
    slots_.swap(index);
    used_slots_ = 0;
    if (slots_.empty()) return;
    for (std::size_t i = head_; i < entries_.size(); ++i)
      if (entries_[i]) place(i);
  }

  void place(std::size_t i) noexcept {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(entries_[i]->key) & mask;
    while (slots_[s] != empty_slot) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i);
    ++used_slots_;
  }

  std::vector<Slot> entries_;
  std::vector<std::uint32_t> slots_;  // entry positions, empty_slot or erased_slot; half free at least
  std::size_t live_ = 0;
  std::size_t head_ = 0;              // the slots before it are all erased
  std::size_t used_slots_ = 0;        // index slots not empty (positions and erased markers)
};

}  // namespace vantrel
