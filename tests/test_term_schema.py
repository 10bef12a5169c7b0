
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import run_in_small_thread
from vantrel import Application, Arrow, BasicTerm, Constant, TermSchema, TypeSchema, Variable

# How deeply applications may nest (the module's parse bound).
MAX_DEPTH = 4000

A, B, C, P, Q = (Variable(n) for n in "ABCPQ")
f = BasicTerm("f", Arrow(A, B))
g = BasicTerm("g", Arrow(A, Arrow(A, B)))
a, a2, c = BasicTerm("a", A), BasicTerm("a2", A), BasicTerm("c", C)
fa = Application(f, a)
ga = Application(g, a)
gaa2 = Application(ga, a2)

START = "Name must start with a letter or underscore"
ALNUM = "Name can only contain alphanumeric characters and underscores"
SPACE = "Name cannot contain whitespace"


def recorder(result):
    """A callable that records the types it is called with and returns `result`."""
    calls = []

    def func(*types):
        calls.append(types)
        return result

    return func, calls


# ---- grammar -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "a_, b_",
    [
        ("f x", " f  x "),
        ("f x y", "f\u3000 x \t y"),
        ("f x y", "f  x   y"),
        ("*", "  *  "),
        ("f *", "f   *"),
        ("@c(A,,B)", "@c( A , B )"),
        ("@c(A,B)", "@c(A, B,)"),
        ("@c()", "@c(  )"),
        ("@\u3000c\t(A)", "@c(A)"),  # the name is trimmed; only U+0020 splits
        ("@c((A, B), C)", "@c( (A, B) ,C)"),
    ],
)
def test_equal_patterns(a_, b_):
    assert TermSchema(a_) == TermSchema(b_)
    assert not TermSchema(a_) != TermSchema(b_)


@pytest.mark.parametrize(
    "a_, b_",
    [
        ("f x y", "f y x"),
        ("x", "y"),
        ("*", "x"),
        ("@c(A)", "@d(A)"),
        ("@c(A)", "@c(B)"),
        ("@c(A)", "@c(A, A)"),
        ("@c(A->B)", "@c(A -> B)"),  # type arguments are kept as texts
        ("@c(A)", "c"),
    ],
)
def test_different_patterns(a_, b_):
    assert TermSchema(a_) != TermSchema(b_)


def test_application_associates_to_the_left():
    context = {}
    assert TermSchema("h x y").matches(gaa2, context) is True
    assert list(context.items()) == [("h", g), ("x", a), ("y", a2)]
    assert TermSchema("h x y").as_term({"h": g, "x": a, "y": a2}) == gaa2


def test_text_form_keeps_the_text():
    schema = TermSchema(" f  x ")
    assert schema.pattern == " f  x "
    assert str(schema) == repr(schema) == "TermSchema(' f  x ')"
    assert str(TermSchema("f x")) != str(schema)
    with pytest.raises(AttributeError):
        schema.pattern = "x"


def invalid(pattern, reason):
    return f"Invalid pattern '{pattern}': {reason}"


MISSING = "Constant pattern must have parentheses with type arguments"
NO_NAME = "Constant name cannot be empty"
UNMATCHED = "Constant pattern has unmatched opening parenthesis"
AFTER = "Constant pattern has unexpected content after closing parenthesis at position "


@pytest.mark.parametrize(
    "text, message",
    [
        ("", invalid("", "Invalid pattern: empty string")),
        ("  \t ", invalid("  \t ", "Invalid pattern: empty string")),
        ("(f x)", f"Invalid identifier '(f x)': {SPACE}"),
        ("f (g x)", f"Invalid identifier '(g x)': {SPACE}"),
        ("(x)", f"Invalid identifier '(x)': {ALNUM}"),
        ("a) b", f"Invalid identifier 'a) b': {SPACE}"),
        ("f\tx", f"Invalid identifier 'f\tx': {SPACE}"),
        ("1f x", f"Invalid identifier '1f': {START}"),
        ("f 1x 2y", f"Invalid identifier '1x': {START}"),
        ("f x True", "Invalid identifier 'True': 'True' is a reserved name"),
        ("**", f"Invalid identifier '**': {ALNUM}"),
        ("@c", invalid("@c", MISSING)),
        ("f @c", invalid("@c", MISSING)),
        ("@(A)", invalid("@(A)", NO_NAME)),
        ("@\t(A)", invalid("@\t(A)", NO_NAME)),
        ("@ (A)", invalid("@", MISSING)),
        ("@c((A)", invalid("@c((A)", UNMATCHED)),
        ("@c(A)x", invalid("@c(A)x", AFTER + "4")),
        ("@c(A)(B)", invalid("@c(A)(B)", AFTER + "4")),
        ("@é(A)x", invalid("@é(A)x", AFTER + "5")),  # a byte index
    ],
)
def test_refused_texts(text, message):
    with pytest.raises(ValueError) as info:
        TermSchema(text)
    assert type(info.value) is ValueError
    assert str(info.value) == message


@pytest.mark.parametrize(
    "text, same, different",
    [
        ("x  @c(A)  ", "x @c(A)", "x @c(B)"),
        ("@c(A B) x", "@c( A B ) x", "@c(A) x"),
        ("@c(A)", "\t@c(A)\n", "@c(A, A)"),
        ("f *", "f   *", "* f"),
        ("* x", " *  x ", "* y"),
        # type arguments are texts, parsed only when the constant is used
        ("@c(A ->, (: B))", "@c(A ->,(: B))", "@c(A ->)"),
    ],
)
def test_accepted_texts_parse_to_what_they_say(text, same, different):
    assert TermSchema(text) == TermSchema(same)
    assert TermSchema(text) != TermSchema(different)


@pytest.mark.parametrize(
    "text, term, bindings",
    [("f *", fa, {"f": f}), ("* x", fa, {"x": a}), ("h x y", gaa2, {"h": g, "x": a, "y": a2})],
)
def test_accepted_texts_match_what_they_say(text, term, bindings):
    context = {}
    assert TermSchema(text).matches(term, context) is True
    assert context == bindings


def test_pattern_argument_must_be_a_str():
    with pytest.raises(TypeError, match=r"^argument 'pattern' must be str, not bytes$"):
        TermSchema(b"x")


def test_schemas_are_unhashable_and_unordered():
    with pytest.raises(TypeError, match="unhashable type: 'vantrel.TermSchema'"):
        hash(TermSchema("x"))
    with pytest.raises(TypeError):
        TermSchema("x") < TermSchema("y")
    assert TermSchema("x") != TypeSchema("x")
    assert TermSchema("x") != "x"


# ---- matching ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, term, result, bindings",
    [
        ("x", a, True, [("x", a)]),
        ("x", fa, True, [("x", fa)]),
        ("*", fa, True, []),
        ("f x", a, False, []),
        ("h x", fa, True, [("h", f), ("x", a)]),
        ("h *", fa, True, [("h", f)]),
        # x binds to the function, then the argument is compared with that binding
        ("x x", fa, False, [("x", f)]),
        ("h x y", fa, False, []),
        ("h x y", gaa2, True, [("h", g), ("x", a), ("y", a2)]),
    ],
)
def test_matching_and_the_bindings_it_writes_back(text, term, result, bindings):
    context = {}
    assert TermSchema(text).matches(term, context) is result
    assert list(context.items()) == bindings


@pytest.mark.parametrize(
    "text, context, term, result",
    [
        ("x", {"x": a}, a, True),
        ("x", {"x": a}, a2, False),
        ("h x", {"x": a2}, fa, False),
        ("h x", {"h": f}, fa, True),
    ],
)
def test_bound_names_match_equal_terms_only(text, context, term, result):
    assert TermSchema(text).matches(term, context) is result


TYPE_CONFLICT = "Context Conflict: 'expected context element to be a term but is a type' (term match pattern)"


@pytest.mark.parametrize("text", ["x", "h x", "x *"])
def test_a_name_bound_to_a_type_raises_and_leaves_the_dict(text):
    context = {"x": A, "k": a}
    before = list(context.items())
    with pytest.raises(ValueError) as info:
        TermSchema(text).matches(fa, context)
    assert str(info.value) == TYPE_CONFLICT
    assert list(context.items()) == before
    assert context["x"] is A


def test_constant_pattern_compares_with_the_constants_term():
    func, calls = recorder(a)
    k = Constant("k", TypeSchema("*"), func)
    context = {}
    assert TermSchema("@k(A)").matches(a, context, [k]) is True
    assert TermSchema("@k(A)").matches(a2, context, constants=[k]) is False
    assert context == {}  # a constant pattern binds nothing
    assert calls == [(A,), (A,)]
    assert all(type(t) is Variable for call in calls for t in call)


def test_constant_arguments_see_bindings_made_earlier_in_the_context():
    func, calls = recorder(a)
    k = Constant("k", TypeSchema("*"), func)
    context = {}
    assert TypeSchema("(t: *)").matches(Arrow(P, Q), context)
    assert TermSchema("@k(t, t -> B, Z)").matches(a, context, [k]) is True
    assert calls == [(Arrow(P, Q), Arrow(Arrow(P, Q), B), Variable("Z"))]


def test_function_side_binds_before_a_constant_argument_reads():
    # x is bound to a term by the function side, so the type argument x conflicts
    func, _ = recorder(a)
    k = Constant("k", TypeSchema("*"), func)
    context = {}
    with pytest.raises(ValueError) as info:
        TermSchema("x @k(x)").matches(fa, context, [k])
    assert str(info.value) == (
        "Context Conflict: 'Tried to access a type variable but it was a term variable.' (generate_type)"
    )
    assert context == {}


NOT_FOUND = "Constant with name 'c' not found(match term pattern)"
CAPTURE = "Invalid pattern '()': cannot use a capture when describing a type in a create operation"
TYPE_WILDCARD = "Invalid pattern '*': cannot use a wild card when describing a type in a create operation"


def type_argument_error(argument, error):
    return (
        f"Invalid query: could not parse type argument passed to constant: '{argument}', "
        f"Error: '{error}' (match term schema)"
    )


@pytest.mark.parametrize(
    "text, constants, message",
    [
        ("@c(A)", None, NOT_FOUND),
        ("@c(A ->)", [], NOT_FOUND),  # the constant is looked up before its arguments
        ("@c((a: *))", "c", CAPTURE),
        ("@c(*)", "c", TYPE_WILDCARD),
        ("@c(A ->)", "c", type_argument_error("A ->", "Schema validation failed for '': Empty pattern")),
        ("@c(A, b c)", "c", type_argument_error("b c", f"Invalid identifier 'b c': {SPACE}")),
        ("@c(1a)", "c", type_argument_error("1a", f"Invalid identifier '1a': {START}")),
    ],
)
def test_constant_pattern_errors_in_matching_and_generation(text, constants, message):
    if constants == "c":
        func, calls = recorder(a)
        constants = [Constant("c", TypeSchema("*"), func)]
    else:
        calls = []
    schema = TermSchema(text)
    for run in (lambda ctx: schema.matches(a, ctx, constants), lambda ctx: schema.as_term(ctx, constants)):
        context = {"k": a}
        with pytest.raises(ValueError) as info:
            run(context)
        assert type(info.value) is ValueError
        assert str(info.value) == message
        assert context == {"k": a}
    assert calls == []


def test_type_argument_nested_too_deep_raises_recursion_error():
    func, _ = recorder(a)
    deep = "(x: " * (MAX_DEPTH + 1) + "*" + ")" * (MAX_DEPTH + 1)
    schema = TermSchema("@c(" + deep + ")")
    with pytest.raises(RecursionError):
        schema.matches(a, None, [Constant("c", TypeSchema("*"), func)])


def test_matches_argument_order():
    schema = TermSchema("x")
    with pytest.raises(TypeError, match="constants"):
        schema.matches(5, 5, "abc")
    with pytest.raises(RuntimeError) as info:
        schema.matches(5, [], [])
    assert str(info.value) == "Python error: 'Expected a dictionary'(python_to_context)"
    context = {"k": a}
    with pytest.raises(RuntimeError) as info:
        schema.matches(5, context, [])
    assert str(info.value) == "Python error: 'Error converting python object '5' to term.'(python_to_term)"
    assert context == {"k": a}


def test_matching_without_a_context():
    assert TermSchema("x x").matches(fa) is False
    assert TermSchema("h x").matches(fa, None, None) is True


# ---- generation --------------------------------------------------------------------


def test_generation_applies_bound_terms():
    schema = TermSchema("h x")
    context = {"h": f, "x": a}
    term = schema.as_term(context)
    assert term == fa and type(term) is Application and term.type() == B
    assert context == {"h": f, "x": a}  # never written


def test_generation_through_a_constant():
    func, calls = recorder(f)
    pair = Constant("pair", TypeSchema("*"), func)
    # the blank inside the constant's parentheses does not split
    assert TermSchema("@pair(A -> B, C) x").as_term({"x": a}, [pair]) == fa
    assert TermSchema("@pair()").as_term(constants=(pair,)) == f
    assert calls == [(Arrow(A, B), C), ()]


@pytest.mark.parametrize(
    "text, context, exception, message",
    [
        ("*", {}, ValueError, "Invalid pattern '*': cannot use a wild card when describing a term in a create operation"),
        ("h *", {"h": f}, ValueError, "Invalid pattern '*': cannot use a wild card when describing a term in a create operation"),
        ("h x", {"h": f, "x": c}, TypeError, "Type mismatch: expected A, got C (in application creation)"),
        ("h x", {"h": a, "x": a}, TypeError, "Type mismatch: expected Application Type, got Variable Type (in application creation)"),
        ("h x", {"h": f}, NameError, "Variable 'x' not found (generate_term)"),
        ("h x", {"x": a}, NameError, "Variable 'h' not found (generate_term)"),  # the function side first
        (
            "h",
            {"h": A},
            ValueError,
            "Context Conflict: 'Tried to access a term variable but it was a type variable.' (generate_term)",
        ),
        ("x", 5, RuntimeError, "Python error: 'Expected a dictionary'(python_to_context)"),
    ],
)
def test_generation_errors(text, context, exception, message):
    with pytest.raises(exception) as info:
        TermSchema(text).as_term(context)
    assert type(info.value) is exception
    assert str(info.value) == message


def test_as_term_converts_constants_before_the_context():
    with pytest.raises(TypeError, match="constants"):
        TermSchema("x").as_term(5, "abc")
    with pytest.raises(TypeError, match="constants"):
        TermSchema("x").as_term(constants=5)


# ---- nesting and size ----------------------------------------------------------------

DEPTH_ERROR = "maximum nesting depth exceeded while parsing term schema"



@pytest.mark.parametrize(
    "text", ["f" + " x" * 100_000, "f" + " x " * 100_000, "f" + " @c()" * 200_000, "f" + " *" * 100_000]
)
def test_long_application_spines_raise_recursion_error(text):
    with pytest.raises(RecursionError) as info:
        TermSchema(text)
    assert str(info.value) == DEPTH_ERROR


@pytest.mark.parametrize(
    "text, same",
    [
        ("@c(" + "(" * 100_000 + "A" + ")" * 100_000 + ")", "@c( " + "(" * 100_000 + "A" + ")" * 100_000 + " )"),
        ("@c(" + ", ".join(["A"] * 100_000) + ")", "@c(" + ",".join(["A"] * 100_000) + ",)"),
        ("@c(" + "(" * 100_000 + ")" * 100_000 + ")", "@c(\t" + "(" * 100_000 + ")" * 100_000 + ")"),
        ("f" + "  " * 100_000 + "x", "f x"),
    ],
)
def test_large_flat_texts_parse(text, same):
    assert TermSchema(text) == TermSchema(same)


@pytest.mark.parametrize("text", ["(" * 100_000 + "x" + ")" * 100_000, "@c(" * 100_000, "x" * 1_000_000])
def test_large_bad_texts_fail(text):
    with pytest.raises(ValueError):
        TermSchema(text)


def test_deeply_parenthesised_type_argument_matches():
    func, calls = recorder(a)
    k = Constant("k", TypeSchema("*"), func)
    schema = TermSchema("@k(" + "(" * 100_000 + "A" + ")" * 100_000 + ")")
    assert schema.matches(a, None, [k]) is True
    assert calls == [(A,)]


def test_spines_at_the_depth_bound_work_fully():
    run_in_small_thread(spines_at_the_depth_bound)


def spines_at_the_depth_bound():
    type_ = A
    for _ in range(MAX_DEPTH):
        type_ = Arrow(A, type_)
    term = h = BasicTerm("h", type_)
    for _ in range(MAX_DEPTH):
        term = term(a)
    schema = TermSchema("h" + " x" * MAX_DEPTH)
    assert schema == TermSchema("h" + "  x" * MAX_DEPTH)
    context = {}
    assert schema.matches(term, context) is True
    assert context == {"h": h, "x": a}
    assert schema.as_term(context) == term
    with pytest.raises(RecursionError):
        TermSchema("h" + " x" * (MAX_DEPTH + 1))


# ---- any text --------------------------------------------------------------------------

term_schema_texts = st.text(alphabet="fx1*@(), \t\u3000é->:", max_size=40)


@settings(max_examples=500)
@given(term_schema_texts)
def test_any_text_parses_or_raises_value_error(text):
    try:
        schema = TermSchema(text)
    except ValueError:
        return
    assert schema == TermSchema(" " + text + "\t")
    assert schema.pattern == text


operands = st.one_of(
    st.sampled_from(["f", "x", "é1", "*"]),
    st.lists(st.sampled_from(["A", "A -> B", "(A, B)", "(a: *)"]), max_size=3).map(
        lambda args: "@k(" + ", ".join(args) + ")"
    ),
)
gaps = st.text(alphabet=" \t\u3000", min_size=0, max_size=3).map(lambda s: " " + s)


@settings(max_examples=300)
@given(st.lists(operands, min_size=1, max_size=8), st.data())
def test_spines_parse_the_same_whatever_the_blanks(spine, data):
    joined = " ".join(spine)
    spaced = "".join(op + data.draw(gaps) for op in spine)
    assert TermSchema(joined) == TermSchema(spaced)
