"""A typed graph at work: create and merge nodes and edges, watch terms propagate, match a path, filter, order,
return rows, and export the graph as DOT and force-graph JSON.

Each "# prints:" comment is the next line the script prints ("..." stands for any text); the tests check them."""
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
    print(node)
# prints: Node(Nat, zero)
# prints: Node(Bool, (is_zero zero))
# prints: Node(Text, (show (is_zero zero)))

# merge reuses what is stored; a function-typed node with a term becomes an edge between its sides.
graph.query().merge(node="f", type=Arrow(Text, Nat), term=BasicTerm("length", Arrow(Text, Nat))).execute()
print(graph)  # prints: Graph(4 nodes, 3 edges)
# The new edge length runs from Text to Nat, but Nat already had a term (zero): an edge hands a term on
# only to an end node that has none, so Nat keeps zero.
print(graph.query().match(node="n", type=Nat).return_("n")[0]["n"])  # prints: Node(Nat, zero)

# Match every edge with its two ends, keep some of them, and order them by the end's rank, highest first.
rows = (graph.query()
        .match(pattern="(x)-[e]->(y)")
        .where("x.rank < 3 AND y.name STARTS WITH 'w' OR y.rank = 2")
        .order_by("y.rank", ascending=False)
        .return_("x", "e", "y"))
for row in rows:
    x, e, y = row["x"], row["e"], row["y"]   # a row also holds types and terms bound by add()
    assert isinstance(x, Node) and isinstance(e, Edge) and isinstance(y, Node)
    print(x.properties["name"], "--", e.term, "->", y.properties["name"])
# prints: truth -- show -> words
# prints: number -- is_zero -> truth

# DOT: one line per node (named by its uid, red with a term), then one per edge.
dot = graph.to_dot().splitlines()
print(dot[0])  # prints: digraph G {
print(dot[1])  # prints:  "..." [label="Nat", color="red"];
print(dot[5])  # prints:  "..." -> "..." [label="is_zero"];
if shutil.which("dot"):  # Graphviz draws it, when installed
    svg = subprocess.run(["dot", "-Tsvg"], input="\n".join(dot), capture_output=True, text=True, check=True).stdout
    print("Graphviz drew", svg.count('class="node"'), "nodes and", svg.count('class="edge"'), "edges")
    # prints: Graphviz drew 4 nodes and 3 edges
link = json.loads(graph.to_force_graph_json())["links"][0]
print(link["label"], link["source"] == graph._get_all_nodes()[0].uid())  # prints: is_zero True
