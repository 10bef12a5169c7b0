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


# ---- what help() says a run refuses ------------------------------------------------------------

def said(doc):
    """A docstring's words joined by single blanks, as read rather than as wrapped."""
    return " ".join(doc.split())


A_, B_ = vantrel.Variable("A"), vantrel.Variable("B")
AB_ = vantrel.Arrow(A_, B_)


@pytest.mark.parametrize("method", ["match", "create", "merge"])
@pytest.mark.parametrize("arguments, name", [
    ({"pattern": "(a)", "type": A_}, "type"),
    ({"node": "n", "start": "s"}, "start"),
    ({"end": "e"}, "end"),
    ({"type": A_}, "type"),
])
def test_the_pattern_builders_say_which_typeerror_an_unused_argument_raises(method, arguments, name):
    with pytest.raises(TypeError) as raised:
        getattr(vantrel.Graph().query(), method)(**arguments)
    message = str(raised.value).replace(f"argument '{name}'", "argument '<name>'", 1)
    assert message in said(getattr(vantrel.Query, method).__doc__)


def a_term_of_another_type(cls):
    """Runs a query whose node would get a term of another type: from a constant, from create or from put."""
    b = vantrel.BasicTerm("b", B_)
    if cls in (vantrel.Graph, vantrel.Constant):
        graph = vantrel.Graph([vantrel.Constant("c", vantrel.TypeSchema("A"), lambda: b)])
        graph.query().create(node="n", type=A_).execute()
    elif cls == "create":
        vantrel.Graph().query().create(node="n", type=A_, term=b).execute()
    else:
        vantrel.Graph().query().create(node="n", type=A_).put("n", term=b).execute()


@pytest.mark.parametrize("doc, cls", [
    (vantrel.Graph.__doc__, vantrel.Graph),
    (vantrel.Constant.__doc__, vantrel.Constant),
    (vantrel.Query.create.__doc__, "create"),
    (vantrel.Query.put.__doc__, "put"),
], ids=["Graph", "Constant", "create", "put"])
def test_help_gives_the_typeerror_of_a_term_of_another_type(doc, cls):
    with pytest.raises(TypeError) as raised:
        a_term_of_another_type(cls)
    message = re.sub(r"expected \w+, got \w+", "expected <type>, got <type>", str(raised.value))
    assert message in said(doc)
    assert "TypeError" in sections(doc)["Raises"]


def test_help_of_delete_says_a_second_binding_is_passed_over_and_what_an_element_gone_before_raises():
    f = vantrel.BasicTerm("f", AB_)
    bound = vantrel.Graph().query().create(node="a", type=A_).create(node="b", type=B_).create(
        edge="e", start="a", end="b", term=f).merge(edge="e2", start="a", end="b", term=f)
    with pytest.raises(KeyError) as raised:
        bound.delete("a", "e").delete("e2").execute()  # e went with a and is passed over; e2 is gone before
    message = re.sub(r"[0-9a-f]{64}", "<uid>", raised.value.args[0])
    doc = said(vantrel.Query.delete.__doc__)
    assert message in doc and "passed over" in doc


# ---- every safeguard the README lists has a test that shows it --------------------------------

# The first words of each item of the README's "Safeguards", and the tests that show it.
SAFEGUARDS = {
    "A term must be of its node's type.": [
        "test_graph.py::test_only_the_answer_that_would_be_stored_must_fit_the_node",
        "test_query.py::test_put_refusals_change_nothing",
        "test_query.py::test_create_refusals",
        "test_docs.py::test_help_gives_the_typeerror_of_a_term_of_another_type",
    ],
    "Path creation learns all it can.": [
        "test_path_create.py::test_a_term_learned_late_still_reaches_the_far_end_whichever_way_the_path_is_written",
        "test_path_create.py::test_an_edge_term_is_found_between_terms_learned_in_a_later_round",
    ],
    "A path has one edge fewer than nodes.": [
        "test_match.py::test_a_path_needs_one_edge_fewer_than_nodes",
        "test_path_create.py::test_the_edge_count_must_be_one_below_the_node_count",
    ],
    "An empty result stays empty.": [
        "test_match.py::test_a_step_that_finds_nothing_leaves_nothing_for_the_next",
        "test_where.py::test_wheres_narrow_one_after_another_and_once_nothing_is_left_an_add_seeds_no_row",
        "test_query.py::test_a_match_or_where_anywhere_in_the_list_means_no_seeding",
    ],
    "One delete removes each element once.": [
        "test_graph.py::test_one_delete_removes_an_element_bound_twice_once",
        "test_graph.py::test_one_delete_passes_over_an_element_bound_in_several_rows",
        "test_graph.py::test_an_element_removed_by_an_earlier_delete_is_missing",
        "test_query.py::test_deleting_an_edge_then_a_node_at_it_succeeds_and_so_does_the_reverse_in_one_delete",
    ],
    "A removed node takes every edge at it": [
        "test_graph.py::test_removing_a_node_takes_every_edge_at_it",
        "test_store_integrity.py::test_a_removed_node_takes_every_edge_at_it_from_listings_exports_and_matches",
    ],
    "An argument a builder would not use is refused.": [
        "test_query.py::test_an_argument_the_chosen_form_would_ignore_is_refused_before_the_query_changes",
        "test_docs.py::test_the_pattern_builders_say_which_typeerror_an_unused_argument_raises",
    ],
    "Elements are snapshots.": [
        "test_query.py::test_an_element_handed_out_earlier_shows_a_put_on_its_node_only_while_the_node_keeps_its_term",
        "test_query.py::test_an_edge_handed_out_earlier_keeps_the_properties_its_ends_had",
        "test_query.py::test_set_writes_the_stored_element_and_leaves_the_rows_copy",
        "test_where.py::test_a_where_reads_the_properties_as_they_were_when_the_element_was_bound",
    ],
    "Keywords of a WHERE condition are never read inside quoted text": [
        "test_where.py::test_conditions",
        "test_where.py::test_a_condition_that_does_not_compile_is_an_error_even_without_rows",
    ],
    "A quoted property value in a pattern text is read whole:": [
        "test_path_pattern.py::test_quoted_text_is_opaque_to_every_scanner",
        "test_path_pattern.py::test_property_values",
    ],
    "Requests to stop pass through.": [
        "test_errors.py::test_requests_to_stop_propagate_unchanged",
        "test_errors.py::test_the_users_exception_is_the_cause_of_the_runtime_error",
    ],
    "What code called back cannot do changes nothing.": [
        "test_store_integrity.py::test_what_code_called_back_may_do_follows_the_locks_held_there",
        "test_match.py::test_python_code_run_by_a_test_cannot_change_the_graph",
        "test_graph.py::test_a_constant_that_queries_its_own_graph_is_refused_at_once_and_the_graph_stays_usable",
    ],
    "Schema texts nest at most 4,000 levels deep": [
        "test_type_schema.py::test_deep_nesting_raises_recursion_error",
        "test_type_schema.py::test_schemas_at_the_depth_bound_work_fully",
    ],
}


def listed_safeguards():
    """The bold first words of each item of the README's "Safeguards"."""
    section = README.split("\n## Safeguards\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^- \*\*(.+?)\*\*", section, re.M)


def test_every_safeguard_the_readme_lists_has_tests_that_show_it():
    assert listed_safeguards() == list(SAFEGUARDS)
    tests = ROOT / "tests"
    for safeguard, shown_by in SAFEGUARDS.items():
        for test in shown_by:
            file, name = test.split("::")
            assert re.search(rf"^def {name}\(", (tests / file).read_text(), re.M), (safeguard, test)
