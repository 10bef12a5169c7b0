#pragma once
// ORDER BY: the value comparison, the row comparison and a stable sort that
// stays safe whatever the comparison answers.
#include <Python.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/query/model.hpp"

namespace vantrel {

enum class Ordering : signed char { Less = -1, Equal = 0, Greater = 1 };

// Absent values sort after present ones; present ones by Python ==, <, > in
// that order, and where Python cannot decide (or raises), by their str() texts
// compared as UTF-8 bytes. Exceptions are discarded, except requests to stop
// (KeyboardInterrupt and other non-Exception exceptions, from a comparison or
// a str()), which are left pending: then `interrupted` is set and the answer
// is Equal.
Ordering compare_values(PyObject* a, PyObject* b, bool& interrupted);

// A stable merge sort of `items` by `less`. Every index stays in bounds and the
// result is a reordering of the same items whatever `less` answers, so an
// inconsistent comparison (values of mixed kinds) is safe. Once `stopped()`
// answers true the sort ends early, leaving `items` of no use.
template <class T, class Less, class Stopped>
void stable_merge_sort(std::vector<T>& items, Less&& less, Stopped&& stopped) {
  std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      if (stopped()) return;
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid;
      while (i < mid && j < hi) {
        // The right item goes first only when strictly less: ties keep their order.
        if (less(items[j], items[i])) {
          buffer.push_back(std::move(items[j++]));
        } else {
          buffer.push_back(std::move(items[i++]));
        }
      }
      while (i < mid) buffer.push_back(std::move(items[i++]));
      while (j < hi) buffer.push_back(std::move(items[j++]));
    }
    items.swap(buffer);
  }
}

// The keys of an ORDER BY: each "variable.property", split and checked.
Result<std::vector<std::pair<std::string, std::string>>> parse_order_keys(const std::vector<std::string>& keys);

// Sorts the rows by the keys; fails only for a request to stop raised by a
// comparison, leaving the rows as they were.
Result<void> order_rows(Rows& rows, const std::vector<std::pair<std::string, std::string>>& keys,
                        bool ascending);

}  // namespace vantrel
