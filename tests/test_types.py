import signal
import subprocess
import sys
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import Unprintable, sha
from siphash_ref import as_python_hash, siphash13, uid_hash
from vantrel import Arrow, BasicTerm, Variable


def type_stream(t) -> bytes:
    """The byte stream an arrow's hash is built from."""
    if isinstance(t, Variable):
        return (0).to_bytes(8, "little") + t.name.encode() + b"\xff"
    return (1).to_bytes(8, "little") + type_stream(t.left) + type_stream(t.right)


class TestIdentifiers:
    def test_variable_uid_is_sha256_of_its_canonical_text(self):
        assert Variable("x").uid() == sha("var:x")
        assert Variable("é").uid() == sha("var:é")

    def test_arrow_uid_chains_the_uids_of_its_halves(self, A, B):
        assert Arrow(A, B).uid() == sha("app:" + A.uid() + ":" + B.uid())
        nested = Arrow(Arrow(A, B), A)
        assert nested.uid() == sha("app:" + Arrow(A, B).uid() + ":" + A.uid())

    def test_uid_is_stable_across_calls_and_copies(self, A, B):
        t = Arrow(A, B)
        first = t.uid()
        assert len(first) == 64 and first == first.lower()
        assert t.uid() == first
        assert t.left.uid() == A.uid()
        assert Arrow(t.left, t.right).uid() == first


class TestText:
    @pytest.mark.parametrize(
        "build, text, rep",
        [
            (lambda A, B, C: A, "A", 'Variable("A")'),
            (lambda A, B, C: Arrow(A, B), "(A -> B)", "Arrow(A, B)"),
            (lambda A, B, C: Arrow(Arrow(A, B), C), "((A -> B) -> C)", "Arrow((A -> B), C)"),
            (lambda A, B, C: Arrow(A, Arrow(B, C)), "(A -> (B -> C))", "Arrow(A, (B -> C))"),
        ],
    )
    def test_str_and_repr(self, A, B, C, build, text, rep):
        t = build(A, B, C)
        assert str(t) == text
        assert repr(t) == rep

    def test_repr_does_not_escape_the_name(self):
        assert repr(Variable("é_1")) == 'Variable("é_1")'


class TestEqualityAndHash:
    def test_equal_values_are_equal_and_hash_alike(self, A, B):
        assert Variable("x") == Variable("x")
        assert hash(Variable("x")) == hash(Variable("x"))
        assert Arrow(A, B) == Arrow(Variable("A"), Variable("B"))
        assert hash(Arrow(A, B)) == hash(Arrow(Variable("A"), Variable("B")))

    def test_different_values_differ(self, A, B):
        assert Variable("x") != Variable("y")
        assert not (Variable("x") == Variable("y"))
        assert Arrow(A, B) != Arrow(B, A)

    @pytest.mark.parametrize("other", ["x", 5, None, object()])
    def test_foreign_objects_are_never_equal(self, other):
        x = Variable("x")
        assert (x == other) is False
        assert (x != other) is True

    def test_variable_and_arrow_are_never_equal(self, A):
        assert (A == Arrow(A, A)) is False
        assert (Arrow(A, A) == A) is False

    def test_types_and_terms_with_one_name_differ(self, A):
        assert Variable("x") != BasicTerm("x", A)

    @pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
    def test_ordering_raises_type_error(self, A, B, op):
        with pytest.raises(TypeError):
            eval(f"a {op} b", {"a": A, "b": B})
        with pytest.raises(TypeError):
            eval(f"a {op} b", {"a": Arrow(A, B), "b": Arrow(A, B)})

    def test_variable_hash_is_the_uid_prefix(self):
        x = Variable("x")
        assert hash(x) == uid_hash(x.uid())

    @pytest.mark.parametrize(
        "build",
        [
            lambda A, B: Arrow(A, B),
            lambda A, B: Arrow(Arrow(A, B), A),
            lambda A, B: Arrow(A, Arrow(B, Arrow(A, Variable("long_name_over_eight_bytes")))),
        ],
    )
    def test_arrow_hash_is_siphash13_of_the_halves(self, A, B, build):
        t = build(A, B)
        expected = as_python_hash(siphash13(type_stream(t.left) + type_stream(t.right)))
        assert hash(t) == expected

    def test_python_hash_never_returns_minus_one(self):
        assert as_python_hash(2**64 - 1) == -2
        assert as_python_hash(2**64 - 2) == -2

    def test_types_work_as_dict_keys(self, A, B):
        d = {Arrow(A, B): 1, A: 2}
        assert d[Arrow(Variable("A"), Variable("B"))] == 1
        assert d[Variable("A")] == 2


class TestTypeVars:
    @pytest.mark.parametrize(
        "build, names",
        [
            (lambda A, B, C: A, ["A"]),
            (lambda A, B, C: Arrow(A, B), ["B", "A"]),
            (lambda A, B, C: Arrow(A, A), ["A"]),
            (lambda A, B, C: Arrow(A, Arrow(B, A)), ["A", "B", "A"]),
            (lambda A, B, C: Arrow(Arrow(A, B), C), ["C", "B", "A"]),
            (lambda A, B, C: Arrow(Arrow(A, A), Arrow(A, A)), ["A"]),
        ],
    )
    def test_right_side_first_adjacent_duplicates_dropped(self, A, B, C, build, names):
        result = build(A, B, C).get_type_vars()
        assert isinstance(result, list)
        assert [v.name for v in result] == names
        assert all(isinstance(v, Variable) for v in result)

    def test_variable_gives_a_new_equal_variable(self, A):
        (v,) = A.get_type_vars()
        assert v == A and v is not A


class TestConstruction:
    def test_getters_return_new_equal_objects(self, A, B):
        t = Arrow(A, B)
        assert t.left == A and t.left is not t.left
        assert t.right == B
        assert Variable("x").name == "x"

    def test_keywords_are_accepted(self, A, B):
        assert Arrow(left=A, right=B) == Arrow(A, B)
        assert Variable(name="x") == Variable("x")

    @pytest.mark.parametrize("bad", [5, 1.5, None, b"x", ["x"]])
    def test_variable_name_must_be_str(self, bad):
        with pytest.raises(TypeError, match="argument 'name' must be str, not "):
            Variable(bad)

    @pytest.mark.parametrize(
        "name, reason",
        [
            ("", "Name must be between 1 and 255 characters"),
            ("a" * 256, "Name must be between 1 and 255 characters"),
            ("é" * 128, "Name must be between 1 and 255 characters"),
            ("a b", "Name cannot contain whitespace"),
            ("a\u3000b", "Name cannot contain whitespace"),
            ("a-b", "Name can only contain alphanumeric characters and underscores"),
            ("1a", "Name must start with a letter or underscore"),
            ("None", "'None' is a reserved name"),
            ("True", "'True' is a reserved name"),
            ("False", "'False' is a reserved name"),
        ],
    )
    def test_invalid_names(self, name, reason):
        with pytest.raises(ValueError) as info:
            Variable(name)
        assert str(info.value) == f"Invalid identifier '{name}': {reason}"

    @pytest.mark.parametrize("name", ["a" * 255, "é" * 127, "none", "_", "_1", "é", "x\u0663", "Ⅻ"])
    def test_valid_names(self, name):
        assert Variable(name).name == name

    def test_name_with_a_lone_surrogate_is_refused(self):
        with pytest.raises(UnicodeEncodeError):
            Variable("a\udc80")

    @pytest.mark.parametrize(
        "left, right, got",
        [
            (5, Variable("A"), "5 of type int"),
            ("A", 5, "A of type str"),  # left is reported even when right is bad too
            (Variable("A"), None, "None of type NoneType"),
            (BasicTerm("x", Variable("A")), Variable("A"), "x of type BasicTerm"),
        ],
    )
    def test_arrow_halves_must_be_types_left_first(self, left, right, got):
        with pytest.raises(RuntimeError) as info:
            Arrow(left, right)
        assert str(info.value) == f"Python error: 'Expected Variable or Arrow, got {got}'(python_to_type)"

    def test_arrow_of_an_unprintable_object(self, unraisable):
        with pytest.raises(RuntimeError) as info:
            Arrow(Unprintable(), Variable("A"))
        assert unraisable == [ValueError]
        assert str(info.value) == (
            "Python error: 'Expected Variable or Arrow, got <unprintable Unprintable object> "
            "of type Unprintable'(python_to_type)"
        )

    def test_missing_arguments_name_the_parameter(self, A):
        with pytest.raises(TypeError, match="'right'"):
            Arrow(A)
        with pytest.raises(TypeError, match="'name'"):
            Variable()

    def test_classes_cannot_be_subclassed(self):
        with pytest.raises(TypeError):
            type("Sub", (Variable,), {})


class TestDeepNesting:
    """Python can nest types without bound; nothing may overflow the C stack."""

    DEPTH = 1_000_000

    def test_deep_left_nested_arrow(self, A):
        t = A
        for _ in range(self.DEPTH):
            t = Arrow(t, A)
        assert len(t.uid()) == 64
        assert len(str(t)) == 7 * self.DEPTH + 1
        assert t == t and hash(t) == hash(t)
        assert [v.name for v in t.get_type_vars()] == ["A"]
        del t

    def test_deep_right_nested_arrow(self, A, B):
        t = A
        for _ in range(self.DEPTH):
            t = Arrow(B, t)
        u = A
        for _ in range(self.DEPTH):
            u = Arrow(B, u)
        assert t == u
        assert hash(t) == hash(u)
        assert [v.name for v in t.get_type_vars()] == ["A", "B"]
        del t, u


# ---- types built from shared subtrees --------------------------------------------------------


def doubled(t, levels=64):
    """Arrow(t, t), then that arrow with itself, `levels` times: 2**levels paths, levels + 1 distinct types."""
    for _ in range(levels):
        t = Arrow(t, t)
    return t


def expanded_type_vars(t):
    """get_type_vars by its definition, on the expanded tree (small types only)."""
    names = []
    stack = [t]
    while stack:
        u = stack.pop()
        if isinstance(u, Variable):
            if not names or names[-1] != u.name:
                names.append(u.name)
        else:
            stack += [u.left, u.right]  # the right side first
    return names


def stream_of(t):
    """type_stream without recursion, for long chains."""
    out = bytearray()
    stack = [t]
    while stack:
        u = stack.pop()
        if isinstance(u, Variable):
            out += (0).to_bytes(8, "little") + u.name.encode() + b"\xff"
        else:
            out += (1).to_bytes(8, "little")
            stack += [u.right, u.left]
    return bytes(out)


class TestSharedSubtrees:
    """Walks visit each shared subtree once; results too large to build fail at once."""

    def test_identifier_and_equality_are_linear(self, A):
        t, u = doubled(A), doubled(Variable("A"))
        assert len(t.uid()) == 64
        assert t == u and t != doubled(Variable("B"))

    def test_type_vars_of_one_variable_repeated(self, A):
        assert [v.name for v in doubled(A).get_type_vars()] == ["A"]

    def test_type_vars_that_stay_short_are_computed(self, A, B):
        many_a = doubled(A)
        assert [v.name for v in Arrow(many_a, Arrow(B, many_a)).get_type_vars()] == ["A", "B", "A"]

    @pytest.mark.parametrize("make", [str, repr, lambda t: t.get_type_vars()], ids=["str", "repr", "get_type_vars"])
    def test_results_too_large_to_build_fail_fast_with_memory_error(self, A, B, make):
        with pytest.raises(MemoryError):
            make(doubled(Arrow(A, B)))

    def test_long_but_buildable_type_vars_are_exact(self, A, B):
        t = doubled(Arrow(A, B), 16)
        assert [v.name for v in t.get_type_vars()] == ["B", "A"] * 2**16

    def test_hash_falls_back_to_the_identifier_and_stays_consistent(self, A):
        t = doubled(A)
        assert hash(t) == hash(doubled(Variable("A"))) == uid_hash(t.uid())
        assert {t: 1}[doubled(Variable("A"))] == 1

    def test_long_unshared_arrows_keep_the_stream_hash(self, A, B):
        t = A
        for i in range(10_000):
            t = Arrow(t if i % 2 else B, A if i % 2 else t)
        assert hash(t) == as_python_hash(siphash13(stream_of(t.left) + stream_of(t.right)))


@st.composite
def shared_types(draw):
    """Arrows over a pool of earlier types, so that subtrees are shared."""
    pool = [Variable(n) for n in draw(st.lists(st.sampled_from("ABC"), min_size=1, max_size=3))]
    for _ in range(draw(st.integers(0, 10))):
        pool.append(Arrow(draw(st.sampled_from(pool)), draw(st.sampled_from(pool))))
    return pool[-1]


@settings(max_examples=300, deadline=None)
@given(shared_types())
def test_walks_over_shared_types_agree_with_the_expanded_tree(t):
    assert [v.name for v in t.get_type_vars()] == expanded_type_vars(t)
    if isinstance(t, Arrow):
        assert hash(t) == as_python_hash(siphash13(stream_of(t.left) + stream_of(t.right)))
        assert str(t) == f"({t.left} -> {t.right})"


# ---- Ctrl-C ----------------------------------------------------------------------------------

INTERRUPTED_WALK = """
import time
from vantrel import Arrow, BasicTerm, Variable
t = Variable("A")
for _ in range(29):
    t = Arrow(t, t)  # a text of 3.7e9 bytes: within bounds, and long to hash
term = BasicTerm("x", t)
print("walking", flush=True)
start = time.monotonic()
try:
    term.uid()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start < 10)
"""


def test_a_long_walk_stops_at_ctrl_c():
    # In a process of its own, which gets a real SIGINT, as from Ctrl-C.
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_WALK], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "walking\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=300)
    finally:
        child.kill()
    assert child.returncode == 0
    assert out.strip() == "interrupted True"
