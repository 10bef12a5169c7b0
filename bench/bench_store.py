"""Graph store: propagation along a chain, and removing a node that ten edges end at.

Run with: .venv/bin/python bench/bench_store.py
"""
from common import best_of, report

from vantrel import Arrow, BasicTerm, Graph, Variable

SIZES = [1_000, 10_000, 100_000]


def chain(length):
    graph = Graph()
    types = [Variable(f"A{i}") for i in range(length)]
    for t in types:
        graph.query().create(node="x", type=t).execute()
    for i in range(length - 1):
        graph.query().merge(node="s", type=types[i]).merge(node="t", type=types[i + 1]).create(
            edge="e", start="s", end="t", term=BasicTerm(f"f{i}", Arrow(types[i], types[i + 1]))
        ).execute()
    give = graph.query().merge(node="x", type=types[0]).put("x", term=BasicTerm("a", types[0]))
    return give.execute


def hubs(edges, hub_count=100, degree=10):
    """A chain of `edges` edges, plus `hub_count` hubs that ten chain nodes each point at; removes every hub."""
    graph = Graph()
    types = [Variable(f"A{i}") for i in range(edges + 1)]
    for t in types:
        graph.query().create(node="x", type=t).execute()
    for i in range(edges):
        graph.query().merge(node="s", type=types[i]).merge(node="t", type=types[i + 1]).create(
            edge="e", start="s", end="t", term=BasicTerm(f"f{i}", Arrow(types[i], types[i + 1]))
        ).execute()
    hub_types = [Variable(f"H{k}") for k in range(hub_count)]
    for k, hub in enumerate(hub_types):
        graph.query().create(node="h", type=hub).execute()
        for j in range(degree):
            source = types[(k * degree + j) % len(types)]
            graph.query().merge(node="s", type=source).merge(node="h", type=hub).create(
                edge="e", start="s", end="h", term=BasicTerm(f"g{k}_{j}", Arrow(source, hub))
            ).execute()
    removals = [graph.query().merge(node="h", type=hub).delete("h") for hub in hub_types]

    def remove_all():
        for removal in removals:
            removal.execute()
        assert str(graph).endswith(f"{edges} edges)")

    return remove_all


def main():
    report("propagation along a chain of n nodes", SIZES, [best_of(lambda: chain(n), repeat=1) for n in SIZES])
    report("removing 100 nodes that 10 edges end at each, graph of n edges", SIZES,
           [best_of(lambda: hubs(n), repeat=1) for n in SIZES])


if __name__ == "__main__":
    main()
