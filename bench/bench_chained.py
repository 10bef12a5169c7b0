"""One long query: n chained node creates, then n edge creates naming those nodes by start and end, built call by
call and then run once. The work per operation must not grow with the number of names the query's row already
binds, so building and running should each grow as n does: 4 times from 10,000 to 40,000 (the goal allows 6).

Run with: .venv/bin/python bench/bench_chained.py
"""
import time

from vantrel import Arrow, BasicTerm, Graph, Variable

SIZES = [10_000, 40_000]
GOAL = 6


def chained(n):
    """Builds the query; the times of building it and of running it."""
    types = [Variable(f"T{i}") for i in range(n)]
    terms = [BasicTerm(f"e{i}", Arrow(types[i], types[(i + 1) % n])) for i in range(n)]
    start = time.perf_counter()
    query = Graph().query()
    for i, t in enumerate(types):
        query = query.create(node=f"n{i}", type=t)
    for i, term in enumerate(terms):
        query = query.create(edge=f"e{i}", start=f"n{i}", end=f"n{(i + 1) % n}", term=term)
    built = time.perf_counter()
    query.execute()
    return built - start, time.perf_counter() - built


def report(title, times):
    print(title)
    for i, (n, t) in enumerate(zip(SIZES, times)):
        ratio = f"{t / times[i - 1]:6.1f}" if i else "     -"
        print(f"  n = {n:>7,}  {t * 1e3:10.2f} ms  ratio {ratio}")
    verdict = "ok" if all(b / a <= GOAL for a, b in zip(times, times[1:])) else "ABOVE GOAL"
    print(f"  goal: ratio at most {GOAL} (linear: {SIZES[1] // SIZES[0]}): {verdict}")


def main():
    runs = {n: [chained(n) for _ in range(3)] for n in SIZES}  # the best of three of each
    report("building one query of n chained node creates and n edge creates",
           [min(b for b, _ in runs[n]) for n in SIZES])
    report("running it once", [min(r for _, r in runs[n]) for n in SIZES])


if __name__ == "__main__":
    main()
