"""Match operations: node, edge and path targets, their orders, errors, and the equivalence of path
expansion through the adjacency indexes with plain scans of the node and edge maps."""
import random
import re

import pytest

from vantrel import (Arrow, BasicTerm, Constant, Edge, EdgePattern, Graph, Node, NodePattern, PathPattern, TermSchema,
                     TypeSchema, Variable)

A, B, C, Z = Variable("A"), Variable("B"), Variable("C"), Variable("Z")


def build(types, links, node_props=None, edge_props=None):
    """One node per type, in order, then the edges (term name, start index, end index), in order."""
    graph = Graph()
    q = graph.query()
    for i, t in enumerate(types):
        q = q.create(node=f"n{i}", type=t, properties=(node_props or {}).get(i))
    q.execute()
    for k, (name, i, j) in enumerate(links):
        term = BasicTerm(name, Arrow(types[i], types[j]))
        graph.query().merge(node="s", type=types[i]).merge(node="t", type=types[j]).create(
            edge="e", start="s", end="t", term=term, properties=(edge_props or {}).get(k)
        ).execute()
    return graph


def texts(rows):
    """Each row as a tuple of the str() of its values, in the order the names were returned."""
    return [tuple(str(v) for v in row.values()) for row in rows]


def fails(query, *names):
    with pytest.raises(Exception) as info:
        query.return_(*names)
    return type(info.value), str(info.value)


# A -f-> B -g-> C, and a self-loop h on A.
@pytest.fixture
def chain():
    return build([A, B, C], [("f", 0, 1), ("g", 1, 2), ("h", 0, 0)])


# ---- node targets -----------------------------------------------------------------------


def test_a_node_match_from_scratch_gives_one_row_per_passing_node_each_with_its_own_context(chain):
    q = chain.query().match(node="n", type_schema=TypeSchema("(t: *)"))
    assert texts(q.return_("n", "$t")) == [("Node(A)", "A"), ("Node(B)", "B"), ("Node(C)", "C")]
    assert chain.query().match(node="n", type=Z).return_("n") == []


def test_extending_rows_is_node_major(chain):
    q = chain.query().match(node="a").match(node="b", type_schema=TypeSchema("A")).match(
        node="c", type_schema=TypeSchema("(x: *)")
    )
    # every (a, b=A) row with c=A, then all of them with c=B, then with c=C
    expected = [(f"Node({a})", "Node(A)", f"Node({c})", c) for c in "ABC" for a in "ABC"]
    assert texts(q.return_("a", "b", "c", "$x")) == expected


def test_matching_a_bound_node_again_narrows_the_rows_in_their_order(chain):
    q = chain.query().match(node="a").match(node="b", type=A).match(node="a", type_schema=TypeSchema("(t: *)"))
    assert texts(q.return_("a", "b", "$t")) == [("Node(A)", "Node(A)", "A"), ("Node(B)", "Node(A)", "B"),
                                                 ("Node(C)", "Node(A)", "C")]
    q = chain.query().match(node="a").match(node="a", type=B)
    assert texts(q.return_("a")) == [("Node(B)",)]


def test_narrowing_tests_the_stored_node_and_keeps_the_bound_copy():
    graph = build([A, B], [], node_props={0: {"p": 1}, 1: {"p": 1}})
    q = graph.query().match(node="a").set("a", {"p": 2}, True).match(node="a", properties={"p": 2})
    rows = q.return_("a")
    # the stored nodes now hold p=2, the rows still show what was bound
    assert [(str(r["a"]), dict(r["a"].properties)) for r in rows] == [("Node(A)", {"p": 1}), ("Node(B)", {"p": 1})]
    assert graph.query().match(node="a").set("a", {"p": 3}, True).match(node="a", properties={"p": 2}).return_() == []


def test_a_row_whose_node_is_no_longer_stored_is_dropped(chain):
    # two names for node A; deleting one removes A from the graph
    q = chain.query().match(node="a", type=A).match(node="b", type=A).delete("b").match(node="a")
    assert q.return_("a") == []
    assert texts(chain.query().match(node="x").return_("x")) == [("Node(B)",), ("Node(C)",)]


def test_a_variable_bound_to_an_edge_cannot_be_matched_as_a_node(chain):
    q = chain.query().match(edge="x").match(node="x")
    assert fails(q) == (
        ValueError,
        "Invalid query: Variable 'x' previously assigned to an edge has been assigned to a node (match variable)",
    )
    q = chain.query().match(pattern="(a)-[x]->(b)-[y]->(x)")
    assert fails(q)[1].endswith("has been assigned to a node (match variable)")


# ---- edge targets -----------------------------------------------------------------------


def test_an_edge_match_with_both_ends_bound_keeps_the_rows_an_edge_joins(chain):
    q = chain.query().match(node="s").match(node="t").match(edge="e", start="s", end="t")
    assert texts(q.return_("s", "e", "t")) == [
        ("Node(A)", "Edge(h: A -> A)", "Node(A)"),
        ("Node(A)", "Edge(f: A -> B)", "Node(B)"),
        ("Node(B)", "Edge(g: B -> C)", "Node(C)"),
    ]


@pytest.mark.parametrize(
    "query, expected",
    [
        (lambda g: g.query().match(edge="e", start="s", end="t"),
         [("Edge(f: A -> B)", "Node(A)", "Node(B)"), ("Edge(g: B -> C)", "Node(B)", "Node(C)"),
          ("Edge(h: A -> A)", "Node(A)", "Node(A)")]),
        (lambda g: g.query().match(node="s", type=B).match(edge="e", start="s", end="t"),
         [("Edge(g: B -> C)", "Node(B)", "Node(C)")]),
        (lambda g: g.query().match(node="t", type=B).match(edge="e", start="s", end="t"),
         [("Edge(f: A -> B)", "Node(A)", "Node(B)")]),
        (lambda g: g.query().match(node="x", type=C).match(edge="e", start="s", end="t"),
         [("Edge(f: A -> B)", "Node(A)", "Node(B)"), ("Edge(g: B -> C)", "Node(B)", "Node(C)"),
          ("Edge(h: A -> A)", "Node(A)", "Node(A)")]),
    ],
    ids=["from scratch", "start bound", "end bound", "neither bound, with rows"],
)
def test_an_edge_match_binds_the_unbound_ends(chain, query, expected):
    assert texts(query(chain).return_("e", "s", "t")) == expected


def test_an_edge_match_checks_a_bound_edge_by_identity(chain):
    q = chain.query().match(edge="e").match(edge="e", start="s", end="t")
    assert texts(q.return_("e", "s")) == [("Edge(f: A -> B)", "Node(A)"), ("Edge(g: B -> C)", "Node(B)"),
                                          ("Edge(h: A -> A)", "Node(A)")]


@pytest.mark.parametrize(
    "query",
    [
        lambda g: g.query().match(edge="e", start="x", end="x"),
        lambda g: g.query().match(node="n", type=B).match(edge="e", start="x", end="x"),
        lambda g: g.query().match(node="x").match(edge="e", start="x", end="x"),
        lambda g: g.query().match(pattern="(x)-[e]->(x)"),
    ],
    ids=["from scratch", "rows, unbound", "rows, bound", "path"],
)
def test_one_name_for_both_ends_matches_only_self_loops(chain, query):
    assert texts(query(chain).return_("x", "e")) == [("Node(A)", "Edge(h: A -> A)")]


def test_an_edge_variable_bound_to_a_node_fails_once_an_edge_passes(chain):
    q = chain.query().match(node="x", type=A).match(edge="x", start="s")
    message = "Invalid query: tried to access variable 'x' as an edge that belongs to a node (execute match edge)"
    assert fails(q) == (ValueError, message)
    assert fails(chain.query().match(node="x").match(pattern="(a)-[x]->(b)")) == (ValueError, message)
    assert fails(chain.query().match(pattern="(a)-[b]->(b)")) == (ValueError, message.replace("'x'", "'b'"))
    # no edge passes the pattern: nothing to complain about
    assert chain.query().match(node="x").match(pattern="(a)-[x {p: 9}]->(b)").return_() == []


@pytest.mark.parametrize("end", [False, True])
def test_an_end_variable_bound_to_an_edge_fails(chain, end):
    q = chain.query().match(edge="x").match(edge="e", **({"end": "x"} if end else {"start": "x"}))
    assert fails(q) == (
        ValueError,
        "Invalid query: tried to access variable 'x' as a node that belongs to an edge (execute match edge)",
    )
    q = chain.query().match(pattern="(a)-[x]->(b)").match(edge="x", start="x")
    assert fails(q)[1].endswith("'x' as a node that belongs to an edge (execute match edge)")


# ---- paths ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("(a)-[e]->(b)", [("A", "h", "A"), ("A", "f", "B"), ("B", "g", "C")]),
        ("(a)<-[e]-(b)", [("A", "h", "A"), ("B", "f", "A"), ("C", "g", "B")]),
        # b-major: extended rows (a, b) come b first; each with its edges in map order,
        # forward before backward, so the self-loop gives two rows
        ("(a)-[e]-(b)", [("A", "h", "A"), ("A", "h", "A"), ("B", "f", "A"), ("A", "f", "B"), ("C", "g", "B"),
                         ("B", "g", "C")]),
        ("(a:A)-[e]-(b)", [("A", "h", "A"), ("A", "h", "A"), ("A", "f", "B")]),
        ("(a)-[e]->(b)-[e2]->(c)", [("A", "h", "A", "h", "A"), ("A", "h", "A", "f", "B"), ("A", "f", "B", "g", "C")]),
    ],
)
def test_path_rows_and_their_order(chain, pattern, expected):
    names = [n for n in ("a", "e", "b", "e2", "c") if n in pattern]
    rows = chain.query().match(pattern=pattern).return_(*names)
    assert [tuple(str(r[n]).split("(")[1].split(":")[0].rstrip(")") for n in names) for r in rows] == expected


def test_placeholders_leave_no_bindings(chain):
    q = chain.query().match(pattern="(a:B)-[]->()")
    assert texts(q.return_("a")) == [("Node(B)",)]
    assert fails(q, "__ph_0")[0] is NameError
    assert fails(q, "__ph_1")[0] is NameError


def test_a_name_that_equals_a_placeholder_is_removed_as_well(chain):
    # the unnamed first node is __ph_0, the same name as the second: a cycle, then both go
    q = chain.query().match(pattern="()-[e]->(__ph_0)")
    assert texts(q.return_("e")) == [("Edge(h: A -> A)",)]
    assert fails(q, "__ph_0")[0] is NameError


def test_a_repeated_node_name_closes_a_cycle():
    graph = build([A, B, C], [("f", 0, 1), ("g", 1, 2), ("k", 2, 0), ("f2", 0, 1)])
    q = graph.query().match(pattern="(a)-[x]->(b)-[y]->(c)-[z]->(a)")
    # the third step's edge runs from c back to the a of each row
    assert texts(q.return_("a", "x", "y", "z")) == [
        ("Node(B)", "Edge(g: B -> C)", "Edge(k: C -> A)", "Edge(f: A -> B)"),
        ("Node(B)", "Edge(g: B -> C)", "Edge(k: C -> A)", "Edge(f2: A -> B)"),
        ("Node(C)", "Edge(k: C -> A)", "Edge(f: A -> B)", "Edge(g: B -> C)"),
        ("Node(C)", "Edge(k: C -> A)", "Edge(f2: A -> B)", "Edge(g: B -> C)"),
        ("Node(A)", "Edge(f: A -> B)", "Edge(g: B -> C)", "Edge(k: C -> A)"),
        ("Node(A)", "Edge(f2: A -> B)", "Edge(g: B -> C)", "Edge(k: C -> A)"),
    ]
    # the closing edge must run in an orientation its direction allows
    assert graph.query().match(pattern="(a)-[x]->(b)-[y]->(c)<-[z]-(a)").return_() == []
    q = graph.query().match(pattern="(a)-[x]->(b)<-[y]-(a)")
    assert texts(q.return_("x", "y")) == [
        ("Edge(k: C -> A)", "Edge(k: C -> A)"),
        ("Edge(f: A -> B)", "Edge(f: A -> B)"),
        ("Edge(f: A -> B)", "Edge(f2: A -> B)"),
        ("Edge(f2: A -> B)", "Edge(f: A -> B)"),
        ("Edge(f2: A -> B)", "Edge(f2: A -> B)"),
        ("Edge(g: B -> C)", "Edge(g: B -> C)"),
    ]


@pytest.mark.parametrize(
    "pattern, counts",
    [("(a:A)(b:B)", (1, 2, 0)), ("(a)(b)-[e]->(c)", (2, 3, 1)), ("(a)-[e]->(b)(c)", (2, 3, 1))],
)
def test_a_path_needs_one_edge_fewer_than_nodes(chain, pattern, counts):
    assert fails(chain.query().match(pattern=pattern)) == (
        ValueError,
        "Invalid query: Expected number of edges %d for %d nodes, actual number of edges %d (execute match path)"
        % counts,
    )


@pytest.mark.parametrize(
    "query",
    [
        lambda g: g.query().match(pattern="(a)-[e]->(b:Z)"),
        lambda g: g.query().match(pattern="(a:Z)-[e]->(b)"),
        lambda g: g.query().match(pattern="(a)-[e:Z -> *]->(b)-[e2]->(c)"),
        lambda g: g.query().match(node="z", type=Z).match(pattern="(a)-[e]->(b)"),
        lambda g: g.query().match(node="z", type=Z).match(edge="e"),
        lambda g: g.query().match(pattern="(a:Z)").match(node="b"),
        lambda g: g.query().match(node="a").where("false").match(pattern="(b)-[e]->(c)"),
    ],
)
def test_a_step_that_finds_nothing_leaves_nothing_for_the_next(chain, query):
    assert query(chain).return_count() == 0


def test_each_row_keeps_the_bindings_its_own_tests_made(chain):
    rows = chain.query().match(pattern="(a:(t: *))-[e::k]->(b:(u: *))").return_("$t", "$k", "$u")
    assert texts(rows) == [("A", "h", "A"), ("A", "f", "B"), ("B", "g", "C")]


def test_a_type_schema_that_meets_a_term_fails_even_where_no_edge_leads():
    graph = build([A, B], [("f", 0, 1)])
    # the first edge binds k to its term; no edge ends at A, yet every node is tested against k
    q = graph.query().match(pattern="(a:B)<-[e::k]-(b)<-[e2]-(c:k)")
    assert fails(q) == (ValueError, "Context Conflict: 'expected context element to be a type but is a term' "
                                    "(type match pattern)")
    assert graph.query().match(pattern="(a:B)<-[e::k]-(b)<-[e2]-(c:j)").return_() == []


# ---- Python code inside pattern tests --------------------------------------------------


class Raising:
    def __eq__(self, other):
        raise ZeroDivisionError("boom")

    __hash__ = object.__hash__


def test_an_exception_from_a_property_comparison_becomes_a_python_error():
    graph = build([A, B], [("f", 0, 1)], node_props={1: {"p": Raising()}}, edge_props={0: {"p": Raising()}})
    for q in (graph.query().match(pattern="(a)-[e {p: 1}]->(b)"), graph.query().match(pattern="(a)-[e]->(b {p: 1})"),
              graph.query().match(node="n", properties={"p": 1})):
        assert fails(q) == (RuntimeError, "Python error: 'ZeroDivisionError: boom'")


class RaisesOnSecondCall:
    """Equal to anything, but its second comparison raises."""

    def __init__(self):
        self.calls = 0

    def __eq__(self, other):
        self.calls += 1
        if self.calls == 2:
            raise ZeroDivisionError("boom")
        return True

    __hash__ = object.__hash__


# Each row is extended by one element whose test compares a property: the first row passes, the second
# raises. The next run starts from the rows as they were, all binding a, and every test then passes. The rows
# bind many names, as in a long query, where an extension takes the bindings of its row instead of a copy.
@pytest.mark.parametrize("extend, names, expected", [
    (lambda q: q.match(node="c", type=C, properties={"k": RaisesOnSecondCall()}), ("a", "c"),
     [(f"Node({a})", "Node(C)") for a in "ABC"]),
    (lambda q: q.match(node="c", type_schema=TypeSchema("C"), properties={"k": RaisesOnSecondCall()}), ("a", "c"),
     [(f"Node({a})", "Node(C)") for a in "ABC"]),
    (lambda q: q.match(edge="e", start="a", properties={"k": RaisesOnSecondCall()}), ("a", "e"),
     [("Node(A)", "Edge(f: A -> B)"), ("Node(B)", "Edge(g: B -> C)")]),
], ids=["exact node", "node schema", "edge from a bound start"])
def test_extending_rows_that_fails_at_a_later_row_leaves_every_row_as_it_was(extend, names, expected):
    graph = build([A, B, C], [("f", 0, 1), ("g", 1, 2)], node_props={2: {"k": 1}},
                  edge_props={0: {"k": 1}, 1: {"k": 1}})
    q = graph.query().match(node="a")
    for i in range(20):
        q = q.match(node=f"x{i}", type=A)
    q = extend(q)
    assert fails(q, *names) == (RuntimeError, "Python error: 'ZeroDivisionError: boom'")
    assert texts(q.return_(*names)) == expected


def test_python_code_run_by_a_test_cannot_change_the_graph():
    graph = build([A, B], [("f", 0, 1)])
    attempts = []

    class Meddler:
        def __eq__(self, other):
            try:
                graph.query().create(node="z", type=Z).execute()
            except RuntimeError as e:
                attempts.append(str(e))
                raise
            return True

        __hash__ = object.__hash__

    graph.query().match(node="a", type=B).set("a", {"p": Meddler()}, False).execute()
    q = graph.query().match(pattern="(a)-[e]->(b {p: 1})")
    kind, text = fails(q)
    assert kind is RuntimeError and text.startswith("Python error: 'RuntimeError: ")
    assert attempts and "lock already held by an operation in progress" in attempts[0]
    assert [str(n) for n in graph._get_all_nodes()] == ["Node(A)", "Node(B)"]


def test_a_match_run_while_a_node_is_inserted_is_refused():
    seen = []

    def make():
        try:
            graph.query().match(node="n").return_("n")
        except RuntimeError as e:
            seen.append(str(e))
        return BasicTerm("a", A)

    graph = Graph([Constant("c", TypeSchema("A"), make)])
    graph.query().create(node="x", type=A).execute()
    assert seen == ["Failed to acquire read lock: 'lock already held by an operation in progress' (execute match node)"]


# ---- equivalence with plain scans -------------------------------------------------------
# A transcription of the scanning loops: every node or edge of the graph is tested against
# every row, with the same two rules for paths (a step that finds nothing ends the path;
# a path needs one edge fewer than nodes).


def _query_error(message, label):
    return ValueError(f"Invalid query: {message} ({label})")


def _edge_matches(pattern, edge, context):
    try:
        return pattern.matches(edge, context)
    except Exception as e:
        raise RuntimeError(f"Python error: '{type(e).__name__}: {e}'") from None


def scan_node(graph, rows, pattern, v):
    nodes = graph._get_all_nodes()
    if not rows:
        out = []
        for n in nodes:
            context = {}
            if pattern.matches(n, context):
                out.append(({v: n}, context))
        return out
    if any(v in bindings for bindings, _ in rows):
        out = []
        for bindings, context in rows:
            if v not in bindings:
                continue
            if isinstance(bindings[v], Edge):
                raise _query_error(f"Variable '{v}' previously assigned to an edge has been assigned to a node",
                                   "match variable")
            for n in nodes:
                c = dict(context)
                if pattern.matches(n, c) and n.uid() == bindings[v].uid():
                    out.append((dict(bindings), c))
        return out
    out = []
    for n in nodes:
        for bindings, context in rows:
            c = dict(context)
            if pattern.matches(n, c):
                out.append(({**bindings, v: n}, c))
    return out


def _adjacent(edge, a, b, bindings):
    for name, node in ((a, edge.start), (b, edge.end)):
        if name is None:
            continue
        if name not in bindings:
            bindings[name] = node
        elif isinstance(bindings[name], Edge):
            raise _query_error(f"tried to access variable '{name}' as a node that belongs to an edge",
                               "execute match edge")
        elif bindings[name].uid() != node.uid():
            return False
    return True


def scan_edge(graph, rows, pattern, e, s, t):
    edges = graph._get_all_edges()
    ways = {"forward": [(s, t)], "backward": [(t, s)], "any": [(s, t), (t, s)]}[pattern.direction]
    out = []
    if not rows:
        for edge in edges:
            context = {}
            if not _edge_matches(pattern, edge, context):
                continue
            for a, b in ways:
                m = {e: edge} if e is not None else {}
                if a is not None:
                    m[a] = edge.start
                if b is not None:
                    if a == b and edge.start.uid() != edge.end.uid():
                        continue
                    m[b] = edge.end
                if m:
                    out.append((m, dict(context)))
        return out
    for bindings, context in rows:
        for edge in edges:
            c = dict(context)
            if not _edge_matches(pattern, edge, c):
                continue
            candidate = dict(bindings)
            if e in candidate:
                if isinstance(candidate[e], Node):
                    raise _query_error(f"tried to access variable '{e}' as an edge that belongs to a node",
                                       "execute match edge")
                if candidate[e].uid() != edge.uid():
                    continue
            else:
                candidate[e] = edge
            for a, b in ways:
                m = dict(candidate)
                if _adjacent(edge, a, b, m):
                    out.append((m, dict(c)))
    return out


def scan_path(graph, rows, text):
    path = PathPattern(text)
    nodes, edges = path.nodes, path.edges
    if len(edges) != len(nodes) - 1:
        raise _query_error(f"Expected number of edges {len(nodes) - 1} for {len(nodes)} nodes, actual number of "
                           f"edges {len(edges)}", "execute match path")
    placeholders = []

    def name_of(pattern):
        if pattern.variable is not None:
            return pattern.variable
        placeholders.append(f"__ph_{len(placeholders)}")
        return placeholders[-1]

    node_names = [name_of(p) for p in nodes]
    edge_names = [name_of(p) for p in edges]
    rows = scan_node(graph, rows, nodes[0], node_names[0])
    for i, edge in enumerate(edges):
        if rows:
            rows = scan_node(graph, rows, nodes[i + 1], node_names[i + 1])
        if rows:
            rows = scan_edge(graph, rows, edge, edge_names[i], node_names[i], node_names[i + 1])
    return [({k: v for k, v in b.items() if k not in placeholders}, c) for b, c in rows]


TYPES = [Variable(f"T{i}") for i in range(5)]
NODE_NAMES = ["a", "b", "c", "d", "", "", "__ph_0"]
NODE_SCHEMAS = [""] * 8 + ["T0", "*", "(t: *)", "(t: T2)", "(u: *)", "k"]
EDGE_NAMES = ["e", "f", "", "", "a"]
EDGE_SCHEMAS = [""] * 8 + ["(x: *) -> *", "T0 -> *", "* -> (t: *)", "(u: *) -> (u: *)"]
EDGE_TERMS = [""] * 6 + ["k", "g1"]
PROPERTIES = [""] * 6 + [" {p: 1}", " {p: 0}"]


def random_graph(rnd):
    types = rnd.sample(TYPES, rnd.randint(2, 5))
    links = [(f"g{k}", rnd.randrange(len(types)), rnd.randrange(len(types))) for k in range(rnd.randint(2, 14))]
    node_props = {i: {"p": rnd.randint(0, 1)} for i in range(len(types)) if rnd.random() < 0.8}
    edge_props = {k: {"p": rnd.randint(0, 1)} for k in range(len(links)) if rnd.random() < 0.8}
    graph = build(types, links, node_props, edge_props)
    if rnd.random() < 0.3:
        # a removed node takes its edges; a node of the same type may come back
        gone = rnd.choice(types)
        graph.query().match(node="x", type=gone).delete("x").execute()
        if rnd.random() < 0.5:
            graph.query().create(node="x", type=gone).execute()
    return graph


def random_node_text(rnd):
    name, schema = rnd.choice(NODE_NAMES), rnd.choice(NODE_SCHEMAS)
    body = f"{name}:{schema}" if schema else name
    return f"({body}{rnd.choice(PROPERTIES)})"


def random_edge_text(rnd):
    name, schema, term = rnd.choice(EDGE_NAMES), rnd.choice(EDGE_SCHEMAS), rnd.choice(EDGE_TERMS)
    body = name + (f":{schema}" if schema or term else "") + (f":{term}" if term else "")
    left, right = rnd.choice([("-", "->"), ("<-", "-"), ("-", "-")])
    return f"{left}[{body}{rnd.choice(PROPERTIES)}]{right}"


def random_path_text(rnd):
    text = random_node_text(rnd)
    for _ in range(rnd.randint(0, 3)):
        text += random_edge_text(rnd) + random_node_text(rnd)
    return text


# (how the query starts, how the scans start) before the path
FIRST_STEPS = [
    (lambda q: q, lambda g: None),
    (lambda q: q.match(node="a"), lambda g: scan_node(g, [], NodePattern("a"), "a")),
    (lambda q: q.match(node="b", properties={"p": 1}),
     lambda g: scan_node(g, [], NodePattern("b", properties={"p": 1}), "b")),
    (lambda q: q.match(edge="e"), lambda g: scan_edge(g, [], EdgePattern("e"), "e", None, None)),
    (lambda q: q.match(edge="f", start="a", end="b"), lambda g: scan_edge(g, [], EdgePattern("f"), "f", "a", "b")),
]


def describe(value):
    return type(value).__name__, str(value), value.uid()


def scanned(graph, first, text):
    rows = first(graph)
    if rows is not None and not rows:
        return []  # a match that found nothing: the path does not start afresh
    return [({k: describe(v) for k, v in b.items()}, {k: describe(v) for k, v in c.items()})
            for b, c in scan_path(graph, rows or [], text)]


def outcome(run):
    try:
        return run()
    except Exception as e:
        return type(e), str(e)


def test_expanding_through_the_indexes_gives_the_rows_of_the_scans():
    rnd = random.Random(20240611)
    for case in range(1000):
        graph = random_graph(rnd)
        text = random_path_text(rnd)
        start, first = rnd.choice(FIRST_STEPS)
        expected = outcome(lambda: scanned(graph, first, text))
        names, context_names = [], []
        if isinstance(expected, list) and expected:
            names, context_names = sorted(expected[0][0]), sorted(expected[0][1])
            assert all(sorted(b) == names and sorted(c) == context_names for b, c in expected)

        def fast():
            rows = start(graph.query()).match(pattern=text).return_(*names, *("$" + n for n in context_names))
            return [({n: describe(r[n]) for n in names}, {n: describe(r[n]) for n in context_names}) for r in rows]

        assert outcome(fast) == expected, (case, text, str(graph))


# ---- lookups and walks from a later node, against the scans -------------------------------
# Paths with exact types (a type schema of names and arrows stands for one type) and exact
# terms (a term schema whose names the row's context binds to terms), bound and unbound names,
# every direction of writing, over graphs with removed and re-added nodes.

LOOKUP_NODE_SCHEMAS = ["", "", "", "T0", "T1", "T2", "T3", "T4", "(T1)", "T1 -> T2", "(t: *)", "(u: T1)", "k"]
LOOKUP_EDGE_SCHEMAS = ["", "", "", "T0 -> *", "(x: *) -> T1"]
LOOKUP_EDGE_TERMS = ["", "", "", "k", "g1", "t"]
LOOKUP_PROPERTIES = [""] * 10 + [" {p: 1}"]


def lookup_path_text(rnd, open_nodes=False):
    """With open_nodes, no node is bound or exact and edges mostly ask for the term bound to k."""
    def node(first=False):
        # a first node that is neither bound nor exact leaves the walk to a later one
        name = rnd.choice(NODE_NAMES + ([] if first or open_nodes else ["b", "b"]))
        schemas = ["", "", "(t: *)", "(u: T1)"] if open_nodes else LOOKUP_NODE_SCHEMAS
        schema = "" if first and rnd.random() < 0.6 else rnd.choice(schemas)
        return f"({name}:{schema}{rnd.choice(LOOKUP_PROPERTIES)})" if schema else f"({name}{rnd.choice(LOOKUP_PROPERTIES)})"

    def edge():
        terms = ["k", "k", ""] if open_nodes else LOOKUP_EDGE_TERMS
        name, schema, term = rnd.choice(EDGE_NAMES[:-1]), rnd.choice(LOOKUP_EDGE_SCHEMAS), rnd.choice(terms)
        body = name + (f":{schema}" if schema or term else "") + (f":{term}" if term else "")
        left, right = rnd.choice([("-", "->"), ("<-", "-"), ("-", "-")])
        return f"{left}[{body}{rnd.choice(LOOKUP_PROPERTIES)}]{right}"

    text = node(first=True)
    for _ in range(rnd.randint(1, 3)):
        text += edge() + node()
    return text


def lookup_first_steps(graph):
    """(how the query starts, how the scans start), for this graph."""
    edges = graph._get_all_edges()
    term = edges[len(edges) // 2].term if edges else BasicTerm("g0", Arrow(TYPES[0], TYPES[1]))
    return FIRST_STEPS + [
        (lambda q: q.match(node="b"), lambda g: scan_node(g, [], NodePattern("b"), "b")),
        (lambda q: q.match(node="b", type=TYPES[2]), lambda g: scan_node(g, [], NodePattern("b", type=TYPES[2]), "b")),
        (lambda q: q.add("T3", type=TYPES[1]), lambda g: [({}, {"T3": TYPES[1]})]),
        (lambda q: q.add("k", term=term), lambda g: [({}, {"k": term})]),
        (lambda q: q.add("t", term=term).match(node="b", type=TYPES[0]),
         lambda g: scan_node(g, [({}, {"t": term})], NodePattern("b", type=TYPES[0]), "b")),
    ]


def test_lookups_and_walks_from_a_later_node_give_the_rows_of_the_scans():
    rnd = random.Random(20261216)
    for case in range(3000):
        graph = random_graph(rnd)
        steps = lookup_first_steps(graph)
        if case % 4 == 0:  # a walk from an edge of the term bound to k
            text, (start, first) = lookup_path_text(rnd, open_nodes=True), steps[-2]
        else:
            text, (start, first) = lookup_path_text(rnd), rnd.choice(steps)
        expected = outcome(lambda: scanned(graph, first, text))
        names, context_names = [], []
        if isinstance(expected, list) and expected:
            names, context_names = sorted(expected[0][0]), sorted(expected[0][1])

        def fast():
            rows = start(graph.query()).match(pattern=text).return_(*names, *("$" + n for n in context_names))
            return [({n: describe(r[n]) for n in names}, {n: describe(r[n]) for n in context_names}) for r in rows]

        assert outcome(fast) == expected, (case, text, str(graph))


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("(a)-[e]->(b:B)", [("A", "f", "B")]),
        ("(b:B)<-[e]-(a)", [("A", "f", "B")]),
        ("(a)-[e]-(b:A)", [("A", "h", "A"), ("A", "h", "A"), ("B", "f", "A")]),
        ("(a)-[e]->(b)-[e2]->(c:C)", [("A", "f", "B", "g", "C")]),
        ("(a)<-[e]-(b)<-[e2]-(c:A)", [("A", "h", "A", "h", "A"), ("B", "f", "A", "h", "A"), ("C", "g", "B", "f", "A")]),
        ("(a)-[e]->(b:A)-[e2]->(c)", [("A", "h", "A", "h", "A"), ("A", "h", "A", "f", "B")]),
    ],
)
def test_a_path_walks_from_its_exact_node_and_keeps_the_steps_order(chain, pattern, expected):
    names = [n for n in ("a", "e", "b", "e2", "c") if n in pattern]
    rows = chain.query().match(pattern=pattern).return_(*names)
    assert [tuple(str(r[n]).split("(")[1].split(":")[0].rstrip(")") for n in names) for r in rows] == expected
    bound = chain.query().match(node="b", type=B).match(pattern=pattern.replace("(b:B)", "(b)"))
    if "(b:B)" in pattern:
        assert texts(bound.return_(*names)) == texts(rows)


# ---- rows left by a failing path step ----------------------------------------------------
# A step of a path matches its node, then its edge. When an edge test raises, the node step
# has completed: its rows (every row with every node that passes) stay for the next run of the
# query, as they do when the two steps are written as separate matches.


class Flaky:
    """A property value whose == raises `error` while Flaky.armed is set (also on deep copies)."""

    armed = False

    def __init__(self, value, error=ZeroDivisionError):
        self.value, self.error = value, error

    def __eq__(self, other):
        if Flaky.armed:
            raise self.error("boom")
        return self.value == other

    __hash__ = object.__hash__


@pytest.fixture
def armed():
    Flaky.armed = True
    yield
    Flaky.armed = False


def flaky_graph(error):
    """A -f-> B with t=1, A -g-> C whose t raises while armed; D comes later."""
    return build([A, B, C], [("f", 0, 1), ("g", 0, 2)], edge_props={0: {"t": 1}, 1: {"t": Flaky(1, error)}})


def failure(run):
    try:
        run()
    except (Exception, KeyboardInterrupt) as e:
        return type(e), str(e)
    return None


ERRORS = [(ZeroDivisionError, (RuntimeError, "Python error: 'ZeroDivisionError: boom'")),
          (KeyboardInterrupt, (KeyboardInterrupt, "boom"))]


@pytest.mark.parametrize("error, raised", ERRORS, ids=["exception", "interrupt"])
@pytest.mark.parametrize(
    "query",
    [
        lambda g: g.query().match(pattern="(a:A)-[e {t: 1}]->(b)"),
        lambda g: g.query().match(pattern="(b)<-[e {t: 1}]-(a:A)").with_("a", "e", "b"),
        lambda g: g.query().match(node="a", type_schema=TypeSchema("A")).match(node="b").match(
            edge="e", start="a", end="b", properties={"t": 1}),
    ],
    ids=["path", "path written backwards", "separate matches"],
)
def test_after_a_failing_edge_test_the_next_run_starts_from_the_node_steps_rows(armed, query, error, raised):
    graph = flaky_graph(error)
    q = query(graph)
    assert failure(lambda: q.return_("e")) == raised
    Flaky.armed = False
    D = Variable("D")
    graph.query().create(node="d", type=D).execute()
    graph.query().match(node="a", type=A).match(node="d", type=D).create(
        edge="h", start="a", end="d", term=BasicTerm("h", Arrow(A, D)), properties={"t": 1}).execute()
    # the rows left pair A with A, B and C; none with D, which came later
    assert texts(q.return_("e")) == [("Edge(f: A -> B)",), ("Edge(g: A -> C)",)]


@pytest.mark.parametrize("error, raised", ERRORS, ids=["exception", "interrupt"])
def test_placeholders_bound_by_a_failing_step_stay_for_the_next_run(armed, error, raised):
    graph = flaky_graph(error)
    q = graph.query().match(pattern="(x)-[]->(y)").match(pattern="(a:A)-[{t: 1}]->()")
    assert failure(lambda: q.return_()) == raised
    Flaky.armed = False
    # the rows bind __ph_0 to the nodes of the second path: the first path's edge is __ph_0
    assert failure(lambda: q.return_()) == (
        ValueError,
        "Invalid query: tried to access variable '__ph_0' as an edge that belongs to a node (execute match edge)")


def test_a_node_the_failing_step_had_skipped_is_tested_for_the_rows_it_leaves(armed):
    # C is reached by no edge of A; its test raises only when the step's rows are rebuilt,
    # and then it is the node step's error, as written separately, and the rows stay
    graph = build([A, B, C], [("f", 0, 1)], node_props={1: {"p": 1}, 2: {"p": Flaky(1)}},
                  edge_props={0: {"t": Flaky(1, KeyboardInterrupt)}})
    path = graph.query().match(pattern="(a:A)-[e {t: 1}]->(b {p: 1})")
    separate = graph.query().match(node="a", type=A).match(node="b", properties={"p": 1}).match(
        edge="e", start="a", end="b", properties={"t": 1})
    for q in (path, separate):
        assert failure(lambda: q.return_("b")) == (RuntimeError, "Python error: 'ZeroDivisionError: boom'")
    Flaky.armed = False
    for q in (path, separate):
        assert texts(q.return_("b")) == [("Node(B)",)]


def separate_steps(text):
    """The matches a two-node path text stands for, one by one (the directions -> and <- only)."""
    path = PathPattern(text)
    (first, second), (edge,) = path.nodes, path.edges

    def node(q, p):
        return q.match(node=p.variable, type_schema=p.type_schema, properties=dict(p.properties))

    s, t = first.variable, second.variable
    if edge.direction == "backward":
        s, t = t, s

    def run(q):
        q = node(node(q, first), second)
        return q.match(edge=edge.variable, start=s, end=t, type_schema=edge.type_schema, properties=dict(edge.properties))

    return run


def test_a_path_and_its_steps_written_as_matches_leave_the_same_rows_after_an_error():
    rnd = random.Random(1216)
    raised = 0
    for case in range(400):
        types = rnd.sample(TYPES, rnd.randint(2, 5))
        links = [(f"g{k}", rnd.randrange(len(types)), rnd.randrange(len(types))) for k in range(rnd.randint(1, 10))]
        error = rnd.choice([ZeroDivisionError, KeyboardInterrupt])
        flaky = {k for k in range(len(links)) if rnd.random() < 0.3}
        edge_props = {k: {"t": Flaky(1, error) if k in flaky else rnd.randint(0, 1)} for k in range(len(links))}
        node = lambda name, capture: f"({name}{rnd.choice(['', f':({capture}: *)'])})"  # every node passes
        edge = rnd.choice(["-[e {t: 1}]->", "<-[e {t: 1}]-", "-[e:(x: *) -> * {t: 1}]->"])
        text = node("a", "c") + edge + node("b", "d")
        captured = [f"${name}" for name in "cdx" if f"({name}: *)" in text]
        start, extra = rnd.choice([(lambda q: q, []), (lambda q: q.match(node="a"), []),
                                   (lambda q: q.match(node="z"), ["z"])])
        later = rnd.randrange(len(types))

        def outcomes(form):
            graph = build(types, links, edge_props=edge_props)
            q = form(start(graph.query()))
            Flaky.armed = True
            try:
                first = failure(lambda: q.return_("a"))
            finally:
                Flaky.armed = False
            # a node and an edge added meanwhile show which rows were left
            Y = Variable("Y")
            graph.query().create(node="y", type=Y).execute()
            graph.query().match(node="s", type=types[later]).match(node="y", type=Y).create(
                edge="h", start="s", end="y", term=BasicTerm("h", Arrow(types[later], Y)), properties={"t": 1}).execute()
            return first, texts(q.return_("a", "e", "b", *extra, *captured))

        path = outcomes(lambda q: q.match(pattern=text))
        assert path == outcomes(separate_steps(text)), (case, text, links, flaky)
        raised += path[0] is not None
    assert raised > 50


# ---- tests a match skips ------------------------------------------------------------------


@pytest.mark.parametrize(
    "query, expected",
    [
        (lambda g, f: g.query().match(pattern="(a:A {p: 1})"), ["Node(A)"]),
        (lambda g, f: g.query().match(node="a", type=A, properties={"p": 1}), ["Node(A)"]),
        (lambda g, f: g.query().match(node="a", type=A).match(node="a", properties={"p": 1}), ["Node(A)"]),
        (lambda g, f: g.query().match(edge="a", term=f, properties={"p": 1}), ["Edge(f: A -> B)"]),
        (lambda g, f: g.query().add("k", term=f).match(edge="a", term_schema=TermSchema("k"), properties={"p": 1}),
         ["Edge(f: A -> B)"]),
        (lambda g, f: g.query().match(node="s", type=A).match(edge="a", start="s", properties={"p": 1}),
         ["Edge(f: A -> B)"]),
        (lambda g, f: g.query().match(pattern="(s:A)-[a {p: 1}]->(t)"), ["Edge(f: A -> B)"]),
        # without a shortcut every element is tested
        (lambda g, f: g.query().match(pattern="(a {p: 1})"), "raises"),
        (lambda g, f: g.query().match(edge="a", properties={"p": 1}), "raises"),
        (lambda g, f: g.query().match(node="s", type=A).match(node="t").match(edge="a", start="t", properties={"p": 1}),
         "raises"),
    ],
)
def test_a_comparison_on_an_element_no_row_reaches_is_never_asked(query, expected):
    # B and the edge g: B -> C hold a value whose == raises; A and f: A -> B hold p=1
    graph = build([A, B, C], [("f", 0, 1), ("g", 1, 2)], node_props={0: {"p": 1}, 1: {"p": Raising()}},
                  edge_props={0: {"p": 1}, 1: {"p": Raising()}})
    f = graph._get_all_edges()[0].term
    q = query(graph, f)
    if expected == "raises":
        assert fails(q) == (RuntimeError, "Python error: 'ZeroDivisionError: boom'")
    else:
        assert [str(r["a"]) for r in q.return_("a")] == expected


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("(a)-[e::k]->(b)", [("A", "f", "B")]),
        ("(a)<-[e::k]-(b)", [("B", "f", "A")]),
        ("(a)-[e::k]-(b)", [("B", "f", "A"), ("A", "f", "B")]),
        ("(c)-[e2]->(a)-[e::k]->(b)", [("A", "h", "A", "f", "B")]),
        ("(a)-[e::k]->(b)-[e2]->(c)", [("A", "f", "B", "g", "C")]),
    ],
)
def test_a_path_walks_from_an_edge_whose_term_the_context_binds(chain, pattern, expected):
    names = re.findall(r"[(\[](\w+)", pattern)  # in the order they are written
    f = chain._get_all_edges()[0].term
    rows = chain.query().add("k", term=f).match(pattern=pattern).return_(*names)
    assert [tuple(str(r[n]).split("(")[1].split(":")[0].rstrip(")") for n in names) for r in rows] == expected


def test_past_the_bound_a_failing_path_step_leaves_the_rows_as_before_it(armed):
    # 2,050 rows times 2,050 nodes exceed 2**22: the rows stay those of match(node="z")
    types = [Variable(f"T{i}") for i in range(2050)]
    graph = Graph()
    for lo in range(0, len(types), 100):
        q = graph.query()
        for i, t in enumerate(types[lo:lo + 100]):
            q = q.create(node=f"n{i}", type=t)
        q.execute()
    graph.query().match(node="s", type=types[0]).match(node="t", type=types[1]).create(
        edge="e", start="s", end="t", term=BasicTerm("f", Arrow(types[0], types[1])), properties={"t": Flaky(1)}).execute()
    q = graph.query().match(node="z").match(pattern="(z)-[e {t: 1}]->(b)")
    assert failure(lambda: q.return_count()) == (RuntimeError, "Python error: 'ZeroDivisionError: boom'")
    Flaky.armed = False
    Y = Variable("Y")
    graph.query().create(node="y", type=Y).execute()
    graph.query().match(node="s", type=types[0]).match(node="y", type=Y).create(
        edge="h", start="s", end="y", term=BasicTerm("h", Arrow(types[0], Y)), properties={"t": 1}).execute()
    # the rows of the node step would pair no z with Y; from the rows before the step, h is found
    assert sorted(str(r["e"]) for r in q.return_("e")) == ["Edge(f: T0 -> T1)", "Edge(h: T0 -> Y)"]


@pytest.mark.parametrize("error, raised", ERRORS, ids=["exception", "interrupt"])
@pytest.mark.parametrize(
    "query",
    [
        lambda g: g.query().match(pattern="(a)-[e {t: 1}]->(b:C)"),
        lambda g: g.query().match(pattern="(a {p: 1})-[e {t: 1}]->(b:C)"),
        lambda g: g.query().match(node="a").match(node="b", type_schema=TypeSchema("C")).match(
            edge="e", start="a", end="b", properties={"t": 1}),
    ],
    ids=["path from its exact end", "with a node property", "separate matches"],
)
def test_a_path_walked_from_a_later_node_leaves_the_rows_of_the_steps_before_a_failing_test(armed, query, error,
                                                                                            raised):
    graph = build([A, B, C], [("f", 0, 1), ("g", 0, 2)], node_props={i: {"p": 1} for i in range(3)},
                  edge_props={0: {"t": 1}, 1: {"t": Flaky(1, error)}})
    q = query(graph)
    assert failure(lambda: q.return_("e")) == raised
    Flaky.armed = False
    D = Variable("D")
    graph.query().create(node="d", type=D, properties={"p": 1}).execute()
    graph.query().match(node="d", type=D).match(node="c", type=C).create(
        edge="h", start="d", end="c", term=BasicTerm("h", Arrow(D, C)), properties={"t": 1}).execute()
    # the rows left pair A, B and C with C; none has D, which came later
    assert texts(q.return_("e")) == [("Edge(g: A -> C)",)]


@pytest.mark.parametrize(
    "query",
    [
        lambda g: g.query().match(pattern="(a {p: 1})-[e {t: 1}]->(b:C)"),
        lambda g: g.query().match(node="a", properties={"p": 1}).match(node="b", type_schema=TypeSchema("C")).match(
            edge="e", start="a", end="b", properties={"t": 1}),
    ],
    ids=["path", "separate matches"],
)
def test_a_node_the_walk_had_skipped_raises_when_the_steps_are_redone(armed, query):
    # the walk reaches A from C, and g's value interrupts; redone, the first step meets B's value
    graph = build([A, B, C], [("g", 0, 2)], node_props={0: {"p": 1}, 1: {"p": Flaky(1)}},
                  edge_props={0: {"t": Flaky(1, KeyboardInterrupt)}})
    q = query(graph)
    assert failure(lambda: q.return_("e")) == (RuntimeError, "Python error: 'ZeroDivisionError: boom'")
    Flaky.armed = False
    assert texts(q.return_("a", "e")) == [("Node(A)", "Edge(g: A -> C)")]


def scan_path_leaving(graph, rows, text):
    """scan_path stopping at the first error as the steps do: (the error or None, the rows then)."""
    path = PathPattern(text)
    nodes, edges = path.nodes, path.edges
    try:
        rows = scan_node(graph, rows, nodes[0], nodes[0].variable)
        for i, edge in enumerate(edges):
            if rows:
                rows = scan_node(graph, rows, nodes[i + 1], nodes[i + 1].variable)
            if rows:
                rows = scan_edge(graph, rows, edge, edge.variable, nodes[i].variable, nodes[i + 1].variable)
    except (Exception, KeyboardInterrupt) as e:
        return (type(e), str(e)), rows
    return None, rows


def test_a_walk_from_a_later_node_that_fails_leaves_the_rows_of_the_scans():
    # Raising values sit on edges at the exact last node, in the direction its edge is written,
    # so that the walk reaches one of them whenever the scans meet one: both fail at the last step.
    rnd = random.Random(2212)
    raised = 0
    for case in range(300):
        types = rnd.sample(TYPES, rnd.randint(2, 5))
        target = rnd.randrange(len(types))
        links = [(f"g{k}", rnd.randrange(len(types)), rnd.randrange(len(types))) for k in range(rnd.randint(1, 10))]
        left, right = rnd.choice([("-", "->"), ("<-", "-"), ("-", "-")])
        error = rnd.choice([ZeroDivisionError, KeyboardInterrupt])

        def at_target(i, j):
            return (right == "->" or left == "-" and right == "-") and j == target or \
                   (left == "<-" or left == "-" and right == "-") and i == target

        edge_props = {k: {"t": Flaky(1, error) if at_target(i, j) and rnd.random() < 0.5 else rnd.randint(0, 1)}
                      for k, (_, i, j) in enumerate(links)}
        node_props = {i: {"p": 1} for i in range(len(types))}  # every node passes, so every edge at c is reached
        last = f"{left}[f {{t: 1}}]{right}(c:{types[target]})"
        first_node = "(a" + rnd.choice(["", " {p: 1}"]) + ")"
        text = first_node + rnd.choice([last.replace("[f ", "[e "), "-[e]->(b)" + last])
        names = [n for n in ("a", "e", "b", "f", "c") if f"({n}" in text or f"[{n}" in text]
        # how the query starts, and the same as a scan over the rows a run starts from
        start, first, extra = rnd.choice([
            (lambda q: q, lambda g, rows: rows, []),
            (lambda q: q.match(node="z"), lambda g, rows: scan_node(g, rows, NodePattern("z"), "z"), ["z"]),
        ])

        def add_later(graph):
            Y = Variable("Y")
            graph.query().create(node="y", type=Y, properties={"p": 1}).execute()
            graph.query().match(node="s", type=types[target]).match(node="y", type=Y).create(
                edge="h", start="y", end="s", term=BasicTerm("h", Arrow(Y, types[target])), properties={"t": 1}
            ).execute()
            graph.query().match(node="s", type=types[target]).match(node="y", type=Y).create(
                edge="h2", start="s", end="y", term=BasicTerm("h2", Arrow(types[target], Y)), properties={"t": 1}
            ).execute()

        def rows_of(rows):
            return [tuple(describe(b[n]) for n in names + extra) for b, _ in rows]

        graph = build(types, links, node_props, edge_props)
        Flaky.armed = True
        try:
            expected_error, left_rows = scan_path_leaving(graph, first(graph, []), text)
        finally:
            Flaky.armed = False
        add_later(graph)
        # the next run runs every operation again over the rows the first one left
        expected = (expected_error, rows_of(scan_path(graph, first(graph, left_rows), text)))

        graph = build(types, links, node_props, edge_props)
        q = start(graph.query()).match(pattern=text)
        Flaky.armed = True
        try:
            got_error = failure(lambda: q.return_())
        finally:
            Flaky.armed = False
        add_later(graph)
        got = (got_error, [tuple(describe(r[n]) for n in names + extra) for r in q.return_(*names, *extra)])
        assert got == expected, (case, text, links, target)
        raised += got_error is not None
    assert raised > 30
