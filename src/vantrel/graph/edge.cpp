/*
 * Builds and describes edges that join two shared nodes through a term of arrow type. create
 * checks the arrow's sides against the endpoint types while holding read locks. fmt also reads
 * both endpoints under their locks, so building or printing an edge can return a lock error.
 */
#include "vantrel/graph/edge.hpp"

#include "vantrel/graph/element_common.hpp"

namespace vantrel {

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
  // A null map becomes a new empty shared one, so properties is never null after create.
  if (!properties) properties = share_property_map();
  return Edge(std::move(term), std::move(start), std::move(end), std::move(properties));
}

Result<Edge> Edge::clone() const {
  // Copying the map gives the clone its own properties, while the term and endpoints stay shared.
  VT_TRY(PropertyMap copy, clone_property_map(properties));
  return Edge(term, start, end, share_property_map(std::move(copy)));
}

std::string_view Edge::uid() const { return detail::cached_uid(uid_cache, "edge:", [this] { return term->uid(); }); }

Result<std::string> Edge::fmt() const {
  std::string out = "Edge(";
  term->write_text([&](std::string_view piece) { out.append(piece); });
  out.append(": ");
  VT_TRY(auto start_guard, start->read("edge text"));
  VT_TRY(auto end_guard, end->read("edge text"));
  start_guard->type->write_text([&](std::string_view piece) { out.append(piece); });
  out.append(" -> ");
  end_guard->type->write_text([&](std::string_view piece) { out.append(piece); });
  out.push_back(')');
  return out;
}

std::string element_text(const RwLock<Edge>& edge) { return detail::locked_element_text(edge, "Edge"); }

namespace {

std::string endpoint_debug(const SharedNode& node) {
  if (!node) return "None";
  // try_read keeps debug text from blocking on a held lock. A node whose lock is not granted shows
  // as <locked>.
  auto guard = node->try_read();
  return guard ? node_debug(**guard) : std::string("<locked>");
}

}  // namespace

std::string edge_debug(const Edge& edge) {
  return "Edge { term: " + term_debug(*edge.term) + ", start: " + endpoint_debug(edge.start) +
         ", end: " + endpoint_debug(edge.end) + ", properties: " + detail::map_debug(edge.properties) +
         ", uid_cache: " + detail::cache_debug(edge.uid_cache) + " }";
}

}  // namespace vantrel
