"""The graph store through the query API: insertion, removal, term propagation, the Graph class and its exports."""
import gc
import json
import shutil
import subprocess
import weakref

import pytest

from conftest import SelfCopy, resident_bytes, run_in_small_thread
from vantrel import Arrow, BasicTerm, Constant, Graph, Node, Query, TypeSchema, Variable

A, B, C = Variable("A"), Variable("B"), Variable("C")
AB, BC, BB = Arrow(A, B), Arrow(B, C), Arrow(B, B)
a = BasicTerm("a", A)
f = BasicTerm("f", AB)
f2 = BasicTerm("f2", AB)
g = BasicTerm("g", BC)
h = BasicTerm("h", BB)

BUSY = "'lock already held by an operation in progress'"


def terms(graph):
    """Type text to term text (None without a term) of every stored node, in map order."""
    return {str(n.type): (None if n.term is None else str(n.term)) for n in graph._get_all_nodes()}


def edges(graph):
    return [(str(e.term), str(e.start.type), str(e.end.type)) for e in graph._get_all_edges()]


def nodes(graph, *types, term=None):
    """Creates one node per type (the first with `term`, if given)."""
    q = graph.query()
    for i, t in enumerate(types):
        q = q.create(node=f"n{i}", type=t, term=term if i == 0 else None)
    q.execute()


def link(graph, term, start_type, end_type, name="e"):
    """Inserts the edge `term` between the stored nodes of the two types (both must exist)."""
    graph.query().merge(node="s", type=start_type).merge(node="t", type=end_type).create(
        edge=name, start="s", end="t", term=term
    ).execute()


# ---- the class ----------------------------------------------------------------------------


@pytest.mark.parametrize("make", [lambda: Graph(), lambda: Graph(None), lambda: Graph([]), lambda: Graph(constants=())])
def test_a_new_graph_is_empty(make):
    graph = make()
    assert str(graph) == repr(graph) == "Graph(0 nodes, 0 edges)"
    assert graph.to_dot() == "digraph G {\n}\n"
    text = graph.to_force_graph_json()
    assert len(text) == 23 and json.loads(text) == {"nodes": [], "links": []}
    assert graph._get_all_nodes() == [] and graph._get_all_edges() == []


@pytest.mark.parametrize("constants, item", [("c", None), (5, None), ([1], "int"), ([A], "Variable")])
def test_constants_must_be_a_sequence_of_constants(constants, item):
    with pytest.raises(TypeError, match="'constants'"):
        Graph(constants)


def test_of_two_constants_with_one_name_the_later_is_kept():
    first = Constant("c", TypeSchema("A"), lambda: BasicTerm("first", A))
    second = Constant("c", TypeSchema("A"), lambda: BasicTerm("second", A))
    graph = Graph([first, second])
    nodes(graph, A)
    assert terms(graph) == {"A": "second"}


def test_the_query_method_and_the_constructor_give_queries_on_the_same_store():
    graph = Graph()
    for q in (graph.query(), Query(graph), Query(graph=graph)):
        assert isinstance(q, Query)
        assert q.return_count() == 0
    Query(graph).create(node="x", type=A).execute()
    assert graph.query().create(node="y", type=B).return_count() == 1
    assert str(graph) == "Graph(2 nodes, 0 edges)"


def test_query_of_something_else_is_refused():
    with pytest.raises(TypeError, match="argument 'graph' must be Graph, not int"):
        Query(1)


def test_listings_are_copies_and_the_text_follows_the_store():
    graph = Graph()
    graph.query().create(node="x", type=A, properties={"k": 1}).execute()
    listed = graph._get_all_nodes()
    graph.query().merge(node="x", type=A).set("x", {"k": 2}, False).execute()
    assert dict(listed[0].properties) == {"k": 1}
    assert dict(graph._get_all_nodes()[0].properties) == {"k": 2}
    nodes(graph, B)
    link(graph, f, A, B)
    assert repr(graph) == "Graph(2 nodes, 1 edges)"


# ---- insertion ----------------------------------------------------------------------------


def test_a_type_can_be_inserted_once():
    graph = Graph()
    nodes(graph, A)
    with pytest.raises(ValueError) as raised:
        graph.query().create(node="x", type=A, term=a).execute()
    assert str(raised.value) == (
        "Node already exists in the graph: 'Tried to add a node with a type that already exists.'\n"
        "Existing: 'Node(A)'\nNew: 'Node(A, a)'"
    )
    assert terms(graph) == {"A": None}


def test_an_edge_term_can_be_inserted_once():
    graph = Graph()
    nodes(graph, A, B)
    link(graph, f, A, B)
    with pytest.raises(ValueError) as raised:
        link(graph, f, A, B)
    assert str(raised.value) == (
        "Node already exists in the graph: 'Tried to add a node that already exists.'\n"
        "Existing: 'Edge(f: A -> B)'\nNew: 'Edge(f: A -> B)'"
    )
    assert edges(graph) == [("f", "A", "B")]


@pytest.mark.parametrize("missing, named", [("start", A), ("both", A), ("end", B)])
def test_an_edge_needs_both_nodes_stored_the_start_looked_up_first(missing, named):
    graph = Graph()
    nodes(graph, A, B)
    # Two names for each node; deleting through one leaves the other bound to a node that is gone.
    q = graph.query().merge(node="s", type=A).merge(node="s2", type=A).merge(node="t", type=B).merge(node="t2", type=B)
    gone = {"start": ["s"], "end": ["t"], "both": ["s", "t"]}[missing]
    with pytest.raises(KeyError) as raised:
        q.delete(*gone).create(edge="e", start="s2", end="t2", term=f).execute()
    assert raised.value.args[0] == f"Node not found: {Node(named).uid()} (add edge)"


# ---- removal ------------------------------------------------------------------------------


def test_removing_a_node_takes_every_edge_at_it():
    graph = Graph()
    nodes(graph, A, B, C)
    link(graph, f, A, B)
    link(graph, g, B, C)
    link(graph, h, B, B)
    link(graph, BasicTerm("k", Arrow(A, C)), A, C)
    graph.query().merge(node="b", type=B).delete("b").execute()
    assert edges(graph) == [("k", "A", "C")]
    assert list(terms(graph)) == ["A", "C"]
    with pytest.raises(KeyError) as raised:
        graph.query().merge(node="b", type=B).merge(node="b2", type=B).delete("b").delete("b2").execute()
    assert raised.value.args[0] == f"Node not found: {Node(B).uid()} (node deletion)"


def bind_edge_twice(graph):
    """A query whose row binds the stored edge f twice, as e and e2."""
    nodes(graph, A, B)
    link(graph, f, A, B)
    q = graph.query().merge(node="s", type=A).merge(node="t", type=B)
    return q.merge(edge="e", start="s", end="t", term=f).merge(edge="e2", start="s", end="t", term=f)


def test_an_element_removed_by_an_earlier_delete_is_missing():
    graph = Graph()
    with pytest.raises(KeyError) as raised:
        bind_edge_twice(graph).delete("e").delete("e2").execute()
    assert raised.value.args[0] == f"Edge not found: {f_edge_uid()} (edge deletion)"


def test_one_delete_removes_an_element_bound_twice_once():
    graph = Graph()
    bind_edge_twice(graph).delete("e", "e2").execute()
    assert edges(graph) == []


def test_one_delete_passes_over_an_element_bound_in_several_rows():
    graph = Graph()
    nodes(graph, A, B, C)
    rows = graph.query().match(node="a", type=A).match(node="n")  # a is bound in three rows
    assert rows.delete("a").return_count() == 3
    assert list(terms(graph)) == ["B", "C"]


def f_edge_uid():
    from vantrel import Edge

    return Edge(f, Node(A), Node(B)).uid()


def test_a_finalizer_run_by_a_removal_finds_the_graph_unlocked():
    seen = []

    class Probe:
        def __deepcopy__(self, memo):
            return Probe()

        def __del__(self):
            seen.append(graph.query().merge(node="z", type=C).return_count())

    graph = Graph()
    nodes(graph, A, B)
    link(graph, f, A, B)
    graph.query().merge(node="s", type=A).merge(node="t", type=B).merge(edge="e", start="s", end="t", term=f).set(
        "e", {"p": Probe()}, False
    ).execute()
    gc.collect()
    seen.clear()
    graph.query().merge(node="t", type=B).delete("t").execute()  # the edge ending at B goes, and its value with it
    assert seen == [1]


def test_removal_keeps_the_order_of_the_rest():
    graph = Graph()
    types = [Variable(f"T{i}") for i in range(12)]
    nodes(graph, *types)
    for t in types[::3]:
        graph.query().merge(node="x", type=t).delete("x").execute()
    assert list(terms(graph)) == [str(t) for i, t in enumerate(types) if i % 3]


# ---- propagation --------------------------------------------------------------------------


def test_a_new_edge_applies_the_start_term_forward():
    graph = Graph()
    nodes(graph, A, term=a)
    nodes(graph, B)
    link(graph, f, A, B)
    assert terms(graph) == {"A": "a", "B": "(f a)"}


def test_a_new_edge_hands_the_argument_back_only_for_its_own_function():
    graph = Graph()
    graph.query().create(node="b", type=B, term=f(a)).create(node="x", type=A).execute()
    link(graph, f2, A, B)
    assert terms(graph) == {"B": "(f a)", "A": None}
    link(graph, f, A, B)
    assert terms(graph) == {"B": "(f a)", "A": "a"}


def test_a_term_given_to_a_node_with_a_term_replaces_it_without_propagating():
    graph = Graph()
    nodes(graph, A, B)
    link(graph, f, A, B)
    graph.query().merge(node="x", type=A).put("x", term=a).execute()
    assert terms(graph) == {"A": "a", "B": "(f a)"}
    other = BasicTerm("other", A)
    graph.query().merge(node="x", type=A).put("x", term=other).execute()
    assert terms(graph) == {"A": "other", "B": "(f a)"}


LOOP = BasicTerm("e", Arrow(A, A))


@pytest.mark.parametrize("types, links, expected", [
    # a chain: each node passes the term on
    ([A, B, C], [(f, A, B), (g, B, C)], {"A": "a", "B": "(f a)", "C": "(g (f a))"}),
    # two parallel edges: the later one's term stays on B, only the earlier one's flowed on
    ([A, B, C], [(f, A, B), (f2, A, B), (g, B, C)], {"A": "a", "B": "(f2 a)", "C": "(g (f a))"}),
    # a self-loop replaces the term once: A had a term by then, so nothing goes further
    ([A], [(LOOP, A, A)], {"A": "(e a)"}),
], ids=["chain", "parallel edges", "self-loop"])
def test_a_term_given_to_a_node_without_one_propagates_depth_first(types, links, expected):
    graph = Graph()
    nodes(graph, *types)
    for term, start, end in links:
        link(graph, term, start, end)
    graph.query().merge(node="x", type=A).put("x", term=a).execute()
    assert terms(graph) == expected


def test_a_function_node_with_a_term_makes_its_sides_and_becomes_their_edge():
    graph = Graph()
    graph.query().create(node="x", type=AB, term=f).execute()
    assert terms(graph) == {"(A -> B)": "f", "A": None, "B": None}
    assert edges(graph) == [("f", "A", "B")]
    graph.query().merge(node="x", type=AB).delete("x").execute()
    with pytest.raises(ValueError, match="Tried to add a node that already exists"):
        graph.query().create(node="x", type=AB, term=f).execute()
    assert terms(graph)["(A -> B)"] == "f"  # stored although the insertion failed


def test_constants_answer_for_nodes_without_a_term_the_last_one_asked_wins():
    calls = []

    def make(name):
        def build(*types):
            calls.append(name)
            return BasicTerm(name, A)

        return Constant(name, TypeSchema("A"), build)

    graph = Graph([make("one"), make("two")])
    q = graph.query().create(node="x", type=A)
    assert [str(r["x"]) for r in q.return_("x")] == ["Node(A)"]  # the row keeps the node as built
    assert calls == ["one", "two"] and terms(graph) == {"A": "two"}
    graph.query().create(node="y", type=Arrow(A, A), term=BasicTerm("i", Arrow(A, A))).execute()
    assert calls == ["one", "two"]  # a node with a term asks nobody; A already existed


@pytest.mark.parametrize("answers, stored", [
    ([BasicTerm("b", B)], None),                    # the one answer misfits: refused
    ([BasicTerm("b", B), a], "a"),                  # every constant is asked, the last answer fits
    ([a, BasicTerm("b", B)], None),                 # the last answer, the one that would be stored, misfits
])
def test_only_the_answer_that_would_be_stored_must_fit_the_node(answers, stored):
    asked = []

    def constant(i, term):
        return Constant(f"c{i}", TypeSchema("*"), lambda: asked.append(i) or term)

    graph = Graph([constant(i, term) for i, term in enumerate(answers)])
    query = graph.query().create(node="x", type=A)
    if stored is None:
        with pytest.raises(TypeError) as raised:
            query.execute()
        assert str(raised.value) == f"Type mismatch: expected A, got {answers[-1].type()} (in new node)"
        assert terms(graph) == {}  # refused before insertion
    else:
        query.execute()
        assert terms(graph) == {"A": stored}
    assert asked == list(range(len(answers)))


def test_a_constant_that_fails_stops_the_insertion():
    def broken():
        raise ValueError("no term")

    graph = Graph([Constant("c", TypeSchema("A"), broken)])
    with pytest.raises(RuntimeError) as raised:
        graph.query().create(node="x", type=A).execute()
    assert str(raised.value) == "Python error: 'ValueError: no term'(constant 'c' apply)"
    assert terms(graph) == {}


def test_a_long_chain_propagates_without_growing_the_c_stack():
    length = 100_000
    graph = Graph()
    types = [Variable(f"A{i}") for i in range(length)]
    for t in types:
        graph.query().create(node="x", type=t).execute()
    for i in range(length - 1):
        label = BasicTerm(f"f{i}", Arrow(types[i], types[i + 1]))
        graph.query().merge(node="s", type=types[i]).merge(node="t", type=types[i + 1]).create(
            edge="e", start="s", end="t", term=label
        ).execute()
    start = BasicTerm("a", types[0])
    run_in_small_thread(lambda: graph.query().merge(node="x", type=types[0]).put("x", term=start).execute())
    last = graph.query().merge(node="x", type=types[-1]).return_("x")[0]["x"]
    assert str(last.term).startswith(f"(f{length - 2} (f{length - 3} ")


# ---- re-entrancy and garbage collection ---------------------------------------------------


def test_a_constant_that_queries_its_own_graph_is_refused_at_once_and_the_graph_stays_usable():
    seen = []

    def build():
        try:
            graph.query().create(node="y", type=B).execute()
        except RuntimeError as error:
            seen.append(str(error))
            raise
        return BasicTerm("a", A)

    graph = Graph([Constant("c", TypeSchema("A"), build)])
    with pytest.raises(RuntimeError) as raised:
        graph.query().create(node="x", type=A).execute()
    assert seen == [f"Failed to acquire write lock: {BUSY} (add node)"]
    assert str(raised.value) == f"Python error: 'RuntimeError: {seen[0]}'(constant 'c' apply)"
    assert terms(graph) == {}
    graph.query().create(node="y", type=B).execute()
    assert terms(graph) == {"B": None}


@pytest.mark.parametrize("refer", [lambda graph: graph, lambda graph: graph.query()])
def test_a_graph_whose_constant_refers_back_to_it_is_collected(refer):
    class Holder:
        def __call__(self):
            return a

    holder = Holder()
    graph = Graph([Constant("c", TypeSchema("A"), holder)])
    holder.back = refer(graph)
    watch = weakref.ref(holder)
    del graph, holder
    gc.collect()
    assert watch() is None


def test_a_property_value_that_refers_back_to_its_graph_is_collected():
    holder = SelfCopy()
    graph = Graph()
    nodes(graph, A, B)
    graph.query().merge(node="x", type=A, properties=None).set("x", {"v": holder}, False).execute()
    link(graph, f, A, B)
    graph.query().merge(node="s", type=A).merge(node="t", type=B).merge(
        edge="e", start="s", end="t", term=f
    ).set("e", {"v": holder}, False).execute()
    holder.back = graph
    watch = weakref.ref(holder)
    del graph, holder
    gc.collect()
    assert watch() is None


def test_rows_that_alone_hold_an_element_referring_back_to_their_query_are_collected():
    holder = SelfCopy()
    graph = Graph()
    graph.query().create(node="x", type=A, properties={"v": [holder]}).execute()
    query = graph.query().match(node="x", type=A)
    assert query.return_count() == 1
    graph.query().match(node="x", type=A).delete("x").execute()  # the rows alone hold the node now
    holder.back = query
    watch = weakref.ref(holder)
    del graph, holder, query
    gc.collect()
    assert watch() is None


@pytest.mark.memory
def test_creating_and_dropping_graphs_leaves_memory_flat():
    def work(count):
        for i in range(count):
            graph = Graph([Constant("c", TypeSchema("A"), lambda: a)])
            graph.query().create(node="x", type=A, properties={"k": [i]}).create(node="y", type=B).create(
                edge="e", start="x", end="y", term=f, properties={"w": "v"}
            ).execute()

    work(2_000)  # warm up caches and allocator pools
    gc.collect()
    before = resident_bytes()
    work(100_000)
    gc.collect()
    # a leak of a few bytes per graph would show as several MiB here
    assert resident_bytes() - before < 4 * 1024 * 1024


# ---- exports ------------------------------------------------------------------------------


def small_graph():
    graph = Graph()
    graph.query().create(node="x", type=A, term=a).create(node="y", type=B).create(node="z", type=C).execute()
    link(graph, g, B, C)
    link(graph, h, B, B)
    graph.query().create(node="w", type=AB, term=f).execute()
    return graph


def test_dot_lists_every_node_then_every_edge():
    graph = small_graph()
    uid = {t: Node(t).uid() for t in (A, B, C, AB)}
    assert graph.to_dot().splitlines() == [
        "digraph G {",
        f' "{uid[A]}" [label="A", color="red"];',
        f' "{uid[B]}" [label="B", color="red"];',
        f' "{uid[C]}" [label="C", color="red"];',
        f' "{uid[AB]}" [label="(A -> B)", color="red"];',
        f' "{uid[B]}" -> "{uid[C]}" [label="g"];',
        f' "{uid[B]}" -> "{uid[B]}" [label="h"];',
        f' "{uid[A]}" -> "{uid[B]}" [label="f"];',
        "}",
    ]


@pytest.mark.skipif(shutil.which("dot") is None, reason="Graphviz is not installed")
def test_dot_renders_with_graphviz():
    graph = small_graph()
    svg = subprocess.run(["dot", "-Tsvg"], input=graph.to_dot(), capture_output=True, text=True, check=True).stdout
    for node in graph._get_all_nodes():
        assert node.uid() in svg


def test_force_graph_json_carries_nodes_and_links():
    graph = Graph()
    graph.query().create(node="x", type=A, term=a).create(node="y", type=Variable("Bé")).execute()
    text = graph.to_force_graph_json()
    assert " " not in text.replace("A -> B", "")
    assert "Bé" in text  # non-ASCII unchanged
    document = json.loads(text)
    assert document["nodes"] == [
        {"id": Node(A).uid(), "label": "A", "group": "term"},
        {"id": Node(Variable("Bé")).uid(), "label": "Bé", "group": "no_term"},
    ]
    link_graph = small_graph()
    links = json.loads(link_graph.to_force_graph_json())["links"]
    assert links[0] == {"source": Node(B).uid(), "target": Node(C).uid(), "label": "g"}
    assert [item["label"] for item in links] == ["g", "h", "f"]


# ---- threads ------------------------------------------------------------------------------


def run_together(first, second, pause=0.05):
    """Runs first() in a thread, then second() in another once the first is under way; returns their errors."""
    import threading
    import time

    errors = []

    def guarded(work):
        try:
            work()
        except BaseException as error:  # reported to the test
            errors.append(error)

    one = threading.Thread(target=guarded, args=(first,))
    one.start()
    time.sleep(pause)
    two = threading.Thread(target=guarded, args=(second,))
    two.start()
    one.join()
    two.join()
    return errors


def sleeping_constant(seconds=0.3):
    import time

    def build():
        time.sleep(seconds)  # lets other threads run while the node map is held
        return a

    return Constant("c", TypeSchema("A"), build)


def test_another_thread_waits_for_a_store_lock_instead_of_failing():
    graph = Graph([sleeping_constant()])
    errors = run_together(lambda: graph.query().create(node="x", type=A).execute(),
                          lambda: graph.query().create(node="y", type=B).execute())
    assert errors == []
    assert terms(graph) == {"A": "a", "B": None}


def test_another_thread_waits_for_a_query_in_use():
    graph = Graph([sleeping_constant()])
    q = graph.query().merge(node="x", type=A)
    results = []
    errors = run_together(lambda: results.append(q.return_count()), lambda: results.append(q.limit(0)))
    assert errors == [] and results[0] == 1  # the builder waited for the run instead of "Already borrowed"
    assert isinstance(results[1], Query)
