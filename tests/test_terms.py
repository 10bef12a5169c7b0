import pytest

from conftest import Unprintable, sha
from siphash_ref import as_python_hash, siphash13, uid_hash
from vantrel import Application, Arrow, BasicTerm, Variable


@pytest.fixture
def terms(A, B, C):
    """f : A -> B, g : (A -> B) -> C, x : A, y : B, h : A -> (B -> C)."""
    return {
        "f": BasicTerm("f", Arrow(A, B)),
        "g": BasicTerm("g", Arrow(Arrow(A, B), C)),
        "h": BasicTerm("h", Arrow(A, Arrow(B, C))),
        "x": BasicTerm("x", A),
        "y": BasicTerm("y", B),
        "v": BasicTerm("v", A),
    }


class TestIdentifiers:
    def test_basic_term_uid_uses_the_type_text(self, A, B):
        assert BasicTerm("x", A).uid() == sha("var:x:A")
        assert BasicTerm("x", Arrow(A, B)).uid() == sha("var:x:(A -> B)")

    def test_application_uid_chains_function_argument_and_type(self, terms, B):
        f, x = terms["f"], terms["x"]
        assert f(x).uid() == sha(f"app:{f.uid()}:{x.uid()}:{B.uid()}")

    def test_term_and_type_of_one_name_have_different_uids(self, A):
        assert BasicTerm("x", A).uid() != Variable("x").uid()


class TestApplication:
    def test_call_and_constructor_agree(self, terms, B):
        f, x = terms["f"], terms["x"]
        fx = f(x)
        assert isinstance(fx, Application)
        assert fx == Application(f, x) == f(other=x)
        assert fx.type() == B
        assert fx.function == f and fx.argument == x

    def test_higher_order_application(self, terms, C):
        assert terms["g"](terms["f"]).type() == C

    def test_curried_application(self, terms, C):
        hxy = terms["h"](terms["x"])(terms["y"])
        assert str(hxy) == "((h x) y)"
        assert repr(hxy) == "Application((h x), y)"
        assert hxy.type() == C

    @pytest.mark.parametrize(
        "function, argument, message",
        [
            ("x", "x", "Type mismatch: expected Application Type, got Variable Type (in application creation)"),
            ("f", "y", "Type mismatch: expected A, got B (in application creation)"),
            ("g", "x", "Type mismatch: expected (A -> B), got A (in application creation)"),
        ],
    )
    def test_type_mismatch(self, terms, function, argument, message):
        with pytest.raises(TypeError) as info:
            terms[function](terms[argument])
        assert str(info.value) == message
        with pytest.raises(TypeError) as info:
            Application(terms[function], terms[argument])
        assert str(info.value) == message

    @pytest.mark.parametrize(
        "bad, text",
        [(5, "5"), ("x", "x"), (None, "None"), (Variable("A"), "A")],
    )
    def test_non_terms_are_refused(self, terms, bad, text):
        message = f"Python error: 'Error converting python object '{text}' to term.'(python_to_term)"
        with pytest.raises(RuntimeError) as info:
            terms["f"](bad)
        assert str(info.value) == message
        with pytest.raises(RuntimeError) as info:
            Application(bad, terms["x"])
        assert str(info.value) == message
        with pytest.raises(RuntimeError) as info:
            Application(terms["f"], bad)
        assert str(info.value) == message

    def test_unprintable_argument(self, terms, unraisable):
        with pytest.raises(RuntimeError) as info:
            terms["f"](Unprintable())
        assert "'<unprintable Unprintable object>'" in str(info.value)
        assert unraisable == [ValueError]

    def test_subterm_getters_return_new_equal_objects(self, terms):
        fx = terms["f"](terms["x"])
        assert fx.function is not fx.function
        assert fx.function == terms["f"]
        assert fx.argument == terms["x"]

    def test_call_takes_exactly_one_argument(self, terms):
        with pytest.raises(TypeError):
            terms["f"]()
        with pytest.raises(TypeError):
            terms["f"](terms["x"], terms["x"])


class TestBasicTerm:
    def test_members(self, A):
        x = BasicTerm("x", A)
        assert x.name == "x"
        assert x.type() == A and x.type() is not x.type()
        assert str(x) == "x"
        assert repr(x) == 'BasicTerm("x")'
        assert BasicTerm(name="x", type=A) == x

    def test_name_is_validated_before_the_type(self):
        with pytest.raises(ValueError, match="Invalid identifier '1x'"):
            BasicTerm("1x", 5)
        with pytest.raises(TypeError, match="argument 'name' must be str, not int"):
            BasicTerm(5, 5)

    def test_type_must_be_a_type(self):
        with pytest.raises(RuntimeError) as info:
            BasicTerm("x", 5)
        assert str(info.value) == "Python error: 'Expected Variable or Arrow, got 5 of type int'(python_to_type)"


class TestEqualityAndHash:
    def test_same_name_and_type_are_equal_and_hash_alike(self, A):
        assert BasicTerm("x", A) == BasicTerm("x", Variable("A"))
        assert hash(BasicTerm("x", A)) == hash(BasicTerm("x", Variable("A")))

    def test_same_name_different_type_differ(self, A, B):
        assert BasicTerm("x", A) != BasicTerm("x", B)

    def test_kinds_never_mix(self, terms, A):
        fx = terms["f"](terms["x"])
        assert (terms["x"] == fx) is False
        assert (fx == terms["x"]) is False
        assert (terms["x"] == A) is False
        assert (terms["x"] != "x") is True

    @pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
    def test_ordering_raises(self, terms, op):
        with pytest.raises(TypeError):
            eval(f"a {op} b", {"a": terms["x"], "b": terms["v"]})

    def test_basic_term_hash_is_siphash_of_uid(self, A):
        x = BasicTerm("x", A)
        assert hash(x) == as_python_hash(siphash13(x.uid().encode() + b"\xff"))

    def test_application_hash_is_the_uid_prefix(self, terms):
        fx = terms["f"](terms["x"])
        assert hash(fx) == uid_hash(fx.uid())
        assert hash(fx) == hash(Application(terms["f"], terms["x"]))


class TestDeepNesting:
    DEPTH = 1_000_000

    def test_deep_application_spine(self, A):
        g = BasicTerm("g", Arrow(A, A))
        t = BasicTerm("x", A)
        for _ in range(self.DEPTH):
            t = g(t)
        assert len(t.uid()) == 64
        assert t == t and hash(t) == hash(t)
        assert str(t).count("(") == self.DEPTH
        assert t.type() == A
        del t

    def test_basic_term_of_a_deep_type(self, A):
        ty = A
        for _ in range(100_000):
            ty = Arrow(A, ty)
        x = BasicTerm("x", ty)
        assert len(x.uid()) == 64
        assert x == BasicTerm("x", ty)
        del x, ty


class TestSharedSubterms:
    """A term may hold one subterm many times: texts are measured before they are built."""

    @pytest.fixture
    def doubled_term(self, A):
        h = BasicTerm("h", Arrow(A, Arrow(A, A)))
        t = BasicTerm("x", A)
        for _ in range(64):
            t = h(t)(t)  # 2**64 paths, text far beyond what can be built
        return t

    def test_identifier_equality_and_hash_are_linear(self, doubled_term):
        assert len(doubled_term.uid()) == 64
        assert doubled_term == Application(doubled_term.function, doubled_term.argument)
        assert hash(doubled_term) == uid_hash(doubled_term.uid())

    @pytest.mark.parametrize("make", [str, repr], ids=["str", "repr"])
    def test_texts_too_large_to_build_fail_fast_with_memory_error(self, doubled_term, make):
        with pytest.raises(MemoryError):
            make(doubled_term)

    def test_basic_term_whose_type_text_is_too_large(self, A):
        ty = A
        for _ in range(64):
            ty = Arrow(ty, ty)
        x = BasicTerm("x", ty)
        assert str(x) == "x" and repr(x) == 'BasicTerm("x")'
        for use in (BasicTerm.uid, hash, lambda x: x == BasicTerm("x", ty)):
            with pytest.raises(MemoryError):
                use(x)
