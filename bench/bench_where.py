"""WHERE: one condition over the n rows of a match over n nodes with properties. The condition is compiled once
per where and run per row; the match alone is timed too, so that the where's own share shows.

Run with: .venv/bin/python bench/bench_where.py
"""
from common import best_of, report

from vantrel import Graph, TypeSchema, Variable

SIZES = [1_000, 10_000, 100_000]
ANY = TypeSchema("*")
CONDITION = "n.k % 3 = 0 AND n.name STARTS WITH 'item' OR n.tags CONTAINS 'z' AND NOT n.done"


def filled(n):
    graph = Graph()
    for i in range(n):
        properties = {"k": i, "name": f"item {i}", "tags": ["x", "y"], "done": i % 2 == 0, "w": i / 7}
        graph.query().create(node="x", type=Variable(f"T{i}"), properties=properties).execute()
    return graph


def matching(n):
    graph = filled(n)
    return graph.query().match(node="n", type_schema=ANY).return_count


def filtering(n):
    graph = filled(n)
    return graph.query().match(node="n", type_schema=ANY).where(CONDITION).return_count


def main():
    report("match over n nodes", SIZES, [best_of(lambda: matching(n), repeat=1) for n in SIZES])
    report("the same match and a where over its n rows", SIZES, [best_of(lambda: filtering(n), repeat=1) for n in SIZES])


if __name__ == "__main__":
    main()
