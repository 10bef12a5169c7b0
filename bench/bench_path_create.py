"""Timings of path creation from a pattern text of L nodes, and the growth time(10L)/time(L).

Each edge gets its term from a constant; every node but the first takes its
type from the edge before it. Three stages are timed apart: parsing the text
alone, the create builder (which parses and copies the query), and the run.

Run with: .venv/bin/python bench/bench_path_create.py
"""
import time

from vantrel import BasicTerm, Constant, Graph, PathPattern, TypeSchema, Variable

EDGE_TERM = Constant("k", TypeSchema("(a: *) -> (b: *)"), lambda t: BasicTerm("e_" + t.left.name, t))
X0 = BasicTerm("x0", Variable("T0"))


def path_text(n: int, with_term: bool) -> str:
    first = "(:T0:x0)" if with_term else "(:T0)"
    return first + "".join(f"-[::@k(T{i} -> T{i + 1})]->()" for i in range(n - 1))


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def stages(n: int, with_term: bool) -> tuple[float, float, float]:
    text = path_text(n, with_term)
    repeat = 3
    parse = best(lambda: PathPattern(text), repeat)
    build_times, run_times = [], []
    for _ in range(repeat):
        graph = Graph(constants=[EDGE_TERM])
        start = time.perf_counter()
        query = graph.query().add("x0", term=X0).create(pattern=text)
        built = time.perf_counter()
        assert query.return_count() == 1
        build_times.append(built - start)
        run_times.append(time.perf_counter() - built)
    return parse, min(build_times), min(run_times)


def main() -> None:
    sizes = [1_000, 10_000, 100_000]
    for with_term in (False, True):
        print(f"path of L nodes, first node {'with' if with_term else 'without'} a term (times in s)")
        print(f"{'L':>8s} {'parse':>8s} {'build':>8s} {'run':>8s} {'total':>8s} {'us/node':>8s}")
        totals = {}
        for n in sizes:
            parse, build, run = stages(n, with_term)
            totals[n] = build + run
            print(f"{n:8d} {parse:8.3f} {build:8.3f} {run:8.3f} {totals[n]:8.3f} {totals[n] / n * 1e6:8.2f}")
        for small, large in zip(sizes, sizes[1:]):
            print(f"time({large})/time({small}) = {totals[large] / totals[small]:.1f}")
        print()


if __name__ == "__main__":
    main()
