"""What the README, the examples and the docstrings say is what the module does.

The README's code and the scripts in examples/ run, and print exactly what their
"# prints:" comments say. Every class, method and property has a docstring, whose
Args list the text signature's parameters; the README's tables agree with the
signatures and with the exceptions the docstrings list."""
import builtins
import contextlib
import io
import pathlib
import re
import shutil
import subprocess
import sys
import tokenize

import pytest

import vantrel

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
CLAIM = "# prints: "


def claims(source):
    """The text of every "# prints: " comment, in order."""
    comments = [
        token.string
        for token in tokenize.generate_tokens(io.StringIO(source).readline)
        if token.type == tokenize.COMMENT
    ]
    return [comment[len(CLAIM):] for comment in comments if comment.startswith(CLAIM)]


def check_output(printed, claimed):
    """Each printed line is the claim in its place; "..." in a claim stands for any text."""
    lines = printed.splitlines()
    patterns = [re.compile(".*".join(map(re.escape, claim.split("...")))) for claim in claimed]
    wrong = [
        (claim, line) for claim, pattern, line in zip(claimed, patterns, lines) if not pattern.fullmatch(line)
    ]
    assert not wrong, f"printed lines differ from their claims (claim, line): {wrong}"
    assert len(lines) == len(claimed), f"printed {lines}, claimed {claimed}"


@pytest.mark.parametrize("block", re.findall(r"```python\n(.*?)```", README, re.S), ids=lambda b: b.split("\n")[-2])
def test_readme_code_prints_what_it_says(block):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block, "README.md", "exec"), {})
    check_output(out.getvalue(), claims(block))


@pytest.mark.parametrize("script", sorted((ROOT / "examples").glob("*.py")), ids=lambda p: p.name)
def test_example_prints_what_it_says(script):
    source = script.read_text()
    if "shutil.which(\"dot\")" in source and not shutil.which("dot"):
        pytest.skip(f"{script.name} draws with Graphviz's dot, which is not installed")
    run = subprocess.run([sys.executable, str(script)], check=True, capture_output=True, text=True)
    assert claims(source), "an example says what it prints"
    check_output(run.stdout, claims(source))


@pytest.mark.parametrize(
    "printed, claimed, fits",
    [
        ("a\nb\n", ["a", "b"], True),
        ("a\n", ["a", "b"], False),
        ("a\nb\n", ["a"], False),
        ("x 42 y\n", ["x ... y"], True),
        ("x 42 z\n", ["x ... y"], False),
        ("(a.b)\n", ["(a.b)"], True),
        ("(axb)\n", ["(a.b)"], False),
    ],
)
def test_claims_are_checked_line_by_line(printed, claimed, fits):
    if fits:
        check_output(printed, claimed)
    else:
        with pytest.raises(AssertionError):
            check_output(printed, claimed)


def test_only_comments_are_claims():
    source = 'print("# prints: no")  # prints: yes\n"""\n# prints: no\n"""\n#prints: no\n'
    assert claims(source) == ["yes"]


# ---- docstrings ---------------------------------------------------------------------------------

CLASSES = [getattr(vantrel, name) for name in vantrel.__all__]


def members(cls):
    """The methods and properties a class defines, public ones and the copy protocol."""
    return {
        name: value
        for name, value in vars(cls).items()
        if not name.startswith("__") or name in ("__copy__", "__deepcopy__")
    }


def parameters(signature):
    """The parameter names of a text signature, without $self, / and *."""
    inner = signature.strip()[1:-1]
    names = [part.split("=")[0].strip().lstrip("*") for part in inner.split(",") if part.strip()]
    return [name for name in names if name not in ("$self", "/", "")]


def sections(doc):
    """Args, Returns and Raises of a docstring: the names that start their entries."""
    found, current = {}, None
    for line in doc.splitlines():
        if line in ("Args:", "Returns:", "Raises:"):
            current = found.setdefault(line[:-1], [])
        elif current is not None and re.match(r"    \w", line):
            entry = re.match(r"    (\w+):", line)
            if entry:
                current.append(entry.group(1))
        elif line and not line.startswith(" "):
            current = None
    return found


DOCUMENTED = [
    pytest.param(cls, name, id=cls.__name__ if name is None else f"{cls.__name__}.{name}")
    for cls in CLASSES
    for name in [None, *members(cls)]
]


@pytest.mark.parametrize("cls, name", DOCUMENTED)
def test_everything_has_a_docstring_whose_args_are_its_parameters(cls, name):
    obj = cls if name is None else getattr(cls, name)
    doc = obj.__doc__
    assert doc and doc.strip(), "no docstring"
    if type(vars(cls).get(name)).__name__ == "getset_descriptor":
        return  # a property: its docstring is one sentence
    signature = obj.__text_signature__
    assert signature, "the docstring starts with the text signature"
    found = sections(doc)
    expected = parameters(signature)
    if name not in ("__copy__", "__deepcopy__"):  # the copy protocol's memo is Python's own
        assert found.get("Args", []) == expected
    for exception in found.get("Raises", []):
        assert isinstance(getattr(builtins, exception, None), type) and issubclass(
            getattr(builtins, exception), BaseException
        ), exception


# ---- the README's tables agree with the module -----------------------------------------------------


def table(heading):
    """The rows of the first table after a README heading, as lists of cells."""
    text = README.split(heading, 1)[1]
    block = []
    for line in text.splitlines():
        if line.startswith("|"):
            block.append([cell.strip() for cell in line.strip("|").split(" | ")])
        elif block:
            break
    assert block, heading
    return block[2:]  # past the header and its rule


def signature_cell(cell):
    """The name and the signature in a cell that starts with `name(params)`."""
    return re.match(r"`(\w+)(\([^`]*\))`", cell).groups()


def without_self(signature):
    return re.sub(r"\$self(, )?", "", signature)


def test_api_table_gives_each_class_its_signature_and_members():
    rows = table("## API at a glance")
    assert sorted(signature_cell(row[0])[0] for row in rows) == sorted(vantrel.__all__)
    for row in rows:
        name, signature = signature_cell(row[0])
        cls = getattr(vantrel, name)
        assert signature == cls.__text_signature__, name
        offered = re.findall(r"`(\w+)", row[2])
        assert offered, name
        for member in offered:
            assert hasattr(cls, member) or hasattr(builtins, member), (name, member)


def test_query_table_gives_each_method_its_parameters_and_exceptions():
    rows = table("### Query methods")
    assert {signature_cell(row[0])[0] for row in rows} == {
        name for name in vars(vantrel.Query) if not name.startswith("_")
    }
    for row in rows:
        name, signature = signature_cell(row[0])
        method = getattr(vantrel.Query, name)
        assert signature == without_self(method.__text_signature__), name
        listed = set(re.findall(r"\w+", row[2]))
        assert listed == set(sections(method.__doc__)["Raises"]), name


def test_copying_table_says_what_each_copy_does():
    kinds = {
        "the object itself": "Return the object itself",
        "a new path": "Return a new PathPattern",
        "what a builder returns": "Return what a builder returns",
        "refused": "Raise TypeError",
    }
    rows = table("### Copying")
    listed = []
    for row in rows:
        names = re.findall(r"`(\w+)`", row[0])
        listed += names
        (kind,) = [doc for words, doc in kinds.items() if row[1].startswith(words)]
        for name in names:
            assert getattr(vantrel, name).__copy__.__doc__.startswith(kind), name
    assert sorted(listed) == sorted(vantrel.__all__)
