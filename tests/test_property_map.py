"""Properties taken from Python and handed back: deep copies in, read-only deep copies out."""

import collections
import gc
import sys
import subprocess
import types

import pytest
from hypothesis import given
from hypothesis import strategies as st

from conftest import SelfCopy, assert_cycle_is_collected, resident_bytes

import vantrel
from vantrel import Arrow, BasicTerm, Edge, Node, Variable

A = Variable("A")
B = Variable("B")
f = BasicTerm("f", Arrow(A, B))


def node_properties(properties):
    return Node(A, properties=properties).properties


def edge_properties(properties):
    return Edge(f, Node(A), Node(B), properties).properties


HOLDERS = pytest.mark.parametrize("holder", [node_properties, edge_properties], ids=["node", "edge"])


class CountingCopy:
    """Counts deep copies; each copy is a new object."""

    copies = 0
    memos = []

    def __init__(self, tag="x"):
        self.tag = tag

    def __deepcopy__(self, memo):
        CountingCopy.copies += 1
        CountingCopy.memos.append(dict(memo))
        return CountingCopy(self.tag)


class ByIdentity:
    pass


class StrKey(str):
    pass


class DictSubclass(dict):
    pass


class ListSubclass(list):
    pass


# ---- what is accepted and refused ------------------------------------------------------


@HOLDERS
@pytest.mark.parametrize(
    "value, class_name",
    [
        ([], "list"),
        ((), "tuple"),
        ([("a", 1)], "list"),
        ("a", "str"),
        (5, "int"),
        ({"a"}, "set"),
        (types.MappingProxyType({"a": 1}), "mappingproxy"),
    ],
)
def test_a_value_that_is_not_a_dict_is_refused(holder, value, class_name):
    with pytest.raises(TypeError) as info:
        holder(value)
    assert str(info.value) == f"properties must be dict, not {class_name}"


def test_the_view_handed_out_is_refused_and_a_dict_made_from_it_is_accepted():
    view = node_properties({"a": 1})
    with pytest.raises(TypeError, match=r"^properties must be dict, not mappingproxy$"):
        Node(A, properties=view)
    assert Node(A, properties=dict(view)).properties == {"a": 1}


@HOLDERS
@pytest.mark.parametrize(
    "key, class_name",
    [(1, "int"), (b"a", "bytes"), (None, "NoneType"), (("a",), "tuple")],
)
def test_a_key_that_is_not_a_str_is_refused(holder, key, class_name):
    with pytest.raises(TypeError) as info:
        holder({"fine": 1, key: 2})
    assert str(info.value) == f"property names must be str, not {class_name}"


@HOLDERS
def test_a_key_that_cannot_be_utf8_is_the_encoding_error(holder):
    with pytest.raises(UnicodeEncodeError):
        holder({"a\udc80": 1})


@pytest.mark.parametrize(
    "properties",
    [
        DictSubclass(a=1),
        collections.OrderedDict(a=1),
        collections.defaultdict(int, a=1),
        {StrKey("a"): 1},
    ],
    ids=["dict subclass", "OrderedDict", "defaultdict", "str subclass key"],
)
def test_dict_and_str_subclasses_are_accepted(properties):
    view = node_properties(properties)
    assert dict(view) == {"a": 1}
    assert type(next(iter(view))) is str


def test_names_are_kept_exactly_as_written():
    names = ["", " padded ", "it's", "é", "with space", "None", "1"]
    view = node_properties({name: i for i, name in enumerate(names)})
    assert list(view) == names
    assert [view[name] for name in names] == list(range(len(names)))


@given(st.text(st.one_of(st.characters(), st.sampled_from(["\ud800", "\udc80", "\udfff"]))))
def test_any_name_comes_back_unchanged_or_fails_to_encode(name):
    try:
        view = node_properties({name: 1})
    except UnicodeEncodeError:
        assert any(0xD800 <= ord(c) <= 0xDFFF for c in name)
    else:
        assert list(view) == [name]


def test_equal_names_from_distinct_keys_keep_the_later_value():
    class Collide(str):
        def __hash__(self):
            return id(self)

        def __eq__(self, other):
            return self is other

    properties = {Collide("k"): 1, Collide("k"): 2}
    assert len(properties) == 2
    assert dict(node_properties(properties)) == {"k": 2}


# ---- copies in ---------------------------------------------------------------------------


def test_one_deepcopy_per_value_without_a_shared_memo():
    CountingCopy.copies = 0
    CountingCopy.memos = []
    shared = CountingCopy()
    Node(A, properties={"a": shared, "b": shared, "c": 3})
    assert CountingCopy.copies == 2
    assert CountingCopy.memos == [{}, {}]


def test_later_changes_to_the_callers_values_do_not_reach_the_stored_values():
    inner = [1, 2]
    nested = {"k": [3]}
    properties = {"list": inner, "dict": nested}
    node = Node(A, properties=properties)
    inner.append(99)
    nested["k"].append(99)
    nested["new"] = 1
    properties["added"] = 1
    assert dict(node.properties) == {"list": (1, 2), "dict": {"k": (3,)}}


def test_two_keys_bound_to_one_list_become_independent_copies():
    CountingCopy.copies = 0
    shared = [CountingCopy()]
    node = Node(A, properties={"a": shared, "b": shared})
    # one copy of the list per key: its element was copied twice
    assert CountingCopy.copies == 2
    assert len(node.properties["a"]) == len(node.properties["b"]) == 1


def test_the_callers_dict_is_never_changed_even_when_conversion_fails():
    values = [1, {"x": [2]}]
    properties = {"a": values, "b": 2, 3: "bad key"}
    snapshot = repr(properties)
    with pytest.raises(TypeError):
        Node(A, properties=properties)
    assert repr(properties) == snapshot
    assert properties["a"] is values


def test_an_uncopyable_value_raises_its_own_exception_unchanged():
    class Refuses:
        def __deepcopy__(self, memo):
            raise ValueError("cannot copy me")

    with pytest.raises(ValueError, match=r"^cannot copy me$"):
        Node(A, properties={"a": Refuses()})
    with pytest.raises(ValueError, match=r"^cannot copy me$"):
        Edge(f, Node(A), Node(B), {"a": Refuses()})


def test_a_value_that_stops_copying_later_fails_the_getter():
    class CopiesOnce:
        allowed = True

        def __deepcopy__(self, memo):
            if not CopiesOnce.allowed:
                raise LookupError("no more copies")
            return CopiesOnce()

    node = Node(A, properties={"a": CopiesOnce()})
    CopiesOnce.allowed = False
    with pytest.raises(LookupError, match=r"^no more copies$"):
        node.properties


def test_a_value_that_changes_the_callers_dict_while_being_copied_is_safe():
    properties = {}

    class Meddles:
        def __deepcopy__(self, memo):
            properties.clear()
            properties.update({f"k{i}": i for i in range(50)})
            return 7

    properties["a"] = Meddles()
    node = Node(A, properties=properties)
    assert dict(node.properties) == {"a": 7}


# ---- read-only copies out ----------------------------------------------------------------


@HOLDERS
def test_no_properties_give_an_empty_read_only_mapping(holder):
    view = holder({})
    assert type(view) is types.MappingProxyType
    assert dict(view) == {}
    with pytest.raises(TypeError):
        view["a"] = 1


def test_absent_properties_give_an_empty_read_only_mapping():
    for element in (Node(A), Node(A, None, None), Edge(f, Node(A), Node(B)), Edge(f, Node(A), Node(B), None)):
        assert type(element.properties) is types.MappingProxyType
        assert dict(element.properties) == {}


@pytest.mark.parametrize(
    "value, expected, expected_type",
    [
        ([1, [2, 3]], (1, (2, 3)), tuple),
        (ListSubclass([1, 2]), (1, 2), tuple),
        ((1, 2), (1, 2), tuple),
        ({1, 2}, {1, 2}, set),
        (frozenset({1}), frozenset({1}), frozenset),
        ("text", "text", str),
        (None, None, type(None)),
        (3.5, 3.5, float),
        (b"raw", b"raw", bytes),
    ],
)
def test_values_come_back_converted(value, expected, expected_type):
    got = node_properties({"v": value})["v"]
    assert type(got) is expected_type
    assert got == expected


@pytest.mark.parametrize("value", [{"k": [1, {"deep": [2]}]}, DictSubclass(k=[1, {"deep": [2]}])])
def test_nested_dicts_become_read_only_mappings(value):
    got = node_properties({"v": value})["v"]
    assert type(got) is types.MappingProxyType
    assert got["k"][0] == 1
    assert type(got["k"]) is tuple
    assert type(got["k"][1]) is types.MappingProxyType
    assert got["k"][1]["deep"] == (2,)
    with pytest.raises(TypeError):
        got["k"] = 1
    with pytest.raises(TypeError):
        got["k"][1]["x"] = 1


def test_nested_dict_keys_are_kept_as_objects():
    key = (1, "t")
    got = node_properties({"v": {key: "a", 2: "b"}})["v"]
    assert dict(got) == {(1, "t"): "a", 2: "b"}


def test_a_tuple_holding_a_list_keeps_a_mutable_copy_that_changes_nothing_stored():
    node = Node(A, properties={"v": (1, [2])})
    got = node.properties["v"]
    assert type(got[1]) is list
    got[1].append(3)
    assert node.properties["v"] == (1, [2])


def test_a_set_is_a_copy_that_changes_nothing_stored():
    node = Node(A, properties={"v": {1}})
    got = node.properties["v"]
    got.add(2)
    assert node.properties["v"] == {1}


def test_no_aliasing_with_the_callers_objects_in_either_direction():
    original_set = {1}
    original_tuple = (1, [2])
    node = Node(A, properties={"s": original_set, "t": original_tuple})
    view = node.properties
    assert view["s"] is not original_set
    assert view["t"] is not original_tuple
    assert view["t"][1] is not original_tuple[1]
    view["s"].add(5)
    view["t"][1].append(5)
    assert original_set == {1}
    assert original_tuple == (1, [2])


def test_each_read_is_a_new_view_of_fresh_copies():
    node = Node(A, properties={"n": 1, "l": [1], "d": {"k": "v"}})
    first, second = node.properties, node.properties
    assert first is not second
    assert first == second
    identity = Node(A, properties={"o": ByIdentity()})
    assert identity.properties != identity.properties


def test_each_read_copies_again():
    node = Node(A, properties={"a": CountingCopy()})
    CountingCopy.copies = 0
    node.properties
    node.properties
    assert CountingCopy.copies == 2


def self_containing_list():
    cyclic = [1]
    cyclic.append(cyclic)
    return cyclic


def self_containing_dict():
    cyclic = {"a": 1}
    cyclic["me"] = cyclic
    return cyclic


def cycle_through_both():
    outer = [{"k": []}]
    outer[0]["k"].append(outer)
    return {"deep": outer}


HOLDER_CLASSES = pytest.mark.parametrize(
    "make",
    [
        lambda p: Node(A, properties=p),
        lambda p: Edge(f, Node(A), Node(B), p),
        lambda p: vantrel.NodePattern(properties=p),
        lambda p: vantrel.EdgePattern(properties=p),
    ],
    ids=["Node", "Edge", "NodePattern", "EdgePattern"],
)


@HOLDER_CLASSES
@pytest.mark.parametrize("value", [self_containing_list, self_containing_dict, cycle_through_both])
def test_a_value_that_contains_itself_is_refused_naming_the_property(make, value):
    with pytest.raises(ValueError, match=r"^property 'c' contains itself$"):
        make({"ok": 1, "c": value()})


@HOLDER_CLASSES
def test_shared_values_that_contain_no_cycle_are_accepted(make):
    inner = [1]
    shared = {"x": inner}
    got = make({"v": [inner, inner, shared, shared], "w": (inner, inner)}).properties
    assert got["v"] == ((1,), (1,), {"x": (1,)}, {"x": (1,)})
    assert got["w"] == ([1], [1])


def test_a_value_whose_copy_contains_itself_fails_the_getter_naming_the_property():
    class CyclicOnSecondCopy:
        def __init__(self):
            self.copies = 0

        def __deepcopy__(self, memo):
            self.copies += 1
            return self if self.copies == 1 else self_containing_list()

    node = Node(A, properties={"ok": 1, "k": CyclicOnSecondCopy()})
    with pytest.raises(ValueError, match=r"^property 'k' contains itself$"):
        node.properties
    assert str(node) == "Node(A)"


def test_a_value_sharing_its_parts_exponentially_converts_once_per_part():
    value = [1]
    for _ in range(100):
        value = [value, value]  # 2**100 paths, 101 distinct lists
    got = Node(A, properties={"v": value}).properties["v"]
    for _ in range(100):
        assert type(got) is tuple and len(got) == 2 and got[0] is got[1]
        got = got[0]
    assert got == (1,)


def test_deep_nesting_fails_cleanly():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        Node(A, properties={"d": deep})


DEEP_READ = """
import sys, types
from vantrel import Node, Variable
sys.setrecursionlimit(10**6)
DEPTH = 50_000
deep_list, deep_dict = [], {}
for _ in range(DEPTH):
    deep_list, deep_dict = [deep_list], {"k": deep_dict}
got = Node(Variable("A"), properties={"l": deep_list, "d": deep_dict}).properties
levels = [0, 0]
value = got["l"]
while value:
    assert type(value) is tuple
    value, levels[0] = value[0], levels[0] + 1
value = got["d"]
while value:
    assert type(value) is types.MappingProxyType
    value, levels[1] = value["k"], levels[1] + 1
print(levels)
"""


def test_reading_deeply_nested_values_needs_no_c_recursion():
    # In a process of its own: a C stack overflow would take pytest down.
    out = subprocess.run([sys.executable, "-c", DEEP_READ], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[50000, 50000]"


# ---- the helper modules are looked up on every call ---------------------------------------


def test_copy_is_looked_up_through_the_import_machinery(monkeypatch):
    calls = []
    fake = types.ModuleType("copy")
    fake.deepcopy = lambda value: calls.append(value) or ("copied", value)
    node = Node(A, properties={"a": 1})
    monkeypatch.setitem(sys.modules, "copy", fake)
    assert Node(A, properties={"b": 2}).properties["b"] == ("copied", ("copied", 2))
    assert node.properties["a"] == ("copied", 1)
    assert calls == [2, ("copied", 2), 1]


def test_an_unimportable_copy_module_fails_after_the_dict_check(monkeypatch):
    monkeypatch.setitem(sys.modules, "copy", None)
    with pytest.raises(TypeError, match=r"^properties must be dict, not list$"):
        Node(A, properties=[])
    with pytest.raises(ImportError):
        Node(A, properties={})


def test_a_copy_module_without_deepcopy_fails(monkeypatch):
    monkeypatch.setitem(sys.modules, "copy", types.ModuleType("copy"))
    with pytest.raises(AttributeError):
        Node(A, properties={"a": 1})


def test_an_unimportable_types_module_fails_the_getter(monkeypatch):
    node = Node(A, properties={"a": 1})
    monkeypatch.setitem(sys.modules, "types", None)
    with pytest.raises(ImportError):
        node.properties


# ---- references ----------------------------------------------------------------------------


def test_references_to_a_shared_value_return_to_their_start():
    shared = ("shared value", 42)
    assert __import__("copy").deepcopy(shared) is shared
    gc.collect()
    before = sys.getrefcount(shared)
    for _ in range(500):
        node = Node(A, properties={"a": shared, "b": [shared]})
        edge = Edge(f, node, Node(B, properties={"c": shared}), {"d": shared})
        node.properties, edge.properties, edge.start.properties, edge.end.properties
        str(node), str(edge), hash(node), node == edge.start
    del node, edge
    gc.collect()
    assert sys.getrefcount(shared) == before


def test_failed_conversions_release_what_they_took():
    shared = SelfCopy()
    before = sys.getrefcount(shared)
    for _ in range(200):
        with pytest.raises(TypeError):
            Node(A, properties={"a": shared, "b": shared, 1: shared})
        with pytest.raises(TypeError):
            Edge(f, Node(A, properties={"a": shared}), 5)
        with pytest.raises(TypeError):
            Node(A, BasicTerm("b", B), {"a": shared})
    assert sys.getrefcount(shared) == before


@pytest.mark.memory
def test_memory_stays_flat_over_many_elements():
    def work(count):
        for _ in range(count):
            node = Node(A, properties={"l": [1, 2, {"k": "v"}], "s": "text" * 10})
            edge = Edge(f, node, Node(B), {"w": [1.5]})
            node.properties, edge.properties, edge.start, edge.end, str(edge), edge.uid()

    work(10_000)
    gc.collect()
    before = resident_bytes()
    work(100_000)
    gc.collect()
    # a leak of a few bytes per element would show as several MiB here
    assert resident_bytes() - before < 4 * 1024 * 1024


@pytest.mark.parametrize(
    "make",
    [
        lambda value: Node(A, properties={"v": value}),
        lambda value: Edge(f, Node(A), Node(B), {"v": value}),
        lambda value: Edge(f, Node(A, properties={"v": value}), Node(B)),
        lambda value: Edge(f, Node(A), Node(B, properties={"v": value})),
    ],
    ids=["node", "edge", "edge start", "edge end"],
)
def test_a_cycle_through_a_property_value_is_collected(make):
    assert_cycle_is_collected(make)


@pytest.mark.parametrize(
    "make, tracked",
    [
        (lambda: Node(A), False),
        (lambda: Node(A, properties={"s": "text", "n": 1, "x": 1.5, "t": (1, "a")}), False),
        (lambda: Node(A, properties={"l": [1]}), True),
        (lambda: Edge(f, Node(A), Node(B)), False),
        (lambda: Edge(f, Node(A), Node(B), {"d": {}}), True),
        (lambda: Edge(f, Node(A, properties={"l": []}), Node(B)), True),
    ],
    ids=["bare node", "node of atoms", "node holding a list", "bare edge", "edge holding a dict", "edge at such a node"],
)
def test_elements_are_tracked_by_the_collector_when_they_can_reach_a_container(make, tracked):
    gc.collect()  # settles the tracking of the tuple above
    assert gc.is_tracked(make()) is tracked
    assert vantrel.Node.__flags__ & (1 << 14)  # Py_TPFLAGS_HAVE_GC
