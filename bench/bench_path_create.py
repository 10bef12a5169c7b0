"""Path creation from one pattern text of n nodes: parsing the text, the create builder (parse and query copy),
and the run, with the first node given a term or not.

Each edge gets its term from a constant; every node but the first takes its type from the edge before it (and,
with a first term, its term by application along the path).

Run with: .venv/bin/python bench/bench_path_create.py
"""
from common import best_of, report

from vantrel import BasicTerm, Constant, Graph, PathPattern, TypeSchema, Variable

SIZES = [1_000, 10_000, 100_000]
EDGE_TERM = Constant("k", TypeSchema("(a: *) -> (b: *)"), lambda t: BasicTerm("e_" + t.left.name, t))
X0 = BasicTerm("x0", Variable("T0"))


def path_text(n, with_term):
    first = "(:T0:x0)" if with_term else "(:T0)"
    return first + "".join(f"-[::@k(T{i} -> T{i + 1})]->()" for i in range(n - 1))


def parsing(n):
    text = path_text(n, False)
    return lambda: PathPattern(text)


def building(n):
    text = path_text(n, False)
    query = Graph(constants=[EDGE_TERM]).query().add("x0", term=X0)
    return lambda: query.create(pattern=text)


def running(n, with_term):
    text = path_text(n, with_term)

    def make():
        query = Graph(constants=[EDGE_TERM]).query().add("x0", term=X0).create(pattern=text)
        return query.return_count

    return make


def main():
    report("parsing a path text of n nodes", SIZES, [best_of(lambda: parsing(n)) for n in SIZES])
    report("the create builder on that text (parse and query copy)", SIZES, [best_of(lambda: building(n)) for n in SIZES])
    for with_term in (False, True):
        title = f"running the create of a path of n nodes, first node {'with' if with_term else 'without'} a term"
        report(title, SIZES, [best_of(running(n, with_term)) for n in SIZES])


if __name__ == "__main__":
    main()
