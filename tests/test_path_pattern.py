"""The pattern text language and path patterns: tokens, node and edge texts, property lists, values, paths."""

import gc
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import run_in_small_thread
from vantrel import BasicTerm, Constant, EdgePattern, Graph, NodePattern, PathPattern, TermSchema, TypeSchema

MAX_DEPTH = 4000
INVALID_VALUE = "Invalid property value. Strings must be quoted, e.g., \"value\" or 'value'"
NON_FINITE = "Invalid numeric value (NaN or Infinity not supported)"
UNCLOSED = "Unclosed string literal (expected closing {})"


def invalid(pattern, reason):
    return f"Invalid pattern '{pattern}': {reason}"


def error_of(call):
    with pytest.raises(ValueError) as info:
        call()
    return str(info.value)


def parse_error(text):
    with pytest.raises(ValueError) as info:
        PathPattern(text)
    assert isinstance(info.value, ValueError)
    return str(info.value)


def shape(path):
    return [str(n) for n in path.nodes], [str(e) for e in path.edges]


def node_text(body):
    path = PathPattern(body)
    assert len(path.nodes) == 1 and path.edges == []
    return str(path.nodes[0])


def edge_text(edge):
    path = PathPattern("(a)" + edge + "(b)")
    assert len(path.nodes) == 2 and len(path.edges) == 1
    return str(path.edges[0])


def value_of(text):
    return PathPattern("(n {v: " + text + "})").nodes[0].properties["v"]


N = "NodePattern(variable='{}')"
E = "EdgePattern(variable='{}', direction='{}')"


# ---- tokens and whole paths ------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, nodes, edges",
    [
        ("(a)-[r]->(b)", ["a", "b"], [("r", "forward")]),
        ("(a) -[r]-> (b)", ["a", "b"], [("r", "forward")]),
        (" \t(a)\n<-[r]-\r(b) \u3000", ["a", "b"], [("r", "backward")]),
        ("(a)(b)", ["a", "b"], []),
        ("(a)[r](b)", ["a", "b"], [("r", "any")]),
        ("(a)(b)-[r]->(c)", ["a", "b", "c"], [("r", "forward")]),
        ("(a)-[r]->(b)-[s]-(c)<-[t]-(d)", ["a", "b", "c", "d"], [("r", "forward"), ("s", "any"), ("t", "backward")]),
        ("(a)- - -[r]- - ->(b)", ["a", "b"], [("r", "forward")]),
        ("(a)<<[r]>>(b)", ["a", "b"], [("r", "backward")]),
        ("(a)>[r]<(b)", ["a", "b"], [("r", "any")]),
    ],
)
def test_paths(text, nodes, edges):
    assert shape(PathPattern(text)) == ([N.format(n) for n in nodes], [E.format(*e) for e in edges])


def test_a_path_holds_its_parts():
    path = PathPattern("(p:Person {age: 3})-[r:Person -> Company]->(c)")
    assert repr(path) == "PathPattern(2 nodes, 1 edges)"
    assert shape(path) == (
        ["NodePattern(variable='p', type_schema=TypeSchema('Person'), properties={'age': 3})", N.format("c")],
        ["EdgePattern(variable='r', type_schema=TypeSchema('Person -> Company'), direction='forward')"],
    )
    person = path.nodes[0]
    assert person.type_schema == TypeSchema("Person") and person.type_schema.pattern == "Person"
    assert path.edges[0].direction == "forward"


@pytest.mark.parametrize(
    "text, message",
    [
        ("", invalid("", "Pattern cannot be empty")),
        (" \t\u3000\n", invalid("", "Pattern cannot be empty")),
        ("x", invalid("x", "Unexpected character 'x' outside of node or edge pattern")),
        (" (a) x ", invalid("(a) x", "Unexpected character 'x' outside of node or edge pattern")),
        ("(a))", invalid("(a))", "Unexpected character ')' outside of node or edge pattern")),
        ("(a)é", invalid("(a)é", "Unexpected character 'é' outside of node or edge pattern")),
        # only four blanks separate tokens
        ("(a)\u3000(b)", invalid("(a)\u3000(b)", "Unexpected character '\u3000' outside of node or edge pattern")),
        ("(a)\x0b(b)", invalid("(a)\x0b(b)", "Unexpected character '\x0b' outside of node or edge pattern")),
        ("(a)-\xa0[r]->(b)", invalid("(a)-\xa0[r]->(b)", "Unexpected character '\xa0' in edge pattern")),
        ("(a)-(b)", invalid("(a)-(b)", "Unexpected character '(' in edge pattern")),
        ("(a)-x[r]->(b)", invalid("(a)-x[r]->(b)", "Unexpected character 'x' in edge pattern")),
        ("(a)-]r[->(b)", invalid("(a)-]r[->(b)", "Unexpected character 'r' in edge pattern")),
        # a parenthesis opened inside the brackets must close there
        ("(a)-[r(]->(b)", invalid("(a)-[r(]->(b)", "Unexpected character '(' in edge pattern")),
        ("(a", invalid("(a", "Unmatched parentheses in pattern")),
        ("(a)-[r]->(b", invalid("(a)-[r]->(b", "Unmatched parentheses in pattern")),
        ("((a)", invalid("((a)", "Unmatched parentheses in pattern")),
        ("(a)-[r->(b)", invalid("(a)-[r->(b)", "Unmatched brackets in pattern")),
        ("(a)-]", invalid("(a)-]", "Unmatched brackets in pattern")),
        ("(a)-[r]->", invalid("(a)-[r]->", "Pattern cannot end with an edge")),
        ("(a) - ", invalid("(a) -", "Pattern cannot end with an edge")),
        # quoted text ends only at an unescaped quote of its kind
        ("(a {s: 'it\\'s})", invalid("(a {s: 'it\\'s})", UNCLOSED.format("'"))),
        ("(a)-[r {s: 'x]->(b)", invalid("(a)-[r {s: 'x]->(b)", UNCLOSED.format("'"))),
        ('(a)-[r {s: "x}]->(b) (c)', invalid('(a)-[r {s: "x}]->(b) (c)', UNCLOSED.format('"'))),
        ("(a)--(b)", invalid("--", "Edge pattern must contain brackets")),
        ("(a)- (b)", invalid("-", "Edge pattern must contain brackets")),
        ("(a)-][(b)", invalid("-][", "Brackets are mismatched")),
        ("(a)<-[r]->(b)", invalid("<-[r]->", "Cannot have both <- and -> in same edge")),
        ("(a)-[a]-[b]->(c)", invalid("a]-[b", "Unbalanced brackets in pattern")),
        ("-[r]->(a)", invalid("-[r]->(a)", "Invalid pattern: too many edges for the number of nodes")),
        ("[r](a)-[s]-(b)", invalid("[r](a)-[s]-(b)", "Invalid pattern: too many edges for the number of nodes")),
    ],
)
def test_path_errors(text, message):
    assert parse_error(text) == message


@pytest.mark.parametrize(
    "text, nodes, edges",
    [
        # an escaped quote neither ends the string nor loses what follows
        ("(a {s: 'it\\'s', n: 'x'})", [{"s": "it's", "n": "x"}], []),
        ('(a {s: "say \\"hi\\", ok", n: 1})', [{"s": 'say "hi", ok', "n": 1}], []),
        ("(a {s: 'x\\'}', n: 1})", [{"s": "x'}", "n": 1}], []),
        # an escaped backslash does not escape the closing quote
        ("(a {s: 'a\\\\', n: 1})", [{"s": "a\\", "n": 1}], []),
        # the other kind of quote is plain text
        ("(a {s: 'a\"b', t: \"c'd\"})", [{"s": 'a"b', "t": "c'd"}], []),
        # parentheses, brackets and braces inside quoted text do not count
        ("(a {name: 'x)'})", [{"name": "x)"}], []),
        ("(a {s: '(', t: ')'})-[r]->(b {u: '(('})", [{"s": "(", "t": ")"}, {"u": "(("}], [{}]),
        ("(a {s: '{[', n: 2})", [{"s": "{[", "n": 2}], []),
        ("(a)-[r {s: ']'}]->(b)", [{}, {}], [{"s": "]"}]),
        ("(a)-[r {s: '[', t: 'it\\'s'}]->(b)", [{}, {}], [{"s": "[", "t": "it's"}]),
        ("(a)-[r {s: ')('}]->(b)", [{}, {}], [{"s": ")("}]),
        ("(a)-[r {s: ']->(b)'}]-(b)", [{}, {}], [{"s": "]->(b)"}]),
    ],
)
def test_quoted_text_is_opaque_to_every_scanner(text, nodes, edges):
    path = PathPattern(text)
    assert [dict(n.properties) for n in path.nodes] == nodes
    assert [dict(e.properties) for e in path.edges] == edges


@pytest.mark.parametrize(
    "text, term_schemas",
    [
        ("(n:A:@f'(A))", ["@f'(A)"]),
        ('(n:A:@f"(A))', ['@f"(A)']),
        ("(a)-[e::@f'(A -> B)]->(b)", ["@f'(A -> B)"]),
        # before the property list quotes are plain, inside it they are read
        ("(n:A:@f'(A) {s: 'x)'})-[e::@g'(A -> B) {t: ']'}]->(b)", ["@f'(A)", "@g'(A -> B)"]),
    ],
)
def test_quotes_outside_a_property_list_are_plain_characters(text, term_schemas):
    path = PathPattern(text)
    assert [p.term_schema.pattern for p in path.nodes + path.edges if p.term_schema] == term_schemas


def test_a_constant_whose_name_holds_a_quote_can_be_used_from_a_path_text():
    made = Constant("f'", TypeSchema("(t: *)"), lambda t: BasicTerm("made", t))
    rows = Graph([made]).query().create(pattern="(a:A:@f'(A))-[e::@f'(A -> B)]->(b)").return_("a", "e")
    assert [{name: str(element) for name, element in row.items()} for row in rows] == [
        {"a": "Node(A, made)", "e": "Edge(made: A -> B)"}
    ]


def test_the_first_failing_token_decides():
    assert parse_error("(1x)-[r:A:B:C:D]->(b)") == (
        "Invalid identifier '1x': Name must start with a letter or underscore"
    )
    assert parse_error("(a)-[r:A:B:C:D]->(1x)") == invalid(
        "-[r:A:B:C:D]->", "Edge pattern has too many ':' separators. Expected format: [var:TypeSchema:TermSchema]"
    )


# ---- node texts -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("(n)", "NodePattern(variable='n')"),
        ("(Person)", "NodePattern(variable='Person')"),
        ("(\u3000n\u3000)", "NodePattern(variable='n')"),
        ("(A -> B)", "NodePattern(type_schema=TypeSchema('A -> B'))"),
        ("(a->b)", "NodePattern(type_schema=TypeSchema('a->b'))"),
        ("(*)", "NodePattern(type_schema=TypeSchema('*'))"),
        ("((x: A))", "NodePattern(type_schema=TypeSchema('(x: A)'))"),
        ("((A))", "NodePattern(type_schema=TypeSchema('(A)'))"),
        ("(:A)", "NodePattern(type_schema=TypeSchema('A'))"),
        ("(n:A)", "NodePattern(variable='n', type_schema=TypeSchema('A'))"),
        ("(n:A:f x)", "NodePattern(variable='n', type_schema=TypeSchema('A'), term_schema=TermSchema('f x'))"),
        (
            "( n : (x: *) -> B : f  x )",
            "NodePattern(variable='n', type_schema=TypeSchema('(x: *) -> B'), term_schema=TermSchema('f  x'))",
        ),
        ("(n::x)", "NodePattern(variable='n', term_schema=TermSchema('x'))"),
        ("(::x)", "NodePattern(term_schema=TermSchema('x'))"),
        ("(n:)", "NodePattern(variable='n')"),
        ("(::)", "NodePattern()"),
        ("()", "NodePattern()"),
        ("( )", "NodePattern()"),
        ("(n {a: 1})", "NodePattern(variable='n', properties={'a': 1})"),
        ("({a: 1})", "NodePattern(properties={'a': 1})"),
        ("(n {})", "NodePattern(variable='n')"),
        ("(n:A -> B {a: 'x'})", "NodePattern(variable='n', type_schema=TypeSchema('A -> B'), properties={'a': 'x'})"),
        (
            "(n:A:f x{a: 1, b: 2.5})",
            "NodePattern(variable='n', type_schema=TypeSchema('A'), term_schema=TermSchema('f x'), "
            "properties={'a': 1, 'b': 2.5})",
        ),
        # the variable is only checked when the pattern is built
        ("(n:A:@c(B, C))", "NodePattern(variable='n', type_schema=TypeSchema('A'), term_schema=TermSchema('@c(B, C)'))"),
    ],
)
def test_node_texts(text, expected):
    assert node_text(text) == expected


@pytest.mark.parametrize(
    "text, message",
    [
        (
            "(n:A:B:C)",
            invalid("(n:A:B:C)", "Node pattern has too many ':' separators. Expected format: (var:TypeSchema:TermSchema)"),
        ),
        ("(:::)", invalid("(:::)", "Node pattern has too many ':' separators. Expected format: (var:TypeSchema:TermSchema)")),
        ("(1x)", "Invalid identifier '1x': Name must start with a letter or underscore"),
        ("(a-b)", "Invalid identifier 'a-b': Name can only contain alphanumeric characters and underscores"),
        ("(None)", "Invalid identifier 'None': 'None' is a reserved name"),
        ("(n:A ->)", error_of(lambda: TypeSchema("A ->"))),
        ("(n:A:@)", error_of(lambda: TermSchema("@"))),
        ("(n:a b)", error_of(lambda: TypeSchema("a b"))),
        # the type schema is built before the term schema, both before the name is checked
        ("(1x:A ->:@)", error_of(lambda: TypeSchema("A ->"))),
        ("(1x:A:@)", error_of(lambda: TermSchema("@"))),
        # properties are read before the colons are counted
        ("(a:b:c:d {x})", invalid("{x}", "Missing colon in property definition")),
        ("(n:A)b)", invalid("(n:A)b)", "Unexpected character 'b' outside of node or edge pattern")),
        ("(n {a: 1} x)", invalid("{a: 1} x", "Properties must be enclosed in braces {}")),
    ],
)
def test_node_text_errors(text, message):
    assert parse_error(text) == message


def test_a_brace_inside_parentheses_or_brackets_does_not_start_the_properties():
    # the "{" inside the parentheses belongs to the type schema text, which refuses it
    assert parse_error("(n:({a: 1}))") == error_of(lambda: TypeSchema("({a: 1})"))
    assert parse_error("(n:[{a: 1}])") == error_of(lambda: TypeSchema("[{a: 1}]"))


# ---- edge texts -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("-[r]->", E.format("r", "forward")),
        ("<-[r]-", E.format("r", "backward")),
        ("-[r]-", E.format("r", "any")),
        ("[r]", E.format("r", "any")),
        ("<[r]->", E.format("r", "backward")),
        ("-[r]>", E.format("r", "forward")),
        ("<[r]>", E.format("r", "backward")),
        (" - [ r ] - > ", E.format("r", "forward")),
        ("-[]->", "EdgePattern(direction='forward')"),
        ("<-[ ]-", "EdgePattern(direction='backward')"),
        ("-[:A -> B]->", "EdgePattern(type_schema=TypeSchema('A -> B'), direction='forward')"),
        (
            "-[r:A -> B:f]-",
            "EdgePattern(variable='r', type_schema=TypeSchema('A -> B'), term_schema=TermSchema('f'), direction='any')",
        ),
        ("-[r::f x]->", "EdgePattern(variable='r', term_schema=TermSchema('f x'), direction='forward')"),
        ("-[r {w: 1.5}]->", "EdgePattern(variable='r', properties={'w': 1.5}, direction='forward')"),
        ("-[{w: 1}]-", "EdgePattern(properties={'w': 1}, direction='any')"),
        ("-[r:(x: *) -> B {w: 'a'}]->", "EdgePattern(variable='r', type_schema=TypeSchema('(x: *) -> B'), "
         "properties={'w': 'a'}, direction='forward')"),
    ],
)
def test_edge_texts(text, expected):
    assert edge_text(text) == expected


@pytest.mark.parametrize(
    "text, message",
    [
        # a lone part is always the variable
        ("-[A -> B]->", "Invalid identifier 'A -> B': Name cannot contain whitespace"),
        ("-[*]->", "Invalid identifier '*': Name can only contain alphanumeric characters and underscores"),
        ("-[[r]]->", "Invalid identifier '[r]': Name can only contain alphanumeric characters and underscores"),
        ("-[1x]->", "Invalid identifier '1x': Name must start with a letter or underscore"),
        (
            "-[r:A:f:g]->",
            invalid("-[r:A:f:g]->", "Edge pattern has too many ':' separators. Expected format: [var:TypeSchema:TermSchema]"),
        ),
        ("-[r:A ->]->", error_of(lambda: TypeSchema("A ->"))),
        ("-[r:A:@]->", error_of(lambda: TermSchema("@"))),
        ("-[r {w}]->", invalid("{w}", "Missing colon in property definition")),
        ("-[r:)(]->", invalid("r:)(", "Unbalanced parentheses in pattern")),
    ],
)
def test_edge_text_errors(text, message):
    assert parse_error("(a)" + text + "(b)") == message


# ---- property lists ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("{name: 'Ann', age: 3}", {"name": "Ann", "age": 3}),
        ("{a: 1, a: 2}", {"a": 2}),
        ("{a: 1,}", {"a": 1}),
        ("{a: 1, }", {"a": 1}),
        ("{}", {}),
        ("{ \u3000 }", {}),
        ("{t: 'a:b'}", {"t": "a:b"}),
        ('{t: "x, y"}', {"t": "x, y"}),
        ("{t: 'say \"hi\"'}", {"t": 'say "hi"'}),
        ("{t: '{[}]'}", {"t": "{[}]"}),
        ("{a: true, b: false, c: null, d: None}", {"a": True, "b": False, "c": None, "d": None}),
        ("{ spaced key : 1 }", {"spaced key": 1}),
        ("{é: 1, _x1: 2}", {"é": 1, "_x1": 2}),
        ("{a: \u30001\u3000}", {"a": 1}),
        ("{a: ''}", {"a": ""}),
        # an empty key text at the end adds nothing, whatever the value text holds
        ("{a: 1,''}", {"a": 1}),
    ],
)
def test_property_lists(text, expected):
    properties = dict(PathPattern("(n " + text + ")").nodes[0].properties)
    assert properties == expected
    assert [type(v) for v in properties.values()] == [type(v) for v in expected.values()]


@pytest.mark.parametrize(
    "text, message",
    [
        ("{a}", invalid("{a}", "Missing colon in property definition")),
        ("{a: 1, b}", invalid("{a: 1, b}", "Missing colon in property definition")),
        ("{, a: 1}", invalid("{, a: 1}", "Missing colon in property definition")),
        ("{: 1}", invalid("{: 1}", "Empty property key")),
        ("{ \t: 1}", invalid("{ \t: 1}", "Empty property key")),
        ("{a: 1: 2}", invalid("{a: 1: 2}", "Unexpected colon in property value")),
        ("{a: }", invalid("", "Empty property value")),
        ("{a: , b: 1}", invalid("", "Empty property value")),
        ("{a: Ann}", invalid("Ann", INVALID_VALUE)),
        ("{a: True}", invalid("True", INVALID_VALUE)),
        ("{a: [1, 2]}", invalid("[1, 2]", INVALID_VALUE)),
        ("{a: {b: 1}}", invalid("{b: 1}", INVALID_VALUE)),
        # a quoted key puts its quotes into the value text
        ("{'a': 1}", invalid("'' 1", "Unclosed string literal (expected closing ')")),
        ("{a: 'x' y}", invalid("'x' y", UNCLOSED.format("'"))),
        ('{a: "x" \'y\'}', invalid('"x" \'y\'', UNCLOSED.format('"'))),
        # the first failing entry decides; entries before it are dropped
        ("{a: 1, b: x, c: }", invalid("x", INVALID_VALUE)),
    ],
)
def test_property_list_errors(text, message):
    assert parse_error("(n " + text + ")") == message


# ---- property values --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, value",
    [
        ("'Ann'", "Ann"),
        ('"Ann"', "Ann"),
        ("''", ""),
        ("'it\\'s'", "it's"),
        ('"it\'s"', "it's"),
        ("'a\"b'", 'a"b'),
        ('"a\\"b"', 'a"b'),
        ("'a\\nb\\rc\\td'", "a\nb\rc\td"),
        ("'a\\0b'", "a\0b"),
        ("'a\\\\b'", "a\\b"),
        ("'a\\\\'", "a\\"),
        ("'a\\qb'", "a\\qb"),
        ("'\\é'", "\\é"),
        ("'  padded  '", "  padded  "),
        ("'é\u3000'", "é\u3000"),
        ("true", True),
        ("false", False),
        ("null", None),
        ("None", None),
        ("3", 3),
        ("-0", 0),
        ("+7", 7),
        ("007", 7),
        ("9223372036854775807", 9223372036854775807),
        ("-9223372036854775808", -9223372036854775808),
        ("9223372036854775808", 9223372036854775808.0),
        ("-9223372036854775809", -9223372036854775809.0),
        ("99999999999999999999999", 1e23),
        ("1e3", 1000.0),
        (".5", 0.5),
        ("5.", 5.0),
        ("-1.5E-2", -0.015),
        ("+2.5", 2.5),
        ("1e+2", 100.0),
        ("1e308", 1e308),
        ("1e-400", 0.0),
        ("0.1", 0.1),
    ],
)
def test_property_values(text, value):
    parsed = value_of(text)
    assert parsed == value
    assert type(parsed) is type(value)


def test_negative_zero_keeps_its_sign():
    assert math.copysign(1.0, value_of("-0.0")) == -1.0
    assert value_of("-0") == 0 and type(value_of("-0")) is int


@pytest.mark.parametrize(
    "text, message",
    [
        ("'abc' d", invalid("'abc' d", UNCLOSED.format("'"))),
        ("'a'b", invalid("'a'b", UNCLOSED.format("'"))),
        ("nan", invalid("nan", NON_FINITE)),
        ("NaN", invalid("NaN", NON_FINITE)),
        ("-nan", invalid("-nan", NON_FINITE)),
        ("inf", invalid("inf", NON_FINITE)),
        ("-Infinity", invalid("-Infinity", NON_FINITE)),
        ("+INF", invalid("+INF", NON_FINITE)),
        ("1e999", invalid("1e999", NON_FINITE)),
        ("-1e999", invalid("-1e999", NON_FINITE)),
        ("0x10", invalid("0x10", INVALID_VALUE)),
        ("1_000", invalid("1_000", INVALID_VALUE)),
        ("1e", invalid("1e", INVALID_VALUE)),
        ("e3", invalid("e3", INVALID_VALUE)),
        (".", invalid(".", INVALID_VALUE)),
        ("+", invalid("+", INVALID_VALUE)),
        ("-", invalid("-", INVALID_VALUE)),
        ("1.2.3", invalid("1.2.3", INVALID_VALUE)),
        ("+-1", invalid("+-1", INVALID_VALUE)),
        ("1 2", invalid("1 2", INVALID_VALUE)),
        ("\u0661\u0662", invalid("\u0661\u0662", INVALID_VALUE)),
        ("infinit", invalid("infinit", INVALID_VALUE)),
        ("TRUE", invalid("TRUE", INVALID_VALUE)),
        ("Null", invalid("Null", INVALID_VALUE)),
        ("none", invalid("none", INVALID_VALUE)),
        ("Ann 'x'", invalid("Ann 'x'", INVALID_VALUE)),
    ],
)
def test_property_value_errors(text, message):
    assert parse_error("(n {v: " + text + "})") == message


# Quoted text that never ends swallows the rest of the path: the whole text is reported.
@pytest.mark.parametrize(
    "value, quote",
    [("'", "'"), ("'abc", "'"), ("\"abc'", '"'), ("Ann'", "'"), ("'a'b'", "'"), ("'a\\'", "'"), ('"\\"', '"')],
)
def test_unclosed_quoted_values(value, quote):
    text = "(n {v: " + value + "})"
    assert parse_error(text) == invalid(text, UNCLOSED.format(quote))


# ---- the PathPattern class --------------------------------------------------------------------


def test_empty_paths_and_their_text():
    for path in (PathPattern(), PathPattern(None), PathPattern(pattern=None)):
        assert repr(path) == str(path) == "PathPattern(0 nodes, 0 edges)"
        assert path.nodes == [] and path.edges == []
    assert repr(PathPattern("(a)")) == "PathPattern(1 nodes, 0 edges)"
    assert repr(PathPattern("(a)(b)")) == "PathPattern(2 nodes, 0 edges)"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: PathPattern(5), "argument 'pattern' must be str, not int"),
        (lambda: PathPattern(b"(a)"), "argument 'pattern' must be str, not bytes"),
        (lambda: PathPattern.parse(None), "argument 'pattern' must be str, not NoneType"),
        (lambda: PathPattern().add_node(EdgePattern()), "argument 'pattern' must be NodePattern, not EdgePattern"),
        (lambda: PathPattern().add_node("(a)"), "argument 'pattern' must be NodePattern, not str"),
        (lambda: PathPattern().add_edge(NodePattern()), "argument 'pattern' must be EdgePattern, not NodePattern"),
        (lambda: PathPattern().add_edge(None), "argument 'pattern' must be EdgePattern, not NoneType"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_parse_is_a_static_method():
    by_class = PathPattern.parse("(a)-[r]->(b)")
    by_instance = PathPattern("(x)").parse(pattern="(a)-[r]->(b)")
    for path in (by_class, by_instance):
        assert type(path) is PathPattern
        assert shape(path) == shape(PathPattern("(a)-[r]->(b)"))
    assert PathPattern.parse.__text_signature__ == "(pattern)"
    assert parse_error("") == error_of(lambda: PathPattern.parse(""))


def test_add_node_changes_the_receiver_and_returns_a_copy():
    p = PathPattern()
    first = p.add_node(NodePattern("a"))
    assert first is not p
    assert shape(p) == shape(first) == ([N.format("a")], [])
    second = first.add_edge(EdgePattern("r"))
    third = second.add_node(NodePattern("b"))
    # the whole path is in the last object; each earlier one holds the state after its own call
    assert shape(third) == ([N.format("a"), N.format("b")], [E.format("r", "forward")])
    assert repr(p) == "PathPattern(1 nodes, 0 edges)"
    assert repr(first) == "PathPattern(1 nodes, 1 edges)"
    assert repr(second) == "PathPattern(2 nodes, 1 edges)"
    p.add_node(NodePattern("c"))
    assert repr(first) == "PathPattern(1 nodes, 1 edges)"  # a returned object does not follow its receiver


def test_counts_and_order_are_not_checked_when_adding():
    p = PathPattern()
    assert repr(p.add_edge(EdgePattern())) == "PathPattern(0 nodes, 1 edges)"
    assert repr(p.add_edge(EdgePattern())) == "PathPattern(0 nodes, 2 edges)"


def test_added_patterns_are_copies():
    pattern = NodePattern("a", properties={"l": [1]})
    p = PathPattern()
    p.add_node(pattern)
    assert p.nodes[0] is not pattern
    assert str(p.nodes[0]) == str(pattern)


def test_add_methods_take_keywords_and_carry_signatures():
    assert repr(PathPattern().add_node(pattern=NodePattern())) == "PathPattern(1 nodes, 0 edges)"
    assert repr(PathPattern().add_edge(pattern=EdgePattern())) == "PathPattern(0 nodes, 1 edges)"
    assert PathPattern.add_node.__text_signature__ == "($self, pattern)"
    assert PathPattern.add_edge.__text_signature__ == "($self, pattern)"


def test_element_lists_are_new_every_time():
    p = PathPattern("(a)-[r]->(b)")
    nodes = p.nodes
    assert nodes is not p.nodes and nodes[0] is not p.nodes[0]
    nodes.append(NodePattern("c"))
    nodes.clear()
    p.edges.clear()
    assert repr(p) == "PathPattern(2 nodes, 1 edges)"
    assert all(type(n) is NodePattern for n in p.nodes) and type(p.edges[0]) is EdgePattern


def test_paths_compare_by_identity():
    first, second = PathPattern("(a)"), PathPattern("(a)")
    assert first == first and first != second
    assert hash(first) == object.__hash__(first)


def test_matching_with_parsed_patterns():
    from vantrel import Node, Variable

    A = Variable("A")
    node = PathPattern("(n:(t: *) {age: 3, name: 'Ann'})").nodes[0]
    context = {}
    assert node.matches(Node(A, properties={"age": 3.0, "name": "Ann", "x": 1}), context) is True
    assert context == {"t": A}
    assert node.matches(Node(A, properties={"age": 3})) is False


# ---- large and deep texts ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, outcome",
    [
        ("(" * 100_000 + "a" + ")" * 100_000, "PathPattern(1 nodes, 0 edges)"),
        ("(a)-" + "[" * 100_000 + "]" * 100_000 + "->(b)", "Invalid identifier '[[["),
        ("(a {x: " + "[" * 100_000 + "]" * 100_000 + "})", "Invalid pattern '[[["),
        ("(a {x: " + "{" * 100_000 + "}" * 100_000 + "})", "Invalid pattern '{{{"),
        ("(" + ":[" * 100_000 + "]" * 100_000 + ")", "Invalid identifier '[:[:"),
        ("(" + "(a: " * (MAX_DEPTH // 2) + "*" + ")" * (MAX_DEPTH // 2) + ")", "PathPattern(1 nodes, 0 edges)"),
        ("(a)" * 20_000, "PathPattern(20000 nodes, 0 edges)"),
    ],
)
def test_deep_and_long_texts_parse_or_fail_cleanly(text, outcome):
    def work():
        try:
            return repr(PathPattern(text))
        except ValueError as e:
            return str(e)

    assert run_in_small_thread(work).startswith(outcome)


def test_schemas_nested_beyond_the_bound_raise_recursion_error():
    deep_type = "(" + "(a: " * (MAX_DEPTH + 1) + "*" + ")" * (MAX_DEPTH + 1) + ")"
    deep_term = "(n:A:" + " ".join(["f"] * (MAX_DEPTH + 2)) + ")"
    for text in (deep_type, "(a)-[r:" + deep_type[1:-1] + "]->(b)", deep_term):
        with pytest.raises(RecursionError):
            run_in_small_thread(lambda: PathPattern(text))


def test_long_runs_of_blanks_inside_an_edge():
    # every blank of an edge is followed by a look-ahead for the next node
    blanks = " " * 300_000
    path = PathPattern("(a)-" + blanks + "[r]" + blanks + "->" + blanks + "(b)")
    assert shape(path) == ([N.format("a"), N.format("b")], [E.format("r", "forward")])
    path = PathPattern("(a)" + "- " * 150_000 + "[r]->(b)")
    assert repr(path) == "PathPattern(2 nodes, 1 edges)"


def test_many_properties_and_elements():
    count = 5_000
    props = ", ".join(f"k{i}: {i}" for i in range(count))
    node = PathPattern("(n {" + props + "})").nodes[0]
    assert dict(node.properties) == {f"k{i}": i for i in range(count)}
    path = PathPattern("(a)" + "-[r]->(b)" * count)
    assert repr(path) == f"PathPattern({count + 1} nodes, {count} edges)"


# ---- any text ---------------------------------------------------------------------------------

pieces = st.sampled_from(
    list("()[]{}-<>:,'\"\\ \t\n\r*_.+01aAbé") + ["->", "<-", "\u3000", "\x0b", "\0", "e5", "nan", "true", "None"]
)


@settings(max_examples=1500, deadline=None)
@given(st.lists(pieces, max_size=40).map("".join))
def test_any_text_parses_or_raises_value_error(text):
    try:
        path = PathPattern(text)
    except ValueError:
        with pytest.raises(ValueError):
            PathPattern.parse(text)
        return
    assert 1 <= len(path.nodes) and len(path.edges) < len(path.nodes)
    assert shape(PathPattern.parse(text)) == shape(path)
    for element in path.nodes + path.edges:
        assert str(element) == repr(element)
        dict(element.properties)


# ---- texts built from known parts -------------------------------------------------------------

names = st.sampled_from(["a", "n", "Person", "_x1", "é"])
type_schemas = st.sampled_from(["A", "A -> B", "(x: *) -> B", "*", "(A -> B) -> C", "(t: A)"])
term_schemas = st.sampled_from(["f", "f x", "@c(A, B -> C)", "f x y"])
keys = st.text(alphabet="abcxyz_é 1", min_size=1, max_size=6).filter(lambda k: k.strip() == k)
# Any character of the language itself may stand in a quoted value.
strings = st.text(alphabet="ab :,{}[]()<>-'\"\\\n\t\0é", max_size=8)
values = st.one_of(
    st.integers(min_value=-(2**63), max_value=2**63 - 1),
    st.floats(allow_nan=False, allow_infinity=False),
    st.booleans(),
    st.none(),
    strings,
)
blanks = st.sampled_from(["", " ", "  ", "\t"])


def quote(text, q):
    escapes = {"\\": "\\\\", q: "\\" + q, "\n": "\\n", "\t": "\\t", "\0": "\\0"}
    return q + "".join(escapes.get(c, c) for c in text) + q


def render_value(value, draw):
    if isinstance(value, str):
        return quote(value, draw(st.sampled_from(["'", '"'])))
    if value is None:
        return draw(st.sampled_from(["null", "None"]))
    if isinstance(value, bool):
        return "true" if value else "false"
    return repr(value)


@st.composite
def element_parts(draw):
    variable = draw(st.none() | names)
    type_schema = draw(st.none() | type_schemas)
    term_schema = draw(st.none() | term_schemas)
    properties = draw(st.dictionaries(keys, values, max_size=3))
    space = lambda: draw(blanks)  # noqa: E731
    parts = [variable or "", type_schema or "", term_schema or ""]
    while len(parts) > 1 and not parts[-1]:
        parts.pop()
    if len(parts) == 1 and variable is None:
        parts = [""]
    body = ":".join(space() + p + space() for p in parts)
    if properties:
        entries = ", ".join(space() + k + space() + ":" + space() + render_value(v, draw) for k, v in properties.items())
        body += space() + "{" + entries + space() + "}"
    return (variable, type_schema, term_schema, properties), body


def expected(cls, parts, **extra):
    variable, type_schema, term_schema, properties = parts
    return cls(
        variable,
        type_schema=TypeSchema(type_schema) if type_schema else None,
        term_schema=TermSchema(term_schema) if term_schema else None,
        properties=properties,
        **extra,
    )


@settings(max_examples=400, deadline=None)
@given(st.lists(element_parts(), min_size=1, max_size=4), st.lists(element_parts(), max_size=3), st.data())
def test_rendered_paths_parse_to_their_parts(node_parts, edge_parts, data):
    edge_parts = edge_parts[: len(node_parts) - 1]
    arrows = {"forward": ("-[", "]->"), "backward": ("<-[", "]-"), "any": ("-[", "]-")}
    text = ""
    wanted_nodes, wanted_edges = [], []
    for i, (parts, body) in enumerate(node_parts):
        text += data.draw(blanks) + "(" + body + ")"
        wanted_nodes.append(expected(NodePattern, parts))
        if i < len(edge_parts):
            parts, body = edge_parts[i]
            direction = data.draw(st.sampled_from(sorted(arrows)))
            opening, closing = arrows[direction]
            text += data.draw(blanks) + opening + body + closing
            wanted_edges.append(expected(EdgePattern, parts, direction=direction))
    path = PathPattern(text)
    assert [str(n) for n in path.nodes] == [str(n) for n in wanted_nodes]
    assert [str(e) for e in path.edges] == [str(e) for e in wanted_edges]
    for got, want in zip(path.nodes + path.edges, wanted_nodes + wanted_edges):
        assert dict(got.properties) == dict(want.properties)
        assert [type(v) for v in got.properties.values()] == [type(v) for v in want.properties.values()]


# ---- Python code run while the getters build their objects ------------------------------------


@pytest.mark.parametrize("getter", ["nodes", "edges"])
def test_a_finalizer_that_grows_the_path_while_a_getter_runs(getter):
    path = PathPattern("(a {k: 1})-[r {k: 2}]->(b)")
    for _ in range(30):
        path.add_node(NodePattern("n", properties={"k": [1]}))
        path.add_edge(EdgePattern("e", properties={"k": [2]}))
    ran = []

    class Grows:
        def __del__(self):
            ran.append(True)
            for _ in range(200):  # enough to move the path's storage elsewhere
                path.add_node(NodePattern("x"))
                path.add_edge(EdgePattern("y"))

    before = len(getattr(path, getter))
    threshold = gc.get_threshold()
    gc.disable()
    try:
        cycle = Grows()
        cycle.me = cycle
        del cycle  # only the collector can free it: it will, inside the getter
        gc.set_threshold(1)
        gc.enable()
        got = getattr(path, getter)
    finally:
        gc.enable()
        gc.set_threshold(*threshold)
    assert ran == [True]
    assert len(got) == before  # the path as it was when the getter started
    assert len(getattr(path, getter)) == before + 200
    assert all(str(element) == repr(element) for element in got)
