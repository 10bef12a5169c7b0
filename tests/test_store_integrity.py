"""The store stays whole: a node leaves with every edge at it, a change made from Python code that
a running query calls completes or changes nothing, the cycle collector takes exactly the cycles
nothing else reaches, and threads, Ctrl-C and collections together leave a store that agrees with
itself."""
import gc
import os
import random
from pathlib import Path

import pytest

from conftest import SANITIZED, SelfCopy, assert_cycle_is_collected
from store_checks import assert_store_whole, run_python, snapshot
from vantrel import Arrow, BasicTerm, Constant, Graph, TermSchema, TypeSchema, Variable

A, B, C = Variable("A"), Variable("B"), Variable("C")
f = BasicTerm("f", Arrow(A, B))
g = BasicTerm("g", Arrow(B, C))
h = BasicTerm("h", Arrow(A, C))
loop = BasicTerm("loop", Arrow(B, B))

BUSY = "'lock already held by an operation in progress'"


def link(graph, term, start, end, properties=None):
    graph.query().merge(node="s", type=start).merge(node="t", type=end).create(
        edge="e", start="s", end="t", term=term, properties=properties
    ).execute()


# ---- removal ------------------------------------------------------------------------------


@pytest.mark.parametrize("gone, left", [
    (A, [("g", "B", "C"), ("loop", "B", "B")]),  # the start of f and h
    (B, [("h", "A", "C")]),  # the end of f, the start of g, and its self-loop
    (C, [("f", "A", "B"), ("loop", "B", "B")]),  # the end of g and h
], ids=["A", "B", "C"])
def test_a_removed_node_takes_every_edge_at_it_from_listings_exports_and_matches(gone, left):
    graph = Graph()
    graph.query().create(node="a", type=A).create(node="b", type=B).create(node="c", type=C).execute()
    for term, start, end in [(f, A, B), (g, B, C), (loop, B, B), (h, A, C)]:
        link(graph, term, start, end)
    graph.query().match(node="x", type=gone).delete("x").execute()
    assert snapshot(graph) == (sorted((str(t), None) for t in (A, B, C) if t != gone), sorted(left))
    assert_store_whole(graph)


# ---- changes made from inside a running match ---------------------------------------------


class Trigger(SelfCopy):
    """A property value whose first comparison runs `action`, then compares equal."""

    def __init__(self, action):
        self.action = action

    def __eq__(self, other):
        action, self.action = self.action, None
        if action:
            action()
        return True

    __hash__ = object.__hash__


class Doomed:
    """Garbage with a finalizer: a cycle that only the collector frees."""

    def __init__(self, action):
        self.action = action
        self.me = self

    def __del__(self):
        self.action()


def delete_the_end_node(graph):
    graph.query().match(node="b", type=B).delete("b").execute()


def insert_a_function_node(graph):
    graph.query().create(node="x", type=Arrow(A, C), term=h).execute()


WHOLE = {
    delete_the_end_node: ([("A", None)], []),
    insert_a_function_node: (
        [("(A -> C)", "h"), ("A", None), ("B", None), ("C", None)],
        [("f", "A", "B"), ("h", "A", "C")],
    ),
}


@pytest.fixture
def collector_off():
    """Only explicit collections run, so that garbage waits for the one the test makes."""
    gc.disable()
    yield
    gc.enable()


@pytest.mark.parametrize("change", [delete_the_end_node, insert_a_function_node])
@pytest.mark.parametrize("via", ["__eq__", "a finalizer"])
def test_a_change_made_during_an_edge_match_completes_or_changes_nothing(change, via, collector_off):
    graph = Graph()
    graph.query().create(node="a", type=A).create(node="b", type=B).execute()
    link(graph, f, A, B, {"k": 1})
    before = snapshot(graph)
    outcome = []

    def nested():
        try:
            change(graph)
            outcome.append(None)
        except Exception as error:  # a refusal, checked below
            outcome.append(error)

    if via == "__eq__":
        trigger = Trigger(nested)
    else:
        Doomed(nested)
        trigger = Trigger(gc.collect)
    assert graph.query().match(edge="e", properties={"k": trigger}).return_count() == 1
    assert len(outcome) == 1
    if outcome[0] is None:
        assert snapshot(graph) == WHOLE[change]
    else:
        assert type(outcome[0]) is RuntimeError and BUSY in str(outcome[0]), repr(outcome[0])
        assert snapshot(graph) == before
    assert_store_whole(graph)


# ---- what code called back may do, site by site --------------------------------------------
# The README's table: each site where an operation calls Python code, and what a read, a node
# change and an edge change made from there give. A refused one changes nothing: the store ends
# as the operation alone leaves it; one that goes through ends as if it ran after.

K, N, Y, Z = Variable("K"), Variable("N"), Variable("Y"), Variable("Z")
f2 = BasicTerm("f2", Arrow(A, B))


class Hook:
    """Runs the action set on it once, at its first call; as the constant c it answers c of N."""

    action = None

    def __call__(self, *types):
        action, self.action = self.action, None
        if action:
            action()
        return BasicTerm("c", N)


class Value(SelfCopy):
    """A property value that runs its hook at its first comparison or str()."""

    def __init__(self, hook):
        self.hook = hook

    def __eq__(self, other):
        self.hook()
        return True

    def __lt__(self, other):
        self.hook()
        return False

    def __str__(self):
        self.hook()
        return "v"

    __hash__ = object.__hash__


class Released:
    """A property value copied in as a new object, so that the store holds the only reference;
    the copy's finalizer runs the hook."""

    def __init__(self, hook, copied=False):
        self.hook, self.copied = hook, copied

    def __deepcopy__(self, memo):
        return Released(self.hook, copied=True)

    def __del__(self):
        if self.copied:
            self.hook()


def read(graph):
    graph.query().match(pattern="(s)-[e]->(t)").return_count()


def node_change(graph):
    graph.query().create(node="k", type=K).execute()


def node_term_change(graph):
    graph.query().match(node="q", type=Z).put("q", term=BasicTerm("z2", Z)).execute()


def edge_change(graph):
    graph.query().match(node="s", type=A).match(node="t", type=B).create(edge="e2", start="s", end="t", term=f2).execute()


def give(graph, variable, kind, properties):
    graph.query().match(node=variable, type=kind).set(variable, properties, False).execute()


# Each site runs `hook` (or has the constant c run it) from inside one operation.
def asked_in_create(graph, c, hook):
    c.action = hook
    graph.query().create(node="n", type=N).execute()


def asked_in_merge(graph, c, hook):
    c.action = hook
    graph.query().merge(node="n", type=N).execute()


def asked_in_path_creation(graph, c, hook):
    c.action = hook
    graph.query().create(pattern="(n:N)").execute()


def asked_in_propagation(graph, c, hook):
    c.action = hook  # for the node N at the start of the new node's term
    graph.query().create(node="h", type=Arrow(N, Y), term=BasicTerm("h", Arrow(N, Y))).execute()


def schema_in_create(graph, c, hook):
    c.action = hook
    graph.query().create(node="n", term_schema=TermSchema("@c(N)")).execute()


def schema_in_put(graph, c, hook):
    c.action = hook
    graph.query().create(node="n", type=N, term=BasicTerm("n", N)).put("n", term_schema=TermSchema("@c(N)")).execute()


def schema_in_path_creation(graph, c, hook):
    c.action = hook
    graph.query().create(pattern="(n::@c(N))").execute()


def schema_in_node_match(graph, c, hook):
    c.action = hook
    graph.query().match(node="q", type=Z, term_schema=TermSchema("@c(N)")).execute()


def schema_in_edge_match(graph, c, hook):
    c.action = hook
    graph.query().match(edge="e", term_schema=TermSchema("@c(N)")).execute()


def equality_in_node_match(graph, c, hook):
    graph.query().match(node="q", type=Z, properties={"k": Value(hook)}).execute()


def equality_in_edge_match(graph, c, hook):
    graph.query().match(edge="e", properties={"k": Value(hook)}).execute()


def equality_in_first_path_node(graph, c, hook):
    give(graph, "q", A, {"k": Value(hook)})
    graph.query().match(pattern="(s:A {k: 1})-[e]->(t)").execute()


def equality_in_later_path_node(graph, c, hook):
    give(graph, "q", B, {"k": Value(hook)})
    graph.query().match(pattern="(s:A)-[e]->(t {k: 1})").execute()


def str_in_where(graph, c, hook):
    give(graph, "q", Z, {"w": Value(hook)})
    graph.query().match(node="q", type=Z).where("q.w = 'x'").execute()


def comparison_in_order_by(graph, c, hook):
    give(graph, "q", Z, {"w": Value(hook)})
    give(graph, "q", Y, {"w": Value(hook)})
    graph.query().match(node="q").order_by("q.w").execute()


def finalizer_of_a_value_set_overwrites(graph, c, hook):
    give(graph, "q", Z, {"w": Released(hook)})
    give(graph, "q", Z, {"w": 2})


def finalizer_of_a_value_delete_removes(graph, c, hook):
    give(graph, "q", Z, {"w": Released(hook)})
    graph.query().match(node="q", type=Z).delete("q").execute()


def finalizer_collected_inside_create(graph, c, hook):
    Doomed(hook)
    c.action = gc.collect  # the constant asked for N starts the collection
    graph.query().create(node="n", type=N).execute()


def refused(mode, label):
    return f"Failed to acquire {mode} lock: {BUSY} ({label})"


YES = None
NODE_TABLE_WRITTEN = (refused("read", "execute match node"), refused("write", "add node"),
                      refused("read", "execute match node"), refused("read", "execute match node"))
NODE_TABLE_READ = (YES, refused("write", "add node"), refused("write", "set node term"), YES)
BOTH_TABLES_READ = (YES, refused("write", "add node"), refused("write", "set node term"),
                    refused("write", "add edge"))
NOTHING_HELD = (YES, YES, YES, YES)

CALLBACK_SITES = {
    asked_in_create: NODE_TABLE_WRITTEN,
    asked_in_merge: NODE_TABLE_WRITTEN,
    asked_in_path_creation: NODE_TABLE_WRITTEN,
    asked_in_propagation: NODE_TABLE_WRITTEN,
    schema_in_create: NOTHING_HELD,
    schema_in_put: NOTHING_HELD,
    schema_in_path_creation: NOTHING_HELD,
    schema_in_node_match: NODE_TABLE_READ,
    equality_in_node_match: NODE_TABLE_READ,
    equality_in_first_path_node: NODE_TABLE_READ,
    schema_in_edge_match: BOTH_TABLES_READ,
    equality_in_edge_match: BOTH_TABLES_READ,
    equality_in_later_path_node: BOTH_TABLES_READ,
    str_in_where: NOTHING_HELD,
    comparison_in_order_by: NOTHING_HELD,
    finalizer_of_a_value_set_overwrites: NOTHING_HELD,
    finalizer_of_a_value_delete_removes: NOTHING_HELD,
    finalizer_collected_inside_create: NODE_TABLE_WRITTEN,
}
# Under the sanitizers, one site for each set of locks.
SANITIZED_SITES = [asked_in_create, equality_in_node_match, equality_in_edge_match, str_in_where,
                   finalizer_of_a_value_delete_removes]
ATTEMPTS = [read, node_change, node_term_change, edge_change]


def callback_graph():
    """A -f-> B with A's term a, Z with the term z and the property k, Y; the constant c."""
    c = Hook()
    graph = Graph([Constant("c", TypeSchema("N"), c)])
    graph.query().create(node="x", type=A, term=BasicTerm("a", A)).create(node="y", type=B).create(
        edge="e", start="x", end="y", term=f, properties={"k": 1}
    ).create(node="z", type=Z, term=BasicTerm("z", Z), properties={"k": 1}).create(node="w", type=Y).execute()
    return graph, c


@pytest.mark.parametrize("attempt", ATTEMPTS, ids=lambda a: a.__name__)
@pytest.mark.parametrize("site", SANITIZED_SITES if SANITIZED else list(CALLBACK_SITES), ids=lambda s: s.__name__)
def test_what_code_called_back_may_do_follows_the_locks_held_there(site, attempt, collector_off):
    expected = CALLBACK_SITES[site][ATTEMPTS.index(attempt)]
    alone, c = callback_graph()
    site(alone, c, lambda: None)
    graph, c = callback_graph()
    outcome = []

    def hook():
        try:
            attempt(graph)
            outcome.append(YES)
        except RuntimeError as error:
            outcome.append(str(error))

    site(graph, c, hook)
    assert outcome == [expected]
    if expected is not YES:
        assert snapshot(graph) == snapshot(alone)
    else:
        attempt(alone)  # what the change does after the operation
        assert snapshot(graph) == snapshot(alone)
    assert_store_whole(graph)


# ---- the cycle collector ------------------------------------------------------------------


def keeps_an_edge(graph, value):
    value.edge = graph._get_all_edges()[0]


def keeps_a_query_whose_rows_hold_the_edge(graph, value):
    value.query = graph.query().match(edge="e").execute()


def is_removed_but_held_by_its_edge(graph, value):
    graph.query().match(node="a", type=A).delete("a").execute()


@pytest.mark.parametrize("shape", [keeps_an_edge, keeps_a_query_whose_rows_hold_the_edge,
                                   is_removed_but_held_by_its_edge])
def test_a_cycle_through_a_node_property_is_collected(shape):
    def make(value):
        # node A holds the value, the edge f starts at A, the value holds the graph
        graph = Graph()
        graph.query().create(node="a", type=A, properties={"v": value}).create(node="b", type=B).execute()
        link(graph, f, A, B)
        shape(graph, value)
        return graph

    assert_cycle_is_collected(make)


# ---- stress -------------------------------------------------------------------------------

STRESS = Path(__file__).with_name("store_stress.py")


def test_threads_interrupts_and_collections_leave_the_store_whole():
    seed = int(os.environ.get("VANTREL_STRESS_SEED", random.randrange(2**31)))
    print(f"stress seed {seed} (VANTREL_STRESS_SEED={seed} repeats the choices of each thread)")
    seconds = 1.5 if SANITIZED else 4
    status, out, err = run_python(str(STRESS), str(seed), str(seconds), timeout=seconds + 120)
    assert status == 0, out + err
