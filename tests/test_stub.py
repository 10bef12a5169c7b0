"""The type stub shipped with the package describes exactly its classes and members."""
import ast
import pathlib

import pytest

import vantrel

# The stub beside the package under test, as type checkers find it.
STUB = pathlib.Path(vantrel.__file__).with_name("__init__.pyi")


def stub_classes():
    tree = ast.parse(STUB.read_text())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members.add(item.target.id)
            classes[node.name] = members
    return classes


def test_stub_lists_every_class():
    assert set(stub_classes()) == set(vantrel.__all__)


@pytest.mark.parametrize("name", vantrel.__all__)
def test_stub_members_exist_and_public_members_are_in_the_stub(name):
    cls = getattr(vantrel, name)
    members = stub_classes()[name]
    for member in members - {"__new__", "__hash__", "__eq__", "__ne__", "__call__"}:
        assert hasattr(cls, member), member
    public = {m for m in vars(cls) if not m.startswith("_")}
    assert public <= members
