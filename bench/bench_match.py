"""Timings of path matches on graphs of N = 10^3, 10^4, 10^5 nodes and 2N random edges.

Every node has a type of its own; half of them carry the property label 'T'. Each case fetches the
rows of a 1-hop and a 2-hop text path with return_, also with the cycle collector off (its full
collections walk the whole store), and counts them with return_count, which builds no Python
objects. It prints the best of a few runs and the growth ratios time(10N)/time(N).

Run with: .venv/bin/python bench/bench_match.py [--sizes 1000,10000,100000]
"""
import argparse
import gc
import random
import time

from vantrel import Arrow, BasicTerm, Graph, Variable

PATHS = {
    "1-hop": ("(a {label: 'T'})-[e]->(b)", ("a", "e", "b")),
    "2-hop": ("(a {label: 'T'})-[e1]->(b)-[e2]->(c)", ("a", "e1", "b", "e2", "c")),
}
BATCH = 40  # operations per building query: each builder call copies the operations so far


def build(n, seed=1):
    rnd = random.Random(seed)
    types = [Variable(f"T{i}") for i in range(n)]
    graph = Graph()
    for lo in range(0, n, BATCH):
        q = graph.query()
        for i in range(lo, min(n, lo + BATCH)):
            q = q.create(node=f"n{i}", type=types[i], properties={"label": "T"} if i % 2 == 0 else None)
        q.execute()
    per_query = BATCH // 3
    for lo in range(0, 2 * n, per_query):
        q = graph.query()
        for k in range(lo, min(2 * n, lo + per_query)):
            i, j = rnd.randrange(n), rnd.randrange(n)
            term = BasicTerm(f"e{k}", Arrow(types[i], types[j]))
            q = q.merge(node=f"s{k}", type=types[i]).merge(node=f"t{k}", type=types[j])
            q = q.create(edge=f"e{k}", start=f"s{k}", end=f"t{k}", term=term)
        q.execute()
    return graph


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000,100000")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {}
    for n in sizes:
        start = time.perf_counter()
        graph = build(n)
        print(f"N={n}: built {graph} in {time.perf_counter() - start:.1f} s")
        repeat = 9 if n <= 10_000 else 3
        for name, (pattern, names) in PATHS.items():
            fetch, rows = best(lambda: graph.query().match(pattern=pattern).return_(*names), repeat)
            gc.disable()
            try:
                quiet, _ = best(lambda: graph.query().match(pattern=pattern).return_(*names), repeat)
            finally:
                gc.enable()
            count, _ = best(lambda: graph.query().match(pattern=pattern).return_count(), repeat)
            results[name, n] = fetch, quiet, count
            print(f"  {name}: {len(rows):7d} rows   return_ {fetch * 1e3:9.2f} ms   (collector off {quiet * 1e3:9.2f} ms)"
                  f"   return_count {count * 1e3:9.2f} ms")
    print("growth time(10N)/time(N):")
    for name in PATHS:
        for n in sizes:
            if (name, 10 * n) in results:
                (f1, q1, c1), (f2, q2, c2) = results[name, n], results[name, 10 * n]
                print(f"  {name} N={n}->{10 * n}: return_ {f2 / f1:5.1f}   (collector off {q2 / q1:5.1f})"
                      f"   return_count {c2 / c1:5.1f}")


if __name__ == "__main__":
    main()
