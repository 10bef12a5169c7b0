"""Any arguments to any constructor or method give a result or a documented Python exception, never a crash."""
import gc
import itertools

import pytest

import vantrel
from conftest import SelfCopy, Unprintable
from vantrel import (
    Arrow, BasicTerm, Constant, Edge, EdgePattern, Node, NodePattern, PathPattern, TermSchema, TypeSchema, Variable,
)


# str() of Unprintable goes to the unraisable hook where a message needs it.
pytestmark = pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")


class PoolError(Exception):
    """Raised by the pool's own objects; the module may hand it on."""


# What the module raises for arguments it cannot take, with the pool's own exceptions.
DOCUMENTED = (
    TypeError, ValueError, KeyError, AttributeError, NameError, RuntimeError, IndexError, OverflowError, PoolError,
)


class RaisingEq:
    def __eq__(self, other):
        raise PoolError("eq")

    __hash__ = object.__hash__


def pool():
    A, B = Variable("A"), Variable("B")
    f = BasicTerm("f", Arrow(A, B))
    x = BasicTerm("x", A)
    values = [
        A, Arrow(A, B), f, x, f(x), Node(A, x, {"k": RaisingEq()}), Edge(f, Node(A), Node(B)),
        TypeSchema("(a: *) -> b"), TermSchema("g y"), Constant("c", TypeSchema("*"), lambda: x),
        NodePattern("n", properties={"k": 1}), EdgePattern(direction="any"), PathPattern("(a)-[r]->(b)"),
        None, 0, -1, 2**70, 1.5, "", "A", "x y", "(a)", b"A", [], [x], (), {}, {"a": A}, {"a": 5}, {1: A},
        {"k": RaisingEq()}, object(), Unprintable(), SelfCopy(), ..., RaisingEq(), int, lambda *a: a,
    ]
    # A class without an instance above gets one made by calling it with values of the pool,
    # in registration order, so that a class can take instances of the classes before it.
    for name in vantrel.__all__:
        cls = getattr(vantrel, name)
        if not any(isinstance(v, cls) for v in values):
            values.append(first_instance(cls, values))
    return values


def first_instance(cls, values):
    for arity in range(4):
        for args in itertools.product(values, repeat=arity):
            try:
                return cls(*args)
            except DOCUMENTED:
                pass
    raise AssertionError(f"no arguments from the pool make a {cls.__name__}")


def callables():
    for name in vantrel.__all__:
        cls = getattr(vantrel, name)
        yield name, cls
        for member in sorted(vars(cls)):
            if member.startswith("_"):
                continue
            yield f"{name}.{member}", member


def check(error):
    assert isinstance(error, DOCUMENTED), repr(error)
    assert not isinstance(error, SystemError), repr(error)
    assert not (isinstance(error, RuntimeError) and str(error).startswith("internal error")), repr(error)


@pytest.mark.parametrize("name, target", list(callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_every_argument_combination_is_handled(name, target):
    values = pool()
    cls = getattr(vantrel, name.split(".")[0])
    instances = [v for v in values if isinstance(v, cls)]
    # constructors take more parameters than methods
    for arity in range(0, 4 if isinstance(target, type) else 3):
        for args in itertools.product(values, repeat=arity):
            if isinstance(target, type):
                calls = [target]
            else:
                calls = [getattr(inst, target) for inst in instances]
            for call in calls:
                try:
                    result = call(*args) if callable(call) else call
                    str(result), repr(result)
                except Exception as error:
                    check(error)
    gc.collect()
