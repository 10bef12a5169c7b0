#include "vantrel/graph/node.hpp"

#include "vantrel/utils/sha256.hpp"

namespace vantrel {

namespace {

std::string_view cached_uid(const UidCache& cache, std::string_view prefix, std::string_view inner) {
  if (!cache.ready()) {
    Sha256 h;
    h.update(prefix);
    h.update(inner);
    cache.set(h.finish_hex());
  }
  return cache.view();
}

PropertyMap clone_or_throw(const SharedPropertyMap& map) {
  auto copy = clone_property_map(map);
  if (!copy) throw LockFailure(error_text(copy.error()));
  return std::move(*copy);
}

}  // namespace

Result<Node> Node::create(TypePtr type, SharedTerm term, std::optional<PropertyMap> properties) {
  if (term) {
    auto guard = term->read("new node");
    if (!guard) return std::unexpected(std::move(guard).error());
    const TypePtr& term_type = (**guard)->type();
    if (!type_eq(type, term_type))
      return std::unexpected(err::TypeMismatch{type->text(), term_type->text(), "new node"});
  }
  return Node(std::move(type), std::move(term), share_property_map(std::move(properties).value_or(PropertyMap{})));
}

Node Node::clone() const { return Node(type, term, share_property_map(clone_or_throw(properties))); }

std::string_view Node::uid() const { return cached_uid(uid_cache, "node:", type->uid()); }

std::string Node::fmt() const {
  std::string out = "Node(";
  type->write_text([&](std::string_view piece) { out.append(piece); });
  if (term) {
    auto guard = term->read_or_throw("node text");
    out.append(", ");
    (*guard)->write_text([&](std::string_view piece) { out.append(piece); });
  }
  out.push_back(')');
  return out;
}

Result<Edge> Edge::create(TermPtr term, SharedNode start, SharedNode end, SharedPropertyMap properties) {
  const Arrow* arrow = term->type()->as_arrow();
  if (!arrow) return std::unexpected(err::InvalidType{"Edges must contain terms of an application type"});
  {
    auto start_guard = start->read("new edge");
    if (!start_guard) return std::unexpected(std::move(start_guard).error());
    if (!type_eq(arrow->left, (*start_guard)->type))
      return std::unexpected(
          err::TypeMismatch{arrow->left->text(), (*start_guard)->type->text(), "new edge - left"});
    auto end_guard = end->read("new edge");
    if (!end_guard) return std::unexpected(std::move(end_guard).error());
    if (!type_eq(arrow->right, (*end_guard)->type))
      return std::unexpected(
          err::TypeMismatch{arrow->right->text(), (*end_guard)->type->text(), "new edge - right"});
  }
  if (!properties) properties = share_property_map();
  return Edge(std::move(term), std::move(start), std::move(end), std::move(properties));
}

Edge Edge::clone() const { return Edge(term, start, end, share_property_map(clone_or_throw(properties))); }

std::string_view Edge::uid() const { return cached_uid(uid_cache, "edge:", term->uid()); }

std::string Edge::fmt() const {
  std::string out = "Edge(";
  term->write_text([&](std::string_view piece) { out.append(piece); });
  out.append(": ");
  auto start_guard = start->read_or_throw("edge text");
  auto end_guard = end->read_or_throw("edge text");
  start_guard->type->write_text([&](std::string_view piece) { out.append(piece); });
  out.append(" -> ");
  end_guard->type->write_text([&](std::string_view piece) { out.append(piece); });
  out.push_back(')');
  return out;
}

namespace {

template <class T>
std::string locked_element_text(const RwLock<T>& element, std::string_view kind) {
  auto guard = element.read("element text");
  if (!guard) return "<" + std::string(kind) + (element.poisoned() ? ": poisoned lock>" : ": locked>");
  try {
    return (*guard)->fmt();
  } catch (const LockFailure&) {
    return "<" + std::string(kind) + ": locked>";
  }
}

}  // namespace

std::string element_text(const RwLock<Node>& node) { return locked_element_text(node, "Node"); }
std::string element_text(const RwLock<Edge>& edge) { return locked_element_text(edge, "Edge"); }

namespace {

// Debug renderings must not fail: a lock that cannot be read shows as such.
std::string map_debug(const SharedPropertyMap& map) {
  if (!map) return "None";
  auto guard = map->try_read();
  if (!guard) return "<locked>";
  std::string out = "[";
  for (const auto& entry : **guard) {
    if (out.size() > 1) out += ", ";
    out += '"' + entry.key + '"';
  }
  return out + "]";
}

std::string cache_debug(const UidCache& cache) {
  return cache.ready() ? '"' + std::string(cache.view()) + '"' : std::string("None");
}

std::string endpoint_debug(const SharedNode& node) {
  if (!node) return "None";
  auto guard = node->try_read();
  return guard ? node_debug(**guard) : std::string("<locked>");
}

}  // namespace

std::string node_debug(const Node& node) {
  std::string out = "Node { type: " + type_debug(*node.type) + ", term: ";
  if (!node.term) {
    out += "None";
  } else if (auto guard = node.term->try_read()) {
    out += term_debug(***guard);
  } else {
    out += "<locked>";
  }
  return out + ", properties: " + map_debug(node.properties) + ", uid_cache: " + cache_debug(node.uid_cache) + " }";
}

std::string edge_debug(const Edge& edge) {
  return "Edge { term: " + term_debug(*edge.term) + ", start: " + endpoint_debug(edge.start) +
         ", end: " + endpoint_debug(edge.end) + ", properties: " + map_debug(edge.properties) +
         ", uid_cache: " + cache_debug(edge.uid_cache) + " }";
}

}  // namespace vantrel
