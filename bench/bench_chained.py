"""One long query: n chained node creates, then n edge creates naming those nodes by start and end, built call by
call and then run once; then, on the graph it made, one query of n node matches by exact type and n edge matches
between the nodes they bound. The work per operation must not grow with the number of names the query's row
already binds, so each time should grow as n does: 4 times from 10,000 to 40,000 (the goal allows 6).

Run with: .venv/bin/python bench/bench_chained.py
"""
import time

from vantrel import Arrow, BasicTerm, Graph, Variable

SIZES = [10_000, 40_000]
GOAL = 6


def chained(n):
    """The times of building the create query, of running it, and of running the match query."""
    types = [Variable(f"T{i}") for i in range(n)]
    terms = [BasicTerm(f"e{i}", Arrow(types[i], types[(i + 1) % n])) for i in range(n)]
    start = time.perf_counter()
    graph = Graph()
    query = graph.query()
    for i, t in enumerate(types):
        query = query.create(node=f"n{i}", type=t)
    for i, term in enumerate(terms):
        query = query.create(edge=f"e{i}", start=f"n{i}", end=f"n{(i + 1) % n}", term=term)
    built = time.perf_counter()
    query.execute()
    ran = time.perf_counter()
    query = graph.query()
    for i, t in enumerate(types):
        query = query.match(node=f"n{i}", type=t)
    for i in range(n):
        query = query.match(edge=f"e{i}", start=f"n{i}", end=f"n{(i + 1) % n}")
    matching = time.perf_counter()
    assert query.return_count() == 1
    return built - start, ran - built, time.perf_counter() - matching


def report(title, times):
    print(title)
    for i, (n, t) in enumerate(zip(SIZES, times)):
        ratio = f"{t / times[i - 1]:6.1f}" if i else "     -"
        print(f"  n = {n:>7,}  {t * 1e3:10.2f} ms  ratio {ratio}")
    verdict = "ok" if all(b / a <= GOAL for a, b in zip(times, times[1:])) else "ABOVE GOAL"
    print(f"  goal: ratio at most {GOAL} (linear: {SIZES[1] // SIZES[0]}): {verdict}")


def main():
    runs = {n: [chained(n) for _ in range(3)] for n in SIZES}  # the best of three of each
    titles = ["building one query of n chained node creates and n edge creates", "running it once",
              "running one query of n node matches and n edge matches between the bound nodes"]
    for k, title in enumerate(titles):
        report(title, [min(run[k] for run in runs[n]) for n in SIZES])


if __name__ == "__main__":
    main()
