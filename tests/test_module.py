import gc
import importlib.metadata
import importlib.util
import pathlib
import subprocess
import sys
import tomllib

import pytest

import vantrel
import vantrel._vantrel

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Registration order.
CLASSES = [
    "Variable", "Arrow", "BasicTerm", "Application", "Constant", "Node", "Edge", "Graph", "TypeSchema", "TermSchema",
    "NodePattern", "EdgePattern", "PathPattern", "Query",
]


def test_all_lists_the_classes_in_registration_order():
    assert vantrel.__all__ == CLASSES
    assert vantrel._vantrel.__all__ == CLASSES
    for name in CLASSES:
        cls = getattr(vantrel, name)
        assert cls is getattr(vantrel._vantrel, name)
        assert isinstance(cls, type)
        assert cls.__name__ == cls.__qualname__ == name
        assert cls.__module__ == "vantrel"


def test_star_import_defines_the_classes():
    namespace = {}
    exec("from vantrel import *", namespace)
    del namespace["__builtins__"]
    assert list(namespace) == CLASSES


def test_version_is_the_project_version():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert vantrel.__version__ == project["version"] == importlib.metadata.version("vantrel")


def test_package_ships_its_stubs_beside_the_extension():
    package = pathlib.Path(vantrel.__file__).parent
    assert pathlib.Path(vantrel._vantrel.__file__).parent == package
    assert (package / "py.typed").is_file()
    assert (package / "__init__.pyi").is_file()


def test_module_defines_nothing_but_the_classes():
    public = {name for name in dir(vantrel) if not name.startswith("_")}
    assert public == set(CLASSES)


def test_second_initialisation_in_one_process_raises_import_error():
    spec = importlib.util.spec_from_file_location("vantrel._vantrel", vantrel._vantrel.__file__)
    with pytest.raises(ImportError, match="only once per interpreter process"):
        importlib.util.module_from_spec(spec)
    # the module already imported keeps working
    assert vantrel.Variable("x").name == "x"


def test_extension_is_a_single_stable_abi_module():
    assert pathlib.Path(vantrel._vantrel.__file__).name == "_vantrel.abi3.so"


def test_import_in_a_fresh_interpreter():
    code = "import vantrel; print(len(vantrel.__all__))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == str(len(CLASSES))


@pytest.mark.parametrize(
    "cls, signature",
    [
        ("Variable", "(name)"),
        ("Arrow", "(left, right)"),
        ("BasicTerm", "(name, type)"),
        ("Application", "(function, argument)"),
        ("Constant", "(name, type_schema, func)"),
        ("Node", "(type, term=None, properties=None)"),
        ("Edge", "(term, start, end, properties=None)"),
        ("TypeSchema", "(pattern)"),
        ("TermSchema", "(pattern)"),
        (
            "NodePattern",
            "(variable=None, type=..., type_schema=None, term=None, term_schema=None, properties=None)",
        ),
        (
            "EdgePattern",
            "(variable=None, type=..., type_schema=None, term=None, term_schema=None, properties=None,"
            " direction=...)",
        ),
        ("PathPattern", "(pattern=None)"),
    ],
)
def test_classes_carry_text_signatures(cls, signature):
    assert getattr(vantrel, cls).__text_signature__ == signature


def test_import_succeeds_when_warnings_are_errors():
    code = "import vantrel; print(vantrel.Variable.__module__)"
    out = subprocess.run(
        [sys.executable, "-W", "error", "-c", code], capture_output=True, text=True, check=True
    )
    assert out.stdout.strip() == "vantrel"


def sample_values():
    """One instance of each value class, plus foreign objects."""
    from vantrel import Arrow, BasicTerm, Edge, Node, TermSchema, TypeSchema, Variable

    A, B = Variable("A"), Variable("B")
    f = BasicTerm("f", Arrow(A, B))
    x = BasicTerm("x", A)
    return [A, Arrow(A, B), x, f(x), Node(A), Edge(f, Node(A), Node(B)), TypeSchema("A"), TermSchema("x"),
            object(), 5, "A", None, 1.5, [A], (A,)]


def test_values_of_different_classes_are_never_equal():
    values = sample_values()
    for i, left in enumerate(values):
        for j, right in enumerate(values):
            if i == j:
                continue
            assert (left == right) is False, (left, right)
            assert (left != right) is True, (left, right)


@pytest.mark.parametrize("name", vantrel.__all__)
@pytest.mark.parametrize(
    "change",
    [
        lambda cls: setattr(cls, "__hash__", lambda self: 0),
        lambda cls: setattr(cls, "__repr__", None),
        lambda cls: setattr(cls, "extra", 1),
        lambda cls: delattr(cls, "__init__" if "__init__" in vars(cls) else "__new__"),
    ],
    ids=["replace hash", "replace repr", "add", "delete"],
)
def test_classes_are_immutable(name, change):
    cls = getattr(vantrel, name)
    before = dict(vars(cls))
    with pytest.raises(TypeError, match=f"immutable type 'vantrel.{name}'"):
        change(cls)
    assert dict(vars(cls)) == before


def reachable_classes():
    """The class of every object of the module that Python code can reach through the collector,
    starting from a graph, a query that ran and what they hold."""
    graph = vantrel.Graph()
    query = graph.query().create(node="x", type=vantrel.Variable("A")).execute()
    classes, seen, todo = set(), set(), [graph, query]
    while todo:
        obj = todo.pop()
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        if type(obj).__module__ == "vantrel":
            classes.add(type(obj))
            todo.extend(gc.get_referents(obj))
    classes.update(type(obj) for obj in gc.get_objects() if type(obj).__module__ == "vantrel")
    return {cls.__name__: cls for cls in classes}


def test_every_class_the_collector_shows_is_public_or_refuses_to_be_made():
    found = reachable_classes()
    hidden = {name: cls for name, cls in found.items() if name not in CLASSES}
    assert sorted(hidden) == ["GraphStore", "QueryOperations", "QueryRows"]
    for name, cls in hidden.items():
        with pytest.raises(TypeError) as raised:
            cls()
        assert str(raised.value) == f"cannot create 'vantrel.{name}' instances"
        for make in (cls.__new__, object.__new__):
            with pytest.raises(TypeError) as raised:
                make(cls)
            assert str(raised.value) == f"object.__new__(vantrel.{name}) is not safe, use vantrel.{name}.__new__()"
    gc.collect()


# What __new__ alone makes of a public class: a whole object, or a TypeError for a required argument.
MADE_BY_NEW = {
    "Graph": lambda graph: graph.query().return_count() == 0 and str(graph) == "Graph(0 nodes, 0 edges)",
    "NodePattern": lambda pattern: pattern.matches(vantrel.Node(vantrel.Variable("A"))) is True,
    "EdgePattern": lambda pattern: pattern.direction == "forward" and pattern.variable is None,
    "PathPattern": lambda pattern: pattern.nodes == [] and pattern.edges == [],
}
FIRST_ARGUMENT = {
    "Variable": "name", "Arrow": "left", "BasicTerm": "name", "Application": "function", "Constant": "name",
    "Node": "type", "Edge": "term", "TypeSchema": "pattern", "TermSchema": "pattern", "Query": "graph",
}


@pytest.mark.parametrize("name", CLASSES)
def test_new_of_a_public_class_makes_a_whole_object_or_refuses(name):
    cls = getattr(vantrel, name)
    if name in MADE_BY_NEW:
        obj = cls.__new__(cls)
        gc.collect()
        repr(obj)
        assert MADE_BY_NEW[name](obj)
    else:
        with pytest.raises(TypeError) as raised:
            cls.__new__(cls)
        assert str(raised.value) == f"{name}() missing required argument '{FIRST_ARGUMENT[name]}' (pos 1)"
    with pytest.raises(TypeError) as raised:
        object.__new__(cls)
    assert str(raised.value) == f"object.__new__(vantrel.{name}) is not safe, use vantrel.{name}.__new__()"
