"""A graph shared by threads, interrupted by Ctrl-C and left behind at exit: every operation either
completes or changes nothing, and the process goes on (or ends) cleanly."""
import _thread
import gc
import signal
import subprocess
import sys
import threading
import time
import weakref

import pytest

from conftest import SelfCopy
from store_checks import assert_store_whole, run_python, run_threads, snapshot
from vantrel import Arrow, BasicTerm, Constant, Graph, Node, NodePattern, TermSchema, TypeSchema, Variable

A, B, C, K, Z = Variable("A"), Variable("B"), Variable("C"), Variable("K"), Variable("Z")
f = BasicTerm("f", Arrow(A, B))
g = BasicTerm("g", Arrow(A, C))


@pytest.fixture
def ctrl_c():
    """SIGINT raises KeyboardInterrupt, as in an interactive session (a process started in the
    background inherits it ignored, and `_thread.interrupt_main` then does nothing)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


# ---- a copy read while another thread puts ------------------------------------------------


def test_a_thread_matching_a_handed_out_copy_never_makes_a_put_wait_or_fail():
    a = BasicTerm("a", A)
    inside, release = threading.Event(), threading.Event()

    def answer(*types):
        inside.set()
        release.wait(10)  # the interpreter lock is let go: the other thread puts meanwhile
        return a

    graph = Graph()
    graph.query().create(node="x", type=A, term=a).execute()
    pattern = NodePattern(term_schema=TermSchema("@c(A)"))
    constants = [Constant("c", TypeSchema("A"), answer)]
    for i in range(20):
        copy = graph.query().match(node="x", type=A).return_("x")[0]["x"]
        inside.clear()
        release.clear()
        results = []
        reader = threading.Thread(target=lambda: results.append(pattern.matches(copy, constants=constants)))
        reader.start()
        assert inside.wait(10)
        given = BasicTerm(f"a{i}", A)
        graph.query().match(node="x", type=A).put("x", term=given).execute()
        # The put is seen through the copy at once; the reader tests the term it took before.
        assert copy.term == given
        release.set()
        reader.join()
        assert results == [i == 0]
    assert [str(n.term) for n in graph._get_all_nodes()] == ["a19"]


# ---- exit ---------------------------------------------------------------------------------

# The main thread ends while a daemon thread is inside the module. Python ends such a thread
# when it next takes the interpreter lock; standard output's last flush, made while the
# interpreter shuts down, waits a moment so that this happens before the process is gone.
# Standard output's last flush, made while the interpreter shuts down, waits a moment.
SLOW_EXIT = """
import sys, threading, time

class SlowFlush:
    def __init__(self, out):
        self.out = out
    def write(self, text):
        return self.out.write(text)
    def flush(self):
        self.out.flush()
        if sys.is_finalizing():
            time.sleep(0.2)

sys.stdout = SlowFlush(sys.stdout)
"""

AT_EXIT = SLOW_EXIT + """
from vantrel import Constant, Graph, TypeSchema, Variable
inside = threading.Event()

def build():
    inside.set()
    while True:
        time.sleep(0.005)

graph = Graph([Constant("c", TypeSchema("A"), build)])
threading.Thread(target=lambda: graph.query().create(node="x", type=Variable("A")).execute(), daemon=True).start()
inside.wait()
{more}
print("main thread done")
"""

WAITER = """
threading.Thread(target=lambda: graph.query().create(node="y", type=Variable("B")).execute(), daemon=True).start()
time.sleep(0.1)  # it waits for the graph by now
"""


@pytest.mark.parametrize("more", ["", WAITER], ids=["inside a constant", "and one waiting for the graph"])
def test_daemon_threads_inside_the_module_at_exit_end_quietly(more):
    status, out, err = run_python("-c", AT_EXIT.format(more=more))
    assert (status, out) == (0, "main thread done\n"), err


# A daemon thread loops over one way of making the module run Python code that sleeps (or
# computes): mostly a finalizer of a value it releases. The interpreter ends the thread in there.
PYTHON_CODE_AT_EXIT = SLOW_EXIT + """
from vantrel import Graph, Node, Variable
inside = threading.Event()
A = Variable("A")

def slow():
    inside.set()
    if {busy}:
        sum(i * i for i in range(20000))
    else:
        time.sleep(0.05)

# Their copies are themselves: only the module runs their slow code.
class Finalized:
    def __del__(self):
        slow()

    def __deepcopy__(self, memo):
        return self

class SlowKey:
    armed = False

    def __hash__(self):
        if self.armed:
            slow()
        return 1

class SameDict(dict):
    def __deepcopy__(self, memo):
        return self

def node_freed(graph):
    Node(A, properties={{"v": Finalized()}})

def node_deleted(graph):
    graph.query().create(node="x", type=A, properties={{"v": Finalized()}}).execute()
    graph.query().match(node="x", type=A).delete("x").execute()

def value_overwritten(graph):
    graph.query().merge(node="x", type=A).set("x", properties={{"v": Finalized()}}, overwrite=False).execute()

def query_dropped(graph):
    graph.query().create(node="x", type=A, properties={{"v": Finalized()}})

def key_hashed(graph, held=[]):
    if not held:
        key = SlowKey()
        held.append(Node(A, properties={{"v": SameDict({{key: 1}})}}))
        key.armed = True
    held[0].properties  # a read-only copy, made by the module: the key is hashed

def loop():
    graph = Graph()
    while True:
        {trigger}(graph)

threading.Thread(target=loop, daemon=True).start()
inside.wait()
time.sleep(0.05)
print("main thread done")
"""

PYTHON_CODE_TRIGGERS = ["node_freed", "node_deleted", "value_overwritten", "query_dropped", "key_hashed"]


@pytest.mark.parametrize("trigger", PYTHON_CODE_TRIGGERS)
@pytest.mark.parametrize("busy", [False, True], ids=["sleeping", "computing"])
def test_a_daemon_thread_ended_inside_python_code_the_module_ran_exits_quietly(trigger, busy):
    # A computing finalizer is ended at the interpreter's next switch, wherever that falls.
    for _ in range(4 if busy else 1):
        status, out, err = run_python("-c", PYTHON_CODE_AT_EXIT.format(trigger=trigger, busy=busy))
        assert (status, out) == (0, "main thread done\n"), err


# ---- Ctrl-C -------------------------------------------------------------------------------


def big_type(size):
    """Nested arrows over `size` distinct variables: its identifier takes a long walk."""
    t = A
    for i in range(size):
        t = Arrow(Variable(f"V{i}"), t)
    return t


def test_ctrl_c_while_a_constant_answer_is_checked_leaves_the_graph_whole_and_usable():
    size = 200_000
    T = big_type(size)
    armed = []

    def answer(t):
        # For T an equal type built anew: checking it against the node's type walks all of it.
        term = BasicTerm("c", big_type(size) if t == T else t)
        if t == T and not armed:
            armed.append(True)
            signal.setitimer(signal.ITIMER_REAL, 0.001)
        return term

    def on_alarm(signum, frame):
        if frame is not None and frame.f_code is answer.__code__:
            signal.setitimer(signal.ITIMER_REAL, 0.001)  # once the answer is back in the module
            return
        raise KeyboardInterrupt

    value = SelfCopy()
    graph = Graph([Constant("c", TypeSchema("(t: *)"), answer)])
    graph.query().create(node="k", type=K, properties={"v": value}).execute()
    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        with pytest.raises(KeyboardInterrupt):
            graph.query().create(node="x", type=T).execute()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert armed
    stored = {n.uid(): str(n.term) for n in graph._get_all_nodes()}
    assert stored in ({Node(K).uid(): "c"}, {Node(K).uid(): "c", Node(T).uid(): "c"})
    graph.query().create(node="y", type=B).execute()
    assert graph.query().match(node="n").return_count() == len(stored) + 1
    assert_store_whole(graph)
    value.back = graph
    watch = weakref.ref(value)
    del graph, value
    gc.collect()
    assert watch() is None


def test_ctrl_c_while_an_edge_removal_waits_leaves_what_a_live_edge_reaches_alone(ctrl_c):
    inside, removing = threading.Event(), threading.Event()

    def build():
        inside.set()
        removing.wait(10)
        time.sleep(0.1)  # the main thread waits for the graph by now
        _thread.interrupt_main()
        time.sleep(0.1)  # and sees the request while it still waits
        return BasicTerm("z", Z)

    class Tagged(SelfCopy):
        pass

    value = Tagged()
    value.tag = "reachable"
    graph = Graph([Constant("c", TypeSchema("Z"), build)])
    graph.query().create(node="a", type=A, properties={"v": value}).create(node="b", type=B).create(
        edge="e", start="a", end="b", term=f
    ).execute()
    live = graph._get_all_edges()[0]
    holder = threading.Thread(target=lambda: graph.query().create(node="z", type=Z).execute(), daemon=True)
    holder.start()
    try:
        assert inside.wait(10)
        removing.set()
        with pytest.raises(KeyboardInterrupt):
            graph.query().match(edge="e").delete("e").execute()
    finally:
        removing.set()
        holder.join(10)
    assert not holder.is_alive()
    assert_store_whole(graph)
    # The value is reachable from `live` alone once the graph is dropped: a cycle through the
    # graph must not take it.
    value.back = graph
    del value, graph
    gc.collect()
    reached = live.start.properties["v"]
    assert vars(reached).keys() == {"tag", "back"} and reached.tag == "reachable"


LONG_MATCH = """
import os, signal, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
from vantrel import Arrow, BasicTerm, Graph, Variable


def layered(width):
    # Six layers of `width` nodes, each linked to every node of the next: width**6 paths of five hops.
    layers = [[Variable(f"L{i}_{j}") for j in range(width)] for i in range(6)]
    graph = Graph()
    for layer in layers:
        for t in layer:
            graph.query().create(node="n", type=t).execute()
    for i in range(5):
        for s in layers[i]:
            for t in layers[i + 1]:
                graph.query().merge(node="s", type=s).merge(node="t", type=t).create(
                    edge="e", start="s", end="t", term=BasicTerm(f"f_{s}_{t}", Arrow(s, t))).execute()
    return graph


done = Variable("Done")
pattern = "(a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f {x: 1})"  # no row survives the last step
# A graph whose match takes long enough that an interrupt lands inside it.
for width in (8, 10, 12, 14):
    graph = layered(width)
    start = time.monotonic()
    graph.query().match(pattern=pattern).execute()
    took = time.monotonic() - start
    if took > 0.5:
        break
# The merge runs only once the match is over.
q = graph.query().match(pattern=pattern).merge(node="done", type=done)
sent = []
def interrupt():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Timer(took / 5, interrupt).start()
try:
    q.execute()
    print("returned")
except KeyboardInterrupt:
    stopped = time.monotonic()
    print("interrupted", stopped - sent[0], any(n.type == done for n in graph._get_all_nodes()))
"""


def test_ctrl_c_stops_a_long_match():
    child = subprocess.run([sys.executable, "-c", LONG_MATCH], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    word, delay, finished = child.stdout.split()
    assert (word, finished) == ("interrupted", "False")  # stopped in the match, not after it
    assert float(delay) < 1


# ---- two threads on one graph -------------------------------------------------------------


def edge_race(pause):
    """Nodes A, B, C and the edge g from A to C. The constant `slow`, which a term schema
    "@slow()" calls while matching edges, sleeps `pause` seconds and answers g."""
    inside = threading.Event()

    def slow():
        inside.set()
        time.sleep(pause)
        return g

    graph = Graph([Constant("slow", TypeSchema("Z"), slow)])
    graph.query().create(node="a", type=A).create(node="b", type=B).create(node="c", type=C).create(
        edge="g", start="a", end="c", term=g
    ).execute()
    return graph, inside


def slow_match(graph, slow):
    q = graph.query()
    return q.match(edge="x", term_schema=TermSchema("@slow()")) if slow else q


def add_edge_to_b(graph, slow):
    slow_match(graph, slow).merge(node="s", type=A).merge(node="t", type=B).create(
        edge="e", start="s", end="t", term=f
    ).execute()


def remove_b(graph, slow):
    slow_match(graph, slow).match(node="b", type=B).delete("b").execute()


@pytest.mark.parametrize("first, second", [(remove_b, add_edge_to_b), (add_edge_to_b, remove_b)],
                         ids=["the remover sleeps", "the adder sleeps"])
def test_adding_an_edge_to_a_node_another_thread_removes_gives_a_serial_outcome(first, second):
    serial = []
    for order in ((first, second), (second, first)):
        graph, _ = edge_race(0)
        for step in order:
            step(graph, step is first)
        serial.append(snapshot(graph))

    graph, inside = edge_race(0.2)
    start = threading.Barrier(2, timeout=10)

    def sleeper():
        start.wait()
        first(graph, True)

    def other():
        start.wait()
        assert inside.wait(10)  # while the sleeper is inside its match
        second(graph, False)

    assert run_threads(sleeper, other) == []
    assert snapshot(graph) in serial
    assert_store_whole(graph)
