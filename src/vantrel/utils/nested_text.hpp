#pragma once
// The text forms of types and terms, "(A -> B)" and "(f x)": an inner value
// reads "(" first separator second ")", a leaf its own text. Written from an
// explicit stack, since values nest without bound.
#include <string_view>
#include <vector>

#include "vantrel/runtime/interrupt.hpp"

namespace vantrel {

template <class T>
struct TextShape {
  std::string_view leaf;     // a leaf's text
  const T* first = nullptr;  // an inner value's parts; null for a leaf
  std::string_view separator;
  const T* second = nullptr;
};

// `shape(value)` gives a value's TextShape; `sink` receives the pieces in order.
template <class T, class Shape, class Sink>
void write_nested_text(const T& root, Shape&& shape, Sink&& sink) {
  if (TextShape<T> s = shape(root); !s.first) {
    sink(s.leaf);
    return;
  }
  struct Piece {
    const T* value;  // null: `literal` is next
    std::string_view literal;
  };
  std::vector<Piece> stack{{&root, {}}};
  SignalPoll poll;
  while (!stack.empty()) {
    poll.step();
    Piece piece = stack.back();
    stack.pop_back();
    if (!piece.value) {
      sink(piece.literal);
      continue;
    }
    TextShape<T> s = shape(*piece.value);
    if (!s.first) {
      sink(s.leaf);
      continue;
    }
    sink(std::string_view("("));
    stack.push_back({nullptr, ")"});
    stack.push_back({s.second, {}});
    stack.push_back({nullptr, s.separator});
    stack.push_back({s.first, {}});
  }
}

}  // namespace vantrel
