"""Nodes and edges: identifiers, texts, checked construction, copies, equality and hashing."""

import operator

import pytest

from conftest import SANITIZED, sha
from store_checks import run_python
from vantrel import Application, Arrow, BasicTerm, Edge, Node, Variable

A, B, C = Variable("A"), Variable("B"), Variable("C")
AB = Arrow(A, B)
a = BasicTerm("a", A)
b = BasicTerm("b", B)
f = BasicTerm("f", AB)  # f : A -> B
g = BasicTerm("g", Arrow(A, A))  # g : A -> A
h = BasicTerm("h", Arrow(A, AB))  # h : A -> (A -> B)
k = BasicTerm("k", Arrow(AB, C))  # k : (A -> B) -> C


def signed_hash(uid):
    value = int(uid[:16], 16)
    if value >= 2**63:
        value -= 2**64
    return -2 if value == -1 else value


# ---- identifiers ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, inner",
    [
        (lambda: Node(A), lambda: A.uid()),
        (lambda: Node(A, a), lambda: A.uid()),
        (lambda: Node(A, properties={"x": 1}), lambda: A.uid()),
        (lambda: Node(AB, f), lambda: AB.uid()),
        (lambda: Node(Arrow(AB, C)), lambda: Arrow(AB, C).uid()),
    ],
)
def test_node_uid_is_the_digest_of_its_type_uid(make, inner):
    uid = make().uid()
    assert uid == sha("node:" + inner())
    assert len(uid) == 64 and uid == uid.lower()


@pytest.mark.parametrize(
    "make, term",
    [
        (lambda: Edge(f, Node(A), Node(B)), f),
        (lambda: Edge(f, Node(A, a), Node(B, b), {"w": 1}), f),
        (lambda: Edge(g, Node(A), Node(A)), g),
        (lambda: Edge(h(a), Node(A), Node(B)), Application(h, a)),
        (lambda: Edge(k, Node(AB), Node(C)), k),
    ],
)
def test_edge_uid_is_the_digest_of_its_term_uid(make, term):
    uid = make().uid()
    assert uid == sha("edge:" + term.uid())
    assert len(uid) == 64 and uid == uid.lower()


def test_uid_is_a_new_str_each_time():
    node = Node(A)
    assert node.uid() == node.uid()
    assert isinstance(node.uid(), str)


# ---- texts --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: Node(A), "Node(A)"),
        (lambda: Node(A, a), "Node(A, a)"),
        (lambda: Node(A, a, {"p": 1}), "Node(A, a)"),
        (lambda: Node(AB, f), "Node((A -> B), f)"),
        (lambda: Node(B, f(a)), "Node(B, (f a))"),
        (lambda: Edge(f, Node(A), Node(B)), "Edge(f: A -> B)"),
        (lambda: Edge(f, Node(A, a), Node(B), {"p": 1}), "Edge(f: A -> B)"),
        (lambda: Edge(g, Node(A), Node(A)), "Edge(g: A -> A)"),
        (lambda: Edge(h(a), Node(A), Node(B)), "Edge((h a): A -> B)"),
        (lambda: Edge(k, Node(AB), Node(C)), "Edge(k: (A -> B) -> C)"),
    ],
)
def test_text_forms(make, text):
    element = make()
    assert str(element) == text
    assert repr(element) == text


# ---- construction, checks in order -----------------------------------------------------------

TYPE_CONVERSION = "Python error: 'Expected Variable or Arrow, got 5 of type int'(python_to_type)"
TERM_CONVERSION = "Python error: 'Error converting python object '5' to term.'(python_to_term)"
NOT_A_DICT = "properties must be dict, not list"


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((5,), {}, RuntimeError, TYPE_CONVERSION),
        ((5, 5, []), {}, RuntimeError, TYPE_CONVERSION),
        ((A, 5, []), {}, RuntimeError, TERM_CONVERSION),
        ((A, A), {}, RuntimeError, "Python error: 'Error converting python object 'A' to term.'(python_to_term)"),
        ((A, b, []), {}, TypeError, NOT_A_DICT),
        ((A, b), {}, TypeError, "Type mismatch: expected A, got B (in new node)"),
        ((AB, a), {}, TypeError, "Type mismatch: expected (A -> B), got A (in new node)"),
        ((A, None, []), {}, TypeError, NOT_A_DICT),
        ((A,), {"properties": {1: 1}}, TypeError, "property names must be str, not int"),
    ],
)
def test_node_constructor_checks_in_order(args, kwargs, error, text):
    with pytest.raises(error) as info:
        Node(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == text


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((5, 5, 5, []), TypeError, "argument 'start' must be Node, not int"),
        ((f, A, Node(B)), TypeError, "argument 'start' must be Node, not Variable"),
        ((5, Node(A), 5, []), TypeError, "argument 'end' must be Node, not int"),
        ((f, Node(A), Edge(f, Node(A), Node(B))), TypeError, "argument 'end' must be Node, not Edge"),
        ((5, Node(A), Node(B), []), RuntimeError, TERM_CONVERSION),
        ((a, Node(A), Node(B), []), TypeError, NOT_A_DICT),
        ((a, Node(B), Node(C)), TypeError, "Invalid Type: 'Edges must contain terms of an application type'"),
        ((f(a), Node(A), Node(B)), TypeError, "Invalid Type: 'Edges must contain terms of an application type'"),
        ((f, Node(B), Node(C)), TypeError, "Type mismatch: expected A, got B (in new edge - left)"),
        ((f, Node(B), Node(B)), TypeError, "Type mismatch: expected A, got B (in new edge - left)"),
        ((f, Node(A), Node(C)), TypeError, "Type mismatch: expected B, got C (in new edge - right)"),
        ((k, Node(A), Node(C)), TypeError, "Type mismatch: expected (A -> B), got A (in new edge - left)"),
    ],
)
def test_edge_constructor_checks_in_order(args, error, text):
    with pytest.raises(error) as info:
        Edge(*args)
    assert type(info.value) is error
    assert str(info.value) == text


@pytest.mark.parametrize(
    "cls, args, missing",
    [(Node, (), "type"), (Edge, (), "term"), (Edge, (f,), "start"), (Edge, (f, Node(A)), "end")],
)
def test_missing_arguments_are_named(cls, args, missing):
    with pytest.raises(TypeError, match=f"'{missing}'"):
        cls(*args)


def test_surplus_arguments_are_refused():
    with pytest.raises(TypeError):
        Node(A, a, {}, 1)
    with pytest.raises(TypeError):
        Edge(f, Node(A), Node(B), {}, 1)
    with pytest.raises(TypeError):
        Node(A, colour="red")


def test_keywords_and_none_for_optional_arguments():
    node = Node(type=A, term=None, properties=None)
    assert node.term is None
    assert dict(node.properties) == {}
    edge = Edge(term=f, start=Node(A), end=Node(B), properties=None)
    assert str(edge) == "Edge(f: A -> B)"
    assert Node(properties={"x": 1}, term=a, type=A).properties == {"x": 1}


# ---- getters --------------------------------------------------------------------------------


def test_node_getters():
    node = Node(A, a, {"x": 1})
    assert node.type == A
    assert type(node.type) is Variable
    assert node.type is not node.type
    assert node.term == a
    assert type(node.term) is BasicTerm
    assert node.term is not node.term
    assert node.properties == {"x": 1}
    assert Node(A).term is None
    assert type(Node(AB).type) is Arrow
    assert type(Node(B, f(a)).term) is Application


def test_edge_getters():
    start, end = Node(A, a, {"s": 1}), Node(B, properties={"e": 2})
    edge = Edge(f, start, end, {"w": 3})
    assert edge.term == f
    assert edge.term is not edge.term
    assert edge.properties == {"w": 3}
    assert edge.start == start and edge.end == end
    assert edge.start.term == a
    assert edge.start.properties == {"s": 1}
    assert edge.end.term is None
    assert edge.end.properties == {"e": 2}


def test_endpoints_are_new_nodes_each_time():
    start = Node(A)
    edge = Edge(f, start, Node(B))
    first, second = edge.start, edge.start
    assert first is not start and first is not second
    assert first == start == second
    assert type(first) is Node


def test_a_self_loop_has_both_ends_of_one_type():
    node = Node(A, a)
    edge = Edge(g, node, node)
    assert str(edge) == "Edge(g: A -> A)"
    assert edge.start == edge.end == node
    assert edge.start is not edge.end


def test_changing_the_constructors_dict_later_changes_nothing():
    properties = {"x": [1]}
    node = Node(A, properties=properties)
    edge = Edge(f, node, Node(B), properties)
    properties["x"].append(2)
    properties["y"] = 3
    assert node.properties == {"x": (1,)}
    assert edge.properties == {"x": (1,)}
    assert edge.start.properties == {"x": (1,)}


@pytest.mark.parametrize(
    "element, name",
    [(Node(A), "type"), (Node(A), "term"), (Node(A), "properties"), (Edge(f, Node(A), Node(B)), "start")],
)
def test_attributes_are_read_only(element, name):
    with pytest.raises(AttributeError):
        setattr(element, name, None)


@pytest.mark.parametrize(
    "cls, names", [(Node, ["type", "term", "properties"]), (Edge, ["term", "start", "end", "properties"])]
)
def test_properties_in_declared_order(cls, names):
    declared = [name for name, value in vars(cls).items() if type(value).__name__ == "getset_descriptor"]
    assert declared == names
    assert cls.uid.__text_signature__ == "($self)"


# ---- equality, hashing, ordering ---------------------------------------------------------------


def test_nodes_are_equal_by_type_alone():
    plain, with_term, with_properties = Node(A), Node(A, a), Node(A, properties={"x": 1})
    assert plain == with_term == with_properties
    assert hash(plain) == hash(with_term) == hash(with_properties)
    assert not plain != with_term
    assert plain != Node(B)
    assert Node(AB) == Node(Arrow(A, B))


def test_edges_are_equal_by_term_alone():
    one = Edge(f, Node(A), Node(B))
    other = Edge(f, Node(A, a), Node(B, b), {"w": 1})
    assert one == other
    assert hash(one) == hash(other)
    assert one != Edge(BasicTerm("f2", AB), Node(A), Node(B))


@pytest.mark.parametrize(
    "element, other",
    [
        (Node(A), 5),
        (Node(A), A),
        (Node(A), "Node(A)"),
        (Edge(f, Node(A), Node(B)), f),
        (Node(A), Edge(g, Node(A), Node(A))),
    ],
)
def test_comparison_with_another_class(element, other):
    assert (element == other) is False
    assert (element != other) is True
    assert (other == element) is False
    assert element.__eq__(other) is NotImplemented


@pytest.mark.parametrize(
    "element",
    [Node(A), Node(AB, f), Node(Arrow(AB, C)), Edge(f, Node(A), Node(B)), Edge(h(a), Node(A), Node(B))],
)
def test_hash_is_the_first_sixteen_hex_digits_as_signed(element):
    assert hash(element) == signed_hash(element.uid())


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("element", [Node(A), Edge(f, Node(A), Node(B))])
def test_ordering_is_not_defined(op, element):
    with pytest.raises(TypeError):
        op(element, element)


def test_elements_work_as_dict_keys_and_set_members():
    nodes = {Node(A), Node(A, a), Node(B)}
    assert len(nodes) == 2
    table = {Edge(f, Node(A), Node(B)): "f"}
    assert table[Edge(f, Node(A, a), Node(B))] == "f"


# ---- long chains ----------------------------------------------------------------------------

# Element i holds element i - 1 as a property value, then the last is dropped (or the graph
# holding it, or a cycle through a graph holding it is collected); run in a child interpreter,
# since a C stack overflow would end this one.
FREE_CHAIN = """
import gc, sys, threading
from vantrel import Arrow, BasicTerm, Edge, Graph, Node, Variable

kind, links, stack_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
A = Variable("A")
loop = BasicTerm("g", Arrow(A, A))

class Back:
    def __deepcopy__(self, memo):
        return self

def chain():
    if kind == "nodes":
        head = Node(A)
        for _ in range(links):
            head = Node(A, properties={"next": head})
    elif kind == "edges":
        a = Node(A)
        head = Edge(loop, a, a)
        for _ in range(links):
            head = Edge(loop, a, a, properties={"next": head})
    elif kind == "collected":
        head = Node(A)
        for _ in range(links):
            head = Node(A, properties={"next": head})
        graph = Graph()
        back = Back()
        back.graph = graph  # a cycle through the store: only the collector frees it
        graph.query().create(node="x", type=A, properties={"chain": head, "back": back}).execute()
        head = graph
    else:
        head = Graph()
        previous = {}
        for i in range(links):
            rows = head.query().create(node="n", type=Variable(f"T{i}"), properties=previous).return_("n")
            previous = {"previous": rows[0]["n"]}
        assert head.query().match(node="n").return_count() == links
    return [head]

def free():
    held = chain()
    held.clear()
    gc.collect()
    print("freed")

if stack_size:
    threading.stack_size(stack_size)
    worker = threading.Thread(target=free)
    worker.start()
    worker.join()
else:
    free()
"""


@pytest.mark.parametrize(
    "kind, links, stack_size",
    [
        ("nodes", 10**6, 0),
        ("edges", 10**6, 0),
        ("graph", 10**5, 0),
        ("nodes", 10**5, 1 << 20),
        ("edges", 10**5, 1 << 20),
        ("graph", 10**5, 1 << 20),
        ("collected", 10**5, 1 << 20),
    ],
    ids=[
        "nodes", "edges", "graph", "nodes-small-thread", "edges-small-thread", "graph-small-thread",
        "collected-small-thread",
    ],
)
def test_a_long_chain_of_elements_holding_elements_is_freed(kind, links, stack_size):
    if SANITIZED:
        stack_size *= 8  # the instrumented frames take several times the stack
    status, out, err = run_python("-c", FREE_CHAIN, kind, str(links), str(stack_size), timeout=300)
    assert (status, out) == (0, "freed\n"), err
