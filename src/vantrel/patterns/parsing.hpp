#pragma once
// The text pattern language: "(p:Person {age: 3, name: 'A(n)n'})-[r:A -> B]->(c)".
// Nodes are delimited by parenthesis counting, edges by bracket counting; quoted
// text (property values) does not count, and ends only at an unescaped quote,
// as the string decoder reads it. The body before the properties knows no quotes.
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/edge.hpp"
#include "vantrel/patterns/node.hpp"
#include "vantrel/runtime/boundary.hpp"

namespace vantrel {

struct Token {
  enum class Kind : std::uint8_t { Node = 0, Edge = 1 };
  Kind kind;
  std::string text;  // exactly as written
};

// Splits a whole path text into node and edge tokens, in text order.
Result<std::vector<Token>> tokenize_pattern(std::string_view text);

// "(var:TypeSchema:TermSchema {props})"; a lone part is a type schema when it
// holds "->" or "*" or starts with "(", else the variable.
py::PyResult<NodePattern> parse_node_pattern(std::string_view text);

// "-[var:TypeSchema:TermSchema {props}]->"; the direction comes from the text
// before the first "[" and after the last "]". A lone part is the variable.
py::PyResult<EdgePattern> parse_edge_pattern(std::string_view text);

// Splits at the colons outside every parenthesis, bracket and brace; each part trimmed.
Result<std::vector<std::string>> smart_split_colons(std::string_view text);

// "{name: 'Ann', age: 3}" to a map of new Python values.
py::PyResult<PropertyMap> parse_properties(std::string_view text);

// A quoted string, true/false/null/None, a 64-bit int or a finite float.
py::PyResult<py::Ref> parse_property_value(std::string_view text);

}  // namespace vantrel
