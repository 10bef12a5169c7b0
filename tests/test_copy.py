"""copy.copy and copy.deepcopy of every class; pickling stays refused."""
import copy
import pickle

import pytest

from vantrel import (
    Application, Arrow, BasicTerm, Constant, Edge, EdgePattern, Graph, Node, NodePattern, PathPattern, Query,
    TermSchema, TypeSchema, Variable,
)

A, B = Variable("A"), Variable("B")
a, f = BasicTerm("a", A), BasicTerm("f", Arrow(A, B))

# Values that never change (or, for nodes and edges, have no setters and hand
# out only copies): each is its own copy, shallow or deep.
OWN_COPIES = {
    "Variable": lambda: A,
    "Arrow": lambda: Arrow(A, B),
    "BasicTerm": lambda: a,
    "Application": lambda: f(a),
    "TypeSchema": lambda: TypeSchema("(x: *) -> B"),
    "TermSchema": lambda: TermSchema("f x"),
    "Constant": lambda: Constant("c", TypeSchema("*"), lambda: a),
    "Node": lambda: Node(A, a, properties={"k": [1]}),
    "Edge": lambda: Edge(f, Node(A), Node(B), properties={"k": {"x": 1}}),
    "NodePattern": lambda: NodePattern("n", type=A, properties={"k": [1]}),
    "EdgePattern": lambda: EdgePattern("e", term=f, direction="any"),
}


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("make", OWN_COPIES.values(), ids=OWN_COPIES.keys())
def test_values_are_their_own_copies(make, copier):
    value = make()
    assert copier(value) is value


def test_a_deep_copy_of_a_structure_keeps_the_values_themselves():
    node = Node(A, a)
    original = {"types": [A, Arrow(A, B)], "node": node, "schema": TypeSchema("a")}
    copied = copy.deepcopy(original)
    assert copied is not original and copied["types"] is not original["types"]
    assert copied["types"][0] is A and copied["node"] is node and copied["schema"] is original["schema"]


@pytest.mark.parametrize(
    "value", [A, Arrow(A, B), a, f(a), TypeSchema("a -> b"), TermSchema("@c(A)"), NodePattern(type=A)],
    ids=lambda v: type(v).__name__,
)
def test_types_terms_schemas_and_patterns_are_property_values(value):
    node = Node(A, properties={"t": value, "nested": [value]})
    assert node.properties["t"] is value
    assert node.properties["nested"] == (value,)
    assert Edge(f, node, Node(B), properties={"t": value}).properties["t"] is value


def test_a_node_as_a_property_value_of_a_stored_node():
    graph = Graph()
    graph.query().create(node="n", type=A, properties={"other": Node(B, properties={"k": 1})}).execute()
    (row,) = graph.query().match(node="n", type=A).return_("n")
    assert row["n"].properties["other"] == Node(B)
    assert row["n"].properties["other"].properties == {"k": 1}


# ---- a path changes through add_node and add_edge: a copy is a new path ----------------------


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_a_path_copy_is_independent(copier):
    path = PathPattern("(a:A {k: 1})-[e]->(b)")
    copied = copier(path)
    assert copied is not path and repr(copied) == "PathPattern(2 nodes, 1 edges)"
    copied.add_node(NodePattern("c"))
    path.add_edge(EdgePattern("x"))
    assert repr(path) == "PathPattern(2 nodes, 2 edges)"
    assert repr(copied) == "PathPattern(3 nodes, 1 edges)"
    assert [str(n) for n in copied.nodes[:2]] == [str(n) for n in path.nodes]
    assert copied.nodes[0].properties == {"k": 1}


# ---- a query's copy is what its builders return: the same graph, its own rows and operations ----


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_a_query_copy_shares_the_graph_and_owns_its_operations(copier):
    graph = Graph()
    base = graph.query().merge(node="n", type=A)
    copied = copier(base)
    assert isinstance(copied, Query) and copied is not base
    copied.limit(0)  # lands in the copy only
    assert copied.return_count() == 0
    assert graph.query().match(node="n", type=A).return_count() == 1  # the copy's merge stored A
    assert base.return_count() == 1  # no limit here; the merge reuses the stored node


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_a_query_copy_holds_copies_of_the_rows(copier):
    graph = Graph()
    graph.query().create(node="n", type=A, properties={"k": 1}).execute()
    ran = graph.query().match(node="n", type=A).execute()
    copied = copier(ran)
    graph.query().match(node="n", type=A).set("n", {"k": 2}, True).execute()
    # The rows were taken before the set; running again matches again, from them.
    assert copied.with_("n").return_("n")[0]["n"].properties == {"k": 1}


def test_copying_a_running_query_from_a_callback_is_refused():
    seen = []
    graph = Graph([Constant("c", TypeSchema("A"), lambda: seen.append(copy.copy(query)) or a)])
    query = graph.query().create(node="n", type=A)
    with pytest.raises(RuntimeError) as raised:
        query.execute()
    assert raised.value.__cause__.__class__ is RuntimeError
    assert str(raised.value.__cause__) == "Already borrowed"
    assert seen == []


# ---- a graph owns its store: copying it is refused ----------------------------------------------

GRAPH_COPY_REFUSED = (
    "cannot copy 'Graph' object: a graph owns its store, which a copy would either share or duplicate; "
    "make a new Graph instead"
)


@pytest.mark.parametrize(
    "attempt",
    [copy.copy, copy.deepcopy, lambda g: copy.deepcopy([g]), lambda g: Node(A, properties={"g": g})],
    ids=["copy", "deepcopy", "deepcopy-inside", "property-value"],
)
def test_a_graph_is_not_copied(attempt):
    graph = Graph()
    with pytest.raises(TypeError) as raised:
        attempt(graph)
    assert str(raised.value) == GRAPH_COPY_REFUSED


# ---- pickling is not offered --------------------------------------------------------------------

PICKLED = {**OWN_COPIES, "Graph": Graph, "PathPattern": PathPattern, "Query": lambda: Graph().query()}


@pytest.mark.parametrize("make", PICKLED.values(), ids=PICKLED.keys())
def test_pickling_is_refused_naming_the_class(make):
    value = make()
    with pytest.raises(TypeError) as raised:
        pickle.dumps(value)
    name = type(value).__name__
    # Python words it so for objects whose size varies (a node's or an edge's properties are inline).
    varying = name in ("Node", "Edge")
    assert str(raised.value) == (f"cannot pickle vantrel.{name} objects" if varying else f"cannot pickle 'vantrel.{name}' object")
