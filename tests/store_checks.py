"""Whether a graph's store agrees with itself, and the threads and child processes its tests run.

Shared by the integrity tests and by store_stress.py, which runs on its own in a child process."""
import json
import re
import subprocess
import sys
import threading
import time

DOT_NODE = re.compile(r' "([0-9a-f]{64})" \[label="(.*)", color="(red|blue)"\];')
DOT_EDGE = re.compile(r' "([0-9a-f]{64})" -> "([0-9a-f]{64})" \[label="(.*)"\];')


def snapshot(graph):
    """The stored nodes (type, term) and edges (term, start type, end type) as texts, sorted."""
    nodes = sorted((str(n.type), None if n.term is None else str(n.term)) for n in graph._get_all_nodes())
    edges = sorted((str(e.term), str(e.start.type), str(e.end.type)) for e in graph._get_all_edges())
    return nodes, edges


def read_dot(text):
    """The node lines (uid, label, has a term) and edge lines (start uid, end uid, label) of a DOT text."""
    lines = text.splitlines()
    assert lines[0] == "digraph G {" and lines[-1] == "}", text
    nodes, edges = [], []
    for line in lines[1:-1]:
        if m := DOT_EDGE.fullmatch(line):
            edges.append(m.groups())
        elif m := DOT_NODE.fullmatch(line):
            nodes.append((m[1], m[2], m[3] == "red"))
        else:
            raise AssertionError(f"not a DOT node or edge line: {line!r}")
    return nodes, edges


def export_problems(graph):
    """What one DOT and one JSON export say that they cannot say of a whole store: a link or an
    edge line naming a node the same export does not list."""
    problems = []
    nodes, edges = read_dot(graph.to_dot())
    known = {uid for uid, _, _ in nodes}
    problems += [f"DOT edge {label} names a missing node" for s, t, label in edges if not {s, t} <= known]
    document = json.loads(graph.to_force_graph_json())
    known = {n["id"] for n in document["nodes"]}
    problems += [f"JSON link {link['label']} names a missing node" for link in document["links"]
                 if not {link["source"], link["target"]} <= known]
    return problems


def assert_store_whole(graph):
    """Every edge's ends are stored; the listings, str(), the DOT and the JSON tell the same
    store; a match (a)-[e]->(b) finds every stored edge between its own ends."""
    nodes, edges = graph._get_all_nodes(), graph._get_all_edges()
    uids = [n.uid() for n in nodes]
    assert len(set(uids)) == len(uids), uids
    known = set(uids)
    dangling = [str(e) for e in edges if not {e.start.uid(), e.end.uid()} <= known]
    assert not dangling, f"edges whose ends are not stored: {dangling}"
    assert str(graph) == f"Graph({len(nodes)} nodes, {len(edges)} edges)"
    node_rows = [(n.uid(), str(n.type), n.term is not None) for n in nodes]
    edge_rows = [(e.start.uid(), e.end.uid(), str(e.term)) for e in edges]
    assert read_dot(graph.to_dot()) == (node_rows, edge_rows)
    document = json.loads(graph.to_force_graph_json())
    groups = {True: "term", False: "no_term"}
    assert document["nodes"] == [{"id": u, "label": t, "group": groups[has]} for u, t, has in node_rows]
    assert document["links"] == [{"source": s, "target": t, "label": label} for s, t, label in edge_rows]
    rows = graph.query().match(pattern="(a)-[e]->(b)").return_("a", "e", "b")
    assert sorted((r["e"].uid(), r["a"].uid(), r["b"].uid()) for r in rows) == sorted(
        (e.uid(), e.start.uid(), e.end.uid()) for e in edges
    )


def run_threads(*targets, timeout=30):
    """Runs each target in a thread of its own and returns the exceptions they raised. A thread
    still running after `timeout` seconds fails the caller (it is a daemon: it cannot keep the
    process alive)."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # reported to the caller
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(t,), daemon=True) for t in targets]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + timeout
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    stuck = [t.name for t in threads if t.is_alive()]
    assert not stuck, f"threads still running after {timeout} s: {stuck}"
    return errors


def run_python(*args, timeout=60):
    """Runs a child interpreter with the arguments (["-c", code] or [script, ...]); its exit status,
    output and error output. A child that outlives `timeout` seconds is killed and fails the caller."""
    try:
        done = subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(f"still running after {timeout} s; output so far:\n{expired.stdout}\n{expired.stderr}")
    return done.returncode, done.stdout, done.stderr
