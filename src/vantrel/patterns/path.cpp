#include "vantrel/patterns/path.hpp"

#include "vantrel/patterns/parsing.hpp"
#include "vantrel/utils/text.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Node and edge texts parsed before, kept for the next path that writes them
// again: loading a graph one query per element repeats them all the time. A
// parsed pattern never changes and a copy shares its schemas, so a copy from
// here is the parse. Only patterns without properties are kept, so the cache
// holds no Python object; it is direct-mapped (a text takes the place of
// another with the same slot), so its size is fixed. A text is kept the
// second time in a row that its slot misses it: texts written once (a node
// named by its own type, one query per edge) would only push out those that
// come again, at the cost of a copy each.
template <class Pattern, std::size_t Slots>
class ParsedTexts {
 public:
  const Pattern* find(std::string_view text) const noexcept {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[hash(text) % Slots];
    return slot.pattern && slot.text == text ? slot.pattern.get() : nullptr;
  }

  void keep(std::string_view text, const Pattern& pattern) {
    if (!pattern.properties().empty()) return;
    if (slots_.empty()) slots_.resize(Slots);
    const std::size_t h = hash(text);
    Slot& slot = slots_[h % Slots];
    if (slot.missed != h) {
      slot.missed = h;
      return;
    }
    // The pattern first: a text must never stand beside another text's pattern.
    slot.pattern.reset();
    slot.pattern = std::make_unique<Pattern>(pattern.clone());
    slot.text.assign(text);
  }

 private:
  struct Slot {
    std::string text;
    std::unique_ptr<Pattern> pattern;  // an empty slot is small
    std::size_t missed = 0;            // the hash of the text last missed here
  };
  static std::size_t hash(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }
  std::vector<Slot> slots_;
};

// Never destroyed: nothing of them needs to go at exit. The interpreter lock
// serialises their users.
ParsedTexts<NodePattern, 256>& parsed_nodes() {
  static auto* cache = new ParsedTexts<NodePattern, 256>();
  return *cache;
}
ParsedTexts<EdgePattern, 256>& parsed_edges() {
  static auto* cache = new ParsedTexts<EdgePattern, 256>();
  return *cache;
}

template <class Pattern, std::size_t Slots, class Parse>
py::PyResult<Pattern> parse_part(ParsedTexts<Pattern, Slots>& cache, std::string_view text, Parse&& parse) {
  if (const Pattern* kept = cache.find(text)) return kept->clone();
  auto parsed = parse(text);
  if (!parsed) return py::pending();
  cache.keep(text, *parsed);
  return parsed;
}

}  // namespace

py::PyResult<PathPattern> PathPattern::parse(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return py::raise_pending(err::InvalidPattern{"", "Pattern cannot be empty"});
  auto tokens = tokenize_pattern(t);
  if (!tokens) return py::raise_pending(tokens.error());

  PathPattern path;
  path.nodes.reserve(tokens->size() / 2 + 1);
  path.edges.reserve(tokens->size() / 2);
  for (const Token& token : *tokens) {
    if (token.kind == Token::Kind::Edge) {
      auto edge = parse_part(parsed_edges(), token.text, [](std::string_view t) { return parse_edge_pattern(t); });
      if (!edge) return py::pending();
      path.edges.push_back(std::move(*edge));
    } else {
      auto node = parse_part(parsed_nodes(), token.text, [](std::string_view t) { return parse_node_pattern(t); });
      if (!node) return py::pending();
      path.nodes.push_back(std::move(*node));
    }
  }
  if (path.nodes.empty())
    return py::raise_pending(err::InvalidPattern{std::string(t), "Pattern must contain at least one node"});
  if (path.edges.size() >= path.nodes.size())
    return py::raise_pending(
        err::InvalidPattern{std::string(t), "Invalid pattern: too many edges for the number of nodes"});
  return path;
}

PathPattern PathPattern::clone() const {
  PathPattern copy;
  copy.nodes.reserve(nodes.size());
  for (const NodePattern& node : nodes) copy.nodes.push_back(node.clone());
  copy.edges.reserve(edges.size());
  for (const EdgePattern& edge : edges) copy.edges.push_back(edge.clone());
  return copy;
}

}  // namespace vantrel
