"""One long query: n chained node creates, then n edge creates naming them by start and end, built call by call
and run once. The work per operation should not depend on how many names the row already binds, so the time
should grow as n does (4 from 10,000 to 40,000).

Run with: .venv/bin/python bench/bench_chained.py
"""
from common import best_of

from vantrel import Arrow, BasicTerm, Graph, Variable

SIZES = [10_000, 40_000]
GOAL = 6


def chained(n):
    types = [Variable(f"T{i}") for i in range(n)]
    terms = [BasicTerm(f"e{i}", Arrow(types[i], types[(i + 1) % n])) for i in range(n)]

    def make():
        query = Graph().query()
        for i, t in enumerate(types):
            query = query.create(node=f"n{i}", type=t)
        for i, term in enumerate(terms):
            query = query.create(edge=f"e{i}", start=f"n{i}", end=f"n{(i + 1) % n}", term=term)
        return query.execute

    return make


def main():
    times = [best_of(chained(n), repeat=1) for n in SIZES]
    print("one query of n chained node creates and n edge creates, run once")
    for i, (n, t) in enumerate(zip(SIZES, times)):
        ratio = f"{t / times[i - 1]:6.1f}" if i else "     -"
        print(f"  n = {n:>7,}  {t * 1e3:10.2f} ms  ratio {ratio}")
    ratio = times[-1] / times[0]
    verdict = "ok" if ratio <= GOAL else "ABOVE GOAL"
    print(f"  goal: ratio at most {GOAL} (linear: {SIZES[-1] // SIZES[0]}): {verdict}")


if __name__ == "__main__":
    main()
