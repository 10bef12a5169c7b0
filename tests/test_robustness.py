"""Any arguments to any constructor or method give a result or a Python exception, never a crash."""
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


class RaisingEq:
    def __eq__(self, other):
        raise ArithmeticError("eq")

    __hash__ = object.__hash__


def pool():
    A, B = Variable("A"), Variable("B")
    f = BasicTerm("f", Arrow(A, B))
    x = BasicTerm("x", A)
    return [
        A, Arrow(A, B), f, x, f(x), Node(A, x, {"k": RaisingEq()}), Edge(f, Node(A), Node(B)),
        TypeSchema("(a: *) -> b"), TermSchema("g y"), Constant("c", TypeSchema("*"), lambda: x),
        NodePattern("n", properties={"k": 1}), EdgePattern(direction="any"), PathPattern("(a)-[r]->(b)"),
        None, 0, -1, 2**70, 1.5, "", "A", "x y", "(a)", b"A", [], [x], (), {}, {"a": A}, {"a": 5}, {1: A},
        {"k": RaisingEq()}, object(), Unprintable(), SelfCopy(), ..., RaisingEq(), int, lambda *a: a,
    ]


def callables():
    for name in vantrel.__all__:
        cls = getattr(vantrel, name)
        yield name, cls
        for member in sorted(vars(cls)):
            if member.startswith("_"):
                continue
            yield f"{name}.{member}", member


@pytest.mark.parametrize("name, target", list(callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_every_argument_combination_is_handled(name, target):
    values = pool()
    instances = [v for v in values if type(v).__name__ == name.split(".")[0]]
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
                except Exception:
                    pass
    gc.collect()
