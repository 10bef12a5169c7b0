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
