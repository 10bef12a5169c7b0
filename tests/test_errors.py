"""How failures of the user's code reach the caller: requests to stop pass
through unchanged; other exceptions become RuntimeError with the original as
their __cause__."""
import pytest

from vantrel import Arrow, BasicTerm, Constant, Edge, EdgePattern, Node, NodePattern, TermSchema, TypeSchema, Variable

A = Variable("A")
k = BasicTerm("k", A)


class Halt(BaseException):
    pass


def stop_requests():
    return [KeyboardInterrupt(), SystemExit(3), GeneratorExit(), Halt("now")]


def raises_on_eq(exception):
    """A property value whose == raises `exception` (held by its class: stored values are deep copies)."""

    class RaisesOnEq:
        def __eq__(self, other):
            raise exception

        __hash__ = object.__hash__

    return RaisesOnEq()


def raising(exception):
    def func(*types):
        raise exception

    return func


def through_as_term(exception):
    TermSchema("@c(A)").as_term(constants=[Constant("c", TypeSchema("*"), raising(exception))])


def through_schema_matches(exception):
    TermSchema("@c(A)").matches(k, {}, [Constant("c", TypeSchema("*"), raising(exception))])


def through_node_pattern(exception):
    NodePattern(properties={"v": 1}).matches(Node(A, properties={"v": raises_on_eq(exception)}))


def through_edge_pattern(exception):
    f = BasicTerm("f", Arrow(A, A))
    EdgePattern(properties={"v": 1}).matches(Edge(f, Node(A), Node(A), {"v": raises_on_eq(exception)}))


CALLS = [through_as_term, through_schema_matches, through_node_pattern, through_edge_pattern]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("exception", stop_requests(), ids=lambda e: type(e).__name__)
def test_requests_to_stop_propagate_unchanged(call, exception):
    with pytest.raises(BaseException) as info:
        call(exception)
    assert info.value is exception
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "call, text",
    [
        (through_as_term, "Python error: 'ValueError: bad'(constant 'c' apply)"),
        (through_schema_matches, "Python error: 'ValueError: bad'(constant 'c' apply)"),
        (through_node_pattern, "Python error: 'ValueError: bad'"),
    ],
)
def test_the_users_exception_is_the_cause_of_the_runtime_error(call, text):
    error = ValueError("bad")
    with pytest.raises(RuntimeError) as info:
        call(error)
    assert type(info.value) is RuntimeError
    assert str(info.value) == text
    assert info.value.__cause__ is error
    assert error.__traceback__ is not None  # where it was raised is kept
