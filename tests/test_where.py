"""Query.where: the keywords, the expression language, property values of every kind, and what a where does to
the rows."""
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import SelfCopy, Unprintable, run_in_small_thread
from vantrel import Arrow, BasicTerm, Graph, TypeSchema, Variable

A, B, T = Variable("A"), Variable("B"), Variable("T")
f = BasicTerm("f", Arrow(A, B))

N = {
    "name": "Ann", "age": 31, "title": "War and Peace", "done": True, "tags": ["red", "blue"], "none": None,
    "weight": 2.5, "inner": {"x": "xyz"}, "ORDER": 1, "ANDROID": 2, "color": "red", "big": 2**63 - 1,
    "eq": "a = b", "says": "x CONTAINS 'y'",
}


def row(**properties):
    """A query on a fresh graph whose one row binds n (properties N, or those given), m and the edge e from n to
    m. Builders append to their receiver as well, so every condition needs a query of its own."""
    return (
        Graph().query().add("t", type=T)
        .create(node="n", type=A, properties=properties or N)
        .create(node="m", type=B, properties={"age": 3})
        .create(edge="e", start="n", end="m", term=f, properties={"w": 2})
    )


def outcome(condition, query=None):
    """True or False (the row kept or dropped), or the text of the RuntimeError."""
    try:
        count = (query or row()).where(condition).return_count()
    except RuntimeError as e:
        return str(e)
    assert count in (0, 1)
    return count == 1


def error(message):
    return f"Evaluation Error: '{message}'"


KEYWORDS = [
    ("n.age > 30 AND n.done = true", True),
    ("n.age > 30 and n.done = false", False),
    ("n.age > 30 And e.w = 2 aNd m.age = 3", True),
    ("n.age > 40 OR n.done", True),
    ("n.age > 40 or false", False),
    ("NOT n.done", False),
    ("not (n.age > 40)", True),
    ("n.done XOR n.age > 40", True),
    ("n.done xor true", False),
    # whole words only
    ("n.ORDER = 1 AND n.ANDROID = 2 AND n.color = 'red'", True),
    # a lone "=" only
    ("n.age = 31", True),
    ("n.age=31", True),
    ("n.age == 31", True),
    ("n.age != 31", False),
    ("n.age <= 31", True),
    ("n.age >= 32", False),
    ("n.age === 31", error("expected an expression, found '=' at column 9")),
    # quoted literals are left as written
    ("n.title = 'War and Peace'", True),
    ('n.title = "War and Peace"', True),
    ("n.title = 'War && Peace'", False),
    ("n.eq = 'a = b'", True),
    ("n.title CONTAINS 'and Peace'", True),
    ("n.says = \"x CONTAINS 'y'\"", True),
    ("n.says STARTS WITH 'x CONTAINS'", True),
    # keywords are ASCII letters: the long s does not fold to s
    ("n.name ſTARTS WITH 'A'", error("unexpected 'ſTARTS' at column 8")),
    # STARTS WITH, ENDS WITH and CONTAINS after a dotted path
    ("n.name STARTS WITH 'A'", True),
    ("n.name starts with 'An'", True),
    ("n.name STARTS WITH 'n'", False),
    ("n.name ENDS WITH 'nn'", True),
    ("n.name Ends With 'x'", False),
    ("n.name CONTAINS 'n'", True),
    ("n.inner.x CONTAINS 'y'", True),
    ("n.tags CONTAINS 'blue'", True),
    ("n.age STARTS WITH '3'", True),
    ("n.name STARTS WITH 'A' AND n.age > 3", True),
    ("n.name CONTAINS 'x' OR m.age CONTAINS '3'", True),
    ("n.name STARTS  WITH 'A'", error("unexpected 'STARTS' at column 8")),
    ('n.name CONTAINS "A"', error("unexpected 'CONTAINS' at column 8")),
    ("n.name CONTAINS 'A-B'", error("unexpected 'CONTAINS' at column 8")),
    ("n.name CONTAINS ''", error("unexpected 'CONTAINS' at column 8")),
    ("n.x STARTS WITH 'a' STARTS WITH 'b'", error("unexpected 'STARTS' at column 21")),
    # unit, from None or a missing property, never starts, ends or contains anything
    ("n.none STARTS WITH 'A'", False),
    ("n.none CONTAINS ' '", False),
    ("n.missing ENDS WITH 'x'", False),
    ("n.none = ()", True),
    ("n.missing = ()", True),
]

OPERATORS = [
    ("true || 1 / 0 = 1", True),
    ("false && 1 / 0 = 1", False),
    ("n.age > 100 AND nobody.x", False),
    ("n.done & true", True),
    ("n.done | false", True),
    ("n.done ^ true", False),
    ("(n.age & 1) = 1", True),
    ("(n.age | 1) = 31", True),
    ("(n.age ^ 1) = 30", True),
    ("n.age & 1 == 1", error("cannot apply '&' to int and bool at column 7")),
    ("n.age < 32", True),
    ("n.age > 31", False),
    ("n.age + 1 = 32", True),
    ("n.age - 1 = 30", True),
    ("n.age * 2 = 62", True),
    ("n.age / 2 = 15", True),
    ("-n.age / 2 = -15", True),
    ("n.age % 2 = 1", True),
    ("n.weight * 2 = 5", True),
    ("n.age / 2.0 = 15.5", True),
    ("-n.age = -31", True),
    ("!n.done = false", True),
    ("1 + 2 * 3 = 7", True),
    ("(1 + 2) * 3 = 9", True),
    ("true || false && false", True),
    ("(true || false) && false", False),
    ("n.tags[1] = 'blue'", True),
    ("n['name'] = 'Ann'", True),
    ("n.name[0] = 'A'", True),
    ("n.inner.x.len() = 3", True),
    ("n.name + n.age = 'Ann31'", True),
    ("1 + n.name = '1Ann'", True),
    # joins build the text in place, never in the property
    ("n.name + 'x' + n.name + 1 = 'AnnxAnn1' AND n.name = 'Ann'", True),
    ("1 + 2 + 'x' + 1 + 2.5 + () = '3x12.5()'", True),
    ("n.big + 1 > 0", error("integer overflow in '+' at column 7")),
    ("n.age / 0 = 1", error("division by zero at column 7")),
    ("n.age % 0 = 1", error("division by zero at column 7")),
    ("n.age + true = 1", error("cannot apply '+' to int and bool at column 7")),
    ("n.age && true", error("'&&' needs bool operands, not int at column 7")),
    ("NOT n.age > 3", error("'!' needs a bool, not int at column 1")),
    ("n.tags[2] = 1", error("index 2 out of range for an array of 2 at column 7")),
    ("n.age.x = 1", error("cannot read member 'x' of int at column 6")),
]

FUNCTIONS = [
    ("starts_with(n.name, 'An')", True),
    ("ends_with(n.name, 'n')", True),
    ("contains(n.tags, '\"red\"')", True),
    ("contains(n.none, '')", False),
    ("n.name.starts_with('A')", True),
    ("len(n.name) = 3 AND len(n.tags) = 2 AND len(n.inner) = 1", True),
    ("lower(n.name) = 'ann' AND upper(n.name) = 'ANN'", True),
    ("trim('  x ') = 'x'", True),
    ("abs(-n.age) = 31 AND abs(-2.5) = 2.5", True),
    ("min(n.age, 3) = 3 AND max(n.age, 3.5) = 31", True),
    ("to_string(n.age) = '31'", True),
    ("to_int('42') = 42 AND to_int(n.weight) = 2", True),
    ("to_float(n.age) = 31.0", True),
    ("type_of(n.age) = 'int' AND type_of(n.weight) = 'float' AND type_of(n) = 'map'", True),
    ("len(n.age) = 1", error("'len' cannot take int at column 1")),
    ("to_int(n.name) = 1", error("cannot convert 'Ann' to int at column 1")),
    ("min(n.age, 'a') = 1", error("'min' cannot take int and string at column 1")),
    ("foo(1)", error("unknown function 'foo' at column 1")),
    ("len(1, 2) = 1", error("'len' takes 1 argument, not 2 at column 1")),
]

TEXT_FORMS = [
    ("to_string(()) = '()'", True),
    ("to_string(n.done) = 'true'", True),
    ("to_string(-5) = '-5'", True),
    ("to_string(n.weight) = '2.5'", True),
    ("to_string(1.0) = '1.0'", True),
    ("to_string(1e16) = '1e+16'", True),
    ("to_string(1.0 / 0) = 'inf'", True),
    ("to_string(n.name) = 'Ann'", True),
    ("to_string(n.tags) = '[\"red\", \"blue\"]'", True),
    ("to_string(n.inner) = '#{\"x\": \"xyz\"}'", True),
    ("to_string([(), [1.5]]) = '[(), [1.5]]'", True),
    ("to_string(#{b: 1, a: 'x'}) = '#{\"a\": \"x\", \"b\": 1}'", True),
]

NEVER_COMPARE = [
    ("n.age = '31'", False),
    ("n.age != '31'", True),
    ("n.age = 31.0", True),
    ("n.done = 1", False),
    ("n.none = false", False),
    ("n.tags = ['red', 'blue']", True),
    ("n.age < 'x'", False),
    ("n.age >= 'x'", False),
    ("n.name > 1", False),
    ("n.tags < n.tags", False),
    ("n.inner <= n.inner", False),
    ("n.none < n.none", False),
    ("false < true", False),
    ("'a' < 'b'", True),
    ("n.weight > 2", True),
]

RESULTS_AND_ERRORS = [
    ("n.age", error("expected a bool result, got int")),
    ("n.weight", error("expected a bool result, got float")),
    ("n.name", error("expected a bool result, got string")),
    ("n.none", error("expected a bool result, got unit")),
    ("n.tags", error("expected a bool result, got array")),
    ("n", error("expected a bool result, got map")),
    ("", error("expected an expression, found end of text at column 1")),
    ("n.age >", error("expected an expression, found end of text at column 8")),
    ("z.x = 1", error("unknown variable 'z' at column 1")),
    # positions count in the condition as written
    ("n.age > 30 AND z.x = 1", error("unknown variable 'z' at column 16")),
    ("true\0", error("unexpected character U+0000 at column 5")),
    ("n.name = 'é' AND @", error("unexpected character '@' at column 18")),
    # at most 200 levels inside the condition
    ("(" * 200 + "true" + ")" * 200, True),
    ("(" * 201 + "true" + ")" * 201, error("nesting deeper than 200 levels at column 202")),
    ("(" * 100_000, error("nesting deeper than 200 levels at column 202")),
    # an error inside parentheses points at its cause
    ("(z)", error("unknown variable 'z' at column 2")),
    ("n.age > 3 AND (len(1) > 0)", error("'len' cannot take int at column 16")),
]


@pytest.mark.parametrize(
    "condition, expected", KEYWORDS + OPERATORS + FUNCTIONS + TEXT_FORMS + NEVER_COMPARE + RESULTS_AND_ERRORS,
    ids=lambda value: value if isinstance(value, str) and len(value) < 60 else None,
)
def test_conditions(condition, expected):
    assert outcome(condition) == expected


# Properties of every Python kind, as the condition sees them: kind and text form.
class Int(int):
    pass


def quoted(text):
    """A single-quoted literal of the expression language."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


@pytest.mark.parametrize("value, kind, text", [
    (None, "unit", "()"),
    (True, "bool", "true"),
    (False, "bool", "false"),
    (0, "int", "0"),
    (Int(-7), "int", "-7"),
    (2**63 - 1, "int", "9223372036854775807"),
    (-2**63, "int", "-9223372036854775808"),
    (2**63, "float", "9223372036854775808.0"),
    (2**70, "float", "1180591620717411303424.0"),
    (10**400, "string", "1" + "0" * 400),
    (1.5, "float", "1.5"),
    (float("inf"), "float", "inf"),
    ("x y", "string", "x y"),
    ("", "string", ""),
    ([1, "a", None, [True]], "array", '[1, "a", (), [true]]'),
    ({1: "a", "b": 2.0}, "map", '#{"1": "a", "b": 2.0}'),
    ({1: "x", "1": "y"}, "map", '#{"1": "y"}'),
    ({(1, 2): 3}, "map", '#{"(1, 2)": 3}'),
    ({"z": 1, "a": [{}]}, "map", '#{"a": [#{}], "z": 1}'),
    ((1, 2), "string", "(1, 2)"),
    ({1}, "string", "{1}"),
    (b"ab", "string", "b'ab'"),
])
def test_property_values_of_every_kind(value, kind, text):
    assert outcome(f"type_of(n.v) = '{kind}' AND to_string(n.v) = {quoted(text)}", row(v=value)) is True


class Kept(list, SelfCopy):
    """A list stored as itself, so that it can be changed once a node holds it."""


def test_a_list_that_comes_to_contain_itself_after_it_was_stored_converts_there_as_its_str():
    items = Kept([1])
    query = row(v=items)
    items.append(items)
    assert outcome("type_of(n.v) = 'array' AND to_string(n.v) = '[1, \"[1, [...]]\"]'", query) is True


def nested_row(depth):
    """A row whose n.v is a list nested `depth` deep, nested once stored (copying it in would recurse)."""
    items = Kept()
    query = row(v=items)
    inner = items
    for _ in range(depth):
        inner.append([])
        inner = inner[0]
    return query


def test_a_list_nested_far_too_deep_after_it_was_stored_converts_without_overflowing(unraisable):
    query = nested_row(100_000)
    # below the depth bound the rest is its str(), which here fails with RecursionError
    assert outcome("type_of(n.v) = 'array' AND n.v.len() = 1", query) is True
    assert unraisable == [RecursionError]


def test_a_value_that_shares_its_sublists_too_often_to_expand_is_refused_with_memory_error():
    shared = [1]
    for _ in range(40):
        shared = [shared, shared]  # stored as is: copying keeps the sharing
    query = row(v=shared)
    with pytest.raises(MemoryError) as raised:
        query.where("len(n.v) = 2").execute()
    assert str(raised.value) == "property 'v' expands into more than 4194304 items through shared lists and dicts"
    assert type(raised.value) is MemoryError
    assert row(v=[[1], [1]]).where("len(n.v) = 2").return_count() == 1
    # a condition that does not read the value never converts it
    assert row(v=shared).where("n.w = 1 OR true").return_count() == 1


@pytest.mark.parametrize("condition", ["len(n.l) > 0", "true", "n.l[4194304] = 0"])
def test_a_long_list_reached_once_converts_however_long(condition):
    assert row(l=[0] * 4_194_305).where(condition).return_count() == 1


@pytest.mark.parametrize("condition", ["len(n.v) = 1", "n.v = n.v", "contains(to_string(n.v), ']]]')"])
def test_a_deeply_nested_value_converts_in_a_thread_with_a_small_stack(condition):
    query = nested_row(700)
    assert run_in_small_thread(lambda: query.where(condition).return_count(), stack_size=256 << 10) == 1


class StopsInStr(SelfCopy):
    def __str__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("value", [StopsInStr(), [1, StopsInStr()], {StopsInStr(): 1}, {"k": [StopsInStr()]}])
def test_a_request_to_stop_from_a_values_str_passes_through(value, unraisable):
    with pytest.raises(KeyboardInterrupt):
        row(v=value, k=1).where("n.k = 1 AND n.v != ()").execute()
    assert unraisable == []
    # only what the condition reads is converted
    assert row(v=value, k=1).where("n.k = 1").return_count() == 1


def test_a_nan_property_differs_from_itself():
    assert outcome("n.v != n.v AND to_string(n.v) = 'nan'", row(v=float("nan"))) is True


def test_a_value_whose_str_fails_is_its_unprintable_text_and_the_failure_goes_to_the_hook(unraisable):
    assert outcome("n.v = '<unprintable Unprintable object>' AND n.w = ['<unprintable Unprintable object>']",
                   row(v=Unprintable(), w=[Unprintable()])) is True
    assert unraisable == [ValueError, ValueError]


def test_python_code_run_by_a_conversion_can_use_the_graph_but_not_the_running_query():
    """str() of a property value runs during the where: another query on the same graph may change the stored
    node, which the row's copy does not see; a call on the running query is refused inside str()."""
    seen = []

    class Meddler(SelfCopy):
        def __str__(self):
            try:
                running.return_count()
            except RuntimeError as e:
                seen.append(str(e))
            graph.query().add("t", type=T).merge(node="x", type=A).set("x", {"k": 2}, True).execute()
            return "meddled"

    graph = Graph()
    running = graph.query().add("t", type=T).create(node="n", type=A, properties={"k": 1, "v": Meddler()})
    running = running.where("n.k = 1 AND n.v = 'meddled'")
    assert running.return_count() == 1
    assert seen == ["Already borrowed"]
    assert [dict(r["x"].properties) for r in graph.query().add("t", type=T).merge(node="x", type=A).return_("x")] \
        == [{"k": 2}]


# ---- what a where does to the rows ---------------------------------------------------------------


def test_a_condition_that_does_not_compile_is_an_error_even_without_rows():
    assert outcome("n.age >", Graph().query()) == error("expected an expression, found end of text at column 8")


@pytest.mark.parametrize("condition", ["n.age > 1", "nobody.x / 0 = 1", "42"])
def test_without_rows_a_compiled_condition_is_never_run(condition):
    assert Graph().query().where(condition).return_count() == 0


def test_a_row_without_bindings_has_an_empty_scope():
    assert Graph().query().add("t", type=T).where("true").return_("$t") == [{"t": T}]
    assert outcome("n.x = 1", Graph().query().add("t", type=T)) == error("unknown variable 'n' at column 1")


def test_wheres_narrow_one_after_another_and_once_nothing_is_left_an_add_seeds_no_row():
    assert row().where("n.age > 30").where("m.age = 3").return_count() == 1
    assert row().where("n.age > 30").where("m.age = 4").return_count() == 0
    assert Graph().query().add("t", type=T).where("false").add("u", type=B).return_count() == 0


def test_the_row_keeps_its_bindings_and_context():
    [kept] = row().where("e.w = 2").return_("n", "e", "$t")
    assert kept["n"].properties["name"] == "Ann" and dict(kept["e"].properties) == {"w": 2} and kept["t"] == T


def test_a_where_reads_the_properties_as_they_were_when_the_element_was_bound():
    query = row(k=1).set("n", {"k": 2}, False).where("n.k = 1")
    assert query.return_count() == 1


# ---- any text at all --------------------------------------------------------------------------

TOKENS = [
    "n.age", "n.name", "n.tags", "n.none", "n.inner.x", "e.w", "m", "x", " AND ", " and ", " OR ", " NOT ", "XOR",
    "=", "==", "!=", "<", ">=", "!", "-", "+", "*", "/", "%", "&", "|", "^", " STARTS WITH ", " ENDS WITH ",
    " CONTAINS ", "'a'", "'War and Peace'", '"x = y"', "'", '"', "\\", "(", ")", "[", "]", "#{", "}", ",", ":",
    ".", "1", "2.5", "0", "9223372036854775807", "true", "false", "()", "len(", "lower(", "min(", "to_int(",
    "type_of(", " ", "é",
]


@settings(max_examples=500, deadline=None)
@given(st.lists(st.one_of(st.sampled_from(TOKENS), st.text(max_size=3)), max_size=12).map("".join))
def test_any_condition_keeps_or_drops_the_row_or_raises_the_evaluation_error(condition):
    result = outcome(condition)
    assert isinstance(result, bool) or (result.startswith("Evaluation Error: '") and result.endswith("'")), result


# ---- many rows, from a match ------------------------------------------------------------------


def filled(count):
    graph = Graph()
    for i in range(count):
        graph.query().create(node="x", type=Variable(f"T{i}"), properties={"k": i, "text": f"item {i}"}).execute()
    return graph


def matched(graph):
    return graph.query().match(node="n", type_schema=TypeSchema("*"))


def test_a_where_keeps_the_matching_rows_in_their_order():
    graph = filled(20)
    rows = matched(graph).where("n.k % 3 = 0 AND n.text ENDS WITH '2'").return_("n")
    assert [r["n"].properties["k"] for r in rows] == [12]
    rows = matched(graph).where("n.k < 5").order_by("n.k").return_("n")
    assert [r["n"].properties["k"] for r in rows] == [0, 1, 2, 3, 4]


def test_an_error_on_a_later_row_leaves_every_row_as_it_was():
    """The failing where keeps all rows; running the query again, with the cause gone, shows them all."""
    state = {"text": "boom"}

    class Switch(SelfCopy):
        def __str__(self):
            return state["text"]

    graph = filled(5)
    graph.query().create(node="x", type=A, properties={"k": 99, "text": Switch()}).execute()
    query = matched(graph).where("n.text != 'boom' OR 1 / 0 = 1")
    with pytest.raises(RuntimeError) as raised:
        query.return_count()
    assert str(raised.value) == error("division by zero at column 23")
    state["text"] = "fine"
    assert query.return_count() == 6


# ---- a where right after a path match ----------------------------------------------------
#
# A where that follows a path match may thin the rows of the path's first node before the
# path extends them. Whatever it does, the rows, their order and the errors are those of the
# same where run after the whole match (a skip(0) between them keeps the match from seeing it).


class Loud:
    """A property value whose == and str() raise: a where that reads it cannot decide early."""

    def __eq__(self, other):
        raise ValueError("compared")

    __hash__ = None

    def __str__(self):
        raise ValueError("printed")


def layered_graph():
    types = [Variable(f"L{i}") for i in range(8)]
    graph = Graph()
    for i, t in enumerate(types):
        value = Loud() if i == 5 else ("x" if i == 3 else i)
        graph.query().create(node="n", type=t, properties={"n": value, "label": "T" if i % 2 else "U"}).execute()
    for i in range(8):
        for j in (i + 1, i + 3):
            if j < 8:
                graph.query().merge(node="s", type=types[i]).merge(node="t", type=types[j]).create(
                    edge="e", start="s", end="t", term=BasicTerm(f"f{i}_{j}", Arrow(types[i], types[j]))).execute()
    return graph


def rows_or_error(query):
    try:
        return [tuple(str(v) for v in r.values()) for r in query.return_("a", "b")]
    except Exception as e:  # noqa: BLE001 - the class and text are what is compared
        return type(e).__name__, str(e)


@pytest.mark.parametrize("pattern", [
    "(a)-[e]->(b)",
    "(a {label: 'T'})-[e]->(b)-[]->(c)",
    "(a)<-[e]-(b)",
    "(a)-[e]->(b {label: 'U'})",
    "(a)-[a]->(b)",
    "(a)-[e]->(b:L4)",
])
@pytest.mark.parametrize("condition", [
    "a.n < 3", "a.n >= 2 AND a.label = 'T'", "a.n = 'x'", "a.n + 1 > 2", "b.n < 4", "a.n < b.n",
    "type_of(a) = 'map'", "a.missing = 3", "nobody.n = 1", "a.n", "true",
])
def test_a_where_after_a_path_finds_what_it_finds_after_the_whole_match(pattern, condition, unraisable):
    graph = layered_graph()
    early = graph.query().match(pattern=pattern).where(condition)
    late = graph.query().match(pattern=pattern).skip(0).where(condition)
    assert rows_or_error(early) == rows_or_error(late)


# ---- a where right after an edge match, and comparisons of members with literals -----------
#
# An edge match from scratch followed by a where makes only the rows the where keeps when it can decide every
# row from plain values; and a condition made only of comparisons of members with literals runs on the values
# themselves. Rows, orders, errors and the rows a query keeps for its next run are those of the same where run
# after the whole match (skip(0)) through the general engine (a trailing "AND true" is no plain comparison).


def mixed_graph():
    types = [Variable(f"M{i}") for i in range(8)]
    texts = ["ant", "bee", "é", "\ud800", "", "m", "zz", "Ant"]
    graph = Graph()
    for i, t in enumerate(types):
        properties = {
            "n": Loud() if i == 5 else ("x" if i == 3 else i), "f": float("nan") if i == 6 else i / 2,
            "s": texts[i], "b": i % 2 == 0, "none": None, "big": 2**64 if i == 7 else -i, "label": "TU"[i % 2],
        }
        if i == 4:
            properties["list"] = [1, 2]
        graph.query().create(node="n", type=t, properties=properties).execute()
    for i in range(8):
        for j in (i, i + 1, i + 3):
            if j < 8:
                graph.query().merge(node="s", type=types[i]).merge(node="t", type=types[j]).create(
                    edge="e", start="s", end="t", term=BasicTerm(f"g{i}_{j}", Arrow(types[i], types[j])),
                    properties={"w": j - i}).execute()
    return graph


def twice(query, names):
    """The rows (or error) of two runs of the query: the second starts from the rows the first left."""
    def once():
        try:
            return [tuple(str(r[k]) for k in names) for r in query.return_(*names)]
        except Exception as e:  # noqa: BLE001 - the class and text are what is compared
            return type(e).__name__, str(e)
    return once(), once()


@pytest.mark.parametrize("form", [
    dict(edge="e", start="a", end="b"), dict(edge="e", start="a", end="a"), dict(edge="e", start="a"),
    dict(edge="a", start="a", end="b"), dict(edge="e", start="b", end="a"),
])
@pytest.mark.parametrize("condition", [
    "a.n < 3", "3 > a.n", "a.n >= 2 AND a.label = 'T'", "a.label == \"T\" AND a.n < 1000", "a.n = 'x'",
    "a.f < 1.5", "a.f = 2", "a.f != a.f", "a.f >= 0", "a.s < 'b'", "a.s = 'é'", "a.s = ''", "a.s > 'Z'",
    "a.b = true", "a.b < 1", "a.none = 1", "a.none != 1", "a.missing = 3", "a.missing != 3", "a.big > 0",
    "a.big < 0", "a.list = 1", "NOT a.n < 3", "NOT (a.n < 3 OR a.s = 'm')", "a.n < 3 OR nobody.n = 1",
    "a.n > 100 AND nobody.n = 1", "e.w = 1", "e.w >= 1 AND b.n < 4", "b.n < 4", "a.n = 1.0", "a.f = 1",
    "a.n < 2 XOR a.b", "a.n + 1 > 2",
])
def test_a_where_after_an_edge_match_finds_what_the_general_where_finds(form, condition, unraisable):
    graph = mixed_graph()
    names = sorted({form.get(k) for k in ("edge", "start", "end")} - {None})
    early = twice(graph.query().match(**form).where(condition), names)
    late = twice(graph.query().match(**form).skip(0).where(condition), names)
    general = twice(graph.query().match(**form).skip(0).where(condition + " AND true"), names)
    assert early == late == general


@pytest.mark.parametrize("nots, kept", [(100_000, True), (100_001, False)])
@pytest.mark.parametrize("shape", ["{}(n.ORDER == 1)", "n.ANDROID == 2 && {}(n.ORDER == 1)"])
def test_a_long_run_of_nots_is_read_without_deep_recursion(nots, kept, shape):
    assert outcome(shape.format("!" * nots)) is kept
