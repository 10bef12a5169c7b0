"""vantrel beside the tools a user would otherwise pick: a hand-written NetworkX loop and Kùzu, the embedded
graph database.

One graph, built the same way in the three: n nodes and 2n edges between random distinct nodes (no self-loop,
no repeated pair, no pair in both directions). Node i has the type T_i (even i) or U_i (odd i) and the
properties name (that text), n (a random int below n) and label ("T" or "U"); edge j carries the term e_j of
the arrow from its start's type to its end's type (NetworkX keeps the term object, Kùzu its name). Each tool
loads the graph one call or statement per element and runs the workloads below, each timed as the best of
several runs; the row counts of the three must agree, or the script stops with an error. Then come the growth
of each vantrel workload from one size to the next, and the resident memory per node (with its two edges) of
each tool's graph, measured in a fresh process per tool and size. The edge where is the filtered count written
as a match of every edge with a where on its start node's properties.

Set-up, from the checkout's root (the script installs nothing):

    python3 -m venv .venv-peers
    .venv-peers/bin/pip install -r bench/requirements-peers.txt
    .venv-peers/bin/pip install .

Run with: .venv-peers/bin/python bench/peers.py [--quick | --sizes 1000,10000,100000]

--quick measures n = 1,000 and 10,000 only. Without the kuzu package the Kùzu columns are left out with a note.
"""
import argparse
import collections
import csv
import gc
import os
import platform
import random
import re
import subprocess
import sys
import tempfile
import time
import warnings
from importlib.metadata import version

try:
    import networkx as nx
except ImportError:
    sys.exit("peers: NetworkX is missing: set up a virtual environment as this script's docstring says")

from vantrel import Arrow, BasicTerm, Graph, Variable

try:
    import kuzu
except ImportError:
    kuzu = None
# Kùzu 0.11 calls prepared statements deprecated, yet they are its fast way to run one statement per element.
warnings.filterwarnings("ignore", "The use of separate prepare", DeprecationWarning)

SEED = 1
ONE_HOP = "(a {label: 'T'})-[e]->(b)"
TWO_HOP = "(a {label: 'T'})-[e]->(b)-[f]->(c)"
EDGE_WHERE = 'a.label == "T" AND a.n < 1000'
WORKLOADS = ["loading", "1-hop fetch", "1-hop count", "filtered count", "edge where", "2-hop fetch"]
BULK = "loading, bulk"  # Kùzu only


def make_data(n, seed=SEED):
    """The value of property n for each node, and the 2n edges as (start, end) pairs of node numbers."""
    rnd = random.Random(seed)
    values = [rnd.randrange(n) for _ in range(n)]
    edges, seen = [], set()
    while len(edges) < 2 * n:
        pair = rnd.randrange(n), rnd.randrange(n)
        if pair[0] != pair[1] and pair not in seen and pair[::-1] not in seen:
            seen.add(pair)
            edges.append(pair)
    return values, edges


def node_name(i):
    return f"T_{i}" if i % 2 == 0 else f"U_{i}"


def edge_term(j, start, end):
    return BasicTerm(f"e_{j}", Arrow(Variable(start), Variable(end)))


# vantrel

def load_vantrel(values, edges):
    graph = Graph()
    for i, value in enumerate(values):
        name = node_name(i)
        graph.query().create(
            node="a", type=Variable(name), properties={"name": name, "n": value, "label": name[0]}
        ).execute()
    for j, (s, d) in enumerate(edges):
        start, end = node_name(s), node_name(d)
        graph.query().add("f", term=edge_term(j, start, end)).create(
            pattern=f"(a:{start})-[e::f]->(b:{end})"
        ).execute()
    return graph


def vantrel_elements(graph):
    nodes, edges = re.fullmatch(r"Graph\((\d+) nodes, (\d+) edges\)", str(graph)).groups()
    return int(nodes) + int(edges)


VANTREL_WORKLOADS = {
    "1-hop fetch": lambda graph: graph.query().match(pattern=ONE_HOP).return_("a", "e", "b"),
    "1-hop count": lambda graph: graph.query().match(pattern=ONE_HOP).return_count(),
    "filtered count": lambda graph: graph.query().match(pattern=ONE_HOP).where("a.n < 1000").return_count(),
    "edge where": lambda graph: graph.query().match(edge="e", start="a", end="b").where(EDGE_WHERE).return_count(),
    "2-hop fetch": lambda graph: graph.query().match(pattern=TWO_HOP).return_("a", "e", "b", "f", "c"),
}


# NetworkX: the loops a user would write

def load_networkx(values, edges):
    graph = nx.DiGraph()
    for i, value in enumerate(values):
        name = node_name(i)
        graph.add_node(i, name=name, n=value, label=name[0])
    for j, (s, d) in enumerate(edges):
        graph.add_edge(s, d, term=edge_term(j, node_name(s), node_name(d)))
    return graph


def networkx_one_hop(graph):
    rows, nodes = [], graph.nodes
    for a, a_data in nodes(data=True):
        if a_data["label"] == "T":
            for b, e_data in graph.succ[a].items():
                rows.append((a_data, e_data, nodes[b]))
    return rows


def networkx_count(graph, n_below=None):
    count = 0
    for a, a_data in graph.nodes(data=True):
        if a_data["label"] == "T" and (n_below is None or a_data["n"] < n_below):
            count += len(graph.succ[a])
    return count


def networkx_edge_where(graph):
    nodes = graph.nodes
    count = 0
    for a, b in graph.edges:
        a_data = nodes[a]
        if a_data["label"] == "T" and a_data["n"] < 1000:
            count += 1
    return count


def networkx_two_hop(graph):
    rows, nodes, succ = [], graph.nodes, graph.succ
    for a, a_data in nodes(data=True):
        if a_data["label"] == "T":
            for b, e_data in succ[a].items():
                b_data = nodes[b]
                for c, f_data in succ[b].items():
                    rows.append((a_data, e_data, b_data, f_data, nodes[c]))
    return rows


NETWORKX_WORKLOADS = {
    "1-hop fetch": networkx_one_hop,
    "1-hop count": networkx_count,
    "filtered count": lambda graph: networkx_count(graph, n_below=1000),
    "edge where": networkx_edge_where,
    "2-hop fetch": networkx_two_hop,
}


# Kùzu: an in-memory database, one node table and one rel table

def kuzu_open():
    connection = kuzu.Connection(kuzu.Database())  # no path: in memory; the connection keeps the database
    connection.execute("CREATE NODE TABLE Item(id INT64 PRIMARY KEY, name STRING, n INT64, label STRING)")
    connection.execute("CREATE REL TABLE Link(FROM Item TO Item, term STRING)")
    return connection


def load_kuzu(values, edges):
    # Prepared once: execute(text, parameters) prepares anew on every call, takes twice the time and keeps some
    # 25 KB per call (770 MB after loading n = 10,000).
    connection = kuzu_open()
    create_node = connection.prepare("CREATE (:Item {id: $id, name: $name, n: $n, label: $label})")
    for i, value in enumerate(values):
        name = node_name(i)
        connection.execute(create_node, {"id": i, "name": name, "n": value, "label": name[0]})
    create_edge = connection.prepare("MATCH (a:Item {id: $s}), (b:Item {id: $d}) CREATE (a)-[:Link {term: $term}]->(b)")
    for j, (s, d) in enumerate(edges):
        connection.execute(create_edge, {"s": s, "d": d, "term": f"e_{j}"})
    return connection


def bulk_load_kuzu(values, edges):
    """Writing two CSV files and copying them in: Kùzu's own way to load much at once."""
    connection = kuzu_open()
    with tempfile.TemporaryDirectory() as folder:
        nodes_file, edges_file = os.path.join(folder, "nodes.csv"), os.path.join(folder, "edges.csv")
        with open(nodes_file, "w", newline="") as out:
            csv.writer(out).writerows((i, node_name(i), value, node_name(i)[0]) for i, value in enumerate(values))
        with open(edges_file, "w", newline="") as out:
            csv.writer(out).writerows((s, d, f"e_{j}") for j, (s, d) in enumerate(edges))
        connection.execute(f"COPY Item FROM '{nodes_file}' (header=false)")
        connection.execute(f"COPY Link FROM '{edges_file}' (header=false)")
    return connection


def kuzu_count(connection, query):
    return connection.execute(query).get_next()[0]


def kuzu_elements(connection):
    nodes = kuzu_count(connection, "MATCH (a) RETURN count(*)")
    return nodes + kuzu_count(connection, "MATCH ()-[e]->() RETURN count(*)")


KUZU_WORKLOADS = {
    "1-hop fetch": lambda c: c.execute("MATCH (a {label: 'T'})-[e]->(b) RETURN a, e, b").get_all(),
    "1-hop count": lambda c: kuzu_count(c, "MATCH (a {label: 'T'})-[e]->(b) RETURN count(*)"),
    "filtered count": lambda c: kuzu_count(c, "MATCH (a {label: 'T'})-[e]->(b) WHERE a.n < 1000 RETURN count(*)"),
    "edge where": lambda c: kuzu_count(c, "MATCH (a)-[e]->(b) WHERE a.label = 'T' AND a.n < 1000 RETURN count(*)"),
    "2-hop fetch": lambda c: c.execute("MATCH (a {label: 'T'})-[e]->(b)-[f]->(c) RETURN a, e, b, f, c").get_all(),
}

Tool = collections.namedtuple("Tool", "name load elements workloads")
TOOLS = {
    "vantrel": Tool("vantrel", load_vantrel, vantrel_elements, VANTREL_WORKLOADS),
    "NetworkX": Tool(
        "NetworkX", load_networkx, lambda graph: graph.number_of_nodes() + graph.number_of_edges(), NETWORKX_WORKLOADS
    ),
}
if kuzu is not None:
    TOOLS["Kùzu"] = Tool("Kùzu", load_kuzu, kuzu_elements, KUZU_WORKLOADS)


def best_of(run, repeat):
    """The best wall time of `repeat` calls of run(), and the result of the last one."""
    best, result = float("inf"), None
    for _ in range(repeat):
        result = None  # the previous result is freed outside the timed call
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def row_count(result):
    return result if isinstance(result, int) else len(result)


def measure(n):
    """Times and row counts of every workload for every tool, keyed by (workload, tool name)."""
    values, edges = make_data(n)
    repeat = 5 if n <= 10_000 else 3
    load_repeat = 3 if n <= 10_000 else 1
    times, rows = {}, {}
    for tool in TOOLS.values():  # one graph alive at a time: the cycle collector walks them all
        times["loading", tool.name], graph = best_of(lambda: tool.load(values, edges), load_repeat)
        rows["loading", tool.name] = tool.elements(graph)
        for workload, run in tool.workloads.items():
            times[workload, tool.name], result = best_of(lambda: run(graph), repeat)
            rows[workload, tool.name] = row_count(result)
            del result
        del graph
        gc.collect()
    if kuzu is not None:
        times[BULK, "Kùzu"], connection = best_of(lambda: bulk_load_kuzu(values, edges), load_repeat)
        rows[BULK, "Kùzu"] = kuzu_elements(connection)
        del connection
    for workload in WORKLOADS + [BULK]:
        counts = {tool: count for (w, tool), count in rows.items() if w == workload}
        if workload in (WORKLOADS[0], BULK):
            counts["expected"] = 3 * n  # n nodes and 2n edges
        if len(set(counts.values())) > 1:
            sys.exit(f"peers: row counts differ for {workload} at n = {n:,}: {counts}")
    return times, rows


def ms(seconds):
    return f"{seconds * 1e3:,.3f} ms"


def print_table(n, times, rows):
    names = list(TOOLS)
    peers = names[1:]
    print(f"\nn = {n:,}: {n:,} nodes, {2 * n:,} edges")
    header = f"{'workload':16s} {'rows':>9s}" + "".join(f" {name:>14s}" for name in names)
    header += "".join(f" {'vantrel/' + peer:>17s}" for peer in peers)
    print(header)
    for workload in WORKLOADS + ([BULK] if kuzu is not None else []):
        line_rows = next(count for (w, _), count in rows.items() if w == workload)
        line = f"{workload:16s} {line_rows:>9,}"
        line += "".join(f" {ms(times[workload, name]) if (workload, name) in times else '-':>14s}" for name in names)
        for peer in peers:
            if (workload, "vantrel") in times and (workload, peer) in times:
                line += f" {times[workload, 'vantrel'] / times[workload, peer]:>17,.2f}"
            else:
                line += f" {'-':>17s}"
        print(line)


def print_growth(sizes, times_by_size):
    print("\nvantrel growth, time(next n) / time(n)")
    steps = list(zip(sizes, sizes[1:]))
    print(f"{'workload':16s}" + "".join(f" {f'{a:,} -> {b:,}':>20s}" for a, b in steps))
    for workload in WORKLOADS:
        line = f"{workload:16s}"
        for a, b in steps:
            line += f" {times_by_size[b][workload, 'vantrel'] / times_by_size[a][workload, 'vantrel']:>20.1f}"
        print(line)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_of(tool_name, n):
    """Run in a fresh process: the resident bytes that tool's graph of n nodes and 2n edges adds, per node."""
    load = TOOLS[tool_name].load
    load(*make_data(10))  # first-use costs (lazy imports, caches) are not the graph's
    values, edges = make_data(n)
    gc.collect()
    before = resident_bytes()
    graph = load(values, edges)
    gc.collect()
    after = resident_bytes()
    print((after - before) / n)
    del graph


def print_memory(sizes):
    print("\nresident memory per node (with its two edges), each tool and size in a fresh process")
    print(f"{'tool':10s}" + "".join(f" {f'n = {n:,}':>16s}" for n in sizes))
    for name in TOOLS:
        line = f"{name:10s}"
        for n in sizes:
            child = subprocess.run(
                [sys.executable, os.path.abspath(__file__), "--memory-of", name, str(n)],
                capture_output=True, text=True,
            )
            if child.returncode != 0:
                sys.exit(f"peers: the memory run of {name} at n = {n:,} failed:\n{child.stderr}")
            line += f" {float(child.stdout):>14,.0f} B"
        print(line)


def size_list(text):
    sizes = [int(size) for size in text.split(",")]
    if min(sizes) < 10:  # fewer nodes have too few distinct pairs for 2n edges
        raise ValueError(text)
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--sizes", type=size_list, default=[1000, 10_000, 100_000],
                        help="node counts, comma-separated, each at least 10 (default: 1000,10000,100000)")
    choice.add_argument("--quick", action="store_true", help="n = 1,000 and 10,000 only")
    parser.add_argument("--memory-of", nargs=2, metavar=("TOOL", "N"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_of:
        memory_of(args.memory_of[0], int(args.memory_of[1]))
        return
    sizes = [1000, 10_000] if args.quick else args.sizes

    load_before = os.getloadavg()
    print(f"vantrel {version('vantrel')}, NetworkX {nx.__version__}, "
          + (f"Kùzu {kuzu.__version__}" if kuzu else "Kùzu: not installed, its columns are left out")
          + f"; Python {platform.python_version()}")
    print("times: best of 5 runs (3 at n > 10,000; loading: 3, and 1 at n > 10,000); ratios above 1: vantrel slower")
    times_by_size = {}
    for n in sizes:
        times, rows = measure(n)
        times_by_size[n] = times
        print_table(n, times, rows)
    if len(sizes) > 1:
        print_growth(sizes, times_by_size)
    print_memory(sizes)
    load_after = os.getloadavg()
    print(f"\nmachine: {os.cpu_count()} cores, load average (1, 5, 15 min) "
          f"{', '.join(f'{x:.2f}' for x in load_before)} at the start, "
          f"{', '.join(f'{x:.2f}' for x in load_after)} at the end")


if __name__ == "__main__":
    main()
