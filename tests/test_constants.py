import gc
import weakref

import pytest

from vantrel import Arrow, BasicTerm, Constant, TermSchema, TypeSchema, Variable

A, B, P = Variable("A"), Variable("B"), Variable("P")
k_term = BasicTerm("k", A)


def recorder(result):
    """A callable that records the arguments it is called with and returns `result`."""
    calls = []

    def func(*args):
        calls.append(args)
        return result

    return func, calls


def constant(name="c", schema="*", result=k_term):
    func, calls = recorder(result)
    return Constant(name, TypeSchema(schema), func), calls


# ---- construction -------------------------------------------------------------------


def test_attributes():
    schema = TypeSchema("(a: *) -> B")
    c = Constant("not a name!", schema, print)
    assert c.name == "not a name!"
    assert c.type_schema == schema
    assert c.type_schema is not schema
    assert c.type_schema is not c.type_schema
    assert str(c.type_schema) == "TypeSchema('(a: *) -> B')"
    with pytest.raises(AttributeError):
        c.name = "d"


@pytest.mark.parametrize(
    "args, exception, message",
    [
        ((1, "A", 5), TypeError, "argument 'name' must be str, not int"),
        (("c", "A", 5), TypeError, "argument 'type_schema' must be TypeSchema, not str"),
        (("c", TermSchema("A"), print), TypeError, "argument 'type_schema' must be TypeSchema, not TermSchema"),
        (("c", TypeSchema("A"), 5), RuntimeError, "Python error: ''func' argument must be a callable'(new constant)"),
        (("c", TypeSchema("A"), None), RuntimeError, "Python error: ''func' argument must be a callable'(new constant)"),
    ],
)
def test_construction_errors_in_argument_order(args, exception, message):
    with pytest.raises(exception) as info:
        Constant(*args)
    assert type(info.value) is exception
    assert str(info.value) == message


def test_keywords_name_the_parameters():
    c = Constant(func=print, type_schema=TypeSchema("A"), name="c")
    assert c.name == "c"


# ---- calling the object ---------------------------------------------------------------


def test_calling_forwards_positional_arguments_and_returns_anything():
    c, calls = constant(result=[1, 2])
    assert c(1, "two") == [1, 2]
    assert c() == [1, 2]
    assert c(*(), **{}) == [1, 2]
    assert calls == [(1, "two"), (), ()]


def test_calling_propagates_the_callables_exception_unchanged():
    error = KeyError("boom")

    def func(*args):
        raise error

    c = Constant("c", TypeSchema("*"), func)
    with pytest.raises(KeyError) as info:
        c(1)
    assert info.value is error


def test_calling_refuses_keyword_arguments():
    c, calls = constant()
    with pytest.raises(TypeError, match="^Constant objects take no keyword arguments$"):
        c(1, x=2)
    assert calls == []


def test_identity_equality_and_hash():
    func, _ = recorder(k_term)
    c1 = Constant("c", TypeSchema("*"), func)
    c2 = Constant("c", TypeSchema("*"), func)
    assert c1 == c1 and c1 != c2
    assert len({c1, c2, c1}) == 2


# ---- garbage collection ---------------------------------------------------------------


def test_a_cycle_through_the_callable_is_collected():
    def make():
        holder = []

        def func(*args):
            return holder

        holder.append(Constant("c", TypeSchema("*"), func))
        return weakref.ref(func)

    gc.collect()
    ref = make()
    assert ref() is not None
    gc.collect()
    assert ref() is None


def test_the_collector_sees_the_callable_once():
    func, _ = recorder(k_term)
    c = Constant("c", TypeSchema("*"), func)
    referents = gc.get_referents(c)
    assert referents.count(func) == 1
    assert type(c) in referents


# ---- the constants parameter ------------------------------------------------------------

NOT_FOUND = "Constant with name 'c' not found(match term pattern)"


@pytest.mark.parametrize("constants", [None, [], ()])
def test_absent_or_empty_constants_give_an_empty_map(constants):
    with pytest.raises(ValueError) as info:
        TermSchema("@c()").as_term(None, constants)
    assert str(info.value) == NOT_FOUND
    with pytest.raises(ValueError):
        TermSchema("@c()").matches(k_term, constants=constants)
    with pytest.raises(ValueError):
        TermSchema("@c()").as_term()


class Sequence:
    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def test_constants_accept_any_sequence_of_constants():
    c, calls = constant()
    for constants in ([c], (c,), Sequence(c)):
        assert TermSchema("@c()").as_term(constants=constants) == k_term
        assert TermSchema("@c()").matches(k_term, None, constants) is True
    assert len(calls) == 6


@pytest.mark.parametrize(
    "constants, message",
    [
        ("abc", "argument 'constants' must be a sequence of Constant, not str"),
        ("", "argument 'constants' must be a sequence of Constant, not str"),
        (5, "argument 'constants' must be a sequence of Constant, not int"),
        ({}, "argument 'constants' must be a sequence of Constant, not dict"),
        (set(), "argument 'constants' must be a sequence of Constant, not set"),
        (iter([]), "argument 'constants' must be a sequence of Constant, not list_iterator"),
        ([5], "argument 'constants' must be a sequence of Constant, but item 0 is int"),
        (b"ab", "argument 'constants' must be a sequence of Constant, but item 0 is int"),
        ("constant-then-str", "argument 'constants' must be a sequence of Constant, but item 1 is str"),
    ],
)
def test_constants_refusals(constants, message):
    if constants == "constant-then-str":
        constants = [constant()[0], "c"]
    for call in (
        lambda: TermSchema("x").matches(k_term, {}, constants),
        lambda: TermSchema("x").as_term({"x": k_term}, constants),
    ):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_a_failing_sequence_raises_its_own_exception():
    class Broken(Sequence):
        def __getitem__(self, i):
            raise KeyError("inside")

    with pytest.raises(KeyError):
        TermSchema("x").as_term({"x": k_term}, Broken(1))


def test_the_later_of_two_equal_names_wins():
    first, first_calls = constant("k", result=BasicTerm("first", A))
    second, second_calls = constant("k", result=BasicTerm("second", A))
    assert TermSchema("@k()").as_term(constants=[first, second]) == BasicTerm("second", A)
    assert TermSchema("@k()").as_term(constants=[second, first]) == BasicTerm("first", A)
    assert len(first_calls) == len(second_calls) == 1


# ---- applying a constant -------------------------------------------------------------------


def test_the_callable_receives_the_generated_types_in_argument_order():
    c, calls = constant()
    assert TermSchema("@c(A, B -> A, a, (a))").as_term({"a": Arrow(P, P)}, [c]) == k_term
    assert calls == [(A, Arrow(B, A), Arrow(P, P), Arrow(P, P))]
    assert [type(t) for t in calls[0]] == [Variable, Arrow, Arrow, Arrow]


def test_the_schema_of_the_constant_does_not_filter_applications():
    c, _ = constant(schema="X -> Y")
    assert TermSchema("@c(A)").as_term(constants=[c]) == k_term


class StrFails(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def raising(exception):
    def func(*args):
        raise exception

    return func


@pytest.mark.parametrize(
    "func, message",
    [
        (raising(ValueError("bad")), "ValueError: bad"),
        (raising(StrFails()), "StrFails: <exception str() failed>"),
        (
            lambda *args: 1,
            "RuntimeError: Python error: 'Error converting python object '1' to term.'(python_to_term)",
        ),
        (lambda *args: A, "RuntimeError: Python error: 'Error converting python object 'A' to term.'(python_to_term)"),
        (lambda: k_term, "TypeError: <lambda>() takes 0 positional arguments but 1 was given"),
    ],
)
def test_failures_of_the_callable_become_python_errors(func, message):
    c = Constant("c", TypeSchema("*"), func)
    expected = f"Python error: '{message}'(constant 'c' apply)"
    for call in (
        lambda: TermSchema("@c(A)").as_term(constants=[c]),
        lambda: TermSchema("@c(A)").matches(k_term, {}, [c]),
    ):
        with pytest.raises(RuntimeError) as info:
            call()
        assert type(info.value) is RuntimeError
        assert str(info.value) == expected
        assert message.startswith(type(info.value.__cause__).__qualname__ + ": ")  # the callable's own exception
        assert info.value.__context__ is None


def test_the_callable_may_use_the_module_again():
    inner_schema = TermSchema("x")

    def func(*types):
        context = {}
        assert inner_schema.matches(k_term, context)
        return context["x"]

    c = Constant("c", TypeSchema("*"), func)
    assert TermSchema("@c(A)").matches(k_term, None, [c]) is True
