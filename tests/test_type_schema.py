
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import run_in_small_thread
from vantrel import Arrow, BasicTerm, TermSchema, TypeSchema, Variable

# How deeply arrows and captures may nest (the module's parse bound).
MAX_DEPTH = 4000

X, Y, P, Q = Variable("X"), Variable("Y"), Variable("P"), Variable("Q")


def v(name):
    return Variable(name)


EMPTY = "Schema validation failed for '': Empty pattern"
CLOSING = "Unbalanced parentheses: too many closing parentheses"
OPENING = "Unbalanced parentheses: too many opening parentheses"
START = "Name must start with a letter or underscore"
ALNUM = "Name can only contain alphanumeric characters and underscores"
SPACE = "Name cannot contain whitespace"


# ---- construction and grammar -------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("a", v("a")),
        ("  a -> b  ", Arrow(v("a"), v("b"))),
        ("a->b", Arrow(v("a"), v("b"))),
        ("a -> b -> c", Arrow(v("a"), Arrow(v("b"), v("c")))),
        ("(a -> b) -> c", Arrow(Arrow(v("a"), v("b")), v("c"))),
        ("((a -> b)) -> (c)", Arrow(Arrow(v("a"), v("b")), v("c"))),
        ("(: a) -> (:b)", Arrow(v("a"), v("b"))),
        ("é -> b", Arrow(v("é"), v("b"))),
        ("\u3000a\u2003->\tb\n", Arrow(v("a"), v("b"))),
    ],
)
def test_grammar_builds_the_expected_type(text, expected):
    assert TypeSchema(text).as_type() == expected


@pytest.mark.parametrize(
    "a, b",
    [
        ("a -> b -> c", "a -> (b -> c)"),
        ("(a) -> (b)", "a -> b"),
        ("(a)", "a"),
        ("(: a)", "a"),
        ("(: (: a))", "a"),
        ("((a: *))", "(a: *)"),
        ("((((a))))", "a"),
        ("( a :  * )", "(a: *)"),
        ("(f: (a: *) -> (b: *))", "(f:((a:*)->(b:*)))"),
        ("a->b", "  a   ->   b "),
        ("*", " * "),
    ],
)
def test_schemas_differing_only_in_grouping_or_spacing_are_equal(a, b):
    assert TypeSchema(a) == TypeSchema(b)
    assert not TypeSchema(a) != TypeSchema(b)


@pytest.mark.parametrize(
    "a, b",
    [
        ("a -> b -> c", "(a -> b) -> c"),
        ("(a: *)", "(b: *)"),
        ("(a: *)", "*"),
        ("(a: *)", "(a: b)"),
        ("*", "a"),
        ("a", "b"),
        ("a -> b", "b -> a"),
    ],
)
def test_schemas_with_different_patterns_differ(a, b):
    assert TypeSchema(a) != TypeSchema(b)
    assert not TypeSchema(a) == TypeSchema(b)


@pytest.mark.parametrize(
    "text, message",
    [
        ("", EMPTY),
        ("   ", EMPTY),
        ("\t\u3000", EMPTY),
        ("a ->", EMPTY),
        ("-> a", EMPTY),
        ("()", EMPTY),
        ("(a:)", EMPTY),
        ("(1a:)", EMPTY),  # the rest is parsed before the name is looked at
        ("a -> ()", EMPTY),
        (")a(", f"Schema validation failed for ')a(': {CLOSING}"),
        ("a)", f"Schema validation failed for 'a)': {CLOSING}"),
        ("  (a: b  ", f"Schema validation failed for '(a: b': {OPENING}"),
        ("((a)", f"Schema validation failed for '((a)': {OPENING}"),
        ("(1a: *)", f"Invalid identifier '1a': {START}"),
        ("(1a: 2b)", f"Invalid identifier '2b': {START}"),
        ("1a -> 2b", f"Invalid identifier '1a': {START}"),
        ("a -> 2b", f"Invalid identifier '2b': {START}"),
        ("**", f"Invalid identifier '**': {ALNUM}"),
        ("a-b", f"Invalid identifier 'a-b': {ALNUM}"),
        ("a b", f"Invalid identifier 'a b': {SPACE}"),
        ("a - > b", f"Invalid identifier 'a - > b': {SPACE}"),
        ("(a b: *)", f"Invalid identifier 'a b': {SPACE}"),
        ("(a)(b)", f"Invalid identifier 'a)(b': {ALNUM}"),
        ("(a)(b: c)", f"Invalid identifier 'a)(b': {ALNUM}"),
        ("a: b", f"Invalid identifier 'a: b': {SPACE}"),
        ("None", "Invalid identifier 'None': 'None' is a reserved name"),
        ("(True: *)", "Invalid identifier 'True': 'True' is a reserved name"),
    ],
)
def test_refused_texts_raise_value_error_with_the_exact_text(text, message):
    with pytest.raises(ValueError) as info:
        TypeSchema(text)
    assert type(info.value) is ValueError
    assert str(info.value) == message


def test_pattern_argument_must_be_a_str():
    with pytest.raises(TypeError, match=r"^argument 'pattern' must be str, not int$"):
        TypeSchema(5)
    with pytest.raises(TypeError):
        TypeSchema()


def test_pattern_and_text_form_keep_the_text_untrimmed():
    schema = TypeSchema("  a -> b  ")
    assert schema.pattern == "  a -> b  "
    assert str(schema) == repr(schema) == "TypeSchema('  a -> b  ')"
    with pytest.raises(AttributeError):
        schema.pattern = "a"


def test_schemas_are_unhashable_and_unordered():
    a, b = TypeSchema("a"), TypeSchema("b")
    with pytest.raises(TypeError, match="unhashable type: 'vantrel.TypeSchema'"):
        hash(a)
    for compare in (lambda: a < b, lambda: a <= b, lambda: a > b, lambda: a >= b):
        with pytest.raises(TypeError):
            compare()


def test_equality_with_other_objects_falls_back_to_identity():
    schema = TypeSchema("a")
    assert schema != "a"
    assert schema != TermSchema("a")
    assert schema != Variable("a")
    assert schema == schema


# ---- matching ----------------------------------------------------------------


@pytest.mark.parametrize(
    "text, type_, result, bindings",
    [
        ("X", X, True, []),
        ("X", Y, False, []),
        ("X", Arrow(X, Y), False, []),
        ("*", Arrow(X, Y), True, []),
        ("(a: *)", X, True, [("a", X)]),
        ("(a: *)", Arrow(X, Y), True, [("a", Arrow(X, Y))]),
        ("(a: X)", Y, False, []),
        ("(a: *) -> B", Arrow(X, Y), False, [("a", X)]),
        ("(a: *) -> (a: *)", Arrow(X, X), True, [("a", X)]),
        ("(a: *) -> (a: *)", Arrow(X, Y), False, [("a", X)]),
        ("a -> b", Arrow(v("a"), v("b")), True, []),
        ("a -> b", X, False, []),
        # the inner captures bind before the capture's own name
        ("(f: (a: *) -> (b: *))", Arrow(X, Y), True, [("a", X), ("b", Y), ("f", Arrow(X, Y))]),
        # the left side binds before the right side is tried
        ("((a: *) -> X) -> (b: *)", Arrow(Arrow(P, Y), Q), False, [("a", P)]),
    ],
)
def test_matching_and_the_bindings_it_writes_back(text, type_, result, bindings):
    context = {}
    assert TypeSchema(text).matches(type_, context) is result
    assert list(context.items()) == bindings


def test_a_bare_name_never_binds():
    context = {}
    assert TypeSchema("a").matches(X, context) is False
    assert context == {}


@pytest.mark.parametrize(
    "text, context, type_, result",
    [
        ("a", {"a": X}, X, True),
        ("a", {"a": X}, Y, False),
        ("a", {"a": X}, Variable("a"), False),
        ("a -> a", {"a": Arrow(P, Q)}, Arrow(Arrow(P, Q), Arrow(P, Q)), True),
        ("(a: *)", {"a": X}, X, True),
        ("(a: *)", {"a": X}, Y, False),
    ],
)
def test_bound_names_match_only_their_type(text, context, type_, result):
    assert TypeSchema(text).matches(type_, context) is result


TERM_CONFLICT = "Context Conflict: 'expected context element to be a type but is a term' (type match pattern)"


@pytest.mark.parametrize("text", ["a", "(a: *)", "X -> a", "(b: *) -> (a: *)"])
def test_a_name_bound_to_a_term_raises_and_leaves_the_dict_as_passed(text):
    term = BasicTerm("t", X)
    context = {"a": term, "z": Y}
    before = list(context.items())
    with pytest.raises(ValueError) as info:
        TypeSchema(text).matches(Arrow(X, Y), context)
    assert str(info.value) == TERM_CONFLICT
    assert list(context.items()) == before
    assert context["a"] is term and context["z"] is Y


def test_write_back_replaces_values_by_equal_new_objects():
    context = {"k": X}
    assert TypeSchema("(a: *)").matches(Y, context)
    assert context == {"k": X, "a": Y}
    assert context["k"] is not X


def test_one_dict_accumulates_bindings_over_calls():
    context = {}
    schema = TypeSchema("(a: *)")
    assert schema.matches(X, context) is True
    assert schema.matches(Y, context) is False
    assert schema.matches(X, context) is True
    assert context == {"a": X}


def test_matching_without_a_context_binds_nothing_visible():
    schema = TypeSchema("(a: *) -> (a: *)")
    assert schema.matches(Arrow(X, X)) is True
    assert schema.matches(Arrow(X, X), None) is True
    assert schema.matches(Arrow(X, Y), context=None) is False


def test_matches_converts_the_context_before_the_type():
    with pytest.raises(RuntimeError) as info:
        TypeSchema("a").matches(5, [])
    assert str(info.value) == "Python error: 'Expected a dictionary'(python_to_context)"


def test_matches_refuses_a_non_type_and_leaves_the_dict():
    context = {"a": X}
    with pytest.raises(RuntimeError) as info:
        TypeSchema("a").matches(5, context)
    assert str(info.value) == "Python error: 'Expected Variable or Arrow, got 5 of type int'(python_to_type)"
    assert context == {"a": X} and context["a"] is X


@pytest.mark.parametrize(
    "context, message",
    [
        ({1: X}, "Python error: 'Dictionary keys must be strings'(python_to_context)"),
        ({"a": 5}, "Python error: 'Value for key 'a' must be a Term or Type'(python_to_context)"),
    ],
)
def test_matches_refuses_a_bad_context_dict_untouched(context, message):
    before = dict(context)
    with pytest.raises(RuntimeError) as info:
        TypeSchema("(a: *)").matches(X, context)
    assert str(info.value) == message
    assert context == before


# ---- generation ----------------------------------------------------------------


@pytest.mark.parametrize(
    "text, context, expected",
    [
        ("a -> b", {}, Arrow(v("a"), v("b"))),
        ("a -> b", {"a": Arrow(P, Q)}, Arrow(Arrow(P, Q), v("b"))),
        ("a", {"a": X}, X),
        ("(a) -> (: b)", {"b": Y}, Arrow(v("a"), Y)),
    ],
)
def test_as_type_generates_from_the_context(text, context, expected):
    before = list(context.items())
    assert TypeSchema(text).as_type(context) == expected
    assert list(context.items()) == before  # never written


WILDCARD = "Invalid pattern '*': cannot use a wild card when describing a type in a create operation"
CAPTURE = "Invalid pattern '()': cannot use a capture when describing a type in a create operation"


@pytest.mark.parametrize(
    "text, context, exception, message",
    [
        ("*", {}, ValueError, WILDCARD),
        ("a -> *", {}, ValueError, WILDCARD),
        ("(a: b)", {}, ValueError, CAPTURE),
        ("(a: *)", {}, ValueError, CAPTURE),  # a capture is refused before its inner wildcard
        ("* -> (a: b)", {}, ValueError, WILDCARD),  # the left side first
        (
            "b -> a",
            {"a": BasicTerm("t", X)},
            ValueError,
            "Context Conflict: 'Tried to access a type variable but it was a term variable.' (generate_type)",
        ),
        ("a", 5, RuntimeError, "Python error: 'Expected a dictionary'(python_to_context)"),
    ],
)
def test_as_type_errors(text, context, exception, message):
    schema = TypeSchema(text)
    for method in (schema.as_type, schema.get_type_vars):
        with pytest.raises(exception) as info:
            method(context)
        assert type(info.value) is exception
        assert str(info.value) == message


def test_get_type_vars_lists_the_generated_type_variables():
    schema = TypeSchema("A -> b -> A")
    assert schema.get_type_vars() == [v("A"), v("b"), v("A")]
    generated = schema.as_type({"b": Arrow(P, Q)})
    assert schema.get_type_vars(context={"b": Arrow(P, Q)}) == generated.get_type_vars()
    assert TypeSchema("a -> a").get_type_vars() == [v("a")]
    assert all(type(item) is Variable for item in schema.get_type_vars())


def test_omitted_and_none_context_are_the_same():
    schema = TypeSchema("a -> b")
    assert schema.as_type() == schema.as_type(None) == schema.as_type(context=None)
    assert schema.get_type_vars() == schema.get_type_vars(None)


# ---- nesting and size ------------------------------------------------------------

DEPTH_ERROR = "maximum nesting depth exceeded while parsing type schema"



@pytest.mark.parametrize(
    "text",
    [
        "(" * 100_000 + "a" + ")" * 100_000,
        "(: " * 100_000 + "a" + ")" * 100_000,
        "( " * 100_000 + "a" + " )" * 100_000,
    ],
)
def test_grouping_parentheses_nest_without_bound(text):
    assert TypeSchema(text) == TypeSchema("a")


@pytest.mark.parametrize(
    "text",
    [
        "(a: " * 100_000 + "*" + ")" * 100_000,
        " -> ".join(["a"] * 100_000),
        "(" * 100_000 + "a" + " -> a)" * 100_000,
        "(" * 100_000 + "a" + ")" * 100_000 + " -> a" * 100_000,
    ],
)
def test_deep_nesting_raises_recursion_error(text):
    with pytest.raises(RecursionError) as info:
        TypeSchema(text)
    assert str(info.value) == DEPTH_ERROR


def test_long_flat_texts_parse():
    # a wide, shallow schema: every arrow sits in its own parentheses
    text = " -> ".join(["(a -> b)"] * 2000)
    TypeSchema(text)
    long_name = "(" + "x" * 1_000_000 + ")"
    with pytest.raises(ValueError):
        TypeSchema(long_name)


def test_schemas_at_the_depth_bound_work_fully():
    run_in_small_thread(schemas_at_the_depth_bound)


def schemas_at_the_depth_bound():
    chain = " -> ".join(["a"] * (MAX_DEPTH + 1))  # MAX_DEPTH arrows
    schema = TypeSchema(chain)
    generated = schema.as_type()
    assert schema.matches(generated) is True
    assert schema == TypeSchema(chain)
    captures = "(a: " * MAX_DEPTH + "*" + ")" * MAX_DEPTH
    context = {}
    assert TypeSchema(captures).matches(X, context) is True
    assert context == {"a": X}
    left_nested = "(" * MAX_DEPTH + "a" + " -> a)" * MAX_DEPTH
    assert TypeSchema(left_nested).matches(TypeSchema(left_nested).as_type()) is True
    with pytest.raises(RecursionError):
        TypeSchema(" -> ".join(["a"] * (MAX_DEPTH + 2)))
    with pytest.raises(RecursionError):
        TypeSchema("(a: " * (MAX_DEPTH + 1) + "*" + ")" * (MAX_DEPTH + 1))


# ---- any text ------------------------------------------------------------------

type_schema_texts = st.text(alphabet="ab1_*():->: \t\u3000é", max_size=40)


@settings(max_examples=500)
@given(type_schema_texts)
def test_any_text_parses_or_raises_value_error(text):
    try:
        schema = TypeSchema(text)
    except ValueError:
        return
    assert schema == TypeSchema(text)
    assert schema.pattern == text
    # a parsed text is balanced, and parentheses around it only group
    assert TypeSchema("(" + text + ")") == schema


def render(tree, rnd):
    """A text for the tree, with random spacing and redundant grouping."""

    def space():
        return rnd.choice(["", " ", "  ", "\t"])

    def group(text):
        kind = rnd.randrange(4)
        if kind == 1:
            return "(" + space() + text + space() + ")"
        if kind == 2:
            return "(:" + space() + text + space() + ")"
        return text

    kind = tree[0]
    if kind == "*":
        return group("*")
    if kind == "var":
        return group(tree[1])
    if kind == "cap":
        return group("(" + tree[1] + space() + ":" + space() + render(tree[2], rnd) + ")")
    left = render(tree[1], rnd)
    if tree[1][0] == "arrow":
        left = "(" + left + ")"
    return group(left + space() + "->" + space() + render(tree[2], rnd))


names = st.sampled_from(["a", "b", "x1", "é"])
trees = st.recursive(
    st.one_of(st.just(("*",)), names.map(lambda n: ("var", n))),
    lambda sub: st.one_of(
        st.tuples(st.just("arrow"), sub, sub),
        st.tuples(st.just("cap"), names, sub),
    ),
    max_leaves=12,
)


@settings(max_examples=300)
@given(trees, st.randoms(use_true_random=False))
def test_renderings_of_one_pattern_parse_equal(tree, rnd):
    first, second = render(tree, rnd), render(tree, rnd)
    assert TypeSchema(first) == TypeSchema(second)
