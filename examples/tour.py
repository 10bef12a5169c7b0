"""A short tour of vantrel: types, terms and their identifiers."""
from vantrel import Application, Arrow, BasicTerm, Variable

A, B = Variable("A"), Variable("B")
f = BasicTerm("f", Arrow(A, B))  # f : A -> B
x = BasicTerm("x", A)            # x : A

fx = f(x)                        # application, type-checked
print(fx, ":", fx.type())        # (f x) : B
print(repr(Arrow(Arrow(A, B), A)))
print("uid of A:", A.uid()[:16], "...")
print("equal by value:", Application(f, x) == fx)

try:
    f(BasicTerm("y", B))
except TypeError as error:
    print("refused:", error)
