"""Path matches on graphs of n nodes and 2n random edges.

Every node has a type of its own; half of them carry the property label 'T'. Each path is fetched with
return_, then again with the cycle collector off (its full collections walk the whole store), and counted
with return_count, which builds no Python objects.

Run with: .venv/bin/python bench/bench_match.py [--sizes 1000,10000,100000]
"""
import argparse
import gc
import random

from common import best_of, report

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


def collector_off(run):
    def timed():
        gc.disable()
        try:
            run()
        finally:
            gc.enable()

    return timed


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000,100000")
    sizes = [int(s) for s in parser.parse_args().sizes.split(",")]
    times = {}  # (path, measure) -> one time per size
    rows = {}
    for n in sizes:  # one graph at a time: the collector walks every live store
        graph = build(n)
        repeat = 7 if n <= 10_000 else 3
        for name, (pattern, names) in PATHS.items():
            def fetch():
                return graph.query().match(pattern=pattern).return_(*names)

            rows.setdefault(name, []).append(len(fetch()))
            measures = {
                "return_": fetch,
                "return_, collector off": collector_off(fetch),
                "return_count": lambda: graph.query().match(pattern=pattern).return_count(),
            }
            for measure, run in measures.items():
                times.setdefault((name, measure), []).append(best_of(lambda: run, repeat))
        del graph
        gc.collect()
    for name, (pattern, _) in PATHS.items():
        print(f"{name} {pattern}: rows " + ", ".join(f"{r:,}" for r in rows[name]))
        for measure in ("return_", "return_, collector off", "return_count"):
            report(f"{name}: {measure}", sizes, times[name, measure])


if __name__ == "__main__":
    main()
