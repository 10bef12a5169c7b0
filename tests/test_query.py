"""The query builders and the operation interpreter: the copy-and-append protocol, argument conversion, and every
operation but match and where (tested with their own executors)."""
import functools
import gc
import signal
import sys

import pytest

from store_checks import assert_store_whole
from vantrel import (
    Arrow, BasicTerm, Constant, Edge, Graph, Node, NodePattern, Query, TermSchema, TypeSchema, Variable,
)

A, B, C = Variable("A"), Variable("B"), Variable("C")
AB = Arrow(A, B)
a = BasicTerm("a", A)
b = BasicTerm("b", B)
f = BasicTerm("f", AB)


@pytest.fixture
def graph():
    return Graph()


def context_names(query):
    """The names bound in the context of the query's single row, found by asking for each candidate on copies
    (running a query changes its rows, and the next run starts from them)."""
    found = []
    for name in ("x", "y", "z"):
        try:
            if query.match().return_("$" + name):
                found.append(name)
        except ValueError:
            pass
    return found


# ---- the copy-and-append protocol ---------------------------------------------------------


def test_the_receiver_gains_the_operation_and_each_result_is_a_copy_as_it_stood(graph):
    q = graph.query()
    first = q.add("x", type=A)
    second = q.add("y", type=B)
    assert context_names(first) == ["x"]
    assert context_names(second) == ["x", "y"]
    assert context_names(graph.query()) == []
    fresh = graph.query()
    fresh.add("x", type=A)
    fresh.add("y", type=B)
    assert context_names(fresh) == ["x", "y"]


def test_builders_on_a_result_never_reach_the_receiver(graph):
    q = graph.query()
    copy = q.add("x", type=A)
    copy.add("y", type=B)
    q2 = graph.query()
    copy2 = q2.add("x", type=A)
    q2.add("z", type=C)
    assert context_names(copy2) == ["x"]
    assert context_names(q) == ["x"]


@pytest.mark.parametrize("method", ["match", "create", "merge"])
def test_a_pattern_builder_without_pattern_node_or_edge_appends_nothing(graph, method):
    q = graph.query().add("x", type=A)
    same = getattr(q, method)(pattern=None, node=None, edge=None, start=None, type=..., properties=None)
    assert context_names(same) == ["x"] and context_names(q) == ["x"]
    assert graph.query().return_count() == 0


def test_a_failing_builder_appends_nothing(graph):
    q = graph.query()
    with pytest.raises(ValueError):
        q.add("bad name", type=A)
    with pytest.raises(TypeError):
        q.limit(1.5)
    assert q.return_count() == 0


# ---- argument conversion ------------------------------------------------------------------

NOT_A_SCHEMA = "argument 'type_schema' must be TypeSchema, not str"

REFUSALS = [
    # (call, exception class, message: exact text, or a prefix ending in "...")
    (lambda q: q.match(pattern=1), TypeError, "argument 'pattern' must be str, not int"),
    (lambda q: q.match(pattern="(a)", node=1), TypeError, "argument 'node' must be str, not int"),
    (lambda q: q.create(edge=b"e"), TypeError, "argument 'edge' must be str, not bytes"),
    (lambda q: q.merge(node="n", start=5), TypeError, "argument 'start' must be str, not int"),
    (lambda q: q.match(node="n", end=[]), TypeError, "argument 'end' must be str, not list"),
    (lambda q: q.match(pattern="(a)", type_schema="A"), TypeError, NOT_A_SCHEMA),
    (lambda q: q.create(node="n", term_schema=TypeSchema("A")), TypeError,
     "argument 'term_schema' must be TermSchema, not TypeSchema"),
    (lambda q: q.match(node="n", type=5), RuntimeError,
     "Python error: 'Expected Variable or Arrow, got 5 of type int'(python_to_type)"),
    (lambda q: q.match(edge="e", term="f"), RuntimeError,
     "Python error: 'Error converting python object 'f' to term.'(python_to_term)"),
    (lambda q: q.create(node="n", type=A, properties=[1]), TypeError, "properties must be dict, not list"),
    (lambda q: q.match(node="bad name"), ValueError,
     "Invalid identifier 'bad name': Name cannot contain whitespace"),
    (lambda q: q.match(node="n", type=A, type_schema=TypeSchema("A")), ValueError, "Invalid pattern 'NodePattern': ..."),
    (lambda q: q.match(edge="e", start="1s"), ValueError,
     "Invalid identifier '1s': Name must start with a letter or underscore"),
    (lambda q: q.match(edge="e", end="a b"), ValueError, "Invalid identifier 'a b': Name cannot contain whitespace"),
    (lambda q: q.create(edge="e"), ValueError,
     "Invalid query: for creating an edge you must specify a 'start' variable. (create)"),
    (lambda q: q.merge(edge="e", start="s"), ValueError,
     "Invalid query: for creating an edge you must specify a 'end' variable. (create)"),
    (lambda q: q.create(edge="e", start="s s"), ValueError, "Invalid identifier 's s': ..."),
    (lambda q: q.match(pattern=""), ValueError, "Invalid pattern '': Pattern cannot be empty"),
    (lambda q: q.where(1), TypeError, "argument 'condition' must be str, not int"),
    (lambda q: q.add(1, type=A), TypeError, "argument 'variable' must be str, not int"),
    (lambda q: q.add("x"), ValueError, "Invalid query: must specify at least one of 'term' or 'type' (add)"),
    (lambda q: q.add("x", type=A, term=a), ValueError,
     "Invalid query: cannot include 'term' and 'type' in an add operation - they are mutually exclusive (add)"),
    (lambda q: q.add("x y", type=5, term=a), ValueError, "Invalid identifier 'x y': ..."),
    (lambda q: q.add("x", type=5, term=a), RuntimeError, "Python error: 'Expected Variable or Arrow, got 5 ..."),
    (lambda q: q.add("x", type=A, term=5), RuntimeError, "Python error: 'Error converting python object '5' ..."),
    (lambda q: q.put("x y", term=a, term_schema=TermSchema("a")), ValueError,
     "Invalid query: cannot include 'term' and 'term_schema' in a put operation - they are mutually exclusive (put)"),
    (lambda q: q.put("x y", term=a), ValueError, "Invalid identifier 'x y': ..."),
    (lambda q: q.put("x", term_schema="a"), TypeError, "argument 'term_schema' must be TermSchema, not str"),
    (lambda q: q.set("x", {}, 1), TypeError, "argument 'overwrite' must be bool, not int"),
    (lambda q: q.set("x", {}, None), TypeError, "argument 'overwrite' must be bool, not NoneType"),
    (lambda q: q.set("x", [1], True), TypeError, "properties must be dict, not list"),
    (lambda q: q.set("x", {1: 2}, True), TypeError, "property names must be str, not int"),
    (lambda q: q.set(None, {}, True), TypeError, "argument 'variable' must be str, not NoneType"),
    (lambda q: q.delete("a", 1), TypeError, "argument 'variables' must be str, not int"),
    (lambda q: q.with_(None), TypeError, "argument 'variables' must be str, not NoneType"),
    (lambda q: q.order_by("a.b", 2), TypeError, "argument 'variables' must be str, not int"),
    (lambda q: q.order_by("a.b", ascending=None), TypeError, "argument 'ascending' must be bool, not NoneType"),
    (lambda q: q.order_by("a.b", ascending=1), TypeError, "argument 'ascending' must be bool, not int"),
    (lambda q: q.order_by(descending=True), TypeError, "order_by() got an unexpected keyword argument 'descending'"),
    (lambda q: q.limit(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda q: q.skip(2**64), OverflowError, "..."),
    (lambda q: q.skip(1.0), TypeError, "argument 'count' must be int, not float"),
    (lambda q: q.limit("1"), TypeError, "argument 'count' must be int, not str"),
    (lambda q: q.limit(), TypeError, "..."),
    (lambda q: q.delete(variables="x"), TypeError, "delete() takes no keyword arguments"),
    (lambda q: q.return_(1), TypeError, "argument 'variables' must be str, not int"),
    (lambda q: q.match(nodes="n"), TypeError, "..."),
    # the interpreter's own messages, for builders called with arguments their parameters cannot take
    (lambda q: q.create(foo=1), TypeError, "'foo' is an invalid keyword argument for create()"),
    (lambda q: q.add(), TypeError, "add() missing required argument 'variable' (pos 1)"),
    (lambda q: q.add("a", A, a, 1), TypeError, "add() takes at most 3 arguments (4 given)"),
    (lambda q: q.add("a", variable="b"), TypeError, "argument for add() given by name ('variable') and position (1)"),
    (lambda q: q.merge("(a)", pattern="(a)"), TypeError,
     "argument for merge() given by name ('pattern') and position (1)"),
    (lambda q: q.match(*range(11)), TypeError, "match() takes at most 10 arguments (11 given)"),
]


@pytest.mark.parametrize("call, exception, message", REFUSALS)
def test_refusals(graph, call, exception, message):
    q = graph.query()
    with pytest.raises(exception) as raised:
        call(q)
    text = str(raised.value)
    if message.endswith("..."):
        assert text.startswith(message[:-3])
    else:
        assert text == message
    assert type(raised.value) is exception


def test_keywords_named_by_strings_made_at_run_time(graph):
    # Such a name is not the interned one the call site would pass: the keyword is still found.
    name = "".join(["pat", "tern"])
    created = graph.query().add(**{"".join(["vari", "able"]): "x", "".join(["ty", "pe"]): A})
    assert context_names(created) == ["x"]
    assert graph.query().create(**{name: "(n:A)"}).execute().return_("n") == [{"n": Node(A)}]


IGNORED = [
    # (arguments, the refusal): the first argument, in parameter order, that the chosen form would ignore
    ({"pattern": "(a)", "type": A}, "argument 'type' cannot be given with 'pattern'"),
    ({"pattern": "(a)", "node": "n"}, "argument 'node' cannot be given with 'pattern'"),
    ({"pattern": "(a)", "term": a, "start": "s"}, "argument 'start' cannot be given with 'pattern'"),
    ({"pattern": "(a)", "properties": {}}, "argument 'properties' cannot be given with 'pattern'"),
    ({"pattern": "(a)", "type_schema": TypeSchema("A")}, "argument 'type_schema' cannot be given with 'pattern'"),
    ({"node": "n", "edge": "e"}, "argument 'edge' cannot be given with 'node'"),
    ({"node": "n", "type": A, "start": "s"}, "argument 'start' cannot be given with 'node'"),
    ({"node": "n", "end": "bad name"}, "argument 'end' cannot be given with 'node'"),
    ({"start": "s", "end": "e"}, "argument 'start' needs 'edge'"),
    ({"type": A}, "argument 'type' needs 'node' or 'edge'"),
    ({"term_schema": TermSchema("a")}, "argument 'term_schema' needs 'node' or 'edge'"),
]


@pytest.mark.parametrize("method", ["match", "create", "merge"])
@pytest.mark.parametrize("arguments, message", IGNORED)
def test_an_argument_the_chosen_form_would_ignore_is_refused_before_the_query_changes(graph, method, arguments,
                                                                                       message):
    q = graph.query().add("x", type=A)
    with pytest.raises(TypeError) as raised:
        getattr(q, method)(**arguments)
    assert str(raised.value) == message and type(raised.value) is TypeError
    assert context_names(q) == ["x"]


def test_none_and_the_type_default_count_as_not_given(graph):
    q = graph.query().match(pattern="(a)", node=None, type=..., term=None, start=None, properties=None)
    assert q.return_count() == 0
    assert graph.query().create(node="n", type=A, edge=None, end=None).return_count() == 1
    assert graph.query().match(edge="e", start="s", end="t", type=Arrow(A, B), term=f, properties={}).return_count() == 0


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("count, rows", [(0, 0), (True, 1), (Index(0), 0), (Index(2**64 - 1), 1)])
def test_counts_are_unsigned_64_bit_integers_or_index_objects(graph, count, rows):
    assert graph.query().add("x", type=A).limit(count).return_count() == rows


def test_numpy_bools_are_accepted_without_numpy(graph):
    numpy_bool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: False})
    assert graph.query().add("x", type=A).order_by("x.k", ascending=numpy_bool()).return_count() == 1
    with pytest.raises(TypeError, match="argument 'ascending' must be bool, not bool_"):
        graph.query().order_by(ascending=type("bool_", (), {})())


# ---- add, put, set, delete, with, order by, limit, skip ------------------------------------


def test_add_on_no_rows_makes_one_row_whose_context_holds_the_binding(graph):
    assert graph.query().add("x", type=A).return_("$x") == [{"x": A}]
    assert graph.query().add("x", term=a).add("y", type=B).return_("$x", "$y", "$x") == [{"x": a, "y": B}]


def test_add_of_a_name_the_row_already_binds_conflicts(graph):
    with pytest.raises(ValueError) as raised:
        graph.query().add("x", type=A).add("x", term=a).execute()
    assert str(raised.value) == "Context Conflict: 'tried to use a key that already has an element.' (add term)"


def test_return_of_names(graph):
    q = graph.query().merge(node="n", type=A).add("t", type=B)
    assert q.match().return_("n", "$t", "n") == [{"n": Node(A), "t": B}]
    assert q.match().return_() == [{}]
    with pytest.raises(NameError) as raised:
        q.match().return_("m")
    assert str(raised.value) == "Variable 'm' not found (return)"
    with pytest.raises(ValueError) as raised:
        q.match().return_("$u")
    assert str(raised.value) == "Context Conflict: 'no context element with that name' (get)"


def test_a_plain_name_and_a_dollar_name_give_the_same_key_the_later_wins(graph):
    q = graph.query().add("n", type=B).merge(node="n", type=A)
    assert q.match().return_("n", "$n") == [{"n": B}]
    assert q.match().return_("$n", "n") == [{"n": Node(A)}]


def test_running_again_repeats_every_operation_on_the_rows_left(graph):
    q = graph.query().create(node="n", type=A)
    assert q.return_count() == 1
    with pytest.raises(NameError) as raised:
        q.return_count()
    assert str(raised.value) == "Variable 'n' already exists (create node 24)"
    fresh = graph.query().create(node="n", type=A)
    with pytest.raises(ValueError, match="Tried to add a node with a type that already exists"):
        fresh.return_count()


def load(graph, build, term):
    """Two nodes and the edge `term` between them, each added by `build` ("create" or "merge")."""
    q = graph.query()
    q = getattr(q, build)(node="a", type=A)
    q = getattr(q, build)(node="b", type=B)
    getattr(q, build)(edge="e", start="a", end="b", term=term).execute()


def stored(graph):
    return [str(n) for n in graph._get_all_nodes()], [str(e) for e in graph._get_all_edges()]


def test_a_run_stops_at_its_first_error_keeping_what_ran_before(graph):
    g = BasicTerm("g", Arrow(B, C))
    with pytest.raises(TypeError) as raised:
        load(graph, "create", g)
    assert str(raised.value) == "Type mismatch: expected B, got A (in new edge - left)"
    assert stored(graph) == (["Node(A)", "Node(B)"], [])
    with pytest.raises(ValueError) as raised:
        load(graph, "create", f)
    assert str(raised.value).splitlines()[0] == (
        "Node already exists in the graph: 'Tried to add a node with a type that already exists.'"
    )
    assert stored(graph) == (["Node(A)", "Node(B)"], [])


def test_a_load_made_of_merges_can_run_again(graph):
    with pytest.raises(TypeError):
        load(graph, "merge", BasicTerm("g", Arrow(B, C)))
    for _ in range(2):
        load(graph, "merge", f)
        assert stored(graph) == (["Node(A)", "Node(B)"], ["Edge(f: A -> B)"])


def test_execute_returns_a_copy_of_the_rows_and_the_operations(graph):
    done = graph.query().add("x", type=A).execute()
    with pytest.raises(ValueError, match="tried to use a key that already has an element"):
        done.return_count()  # its row already binds x: the copy carries rows and operations


def test_put_gives_the_stored_node_the_term_and_propagates(graph):
    graph.query().create(node="x", type=A).create(node="y", type=B).execute()
    q = graph.query().merge(node="x", type=A).merge(node="y", type=B).create(edge="e", start="x", end="y", term=f)
    q = q.put("x", term=a)
    row = q.return_("x", "y")[0]
    assert row["x"].term == a  # the row's copy sees the term it was given
    assert {str(n.type): str(n.term) for n in graph._get_all_nodes()} == {"A": "a", "B": "(f a)"}


@pytest.mark.parametrize("put, exception, message", [
    (lambda q: q.put("x"), ValueError,
     "Invalid query: must provide the 'term' or the 'term_schema' in the put query (execute put)"),
    (lambda q: q.put("z", term=a), NameError, "Variable 'z' not found (execute put)"),
    (lambda q: q.put("e", term=a), ValueError,
     "Invalid query: Variable 'e' previously assigned to an edge has been accessed as a node (execute put)"),
    (lambda q: q.put("x", term=b), TypeError, "Type mismatch: expected A, got B (in execute put)"),
    (lambda q: q.add("t", term=b).put("x", term_schema=TermSchema("t")), TypeError,
     "Type mismatch: expected A, got B (in execute put)"),
])
def test_put_refusals_change_nothing(graph, put, exception, message):
    q = graph.query().create(node="x", type=A).create(node="y", type=B).create(edge="e", start="x", end="y", term=f)
    with pytest.raises(exception) as raised:
        put(q).execute()
    assert str(raised.value) == message and type(raised.value) is exception
    assert [n.term for n in graph._get_all_nodes()] == [None, None]


BUSY = "'lock already held by an operation in progress'"
Z = Variable("Z")
a2 = BasicTerm("a2", A)


class Caller:
    """Runs `action` once, at its first call or comparison, keeping its error; compares equal, and
    as a constant answers the term z."""

    def __init__(self, action=None):
        self.action, self.errors = action, []

    def __deepcopy__(self, memo):
        return self

    def run(self):
        action, self.action = self.action, None
        if action:
            try:
                action()
            except Exception as error:  # checked by the test
                self.errors.append(error)

    def __eq__(self, other):
        self.run()
        return True

    def __call__(self, *types):
        self.run()
        return BasicTerm("z", Z)

    __hash__ = object.__hash__


def put_a2(graph):
    graph.query().match(node="x", type=A).put("x", term=a2).execute()


def put_from_an_equality_in_a_match(graph, constant):
    caller = Caller(lambda: put_a2(graph))
    graph.query().match(node="z", properties={"k": caller}).execute()
    return caller.errors[0]


def put_from_a_constant_in_a_term_schema_match(graph, constant):
    constant.action = lambda: put_a2(graph)
    assert graph.query().match(node="z", term_schema=TermSchema("@c(Z)")).return_count() == 1
    return constant.errors[0]


def put_after_a_delete_of_the_node(graph, constant):
    with pytest.raises(KeyError) as raised:
        graph.query().match(node="x", type=A).match(node="x2", type=A).delete("x").put("x2", term=a2).execute()
    return raised.value


@pytest.mark.parametrize("attempt, exception, message, kept", [
    (put_from_an_equality_in_a_match, RuntimeError,
     f"Failed to acquire write lock: {BUSY} (set node term)", True),
    (put_from_a_constant_in_a_term_schema_match, RuntimeError,
     f"Failed to acquire write lock: {BUSY} (set node term)", True),
    (put_after_a_delete_of_the_node, KeyError,
     f"'Node not found: {Node(A).uid()} (set node term)'", False),
], ids=["refused in an equality", "refused in a constant", "node deleted"])
def test_a_refused_or_failing_put_changes_nothing_anywhere(attempt, exception, message, kept):
    constant = Caller()
    graph = Graph([Constant("c", TypeSchema("Z"), constant)])
    graph.query().create(node="x", type=A, term=a).create(node="y", type=B).create(
        edge="e", start="x", end="y", term=f
    ).create(node="z", type=Z, term=BasicTerm("z", Z), properties={"k": 1}).execute()
    held = graph.query().match(node="x", type=A).return_("x")[0]["x"]
    held_edge = graph._get_all_edges()[0]
    error = attempt(graph, constant)
    assert type(error) is exception and str(error) == message
    # Nodes handed out earlier, and the stored edge's start, share the term handle the put writes.
    assert held.term == a and held_edge.start.term == a
    nodes = [(str(n.type), str(n.term)) for n in graph._get_all_nodes()]
    assert nodes == ([("A", "a")] if kept else []) + [("B", "(f a)"), ("Z", "z")]
    assert [str(e.start) for e in graph._get_all_edges()] == (["Node(A, a)"] if kept else [])
    # The same put, run on its own, goes through everywhere.
    if kept:
        put_a2(graph)
        assert held.term == a2 and held_edge.start.term == a2 and graph._get_all_edges()[0].start.term == a2


def test_put_with_a_term_schema_generates_in_the_rows_context(graph):
    q = graph.query().add("t", term=a).create(node="x", type=A).put("x", term_schema=TermSchema("t"))
    assert q.return_("x")[0]["x"].term == a


a2, a3 = BasicTerm("a2", A), BasicTerm("a3", A)


@pytest.mark.parametrize("term, runs, shown, stored", [
    (a, [[a2]], a2, a2),  # the node keeps the term the edge was bound with: the put writes through it
    (a, [[a2], [a3]], a2, a3),  # the first put gave the stored node a term of its own
    (a, [[a2, a3]], a3, a3),  # both puts write through the term the one row bound
    (None, [[a2]], None, a2),  # a node's first term is its own from the start
    (None, [[a2], [a3]], None, a3),
], ids=["one put", "a put in a later query", "two puts in one query", "first term", "first term then a put"])
def test_an_element_handed_out_earlier_shows_a_put_on_its_node_only_while_the_node_keeps_its_term(
        graph, term, runs, shown, stored):
    graph.query().create(node="x", type=A, term=term).create(node="y", type=B).create(
        edge="e", start="x", end="y", term=f).execute()
    edge = graph.query().match(edge="e", term=f).return_("e")[0]["e"]
    node = graph.query().match(node="x", type=A).return_("x")[0]["x"]
    for puts in runs:
        q = graph.query().match(node="x", type=A)
        for put in puts:
            q = q.put("x", term=put)
        q.execute()
    assert edge.start.term == shown
    assert node.term == shown  # so does a node handed out then
    assert graph._get_all_nodes()[0].term == stored
    assert graph._get_all_edges()[0].start.term == stored  # the store's edge holds the node as it is now


def test_an_edge_handed_out_earlier_keeps_the_properties_its_ends_had(graph):
    graph.query().create(node="x", type=A, properties={"k": 1}).create(node="y", type=B).create(
        edge="e", start="x", end="y", term=f).execute()
    edge = graph.query().match(edge="e", term=f).return_("e")[0]["e"]
    graph.query().match(node="x", type=A).set("x", {"k": 2}, True).execute()
    assert dict(edge.start.properties) == {"k": 1}
    assert dict(graph._get_all_edges()[0].start.properties) == {"k": 2}


def test_set_writes_the_stored_element_and_leaves_the_rows_copy(graph):
    q = graph.query().create(node="x", type=A, properties={"k": 1, "j": 2}).set("x", {"k": 10, "n": 3}, False)
    row = q.return_("x")[0]
    assert dict(row["x"].properties) == {"k": 1, "j": 2}  # the copy bound before the set
    assert dict(graph._get_all_nodes()[0].properties) == {"k": 10, "j": 2, "n": 3}
    graph.query().merge(node="x", type=A).set("x", {}, True).execute()
    assert dict(graph._get_all_nodes()[0].properties) == {}


def test_set_on_an_edge_and_its_refusals(graph):
    q = graph.query().create(node="x", type=A).create(node="y", type=B).create(edge="e", start="x", end="y", term=f)
    q.set("e", {"w": [1, 2]}, False).execute()
    assert dict(graph._get_all_edges()[0].properties) == {"w": (1, 2)}
    with pytest.raises(NameError) as raised:
        graph.query().add("t", type=A).set("nope", {}, True).execute()
    assert str(raised.value) == "Variable 'nope' not found (execute set)"
    with pytest.raises(KeyError) as raised:
        graph.query().merge(node="x", type=A).merge(node="x2", type=A).delete("x").set("x2", {}, True).execute()
    assert raised.value.args[0] == f"Node not found: {Node(A).uid()} (execute set node)"


def test_set_values_are_copied_once_when_the_operation_is_built(graph):
    value = [1]
    q = graph.query().create(node="x", type=A).set("x", {"v": value}, False)
    value.append(2)
    q.execute()
    assert graph._get_all_nodes()[0].properties["v"] == (1,)


def test_delete_and_with(graph):
    q = graph.query().create(node="x", type=A).create(node="y", type=B).with_("y", "y")
    assert q.return_("y") == [{"y": Node(B)}]
    with pytest.raises(NameError) as raised:
        graph.query().merge(node="x", type=A).with_("y").execute()
    assert str(raised.value) == "Variable 'y' not found (with)"
    with pytest.raises(NameError) as raised:
        graph.query().merge(node="x", type=A).delete("x", "x").execute()
    assert str(raised.value) == "Variable 'x' not found (delete)"
    assert str(graph) == "Graph(1 nodes, 0 edges)"  # the first x was removed before the second failed


@pytest.mark.parametrize("node", ["x", "y"], ids=["its start", "its end"])
def test_deleting_an_edge_then_a_node_at_it_succeeds_and_so_does_the_reverse_in_one_delete(graph, node):
    def bound():
        graph.query().merge(node="x", type=A).merge(node="y", type=B).merge(
            edge="e", start="x", end="y", term=f
        ).execute()
        return graph.query().merge(node="x", type=A).merge(node="y", type=B).merge(edge="e", start="x", end="y", term=f)

    bound().delete("e", node).execute()
    assert str(graph) == "Graph(1 nodes, 0 edges)"
    bound().delete(node, "e").execute()  # the edge went with the node: passed over
    assert str(graph) == "Graph(1 nodes, 0 edges)"
    with pytest.raises(KeyError) as raised:
        bound().delete(node).delete("e").execute()  # gone before this delete began
    assert raised.value.args[0] == f"Edge not found: {Edge(f, Node(A), Node(B)).uid()} (edge deletion)"


@pytest.mark.parametrize("key, message", [
    ("x", "Invalid query: Invalid variable provided: x (order by)"),
    ("x.y.z", "Invalid query: Invalid variable provided: x.y.z (order by)"),
    ("x.", "Invalid identifier '': Name must be between 1 and 255 characters"),
    ("1x.y", "Invalid identifier '1x': Name must start with a letter or underscore"),
    ("x.a b", "Invalid identifier 'a b': Name cannot contain whitespace"),
])
def test_order_keys_are_checked_when_the_operation_runs_even_without_rows(graph, key, message):
    q = graph.query().order_by(key)
    with pytest.raises(ValueError) as raised:
        q.execute()
    assert str(raised.value) == message


@pytest.mark.parametrize("ops, expected", [
    (lambda q: q.limit(0), 0), (lambda q: q.limit(1), 1), (lambda q: q.limit(5), 1),
    (lambda q: q.skip(0), 1), (lambda q: q.skip(1), 0), (lambda q: q.skip(7), 0),
])
def test_limit_and_skip(graph, ops, expected):
    assert ops(graph.query().add("x", type=A)).return_count() == expected
    assert ops(graph.query()).return_count() == 0


# ---- create and merge ---------------------------------------------------------------------


def test_a_lone_create_seeds_one_row(graph):
    rows = graph.query().create(node="n", type=A, term=a, properties={"k": 1}).return_("n")
    assert rows == [{"n": Node(A)}]
    assert rows[0]["n"].term == a and dict(rows[0]["n"].properties) == {"k": 1}


@pytest.mark.parametrize("other", [lambda q: q.match(node="m"), lambda q: q.where("true")])
def test_a_match_or_where_anywhere_in_the_list_means_no_seeding(graph, other):
    q = graph.query().create(node="n", type=A)
    other(q)  # appended after the create, to the same receiver
    q.execute()
    assert str(graph) == "Graph(0 nodes, 0 edges)"


def test_a_node_takes_its_type_from_its_term_or_its_schemas(graph):
    e = BasicTerm("e", Variable("E"))
    q = graph.query().add("t", type=Variable("D")).add("u", term=e)
    q = q.create(node="n1", term=f).create(node="n2", type_schema=TypeSchema("t")).create(node="n3", term_schema=TermSchema("u"))
    row = q.return_("n1", "n2", "n3")[0]
    assert [str(row[k].type) for k in ("n1", "n2", "n3")] == ["(A -> B)", "D", "E"]
    assert row["n3"].term == e


@pytest.mark.parametrize("create, exception, message", [
    (lambda q: q.create(node="n"), ValueError,
     "Invalid query: To create a node you must provide either a 'type' or 'type_schema' (create node 49)"),
    (lambda q: q.create(node="n", type=B, term=a), TypeError, "Type mismatch: expected B, got A (in new node)"),
    (lambda q: q.create(node="n", type=A).create(node="n", type=B), NameError,
     "Variable 'n' already exists (create node 24)"),
    (lambda q: q.create(node="n", type=A).create(edge="n", start="n", end="n", term=f), NameError,
     "Variable 'n' already exists (create edge 27)"),
    (lambda q: q.create(edge="e", start="s", end="t", term=f), ValueError,
     "Invalid query: start node identifier 's' did not appear in the match. (create edge 151)"),
    (lambda q: q.create(node="s", type=A).create(edge="e", start="s", end="t", term=f), ValueError,
     "Invalid query: end node identifier 't' did not appear in the match. (create edge 171)"),
    (lambda q: q.create(node="s", type=A).create(node="t", type=B).create(edge="e", start="s", end="t"), ValueError,
     "Invalid query: To create an edge you must provide either a 'term' or 'term_schema' (create edge 43)"),
    (lambda q: q.create(node="s", type=A).create(node="t", type=B).create(edge="e", start="s", end="t", term=f)
     .create(edge="e2", start="e", end="t", term=f), ValueError,
     "Invalid query: start node identifier 'e' matches as an edge. (create edge 141)"),
    (lambda q: q.create(node="s", type=A).create(node="t", type=B).create(edge="e", start="s", end="t", term=f)
     .create(edge="e2", start="s", end="e", term=f), ValueError,
     "Invalid query: end node identifier 'e' matches as an edge. (create edge 161)"),
    (lambda q: q.create(node="s", type=A).create(node="t", type=C).create(edge="e", start="s", end="t", term=f),
     TypeError, "Type mismatch: expected B, got C (in new edge - right)"),
])
def test_create_refusals(graph, create, exception, message):
    with pytest.raises(exception) as raised:
        create(graph.query()).execute()
    assert str(raised.value) == message and type(raised.value) is exception




def test_merge_reuses_stored_nodes_and_edges_with_their_terms_and_properties(graph):
    graph.query().create(node="x", type=A, term=a, properties={"k": 1}).create(node="y", type=B).create(
        edge="e", start="x", end="y", term=f, properties={"w": 2}
    ).execute()
    row = graph.query().merge(node="x", type=A).merge(node="y", type=B).merge(
        edge="e", start="x", end="y", term=f
    ).return_("x", "y", "e")[0]
    assert row["x"].term == a and dict(row["x"].properties) == {"k": 1}
    assert str(row["y"].term) == "(f a)"
    assert dict(row["e"].properties) == {"w": 2}
    with pytest.raises(ValueError, match="Tried to add a node that already exists"):
        graph.query().merge(node="x", type=A).merge(node="y", type=B).create(edge="e", start="x", end="y", term=f).execute()


def test_a_created_node_keeps_no_term_in_its_row_when_a_constant_gives_the_stored_one_a_term():
    graph = Graph([Constant("c", TypeSchema("A"), lambda: a)])
    row = graph.query().create(node="x", type=A).return_("x")[0]
    assert row["x"].term is None
    assert graph._get_all_nodes()[0].term == a


# ---- re-entrancy ---------------------------------------------------------------------------


def test_a_call_on_the_same_query_from_code_it_runs_is_refused_and_changes_nothing():
    seen = []

    def build():
        if seen:
            return a
        for call in (lambda: q.return_count(), lambda: q.add("y", type=B), lambda: q.execute()):
            try:
                call()
            except RuntimeError as error:
                seen.append(str(error))
        raise ValueError("first time")

    graph = Graph([Constant("c", TypeSchema("A"), build)])
    q = graph.query().create(node="x", type=A)
    with pytest.raises(RuntimeError, match="first time"):
        q.execute()
    assert seen == ["Already borrowed"] * 3
    # Run again on a copy (its row is the one seeded before the failure): the refused add is not there.
    with pytest.raises(ValueError, match="no context element with that name"):
        q.match().return_("$y")
    assert str(graph) == "Graph(1 nodes, 0 edges)"


# ---- ORDER BY -----------------------------------------------------------------------------

ANY = TypeSchema("*")


class Same:
    """A property value kept as itself when properties are copied in."""

    def __deepcopy__(self, memo):
        return self


def ordered(values, ascending=True, key="k"):
    """Stores one node per value (property k, in that order) and returns the values in ORDER BY order."""
    graph = Graph()
    for i, value in enumerate(values):
        properties = {} if value is MISSING else {key: value, "i": i}
        graph.query().create(node="x", type=Variable(f"T{i}"), properties=properties).execute()
    rows = graph.query().match(node="x", type_schema=ANY).order_by("x.k", ascending=ascending).return_("x")
    return [dict(r["x"].properties).get("k", MISSING) for r in rows]


MISSING = object()


@pytest.mark.parametrize("values, ascending, expected", [
    ([3, 1, 2], True, [1, 2, 3]),
    ([3, 1, 2], False, [3, 2, 1]),
    ([2, MISSING, 1], True, [1, 2, MISSING]),  # rows without the value last
    ([2, MISSING, 1], False, [MISSING, 2, 1]),  # and first when descending
    (["b", "a", "B"], True, ["B", "a", "b"]),
    ([10, "5", 9], True, [9, 10, "5"]),  # no order between kinds: the texts decide when Python cannot
    ([2.5, 2, True], True, [True, 2, 2.5]),
])
def test_order_by_values(values, ascending, expected):
    assert ordered(values, ascending) == expected


def test_rows_that_tie_keep_their_order_both_ways():
    graph = Graph()
    for i, k in enumerate([1, 0, 1, 0]):
        graph.query().create(node="x", type=Variable(f"T{i}"), properties={"k": k, "i": i}).execute()
    for ascending, expected in ((True, [1, 3, 0, 2]), (False, [0, 2, 1, 3])):
        rows = graph.query().match(node="x", type_schema=ANY).order_by("x.k", ascending=ascending).return_("x")
        assert [r["x"].properties["i"] for r in rows] == expected


def test_several_keys_and_a_key_of_another_variable():
    graph = Graph()
    for i, (k, j) in enumerate([(1, 2), (0, 5), (1, 1)]):
        graph.query().create(node="x", type=Variable(f"T{i}"), properties={"k": k, "j": j}).execute()
    rows = graph.query().match(node="x", type_schema=ANY).order_by("x.k", "x.j", "y.z").return_("x")
    assert [(r["x"].properties["k"], r["x"].properties["j"]) for r in rows] == [(0, 5), (1, 1), (1, 2)]


class RaisingLess(Same):
    def __init__(self, text):
        self.text = text

    def __lt__(self, other):
        raise ValueError("no order")

    __gt__ = __lt__

    def __eq__(self, other):
        return self is other

    __hash__ = object.__hash__

    def __str__(self):
        return self.text


def test_a_comparison_that_raises_is_settled_by_the_texts():
    values = [RaisingLess("b"), RaisingLess("c"), RaisingLess("a")]
    assert [str(v) for v in ordered(values)] == ["a", "b", "c"]


def test_a_comparison_that_calls_back_into_the_query_is_refused_and_the_sort_ends():
    seen = []

    class Calling(Same):
        def __init__(self, n):
            self.n = n

        def __eq__(self, other):
            try:
                query.return_count()
            except RuntimeError as error:
                seen.append(str(error))
                raise
            return False

        __hash__ = object.__hash__

        def __str__(self):
            return str(self.n)

    graph = Graph()
    for i, n in enumerate([2, 3, 1]):
        graph.query().create(node="x", type=Variable(f"T{i}"), properties={"k": Calling(n)}).execute()
    query = graph.query().match(node="x", type_schema=ANY).order_by("x.k")
    rows = query.return_("x")
    assert [str(r["x"].properties["k"]) for r in rows] == ["1", "2", "3"]
    assert seen and set(seen) == {"Already borrowed"}


class StopsInEq(Same):
    def __eq__(self, other):
        raise KeyboardInterrupt

    __hash__ = object.__hash__


class StopsInStr(Same):
    """Unordered, so the texts decide, and str() raises."""

    def __str__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("Stop", [StopsInEq, StopsInStr])
def test_a_request_to_stop_from_a_comparison_or_a_text_passes_through_and_leaves_the_rows(Stop, unraisable):
    graph = Graph()
    for i in range(3):
        graph.query().create(node="x", type=Variable(f"T{i}"), properties={"k": Stop(), "i": i}).execute()
    matched = graph.query().match(node="x", type_schema=ANY)
    with pytest.raises(KeyboardInterrupt):
        matched.match().order_by("x.k").execute()  # a copy gains the ORDER BY, `matched` does not
    assert [r["x"].properties["i"] for r in matched.return_("x")] == [0, 1, 2]
    assert unraisable == []


def test_an_inconsistent_order_over_many_rows_ends_with_the_same_rows():
    import random

    rnd = random.Random(5)
    kinds = [lambda: rnd.randrange(100), lambda: str(rnd.randrange(100)), lambda: rnd.random() * 100,
             lambda: [rnd.randrange(3)], lambda: None]
    values = [rnd.choice(kinds)() for _ in range(10_000)]
    graph = Graph()
    q = graph.query()
    for lo in range(0, len(values), 50):
        q = graph.query()
        for i in range(lo, lo + 50):
            q = q.create(node=f"x{i}", type=Variable(f"T{i}"), properties={"k": values[i], "i": i})
        q.execute()
    rows = graph.query().match(node="x", type_schema=ANY).order_by("x.k").return_("x")
    assert sorted(r["x"].properties["i"] for r in rows) == list(range(10_000))


def test_an_error_in_a_later_row_leaves_the_work_of_earlier_rows():
    graph = Graph()
    graph.query().create(node="x", type=A).create(node="y", type=B).execute()
    with pytest.raises(TypeError, match="expected B, got A"):
        graph.query().match(node="n", type_schema=ANY).put("n", term=a).execute()
    assert {str(n.type): n.term for n in graph._get_all_nodes()} == {"A": a, "B": None}


# ---- Ctrl-C -------------------------------------------------------------------------------
#
# A request to stop ends a long run between two of its steps: what ran before stays, as after any
# error, and the store is whole. Each test shows that the request was heard before the work was done.

N = 20_000


class Alarm:
    """SIGALRM raises KeyboardInterrupt, as Ctrl-C would: `after` a time, or soon after the next collection
    (`at_collection`). Collections start only where Python objects are made, which puts the request inside
    the work that makes them; `collections` counts those that started once it was armed. The request is
    raised only in the frame that armed it, which is where the module's own checks see it: Python code that
    the module runs meanwhile (a collection's callback, a finalizer) could not raise it."""

    def __init__(self):
        self.collections = None
        self.caller = None
        self.armed = False
        self.threshold = gc.get_threshold()

    def after(self, seconds):
        self.caller = sys._getframe(1).f_code
        gc.collect()  # no garbage of earlier tests is left to finalize meanwhile
        signal.setitimer(signal.ITIMER_REAL, seconds)

    def at_collection(self, every=None):
        """Collections come every `every` new objects (the interpreter's own count if None)."""
        self.caller = sys._getframe(1).f_code
        if every:
            gc.set_threshold(every, *self.threshold[1:])
        gc.collect()  # the count starts afresh: the next collection comes with the work's own objects
        self.collections = 0

    def arm(self):
        if not self.armed:
            self.armed = True
            signal.setitimer(signal.ITIMER_REAL, 0.001)

    def collected(self, phase, info):
        if phase == "start" and self.collections is not None:
            self.collections += 1
            self.arm()

    def alarm(self, signum, frame):
        if frame is not None and frame.f_code is not self.caller:
            signal.setitimer(signal.ITIMER_REAL, 0.001)  # once back in the module
            return
        raise KeyboardInterrupt


@pytest.fixture
def alarm():
    watch = Alarm()
    previous = signal.signal(signal.SIGALRM, watch.alarm)
    gc.callbacks.append(watch.collected)
    yield watch
    signal.setitimer(signal.ITIMER_REAL, 0)
    gc.callbacks.remove(watch.collected)
    gc.set_threshold(*watch.threshold)
    signal.signal(signal.SIGALRM, previous)


def chain(graph, n, merge=False, edges=True, properties=None):
    """One query creating (merging) nodes n0.. of types T0.., then edges e_i from n_i to n_i+1 (mod n)
    that name them; the query and the types."""
    types = [Variable(f"T{i}") for i in range(n)]
    q = graph.query()
    for i, t in enumerate(types):
        q = (q.merge if merge else q.create)(node=f"n{i}", type=t, properties=properties)
    for i in range(n if edges else 0):
        j = (i + 1) % n
        term = BasicTerm(f"e{i}", Arrow(types[i], types[j]))
        q = (q.merge if merge else q.create)(edge=f"e{i}", start=f"n{i}", end=f"n{j}", term=term)
    return q, types


def assert_whole_and_usable(graph):
    assert_store_whole(graph)
    assert graph.query().create(node="z", type=Variable("Z")).return_count() == 1


@pytest.mark.parametrize("merge", [False, True], ids=["create", "merge"])
def test_ctrl_c_ends_a_long_chain_between_two_elements_and_keeps_those_before(alarm, merge):
    graph = Graph()
    q, types = chain(graph, N, merge)
    alarm.at_collection()
    with pytest.raises(KeyboardInterrupt):
        q.execute()
    nodes, edges = graph._get_all_nodes(), graph._get_all_edges()
    assert len(nodes) + len(edges) < 2 * N
    assert [n.type for n in nodes] == types[: len(nodes)]  # the first ones, in order
    assert_whole_and_usable(graph)


def test_ctrl_c_ends_the_creation_of_a_long_path_between_two_of_its_elements(alarm):
    n = 10_000
    types = [Variable(f"T{i}") for i in range(n)]
    graph = Graph()
    q = graph.query()
    for i in range(n - 1):
        q = q.add(f"f{i}", term=BasicTerm(f"f{i}", Arrow(types[i], types[i + 1])))
    q = q.create(pattern="(:T0)" + "".join(f"-[::f{i}]->(:T{i + 1})" for i in range(n - 1)))
    alarm.at_collection()
    with pytest.raises(KeyboardInterrupt):
        q.execute()
    nodes = graph._get_all_nodes()
    assert len(nodes) < n
    assert [n.type for n in nodes] == types[: len(nodes)]
    assert_whole_and_usable(graph)


def seen(graph):
    return sum("seen" in n.properties for n in graph._get_all_nodes())


# An operation over one row per stored node; the number of nodes it reached, of N; how the alarm is set: at
# the first collection where the operation makes Python objects, else after a time, by when the match before
# it has ended unless the machine is busy (a set after an ORDER BY then stops instead).
PER_ROW = [
    pytest.param(lambda q: q.set("a", {"seen": True}, False), seen, Alarm.at_collection, id="set"),
    pytest.param(lambda q: q.create(node="b", type_schema=TypeSchema("t -> t")),
                 lambda g: len(g._get_all_nodes()) - N, Alarm.at_collection, id="create"),
    pytest.param(lambda q: q.merge(node="b", type_schema=TypeSchema("t -> t")),
                 lambda g: len(g._get_all_nodes()) - N, Alarm.at_collection, id="merge"),
    pytest.param(lambda q: q.delete("a"), lambda g: N - len(g._get_all_nodes()),
                 functools.partial(Alarm.after, seconds=0.01), id="delete"),
    pytest.param(lambda q: q.order_by(*(f"a.k{i}" for i in range(20))).set("a", {"seen": True}, False), seen,
                 functools.partial(Alarm.after, seconds=0.02), id="order_by"),
]


@pytest.mark.parametrize("operation, reached, arm", PER_ROW)
def test_ctrl_c_ends_an_operation_over_many_rows_between_two_rows(alarm, operation, reached, arm):
    graph = Graph()
    chain(graph, N, properties={f"k{i}": 0 for i in range(20)})[0].execute()
    q = operation(graph.query().match(node="a", type_schema=TypeSchema("(t: *)")))
    arm(alarm)
    with pytest.raises(KeyboardInterrupt):
        q.execute()
    assert reached(graph) < N
    assert_whole_and_usable(graph)


def test_ctrl_c_ends_the_hand_out_of_many_rows(alarm):
    graph = Graph()
    chain(graph, 300, edges=False)[0].execute()
    q = graph.query().match(node="a", type_schema=ANY).match(node="b", type_schema=ANY)
    # Collections come less often than the hand-out looks for signals, so that the alarm comes to it first.
    alarm.at_collection(every=6_000)
    with pytest.raises(KeyboardInterrupt):
        q.return_("a", "b")
    # Handing out all 90,000 rows makes 270,000 objects: some 45 collections.
    assert alarm.collections < 20
    assert q.return_count() == 300 * 300


def test_ctrl_c_in_a_path_step_from_bound_rows_leaves_rows_that_run_again_alike(alarm):
    """Wherever in the step the request comes (a long one makes its rows between two checks), the rows kept
    for the next run give the rows of a fresh run: none has lost its bindings."""
    import random

    rnd = random.Random(3)
    n = 2_000
    types = [Variable(f"T{i}") for i in range(n)]
    graph = Graph()
    q = graph.query()
    for i, t in enumerate(types):
        q = q.create(node=f"n{i}", type=t)
    for j in range(4 * n):
        s, d = rnd.randrange(n), rnd.randrange(n)
        q = q.merge(node=f"s{j}", type=types[s]).merge(node=f"d{j}", type=types[d]).merge(
            edge=f"e{j}", start=f"s{j}", end=f"d{j}", term=BasicTerm(f"e{j}", Arrow(types[s], types[d])))
    q.execute()
    pattern = "(a)-[e]->(b)-[f]->(c)"
    fresh = sorted(tuple(str(v) for v in r.values()) for r in graph.query().match(pattern=pattern).return_())
    heard = 0
    for delay in (0.001, 0.002, 0.005, 0.01, 0.02):
        q = graph.query().match(pattern=pattern)
        alarm.after(delay)
        try:
            q.execute()
        except KeyboardInterrupt:
            heard += 1
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert sorted(tuple(str(v) for v in r.values()) for r in q.return_()) == fresh
    assert heard > 0
    assert_whole_and_usable(graph)
