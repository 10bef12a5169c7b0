/*
 * Makes, copies, identifies and renders nodes. create checks a given term's type against the
 * node's type under the term's read lock, and clone copies the properties while sharing the type
 * and the term lock.
 */
#include "vantrel/graph/node.hpp"

#include "vantrel/graph/element_common.hpp"

namespace vantrel {

Result<Node> Node::create(TypePtr type, SharedTerm term, std::optional<PropertyMap> properties) {
  if (term) {
    auto guard = term->read("new node");
    // A term lock that cannot be read is returned as the error.
    if (!guard) return std::unexpected(std::move(guard).error());
    const TypePtr& term_type = (**guard)->type();
    if (!type_eq(type, term_type))
      return std::unexpected(err::TypeMismatch{type->text(), term_type->text(), "new node"});
  }
  // Absent properties become an empty map.
  return Node(std::move(type), std::move(term), share_property_map(std::move(properties).value_or(PropertyMap{})));
}

Result<Node> Node::clone() const {
  VT_TRY(PropertyMap copy, clone_property_map(properties));
  // The clone shares the term lock, so a write through either node is seen by both.
  return Node(type, term, share_property_map(std::move(copy)));
}

// Hashes "node:" plus the type's uid on the first call only; later calls return the cached text.
std::string_view Node::uid() const { return detail::cached_uid(uid_cache, "node:", [this] { return type->uid(); }); }

Result<std::string> Node::fmt() const {
  std::string out = "Node(";
  type->write_text([&](std::string_view piece) { out.append(piece); });
  if (term) {
    VT_TRY(auto guard, term->read("node text"));
    out.append(", ");
    (*guard)->write_text([&](std::string_view piece) { out.append(piece); });
  }
  out.push_back(')');
  return out;
}

std::string element_text(const RwLock<Node>& node) { return detail::locked_element_text(node, "Node"); }

std::string node_debug(const Node& node) {
  std::string out = "Node { type: " + type_debug(*node.type) + ", term: ";
  if (!node.term) {
    out += "None";
  } else if (auto guard = node.term->try_read()) {
    out += term_debug(***guard);
  } else {
    out += "<locked>";
  }
  return out + ", properties: " + detail::map_debug(node.properties) +
         ", uid_cache: " + detail::cache_debug(node.uid_cache) + " }";
}

}  // namespace vantrel
