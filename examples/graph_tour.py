"""A typed graph at work: create and merge nodes and edges, watch terms propagate, match a path, filter, order,
return rows, and export the graph as DOT and force-graph JSON."""
import json
import shutil
import subprocess

from vantrel import Arrow, BasicTerm, Constant, Edge, Graph, Node, TypeSchema, Variable

Nat, Bool, Text = Variable("Nat"), Variable("Bool"), Variable("Text")
is_zero = BasicTerm("is_zero", Arrow(Nat, Bool))
show = BasicTerm("show", Arrow(Bool, Text))

# A constant gives every new node of type Nat (without a term of its own) the term zero.
zero = Constant("zero", TypeSchema("Nat"), lambda: BasicTerm("zero", Nat))
graph = Graph([zero])

# One query creates three nodes and two edges; terms flow along the edges as they are inserted.
(graph.query()
    .create(node="n", type=Nat, properties={"rank": 1, "name": "number"})
    .create(node="b", type=Bool, properties={"rank": 2, "name": "truth"})
    .create(node="t", type=Text, properties={"rank": 3, "name": "words"})
    .create(edge="e1", start="n", end="b", term=is_zero)
    .create(edge="e2", start="b", end="t", term=show)
    .execute())
for node in graph._get_all_nodes():
    print(node)                      # Node(Nat, zero), Node(Bool, (is_zero zero)), Node(Text, (show (is_zero zero)))

# merge reuses what is stored; a function-typed node with a term becomes an edge between its sides.
graph.query().merge(node="f", type=Arrow(Text, Nat), term=BasicTerm("length", Arrow(Text, Nat))).execute()
print(graph)                         # Graph(4 nodes, 3 edges)
# Text's term went on along the new edge and replaced Nat's (which then propagates no further).
print(graph.query().match(node="n", type=Nat).return_("n")[0]["n"])   # Node(Nat, (length (show (is_zero zero))))

# Match every edge with its two ends, keep those starting at a low rank, order by the end's rank, newest first.
rows = (graph.query()
        .match(pattern="(x)-[e]->(y)")
        .where("x.rank < 3 AND y.name STARTS WITH 'w' OR y.rank = 2")
        .order_by("y.rank", ascending=False)
        .return_("x", "e", "y"))
for row in rows:
    x, e, y = row["x"], row["e"], row["y"]   # a row also holds types and terms bound by add()
    assert isinstance(x, Node) and isinstance(e, Edge) and isinstance(y, Node)
    print(x.properties["name"], "--", e.term, "->", y.properties["name"])


dot = graph.to_dot()
print(dot)
if shutil.which("dot"):
    svg = subprocess.run(["dot", "-Tsvg"], input=dot, capture_output=True, text=True, check=True).stdout
    print("rendered", len(svg), "bytes of SVG")
print(json.loads(graph.to_force_graph_json())["links"][0])
