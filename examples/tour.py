"""A short tour of vantrel: types, terms, schemas, constants, graph elements and patterns.

Each "# prints:" comment is the next line the script prints; the tests check them."""
from vantrel import (
    Application, Arrow, BasicTerm, Constant, Edge, Node, NodePattern, PathPattern, TermSchema, TypeSchema, Variable,
)

# Types and typed terms; application is type-checked.
A, B = Variable("A"), Variable("B")
f = BasicTerm("f", Arrow(A, B))          # f : A -> B
x = BasicTerm("x", A)                    # x : A
fx = f(x)
print(fx, ":", fx.type())                # prints: (f x) : B
# The uid of A is the SHA-256 of "var:A".
print("uid of A:", A.uid()[:16], "...")  # prints: uid of A: e7f24fe3effb2e31 ...
try:
    f(BasicTerm("y", B))
except TypeError as error:
    print("refused:", error)  # prints: refused: Type mismatch: expected A, got B (in application creation)

# Type schemas match types and capture parts of them into a context dict.
context: dict[str, Variable | Arrow | BasicTerm | Application] = {}
print(TypeSchema("(dom: *) -> (cod: *)").matches(Arrow(A, B), context), context)
# prints: True {'dom': Variable("A"), 'cod': Variable("B")}
print(TypeSchema("a -> b").as_type({"a": Arrow(A, B)}))       # prints: ((A -> B) -> b)

# Term schemas bind unbound names; constants build terms from captured types.
print(TermSchema("g y").matches(fx, context := {}), context)  # prints: True {'g': BasicTerm("f"), 'y': BasicTerm("x")}
unit = Constant("unit", TypeSchema("(t: *)"), lambda t: BasicTerm("u", t))
print(TermSchema("@unit(B)").as_term(constants=[unit]))      # prints: u

# Graph elements carry read-only, deep-copied properties.
edge = Edge(f, Node(A, x), Node(B), properties={"weight": 2})
print(edge, edge.start, dict(edge.properties))  # prints: Edge(f: A -> B) Node(A, x) {'weight': 2}

# Patterns, as objects or as text.
print(NodePattern(type_schema=TypeSchema("A"), properties={"k": 1}))
# prints: NodePattern(type_schema=TypeSchema('A'), properties={'k': 1})
path = PathPattern("(a:A {name: 'Ann'})-[r:(dom: *) -> B]->(b:B)")
print(path, path.nodes[0], path.edges[0].direction)
# prints: PathPattern(2 nodes, 1 edges) NodePattern(variable='a', type_schema=TypeSchema('A'), properties={'name': 'Ann'}) forward
print(path.edges[0].matches(edge, context := {}), context)  # prints: True {'dom': Variable("A")}
