"""Timings of the hot paths: building, identifiers, equality and hashing.

Run with: .venv/bin/python bench/bench_core.py
"""
import timeit

from vantrel import Arrow, BasicTerm, Variable


def main() -> None:
    A, B = Variable("A"), Variable("B")
    f = BasicTerm("f", Arrow(A, A))
    x = BasicTerm("x", A)
    deep = A
    for _ in range(1000):
        deep = Arrow(deep, B)
    cases = {
        "Variable('A')": lambda: Variable("A"),
        "Arrow(A, B)": lambda: Arrow(A, B),
        "Arrow(A, B).uid() (fresh)": lambda: Arrow(A, B).uid(),
        "hash(Arrow(A, B))": lambda: hash(Arrow(A, B)),
        "f(x)": lambda: f(x),
        "f(x) == f(x)": lambda: f(x) == f(x),
        "deep == deep (cached uid)": lambda: deep == deep,
        "hash(deep) (1000 levels)": lambda: hash(deep),
    }
    for name, fn in cases.items():
        n = 20000
        t = min(timeit.repeat(fn, number=n, repeat=3)) / n
        print(f"{name:32s} {t * 1e9:9.0f} ns")


if __name__ == "__main__":
    main()
