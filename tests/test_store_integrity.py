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
from vantrel import Arrow, BasicTerm, Graph, Variable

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
