"""Creating and merging paths: types and terms worked out along the path, reuse, bindings, failures."""

import pytest

from conftest import run_in_small_thread
from vantrel import Arrow, BasicTerm, Constant, Graph, TypeSchema, Variable

A, B, C, D = (Variable(name) for name in "ABCD")
x = BasicTerm("x", A)
f = BasicTerm("f", Arrow(A, B))  # A -> B
g = BasicTerm("g", Arrow(B, C))  # B -> C
h = BasicTerm("h", Arrow(C, B))  # C -> B: does not take x
k = BasicTerm("k", Arrow(B, A))  # B -> A: closes a cycle with f
CONTEXT = {"x": x, "f": f, "g": g, "h": h, "k": k, "y": f(x), "z": g(f(x))}

ANY_FAILURE = "not yet implemented: the 'any' direction of edges is not supported yet for create."


def query(graph, *names):
    """A query whose one row binds the given names of CONTEXT."""
    q = graph.query()
    for name in names:
        q = q.add(name, term=CONTEXT[name])
    return q


def failure(cls, call):
    with pytest.raises(cls) as info:
        call()
    assert type(info.value) is cls
    return str(info.value)


def invalid_query(message, label):
    return f"Invalid query: {message} ({label})"


def already_exists(message, existing, new):
    return f"Node already exists in the graph: '{message}'\nExisting: '{existing}'\nNew: '{new}'"


NODE_EXISTS = "Tried to add a node with a type that already exists."
EDGE_EXISTS = "Tried to add a node that already exists."


def nodes_of(graph):
    return [str(n) for n in graph._get_all_nodes()]


def edges_of(graph):
    return [str(e) for e in graph._get_all_edges()]


def row_of(q, *names):
    rows = q.return_(*names)
    assert len(rows) == 1
    return rows[0]


# ---- types and terms from the neighbours ---------------------------------------------------------


@pytest.mark.parametrize(
    "names, pattern, expected",
    [
        # the edge's type gives the far node its type, in both directions
        (["f"], "(a:A)-[e::f]->(b)", {"a": "Node(A)", "b": "Node(B)", "e": "Edge(f: A -> B)"}),
        (["f"], "(b)<-[e::f]-(a:A)", {"a": "Node(A)", "b": "Node(B)", "e": "Edge(f: A -> B)"}),
        (["f"], "(a)-[e::f]->(b:B)", {"a": "Node(A)", "b": "Node(B)", "e": "Edge(f: A -> B)"}),
        # a known term flows forward as an application...
        (["x", "f"], "(a:A:x)-[e::f]->(b)", {"a": "Node(A, x)", "b": "Node(B, (f x))"}),
        (["x", "f"], "(b)<-[e::f]-(a:A:x)", {"a": "Node(A, x)", "b": "Node(B, (f x))"}),
        # ...and backward as the argument of an application of the edge's term
        (["y", "f"], "(a)-[e::f]->(b:B:y)", {"a": "Node(A, x)", "b": "Node(B, (f x))"}),
        (["y", "f"], "(b:B:y)<-[e::f]-(a)", {"a": "Node(A, x)", "b": "Node(B, (f x))"}),
        # the edge's term from its two nodes' terms
        (["x", "y"], "(a:A:x)-[e]->(b:B:y)", {"e": "Edge(f: A -> B)"}),
        (["x", "y"], "(b:B:y)<-[e]-(a:A:x)", {"e": "Edge(f: A -> B)"}),
        # along a chain, from the first node to the last and from the last to the first
        (["z", "f", "g"], "(a)-[::f]->(b)-[::g]->(c:C:z)", {"a": "Node(A, x)", "b": "Node(B, (f x))"}),
        (["x", "f", "g"], "(c)<-[::g]-(b)<-[::f]-(a:A:x)", {"b": "Node(B, (f x))", "c": "Node(C, (g (f x)))"}),
        # a term known in the middle reaches both ends
        (["y", "f", "g"], "(a)-[::f]->(b:B:y)-[::g]->(c)", {"a": "Node(A, x)", "c": "Node(C, (g (f x)))"}),
    ],
)
def test_types_and_terms_are_worked_out_from_neighbours(names, pattern, expected):
    graph = Graph()
    row = row_of(query(graph, *names).create(pattern=pattern), *expected)
    assert {name: str(element) for name, element in row.items()} == expected


CHAIN = "(a:A:x)-[::f]->(b)-[::g]->(c)"
CHAIN_BACKWARD = "(c)<-[::g]-(b)<-[::f]-(a:A:x)"
ONLY_C = Constant("only_c", TypeSchema("C"), lambda: BasicTerm("c0", C))


@pytest.mark.parametrize("constants", [[], [ONLY_C]], ids=["no constant", "a constant for C"])
@pytest.mark.parametrize("pattern", [CHAIN, CHAIN_BACKWARD])
def test_a_term_learned_late_still_reaches_the_far_end_whichever_way_the_path_is_written(pattern, constants):
    # c is resolved (type only) before b learns its term, and the edge between
    # them has nothing left to learn: the pass runs again to hand c its term.
    graph = Graph(constants)
    row = row_of(query(graph, "x", "f", "g").create(pattern=pattern), "b", "c")
    assert (str(row["b"]), str(row["c"])) == ("Node(B, (f x))", "Node(C, (g (f x)))")
    assert sorted(nodes_of(graph)) == ["Node(A, x)", "Node(B, (f x))", "Node(C, (g (f x)))"]


@pytest.mark.parametrize("pattern", [CHAIN + "-[e]->(d:D:t)", "(d:D:t)<-[e]-" + CHAIN_BACKWARD])
def test_an_edge_term_is_found_between_terms_learned_in_a_later_round(pattern):
    j = BasicTerm("j", Arrow(C, D))
    graph = Graph()
    q = query(graph, "x", "f", "g").add("t", term=j(g(f(x))))
    assert str(row_of(q.create(pattern=pattern), "e")["e"]) == "Edge(j: C -> D)"
    assert sorted(edges_of(graph)) == ["Edge(f: A -> B)", "Edge(g: B -> C)", "Edge(j: C -> D)"]


def test_a_bound_node_lends_its_term_and_the_edge_runs_from_start_to_end():
    graph = Graph()
    q = graph.query().create(node="a", type=A, term=x).add("f", term=f).create(pattern="(a)-[e::f]->(b)")
    row = row_of(q, "a", "e", "b")
    assert row["b"].term == f(x)
    assert row["e"].start == row["a"] and row["e"].end == row["b"]
    assert nodes_of(graph) == ["Node(A, x)", "Node(B, (f x))"]


def test_a_backward_edge_starts_at_the_later_node():
    graph = Graph()
    row = row_of(query(graph, "f").create(pattern="(b)<-[e::f]-(a:A)"), "a", "b", "e")
    assert row["e"].start == row["a"] and row["e"].end == row["b"]


def test_a_name_used_twice_in_one_path_is_one_node():
    graph = Graph()
    row = row_of(query(graph, "f", "k").create(pattern="(a:A)-[::f]->(b)-[::k]->(a)"), "a", "b")
    assert (str(row["a"]), str(row["b"])) == ("Node(A)", "Node(B)")
    assert nodes_of(graph) == ["Node(A)", "Node(B)"]
    assert edges_of(graph) == ["Edge(f: A -> B)", "Edge(k: B -> A)"]


def test_node_properties_come_from_the_pattern():
    graph = Graph()
    row = row_of(query(graph, "f").create(pattern="(a:A {n: 1})-[e::f {w: 'x'}]->(b)"), "a", "e")
    assert dict(row["a"].properties) == {"n": 1}
    assert dict(row["e"].properties) == {"w": "x"}


# ---- reuse and merge ---------------------------------------------------------------------------


def test_a_one_node_path_fails_on_an_existing_type_in_create_mode():
    graph = Graph()
    graph.query().create(node="n", type=A, term=x).execute()
    text = failure(ValueError, lambda: graph.query().create(pattern="(a:A)").execute())
    assert text == already_exists(NODE_EXISTS, "Node(A, x)", "Node(A)")


def test_a_one_node_path_reuses_the_stored_node_in_merge_mode():
    graph = Graph()
    graph.query().create(node="n", type=A, term=x, properties={"p": 1}).execute()
    row = row_of(graph.query().merge(pattern="(a:A {q: 2})"), "a")
    assert str(row["a"]) == "Node(A, x)" and dict(row["a"].properties) == {"p": 1}
    assert nodes_of(graph) == ["Node(A, x)"]


def test_a_longer_path_reuses_existing_nodes_in_create_mode():
    graph = Graph()
    graph.query().create(node="n", type=A, term=x, properties={"p": 1}).execute()
    row = row_of(query(graph, "f").create(pattern="(a:A)-[e::f]->(b)"), "a", "b")
    assert str(row["a"]) == "Node(A, x)" and dict(row["a"].properties) == {"p": 1}
    # built without a term: the row's copy does not see the term the graph gave it
    assert str(row["b"]) == "Node(B)"
    assert nodes_of(graph) == ["Node(A, x)", "Node(B, (f x))"]
    assert edges_of(graph) == ["Edge(f: A -> B)"]


def test_a_node_type_the_context_binds_is_the_bound_type_and_an_unbound_one_stands_for_itself():
    graph = Graph()
    graph.query().create(node="n", type=B, properties={"p": 1}).execute()
    q = graph.query().add("T", type=B).add("f", term=f).create(pattern="(a:A)-[e::f]->(b:T)")
    row = row_of(q, "a", "b")
    assert str(row["a"]) == "Node(A)" and str(row["b"]) == "Node(B)" and dict(row["b"].properties) == {"p": 1}
    assert nodes_of(graph) == ["Node(B)", "Node(A)"]
    assert edges_of(graph) == ["Edge(f: A -> B)"]


def test_an_existing_edge_fails_in_create_mode_and_is_reused_in_merge_mode():
    graph = Graph()
    query(graph, "f").create(pattern="(a:A)-[e::f {w: 1}]->(b)").execute()
    text = failure(ValueError, lambda: query(graph, "f").create(pattern="(a:A)-[e::f]->(b)").execute())
    assert text == already_exists(EDGE_EXISTS, "Edge(f: A -> B)", "Edge(f: A -> B)")
    row = row_of(query(graph, "f").merge(pattern="(a:A)-[e::f {w: 2}]->(b)"), "a", "e", "b")
    assert dict(row["e"].properties) == {"w": 1}
    assert row["e"].start == row["a"] and row["e"].end == row["b"]
    assert edges_of(graph) == ["Edge(f: A -> B)"]


def test_an_edge_bound_in_the_row_is_taken_as_it_is():
    graph = Graph()
    q = query(graph, "f").create(pattern="(p:A)-[e::f {w: 1}]->(q)")
    # create mode: a second edge f would be a duplicate, so the bound edge must be skipped
    row = row_of(q.create(pattern="(a)-[e {w: 2}]->(b)"), "a", "e", "b")
    assert (str(row["a"]), str(row["b"])) == ("Node(A)", "Node(B)")
    assert dict(row["e"].properties) == {"w": 1}
    assert edges_of(graph) == ["Edge(f: A -> B)"]


def test_an_edge_bound_by_a_match_is_skipped():
    graph = Graph()
    query(graph, "f").create(pattern="(p:A)-[e::f {w: 1}]->(q)").execute()
    rows = graph.query().match(pattern="(p)-[e]->(q)").create(pattern="(a)-[e]->(b)").return_("e")
    assert [dict(r["e"].properties) for r in rows] == [{"w": 1}]
    assert edges_of(graph) == ["Edge(f: A -> B)"]


# ---- placeholders --------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["__ph_0", "__ph_1", "__ph_2"])
def test_unnamed_elements_leave_no_binding(name):
    graph = Graph()
    q = query(graph, "f", "g").create(pattern="(:A)-[::f]->(b)-[::g]->(:C)")
    message = failure(NameError, lambda: q.return_(name))
    assert message == f"Variable '{name}' not found (return)"
    assert nodes_of(graph) == ["Node(A)", "Node(B)", "Node(C)"]
    assert edges_of(graph) == ["Edge(f: A -> B)", "Edge(g: B -> C)"]


@pytest.mark.parametrize(
    "user_name, removed",
    [("__ph_0", True), ("__ph_1", False), ("__ph_00", False), ("__ph_", False), ("ph_0", False)],
)
def test_a_user_name_equal_to_a_placeholder_is_removed(user_name, removed):
    graph = Graph()
    # The path gives out one placeholder, __ph_0, for its last node.
    q = graph.query().create(node=user_name, type=B).add("f", term=f).create(pattern="(a:A)-[e::f]->(:B)")
    if removed:
        assert failure(NameError, lambda: q.return_(user_name)) == f"Variable '{user_name}' not found (return)"
    else:
        assert str(row_of(q, user_name)[user_name]) == "Node(B)"
    assert nodes_of(graph) == ["Node(B)", "Node(A)"]


def test_a_path_of_named_elements_removes_no_user_placeholder_name():
    graph = Graph()
    q = graph.query().create(node="__ph_0", type=B).add("f", term=f).create(pattern="(a:A)-[e::f]->(b)")
    assert str(row_of(q, "__ph_0")["__ph_0"]) == "Node(B)"


def test_placeholder_numbers_go_on_from_row_to_row():
    graph = Graph()
    graph.query().create(node="r", type=A).execute()
    graph.query().create(node="r", type=C).execute()
    # Both rows bind __ph_0 to D. The first row's placeholder is __ph_0 and
    # reuses that node; the second row's is __ph_1, so it creates B.
    q = graph.query().match(node="r", type_schema=TypeSchema("*")).merge(node="__ph_0", type=D).merge(pattern="(:B)")
    assert q.return_count() == 2
    assert nodes_of(graph) == ["Node(A)", "Node(C)", "Node(D)", "Node(B)"]


def test_a_failure_in_a_later_row_keeps_what_earlier_rows_made():
    graph = Graph()
    graph.query().create(node="r", type=A).execute()
    graph.query().create(node="r", type=C).execute()
    q = query(graph, "f").match(node="r", type_schema=TypeSchema("*")).create(pattern="(r)-[e::f]->(b)")
    # the second row's edge f would start at C
    assert failure(TypeError, q.execute) == "Type mismatch: expected A, got C (in new edge - left)"
    assert nodes_of(graph) == ["Node(A)", "Node(C)", "Node(B)"]
    assert edges_of(graph) == ["Edge(f: A -> B)"]


# ---- failures ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "pattern, expected, actual",
    [("(a:A)(b:B)", 1, 0), ("(a:A)(b:B)-[::f]->(c:C)", 2, 1), ("(a:A)(b:B)(c:C)", 2, 0)],
)
def test_the_edge_count_must_be_one_below_the_node_count(pattern, expected, actual):
    graph = Graph()
    nodes = expected + 1
    message = f"Expected number of edges {expected} for {nodes} nodes, actual number of edges {actual}"
    text = failure(ValueError, lambda: query(graph, "f").create(pattern=pattern).execute())
    assert text == invalid_query(message, "create path 33")
    assert nodes_of(graph) == []


def test_the_edge_count_is_checked_without_rows():
    # a match later in the query: no row is seeded, the count is checked all the same
    q = Graph().query().create(pattern="(a:A)(b:B)").match(pattern="(n)")
    text = failure(ValueError, q.execute)
    assert text == invalid_query("Expected number of edges 1 for 2 nodes, actual number of edges 0", "create path 33")


@pytest.mark.parametrize(
    "pattern",
    [
        "(a:A)-[e]-(b:B)",  # both types known: the edge item needs the direction
        "(a)-[e::f]-(b)",  # the edge's type: its nodes need the direction
        "(a:A:x)-[e]-(b:B:y)",  # both terms known
        "(a:A)-[::f]->(b)-[e]-(c:C)",  # an undirected edge after a directed one
    ],
)
def test_an_edge_without_direction_stops_before_any_node_is_created(pattern):
    graph = Graph()
    q = query(graph, "x", "y", "f").create(pattern=pattern)
    assert failure(NotImplementedError, q.execute) == ANY_FAILURE
    assert nodes_of(graph) == [] and edges_of(graph) == []
    # neither the query nor the graph is left held or broken
    q.limit(1)
    assert query(graph, "f").create(pattern="(a:A)-[e::f]->(b)").return_count() == 1
    assert nodes_of(graph) == ["Node(A)", "Node(B)"]


def test_an_edge_without_direction_and_without_type_fails_on_its_untyped_node():
    graph = Graph()
    text = failure(ValueError, lambda: graph.query().create(pattern="(a:A)-[e]-(b)").execute())
    assert text == invalid_query("could not resolve the type of a node from the provided pattern", "create path 542")
    assert nodes_of(graph) == ["Node(A)"]


@pytest.mark.parametrize(
    "names, pattern, cls, text, nodes",
    [
        (
            ["f"],
            "(a)-[e]->(b:B)",
            ValueError,
            invalid_query("could not resolve the type of a node from the provided pattern", "create path 542"),
            [],
        ),
        (
            ["f"],
            "(a:A)-[e]->(b:B)",
            ValueError,
            invalid_query("could not resolve the term of an edge from the provided pattern", "create path node 622"),
            ["Node(A)", "Node(B)"],
        ),
        (
            ["f"],
            "(a:A)-[a::f]->(b)",
            ValueError,
            invalid_query(
                "Variable 'a' previously assigned to a node has been assigned to an edge", "create path edge 609"
            ),
            ["Node(A)", "Node(B)"],
        ),
        (
            ["f"],
            "(a:B)-[e:A]->(b)",
            ValueError,
            invalid_query("The type of an edge must be an arrow type.", "create path node 223"),
            [],
        ),
        (
            ["x", "h"],
            "(a:A:x)-[e::h]->(b)",
            TypeError,
            "Type mismatch: expected C, got A (in application creation)",
            [],
        ),
        (["x"], "(a:B:x)", TypeError, "Type mismatch: expected B, got A (in new node)", []),
        # b takes B from its left edge, not C from its right one; c takes B from h
        (
            ["f", "h"],
            "(a:A)-[::f]->(b)-[::h]->(c)",
            TypeError,
            "Type mismatch: expected C, got B (in new edge - left)",
            ["Node(A)", "Node(B)"],
        ),
        (["f"], "(a:A)-[e::nope]->(b)", NameError, "Variable 'nope' not found (generate_term)", []),
        (
            ["x", "f"],
            "(a:x)-[e::f]->(b)",
            ValueError,
            "Context Conflict: 'Tried to access a type variable but it was a term variable.' (generate_type)",
            [],
        ),
    ],
)
def test_failures_of_a_single_path(names, pattern, cls, text, nodes):
    graph = Graph()
    assert failure(cls, lambda: query(graph, *names).create(pattern=pattern).execute()) == text
    assert nodes_of(graph) == nodes


def test_a_node_name_bound_to_an_edge_is_refused():
    graph = Graph()
    q = query(graph, "f").create(pattern="(p:A)-[e::f]->(q)").create(pattern="(e:C)")
    text = failure(ValueError, q.execute)
    assert text == invalid_query(
        "Variable 'e' previously assigned to an edge has been assigned to a node", "create path 96"
    )
    assert nodes_of(graph) == ["Node(A)", "Node(B)"]


def test_an_edge_name_bound_to_a_node_before_the_path_is_refused():
    graph = Graph()
    q = graph.query().create(node="n", type=D).add("f", term=f).create(pattern="(a:A)-[n::f]->(b)")
    text = failure(ValueError, q.execute)
    assert text == invalid_query(
        "Variable 'n' previously assigned to a node has been assigned to an edge", "create path 144"
    )
    assert nodes_of(graph) == ["Node(D)"]


# ---- long paths ----------------------------------------------------------------------------------

# Edge i gets the term e_Ti of type Ti -> Ti+1 from a constant; every node but
# the first takes its type from the edge before it.
EDGE_TERM = Constant("k", TypeSchema("(a: *) -> (b: *)"), lambda t: BasicTerm("e_" + t.left.name, t))


def long_path(n):
    return "(:T0:x0)" + "".join(f"-[::@k(T{i} -> T{i + 1})]->()" for i in range(n - 1))


def test_a_long_path_is_created_without_deep_recursion():
    n = 100_000
    graph = Graph(constants=[EDGE_TERM])
    x0 = BasicTerm("x0", Variable("T0"))

    def work():
        return graph.query().add("x0", term=x0).create(pattern=long_path(n)).return_count()

    assert run_in_small_thread(work) == 1
    nodes = graph._get_all_nodes()
    assert len(nodes) == n and len(graph._get_all_edges()) == n - 1
    assert str(nodes[2]) == "Node(T2, (e_T1 (e_T0 x0)))"
    assert nodes[-1].type == Variable(f"T{n - 1}")
