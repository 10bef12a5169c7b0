"""Point queries on graphs of n nodes and 2n random edges: each one's answer is a node or its few edges,
so its time should not grow with n.

The graph is bench_match's (every node has a type of its own), plus a node of type P with three edges
arriving from T1, T2 and T3, so that every answer is the same at every n. Each query is written as a
pattern text with an exact type, in both directions of writing, from a bound node, and in the argument
form for comparison; an edge is looked up by a term bound in the row's context. Each time is the best of
a few batches of `--calls` runs, divided by the calls.

Run with: .venv/bin/python bench/bench_lookup.py [--sizes 1000,100000] [--calls 2000]
"""
import argparse
import gc

from bench_match import build
from common import best_of, report

from vantrel import Arrow, BasicTerm, TermSchema, Variable

P = Variable("P")


def with_point(graph):
    graph.query().create(node="p", type=P).execute()
    for i in (1, 2, 3):
        T = Variable(f"T{i}")
        graph.query().match(node="s", type=T).match(node="p", type=P).create(
            edge="e", start="s", end="p", term=BasicTerm(f"p{i}", Arrow(T, P))).execute()
    return graph


def queries(graph):
    """name -> a callable that runs the query once and returns its rows."""
    term = BasicTerm("p2", Arrow(Variable("T2"), P))
    return {
        "match(node='a', type=P)": lambda: graph.query().match(node="a", type=P).return_("a"),
        "(a:P)": lambda: graph.query().match(pattern="(a:P)").return_("a"),
        "(a)-[e]->(b:P)": lambda: graph.query().match(pattern="(a)-[e]->(b:P)").return_("a", "e", "b"),
        "(b:P)<-[e]-(a)": lambda: graph.query().match(pattern="(b:P)<-[e]-(a)").return_("a", "e", "b"),
        "(a {label: 'T'})-[e]->(b:P)":
            lambda: graph.query().match(pattern="(a {label: 'T'})-[e]->(b:P)").return_("a", "e", "b"),
        "match(node='b', type=P).match(pattern='(a)-[e]->(b)')":
            lambda: graph.query().match(node="b", type=P).match(pattern="(a)-[e]->(b)").return_("a", "e", "b"),
        "add('f', term=...).match(pattern='(a)-[e::f]->(b)')":
            lambda: graph.query().add("f", term=term).match(pattern="(a)-[e::f]->(b)").return_("a", "e", "b"),
        "add('f', term=...).match(edge='e', term_schema='f')":
            lambda: graph.query().add("f", term=term).match(edge="e", start="a", end="b",
                                                            term_schema=TermSchema("f")).return_("a", "e", "b"),
    }


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,100000")
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    times = {}  # query -> one time per size
    rows = {}
    for n in sizes:  # one graph at a time: the collector walks every live store
        graph = with_point(build(n))
        for name, run in queries(graph).items():
            rows.setdefault(name, []).append(len(run()))

            def batch(run=run):
                for _ in range(args.calls):
                    run()

            times.setdefault(name, []).append(best_of(lambda: batch, 5) / args.calls)
        del graph
        gc.collect()
    for name in times:
        print(f"{name}: rows " + ", ".join(f"{r:,}" for r in rows[name]))
        report(f"{name}: one call", sizes, times[name], goal=3, unit="us")


if __name__ == "__main__":
    main()
