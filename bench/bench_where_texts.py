"""WHERE on long texts, one row: the keyword rewrite of an n-term OR list (and the same list written with ||,
which needs no rewrite), and a condition that joins a 1,000-character property to itself n times with +.

Run with: .venv/bin/python bench/bench_where_texts.py [sizes...]
"""
import sys

from common import best_of, report

from vantrel import Graph, Variable

OR_SIZES = [2_000, 20_000, 200_000]
JOIN_SIZES = [80, 800, 8_000]
A, T = Variable("A"), Variable("T")


def one_row(**properties):
    return Graph().query().add("t", type=T).create(node="n", type=A, properties=properties)


def or_list(n, operator):
    condition = f" {operator} ".join(f"n.k = {i}" for i in range(n))
    query = one_row(k=-1).where(condition)
    return query.return_count


def joins(n):
    condition = " + ".join(["n.s"] * n) + " != ''"
    query = one_row(s="x" * 1_000).where(condition)
    return query.return_count


def main():
    or_sizes = [int(a) for a in sys.argv[1:]] or OR_SIZES
    for operator in ("OR", "||"):
        report(f"a where of an n-term {operator} list", or_sizes,
               [best_of(lambda: or_list(n, operator), repeat=1) for n in or_sizes])
    report("a where joining a 1,000-character text n times with +", JOIN_SIZES,
           [best_of(lambda: joins(n), repeat=1) for n in JOIN_SIZES])


if __name__ == "__main__":
    main()
