"""Node and edge patterns: construction checks, attributes, texts, matching, copies and references."""

import gc
import sys

import pytest

from conftest import SelfCopy, assert_cycle_is_collected

from vantrel import (
    Arrow,
    BasicTerm,
    Constant,
    Edge,
    EdgePattern,
    Node,
    NodePattern,
    PathPattern,
    TermSchema,
    TypeSchema,
    Variable,
)

A, B, C = Variable("A"), Variable("B"), Variable("C")
AB = Arrow(A, B)
a = BasicTerm("a", A)
a2 = BasicTerm("a2", A)
f = BasicTerm("f", AB)  # f : A -> B
g = BasicTerm("g", AB)
fa = f(a)

NAME_START = "Invalid identifier '1x': Name must start with a letter or underscore"
BAD_TYPE = "Python error: 'Expected Variable or Arrow, got 5 of type int'(python_to_type)"
BAD_TERM = "Python error: 'Error converting python object '5' to term.'(python_to_term)"
BAD_DIRECTION = "Schema validation failed for '{}': Direction must be 'forward', 'backward', or 'any'"


def conflict(cls, part):
    return f"Invalid pattern '{cls}': Cannot specify both '{part}' and '{part}_schema' - they are mutually exclusive"


def edge(term=f, properties=None):
    return Edge(term, Node(term.type().left), Node(term.type().right), properties)


PATTERNS = [NodePattern, EdgePattern]


# ---- construction ---------------------------------------------------------------------------


def test_patterns_without_arguments():
    node, edge_pattern = NodePattern(), EdgePattern()
    assert str(node) == repr(node) == "NodePattern()"
    assert str(edge_pattern) == repr(edge_pattern) == "EdgePattern(direction='forward')"
    for pattern in (node, edge_pattern):
        assert pattern.variable is None
        assert pattern.type is None
        assert pattern.type_schema is None
        assert pattern.term is None
        assert pattern.term_schema is None
        assert dict(pattern.properties) == {}
    assert edge_pattern.direction == "forward"


@pytest.mark.parametrize("cls", PATTERNS)
def test_parts_come_back_from_the_attributes(cls):
    by_position = cls("n", A, None, a, None, {"age": 3})
    by_keyword = cls(properties={"age": 3}, term=a, type=A, variable="n")
    for pattern in (by_position, by_keyword):
        assert pattern.variable == "n"
        assert pattern.type == A and type(pattern.type) is Variable
        assert pattern.term == a and type(pattern.term) is BasicTerm
        assert pattern.type_schema is None and pattern.term_schema is None
        assert dict(pattern.properties) == {"age": 3}
    schemas = cls(type_schema=TypeSchema("A -> *"), term_schema=TermSchema("f x"))
    assert schemas.type_schema == TypeSchema("A -> *") and type(schemas.type_schema) is TypeSchema
    assert schemas.term_schema == TermSchema("f x") and type(schemas.term_schema) is TermSchema
    assert schemas.type is None and schemas.term is None


@pytest.mark.parametrize("cls", PATTERNS)
def test_none_is_the_same_as_omission(cls):
    pattern = cls(None, None, None, None, None, None)
    assert str(pattern) == str(cls())


@pytest.mark.parametrize("cls", PATTERNS)
def test_attributes_return_new_objects_and_cannot_be_set(cls):
    schema = TypeSchema("(x: *)")
    pattern = cls("n", type_schema=schema, term=a, properties={"l": [1]})
    assert pattern.type_schema is not schema and pattern.type_schema is not pattern.type_schema
    assert pattern.properties is not pattern.properties
    assert pattern.properties["l"] == (1,)
    with pytest.raises(TypeError):
        pattern.properties["l"] = 2
    for name in ("variable", "type", "type_schema", "term", "term_schema", "properties"):
        with pytest.raises(AttributeError):
            setattr(pattern, name, None)


@pytest.mark.parametrize("cls", PATTERNS)
def test_properties_are_deep_copies_taken_at_construction(cls):
    inner = [1, 2]
    given = {"l": inner}
    pattern = cls(properties=given)
    inner.append(3)
    given["m"] = 4
    assert dict(pattern.properties) == {"l": (1, 2)}


@pytest.mark.parametrize("cls", PATTERNS)
@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"variable": 5}, "argument 'variable' must be str, not int"),
        ({"type_schema": "A"}, "argument 'type_schema' must be TypeSchema, not str"),
        ({"term_schema": "x"}, "argument 'term_schema' must be TermSchema, not str"),
        ({"type_schema": TermSchema("x")}, "argument 'type_schema' must be TypeSchema, not TermSchema"),
        # extraction runs in parameter order and before any conversion
        ({"variable": 5, "type_schema": "A"}, "argument 'variable' must be str, not int"),
        ({"type": 5, "type_schema": "A"}, "argument 'type_schema' must be TypeSchema, not str"),
        ({"term": 5, "term_schema": 5}, "argument 'term_schema' must be TermSchema, not int"),
        ({"properties": [1]}, "properties must be dict, not list"),
        ({"properties": {1: 2}}, "property names must be str, not int"),
    ],
)
def test_argument_type_errors(cls, kwargs, message):
    with pytest.raises(TypeError) as info:
        cls(**kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize("cls", PATTERNS)
@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"type": 5}, RuntimeError, BAD_TYPE),
        ({"term": 5}, RuntimeError, BAD_TERM),
        # conversions come before the name check, type before term before properties
        ({"variable": "1x", "type": "A"}, RuntimeError, BAD_TYPE.replace("5 of type int", "A of type str")),
        ({"variable": "1x", "term": 5}, RuntimeError, BAD_TERM),
        ({"type": 5, "term": 5}, RuntimeError, BAD_TYPE),
        ({"term": 5, "properties": [1]}, RuntimeError, BAD_TERM),
        ({"variable": "1x", "properties": [1]}, TypeError, "properties must be dict, not list"),
        ({"variable": "1x"}, ValueError, NAME_START),
        ({"variable": ""}, ValueError, "Invalid identifier '': Name must be between 1 and 255 characters"),
        ({"variable": "None"}, ValueError, "Invalid identifier 'None': 'None' is a reserved name"),
        # the name is checked before the exclusions
        (
            {"variable": "1x", "type": A, "type_schema": TypeSchema("A"), "term": a, "term_schema": TermSchema("a")},
            ValueError,
            NAME_START,
        ),
    ],
)
def test_conversion_and_name_errors(cls, kwargs, error, message):
    with pytest.raises(error) as info:
        cls(**kwargs)
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize(
    "cls, kwargs, message",
    [
        (NodePattern, {"type": A, "type_schema": TypeSchema("A")}, conflict("NodePattern", "type")),
        (NodePattern, {"term": a, "term_schema": TermSchema("a")}, conflict("NodePattern", "term")),
        (EdgePattern, {"type": AB, "type_schema": TypeSchema("A -> B")}, conflict("EdgePattern", "type")),
        (EdgePattern, {"term": f, "term_schema": TermSchema("f")}, conflict("EdgePattern", "term")),
        # both conflicts at once: a node reports its type, an edge its term
        (
            NodePattern,
            {"type": A, "type_schema": TypeSchema("A"), "term": a, "term_schema": TermSchema("a")},
            conflict("NodePattern", "type"),
        ),
        (
            EdgePattern,
            {"type": A, "type_schema": TypeSchema("A"), "term": a, "term_schema": TermSchema("a")},
            conflict("EdgePattern", "term"),
        ),
        # the direction is checked after the name and before the exclusions
        (EdgePattern, {"term": f, "term_schema": TermSchema("f"), "direction": "up"}, BAD_DIRECTION.format("up")),
        (EdgePattern, {"variable": "1x", "direction": "up"}, NAME_START),
    ],
)
def test_exclusions(cls, kwargs, message):
    with pytest.raises(ValueError) as info:
        cls(**kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == message


@pytest.mark.parametrize("text", ["forward", "backward", "any"])
def test_the_three_directions(text):
    pattern = EdgePattern(direction=text)
    assert pattern.direction == text
    assert str(pattern).endswith(f"direction='{text}')")


@pytest.mark.parametrize("text", ["Forward", "ANY", " any", "any ", "", "both", "forward\0"])
def test_other_direction_texts_are_refused(text):
    with pytest.raises(ValueError) as info:
        EdgePattern(direction=text)
    assert str(info.value) == BAD_DIRECTION.format(text)


@pytest.mark.parametrize("value, name", [(None, "NoneType"), (5, "int"), (b"any", "bytes")])
def test_direction_must_be_a_str(value, name):
    with pytest.raises(TypeError) as info:
        EdgePattern(direction=value)
    assert str(info.value) == f"argument 'direction' must be str, not {name}"


def test_the_signature_defaults_can_be_passed_explicitly():
    # `type=...` and `direction=...` in the text signatures: passing the default is omitting it
    assert EdgePattern(type=..., direction=...).direction == "forward"
    assert EdgePattern(type=...).type is None
    assert NodePattern(type=...).type is None
    assert str(NodePattern(type=...)) == "NodePattern()"


def test_direction_is_extracted_before_conversions():
    with pytest.raises(TypeError, match="'direction'"):
        EdgePattern(type=5, direction=None)


def test_surplus_and_unknown_arguments_are_refused_by_the_interpreter():
    with pytest.raises(TypeError):
        NodePattern(1, 2, 3, 4, 5, 6, 7)
    with pytest.raises(TypeError):
        NodePattern(direction="any")
    with pytest.raises(TypeError):
        EdgePattern(1, 2, 3, 4, 5, 6, 7, 8)


def test_patterns_compare_and_hash_by_identity():
    for cls in PATTERNS:
        first, second = cls("n"), cls("n")
        assert first == first and first != second
        assert hash(first) == object.__hash__(first)
        assert len({first, second}) == 2


# ---- text forms -----------------------------------------------------------------------------


class BadRepr:
    def __repr__(self):
        raise ValueError("no repr")

    def __deepcopy__(self, memo):
        return self


@pytest.mark.parametrize(
    "pattern, text",
    [
        (
            NodePattern("n", type_schema=TypeSchema("A -> B"), properties={"age": 3}),
            "NodePattern(variable='n', type_schema=TypeSchema('A -> B'), properties={'age': 3})",
        ),
        (NodePattern(type=AB), "NodePattern(type='(A -> B)')"),
        (NodePattern(term=fa), "NodePattern(term='(f a)')"),
        (
            NodePattern("n", A, None, a, None, {"a": 1, "b": "x"}),
            "NodePattern(variable='n', type='A', term='a', properties={'a': 1, 'b': 'x'})",
        ),
        (
            NodePattern(type_schema=TypeSchema(" * "), term_schema=TermSchema("f  x")),
            "NodePattern(type_schema=TypeSchema(' * '), term_schema=TermSchema('f  x'))",
        ),
        (NodePattern(properties={}), "NodePattern()"),
        (NodePattern(properties={"it's": "'"}), "NodePattern(properties={'it's': \"'\"})"),
        (NodePattern(properties={"r": BadRepr()}), "NodePattern(properties={'r': None})"),
        (
            EdgePattern(
                "r",
                type_schema=TypeSchema("A -> B"),
                term_schema=TermSchema("f"),
                properties={"w": 1.5},
                direction="any",
            ),
            "EdgePattern(variable='r', type_schema=TypeSchema('A -> B'), term_schema=TermSchema('f'), "
            "properties={'w': 1.5}, direction='any')",
        ),
        (EdgePattern(type=AB, term=f, direction="backward"), "EdgePattern(type='(A -> B)', term='f', direction='backward')"),
    ],
)
def test_text_forms(pattern, text):
    assert str(pattern) == text
    assert repr(pattern) == text


# ---- matching: node patterns ----------------------------------------------------------------


@pytest.mark.parametrize(
    "pattern, node, expected",
    [
        (NodePattern(), Node(A), True),
        (NodePattern(), Node(A, a), True),
        (NodePattern(), Node(AB, f), True),
        (NodePattern(type=A), Node(A), True),
        (NodePattern(type=A), Node(B), False),
        (NodePattern(type=A), Node(AB), False),
        (NodePattern(type=Arrow(A, B)), Node(AB), True),
        (NodePattern(type=Arrow(B, A)), Node(AB), False),
        (NodePattern(type_schema=TypeSchema("A -> *")), Node(AB), True),
        (NodePattern(type_schema=TypeSchema("A -> *")), Node(A), False),
        (NodePattern(term=a), Node(A, a), True),
        (NodePattern(term=a), Node(A, a2), False),
        (NodePattern(term=a), Node(A), False),
        (NodePattern(term=fa), Node(B, fa), True),
        (NodePattern(term=BasicTerm("b", B)), Node(B, fa), False),
        (NodePattern(term_schema=TermSchema("x")), Node(A, a), True),
        (NodePattern(term_schema=TermSchema("x")), Node(A), False),
        (NodePattern(term_schema=TermSchema("f x")), Node(B, fa), True),
        (NodePattern(term_schema=TermSchema("g x")), Node(B, fa), True),  # g is unbound: it binds f
        (NodePattern(term_schema=TermSchema("f x")), Node(B, BasicTerm("b", B)), False),
        (NodePattern("n", A, None, a, None, {"k": 1}), Node(A, a, {"k": 1}), True),
        (NodePattern("n", A, None, a, None, {"k": 1}), Node(A, a, {"k": 2}), False),
    ],
)
def test_node_matching(pattern, node, expected):
    assert pattern.matches(node) is expected


@pytest.mark.parametrize(
    "wanted, stored, expected",
    [
        (1, 1, True),
        (1, 1.0, True),
        (1, True, True),
        ([1, 2], [1, 2], True),
        ({"k": [1]}, {"k": [1]}, True),
        ("x", "x", True),
        (None, None, True),
        (1, 2, False),
        (1, "1", False),
        ([1, 2], (1, 2), False),
    ],
)
def test_property_values_compare_by_python_equality(wanted, stored, expected):
    assert NodePattern(properties={"v": wanted}).matches(Node(A, properties={"v": stored})) is expected
    assert EdgePattern(properties={"v": wanted}).matches(edge(properties={"v": stored})) is expected


def test_every_wanted_property_must_be_present():
    pattern = NodePattern(properties={"a": 1, "b": 2})
    assert pattern.matches(Node(A, properties={"a": 1, "b": 2, "c": 3})) is True
    assert pattern.matches(Node(A, properties={"a": 1})) is False
    assert pattern.matches(Node(A)) is False
    assert NodePattern().matches(Node(A, properties={"a": 1})) is True


class Answers:
    """Compares equal to everything, or to nothing; records each call."""

    calls = []

    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        Answers.calls.append(self.answer)
        return self.answer

    __hash__ = object.__hash__


def test_the_elements_value_is_the_left_operand():
    Answers.calls = []
    assert NodePattern(properties={"v": Answers(False)}).matches(Node(A, properties={"v": Answers(True)})) is True
    assert EdgePattern(properties={"v": Answers(False)}).matches(edge(properties={"v": Answers(True)})) is True
    assert Answers.calls == [True, True]


@pytest.mark.parametrize("result, expected", [("yes", True), (0, False), ([], False), ([0], True)])
def test_the_comparison_result_is_taken_by_its_truth(result, expected):
    stored = Answers(result)
    assert NodePattern(properties={"v": 1}).matches(Node(A, properties={"v": stored})) is expected


def test_properties_are_compared_only_after_type_and_term_passed():
    Answers.calls = []
    stored = {"v": Answers(True)}
    assert NodePattern(type=B, properties={"v": 1}).matches(Node(A, properties=stored)) is False
    assert NodePattern(term=a2, properties={"v": 1}).matches(Node(A, a, stored)) is False
    assert Answers.calls == []


def test_a_failed_property_ends_the_test():
    Answers.calls = []
    pattern = NodePattern(properties={"first": 1, "second": 1})
    node = Node(A, properties={"first": Answers(False), "second": Answers(True)})
    assert pattern.matches(node) is False
    assert Answers.calls == [False]


class Boom(Exception):
    pass


class RaisingEq:
    raised = None

    def __eq__(self, other):
        RaisingEq.raised = Boom("eq failed")
        raise RaisingEq.raised

    __hash__ = object.__hash__


class BadTruth:
    def __bool__(self):
        raise Boom("no truth")


class ReturnsBadTruth:
    def __eq__(self, other):
        return BadTruth()

    __hash__ = object.__hash__


BOUND = {"k": A}


def test_a_raising_comparison_in_a_node_pattern_is_a_runtime_error():
    pattern = NodePattern(type_schema=TypeSchema("(t: *)"), properties={"v": 1})
    context = dict(BOUND)
    with pytest.raises(RuntimeError) as info:
        pattern.matches(Node(A, properties={"v": RaisingEq()}), context)
    assert type(info.value) is RuntimeError
    assert str(info.value) == "Python error: 'Boom: eq failed'"
    assert context == BOUND  # the binding of t made before the failure is not written back

    with pytest.raises(RuntimeError) as info:
        pattern.matches(Node(A, properties={"v": ReturnsBadTruth()}), context)
    assert str(info.value) == "Python error: 'Boom: no truth'"
    assert context == BOUND


def test_a_raising_comparison_in_an_edge_pattern_raises_that_very_exception():
    pattern = EdgePattern(type_schema=TypeSchema("(t: *)"), properties={"v": 1})
    context = dict(BOUND)
    with pytest.raises(Boom) as info:
        pattern.matches(edge(properties={"v": RaisingEq()}), context)
    assert info.value is RaisingEq.raised
    assert context == BOUND

    with pytest.raises(Boom) as info:
        pattern.matches(edge(properties={"v": ReturnsBadTruth()}), context)
    assert str(info.value) == "no truth"
    assert context == BOUND


def test_captures_are_written_back_after_a_false_match():
    pattern = NodePattern(type_schema=TypeSchema("(a: *)"), term=a)
    context = {}
    assert pattern.matches(Node(B), context) is False
    assert context == {"a": B}
    assert type(context["a"]) is Variable

    edge_pattern = EdgePattern(type_schema=TypeSchema("(x: *) -> (y: *)"), term=g)
    context = {"k": a}
    assert edge_pattern.matches(edge(), context) is False
    assert context == {"k": a, "x": A, "y": B}
    assert list(context) == ["k", "x", "y"]


def test_a_term_schema_binds_the_nodes_term():
    context = {}
    assert NodePattern(term_schema=TermSchema("f x")).matches(Node(B, fa), context) is True
    assert context == {"f": f, "x": a}
    assert type(context["x"]) is BasicTerm


def test_a_node_without_a_term_fails_a_term_schema_before_binding():
    context = {}
    pattern = NodePattern(type_schema=TypeSchema("(t: *)"), term_schema=TermSchema("x"))
    assert pattern.matches(Node(A), context) is False
    assert context == {"t": A}


def test_a_context_binding_constrains_the_match():
    pattern = NodePattern(type_schema=TypeSchema("(t: *)"))
    assert pattern.matches(Node(A), {"t": A}) is True
    with pytest.raises(ValueError):
        pattern.matches(Node(A), {"t": a})  # t is bound to a term


CONSTANTS = "argument 'constants' must be a sequence of Constant, not int"
CONSTANT_MISSING = "Constant with name 'c' not found(match term pattern)"


@pytest.mark.parametrize(
    "make, element",
    [
        (lambda: NodePattern(term_schema=TermSchema("@c(A)")), lambda: Node(A, a)),
        (lambda: EdgePattern(term_schema=TermSchema("@c(A -> B)")), edge),
    ],
    ids=["node", "edge"],
)
def test_schema_errors_are_raised_by_their_kind(make, element):
    context = dict(BOUND)
    with pytest.raises(ValueError) as info:
        make().matches(element(), context)
    assert type(info.value) is ValueError
    assert str(info.value) == CONSTANT_MISSING
    assert context == BOUND


def test_constants_reach_the_term_schema():
    calls = []

    def make(t):
        calls.append(t)
        return a

    constants = [Constant("c", TypeSchema("*"), make)]
    assert NodePattern(term_schema=TermSchema("@c(A)")).matches(Node(A, a), None, constants) is True
    assert NodePattern(term_schema=TermSchema("@c(A)")).matches(Node(A, a2), constants=constants) is False
    assert calls == [A, A]


@pytest.mark.parametrize(
    "pattern, expected",
    [
        (EdgePattern(), True),
        (EdgePattern(type=AB), True),
        (EdgePattern(type=Arrow(B, A)), False),
        (EdgePattern(type_schema=TypeSchema("A -> *")), True),
        (EdgePattern(type_schema=TypeSchema("B -> *")), False),
        (EdgePattern(term=f), True),
        (EdgePattern(term=g), False),
        (EdgePattern(term_schema=TermSchema("h")), True),
        (EdgePattern(direction="backward"), True),
        (EdgePattern(direction="any"), True),
        (EdgePattern("r", AB, None, f, None, {"w": 1}), False),
    ],
)
def test_edge_matching(pattern, expected):
    assert pattern.matches(edge()) is expected


def test_edge_type_test_reads_the_type_of_the_term():
    context = {}
    assert EdgePattern(type_schema=TypeSchema("(x: *) -> B")).matches(edge(), context) is True
    assert context == {"x": A}


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: NodePattern().matches(5), TypeError, "argument 'node' must be Node, not int"),
        (lambda: NodePattern().matches(edge()), TypeError, "argument 'node' must be Node, not Edge"),
        (lambda: EdgePattern().matches(Node(A)), TypeError, "argument 'edge' must be Edge, not Node"),
        (lambda: NodePattern().matches(None), TypeError, "argument 'node' must be Node, not NoneType"),
        # node, then constants, then context
        (lambda: NodePattern().matches(5, [], "abc"), TypeError, "argument 'node' must be Node, not int"),
        (lambda: NodePattern().matches(Node(A), [], 5), TypeError, CONSTANTS),
        (lambda: EdgePattern().matches(edge(), [], 5), TypeError, CONSTANTS),
        (
            lambda: NodePattern().matches(Node(A), [], []),
            RuntimeError,
            "Python error: 'Expected a dictionary'(python_to_context)",
        ),
        (
            lambda: EdgePattern().matches(edge(), {"k": 5}),
            RuntimeError,
            "Python error: 'Value for key 'k' must be a Term or Type'(python_to_context)",
        ),
    ],
)
def test_matches_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == message


def test_matches_keywords_and_signatures():
    assert NodePattern().matches(node=Node(A), context=None, constants=None) is True
    assert EdgePattern().matches(edge=edge(), context={}, constants=[]) is True
    assert NodePattern.matches.__text_signature__ == "($self, node, context=None, constants=None)"
    assert EdgePattern.matches.__text_signature__ == "($self, edge, context=None, constants=None)"
    with pytest.raises(TypeError):
        NodePattern().matches()


def test_matching_leaves_the_element_alone():
    node = Node(A, a, {"v": [1]})
    NodePattern(type_schema=TypeSchema("(t: *)"), properties={"v": [1]}).matches(node, {})
    assert dict(node.properties) == {"v": (1,)}
    assert node.term == a


# ---- copies and references ------------------------------------------------------------------


def references(value):
    gc.collect()
    return sys.getrefcount(value)


@pytest.mark.parametrize("cls", PATTERNS)
def test_a_pattern_owns_one_reference_per_property_value(cls):
    value = SelfCopy()
    before = references(value)
    pattern = cls(properties={"a": value, "b": value})
    assert references(value) == before + 2
    path = PathPattern()
    add = path.add_node if cls is NodePattern else path.add_edge
    grown = add(pattern)  # one copy in the receiver, one in the result
    assert references(value) == before + 6
    listed = (grown.nodes if cls is NodePattern else grown.edges)[0]
    assert references(value) == before + 8
    del pattern, path, grown, add  # the bound method holds the path too
    assert references(value) == before + 2
    assert dict(listed.properties) == {"a": value, "b": value}
    del listed
    assert references(value) == before


def test_references_return_to_their_start_after_everything():
    value = ("shared", 42)
    stored = SelfCopy()
    before, stored_before = references(value), references(stored)
    for _ in range(300):
        node_pattern = NodePattern("n", A, None, a, None, {"v": value, "w": stored})
        edge_pattern = EdgePattern("r", properties={"v": value, "w": stored}, direction="any")
        node_pattern.matches(Node(A, a, {"v": value, "w": stored}), {})
        edge_pattern.matches(edge(properties={"v": value, "w": stored}), {})
        str(node_pattern), str(edge_pattern), node_pattern.properties, edge_pattern.properties
        path = PathPattern().add_node(node_pattern).add_edge(edge_pattern).add_node(node_pattern)
        path.nodes, path.edges
    del node_pattern, edge_pattern, path
    assert references(value) == before
    assert references(stored) == stored_before


def test_failed_constructions_and_matches_release_what_they_took():
    value = SelfCopy()
    before = references(value)
    for _ in range(200):
        with pytest.raises(ValueError):
            NodePattern("1x", properties={"v": value})
        with pytest.raises(ValueError):
            EdgePattern(properties={"v": value}, direction="up")
        with pytest.raises(TypeError):
            NodePattern(properties={"v": value, 1: value})
        with pytest.raises(RuntimeError):
            NodePattern(properties={"v": RaisingEq()}).matches(Node(A, properties={"v": value}))
        with pytest.raises(Boom):
            EdgePattern(properties={"v": value}).matches(edge(properties={"v": RaisingEq()}))
    RaisingEq.raised = None  # its traceback holds the compared values
    assert references(value) == before


@pytest.mark.parametrize(
    "make",
    [
        lambda value: NodePattern(properties={"v": value}),
        lambda value: EdgePattern(properties={"v": value}),
        lambda value: PathPattern().add_node(NodePattern(properties={"v": value})),
        lambda value: PathPattern().add_edge(EdgePattern(properties={"v": value})),
    ],
    ids=["node", "edge", "path node", "path edge"],
)
def test_a_cycle_through_a_property_value_is_collected(make):
    assert_cycle_is_collected(make)


def test_patterns_report_their_references_to_the_collector():
    value = SelfCopy()
    pattern = NodePattern(properties={"v": value})
    assert value in gc.get_referents(pattern)
    assert type(pattern) in gc.get_referents(pattern)
    path = PathPattern().add_edge(EdgePattern(properties={"v": value}))
    assert value in gc.get_referents(path)
    for obj in (pattern, EdgePattern(), path):
        assert gc.is_tracked(obj)
