"""Query engine: creating nodes one query each, a match that sets a property on every node, return_ of every
row, and ORDER BY over every row with one int key.

Run with: .venv/bin/python bench/bench_query.py
"""
from common import best_of, report

from vantrel import Graph, TypeSchema, Variable

SIZES = [1_000, 10_000, 100_000]
ANY = TypeSchema("*")


def filled(n):
    graph = Graph()
    for i in range(n):
        graph.query().create(node="x", type=Variable(f"T{i}"), properties={"k": (i * 7919) % n}).execute()
    return graph


def creating(n):
    types = [Variable(f"T{i}") for i in range(n)]

    def run():
        graph = Graph()
        for t in types:
            graph.query().create(node="x", type=t).execute()

    return run


def setting(n):
    graph = filled(n)
    query = graph.query().match(node="x", type_schema=ANY).set("x", {"seen": True}, False)
    return query.return_count


def returning(n):
    graph = filled(n)
    query = graph.query().match(node="x", type_schema=ANY)
    return lambda: query.return_("x")


def ordering(n):
    graph = filled(n)
    query = graph.query().match(node="x", type_schema=ANY).order_by("x.k")
    return query.return_count


def main():
    report("creating n nodes, one query each", SIZES, [best_of(lambda: creating(n), repeat=1) for n in SIZES])
    report("one query matching n nodes and setting a property on each", SIZES,
           [best_of(lambda: setting(n), repeat=1) for n in SIZES])
    report("match and return_ of n rows", SIZES, [best_of(lambda: returning(n), repeat=1) for n in SIZES])
    report("match and ORDER BY over n rows, one int key", SIZES, [best_of(lambda: ordering(n), repeat=1) for n in SIZES], goal=15)


if __name__ == "__main__":
    main()
