"""A randomized stress run on one graph, in a process of its own: `python store_stress.py SEED SECONDS`.

Four threads (the main one among them) create, merge, match, delete, set, put and export, while
another sends KeyboardInterrupts to them (to the main thread as a signal, to the others as
asynchronous exceptions) and runs the cycle collector, as the workers sometimes do too. Constants
and property comparisons sleep now and then, so that threads meet inside operations, and a
comparison now and then changes the graph from inside the operation that compares. At the end
the store must agree with itself. Prints the seed first and one line of counts last; exits with 0
when no problem was found, 1 with the problems listed, 2 when a thread hung (its stack printed)."""
import _thread
import ctypes
import faulthandler
import gc
import os
import random
import signal
import sys
import threading
import time
from collections import Counter

from store_checks import assert_store_whole, export_problems
from vantrel import Arrow, BasicTerm, Constant, Graph, TypeSchema, Variable

TYPES = [Variable(f"T{i}") for i in range(6)]
LINKS = [BasicTerm(f"f{i}{j}_{k}", Arrow(TYPES[i], TYPES[j])) for i in range(6) for j in range(6) for k in range(2)]
PATTERNS = ["(a)-[e]->(b)", "(a)-[e]->(b)-[e2]->(c)", "(a)<-[e]-(b)", "(a)-[e]-(b)", "(a {p: 1})-[e]->(b)",
            "(a:T1)-[e]->(b:*)", "(a)-[e {p: 1}]->(b)"]
WORKERS = 4
PROBLEMS = []  # what the run found wrong, as texts


class Slow:
    """A property value compared by `n`. Now and then a comparison sleeps a moment (other threads
    run) or changes the graph that the comparing operation is running on."""

    graph = None  # the graph of the run

    def __init__(self, n):
        self.n = n

    def __deepcopy__(self, memo):
        return self

    def __eq__(self, other):
        roll = random.random()
        if roll < 0.2:
            time.sleep(0.0005)
        elif roll < 0.25:
            try:
                change = random.choice([delete_node, function_node])
                change(self.graph, random)
            except Exception as error:  # a refused change is fine; judged all the same
                judge(error)
        return isinstance(other, Slow) and other.n == self.n

    __hash__ = object.__hash__


def slow_constant():
    time.sleep(random.uniform(0, 0.002))
    return BasicTerm("c5", TYPES[5])


def value(rnd):
    return rnd.choice([1, 2, "x", [1, 2], {"k": 1}, Slow(1), Slow(2), None])


def create_node(graph, rnd):
    t = rnd.choice(TYPES)
    term = BasicTerm(f"t{rnd.randrange(3)}", t) if rnd.random() < 0.3 else None
    graph.query().create(node="n", type=t, term=term, properties={"p": value(rnd)}).execute()


def merge_node(graph, rnd):
    graph.query().merge(node="n", type=rnd.choice(TYPES)).execute()


def merge_edge(graph, rnd):
    term = rnd.choice(LINKS)
    arrow = term.type()
    graph.query().merge(node="s", type=arrow.left).merge(node="t", type=arrow.right).merge(
        edge="e", start="s", end="t", term=term, properties={"p": value(rnd)}
    ).execute()


def function_node(graph, rnd):
    term = rnd.choice(LINKS)
    graph.query().create(node="n", type=term.type(), term=term).execute()


def delete_node(graph, rnd):
    graph.query().match(node="x", type=rnd.choice(TYPES)).delete("x").execute()


def delete_node_after_edge_match(graph, rnd):
    # the comparisons of the edge match may sleep while the edge map is read
    graph.query().match(edge="e", properties={"p": Slow(rnd.randrange(3))}).match(
        node="x", type=rnd.choice(TYPES)
    ).delete("x").execute()


def delete_edge(graph, rnd):
    graph.query().match(edge="e", term=rnd.choice(LINKS)).delete("e").execute()


def set_properties(graph, rnd):
    if rnd.random() < 0.5:
        q = graph.query().match(node="x", type=rnd.choice(TYPES))
    else:
        q = graph.query().match(edge="x", term=rnd.choice(LINKS))
    q.set("x", {"p": value(rnd)}, rnd.random() < 0.5).execute()


def put_term(graph, rnd):
    t = rnd.choice(TYPES)
    graph.query().match(node="x", type=t).put("x", term=BasicTerm(f"u{rnd.randrange(3)}", t)).execute()


def match(graph, rnd):
    q = graph.query().match(pattern=rnd.choice(PATTERNS))
    if rnd.random() < 0.5:
        q.return_count()
    else:
        q.return_("a", "e")


def match_properties(graph, rnd):
    graph.query().match(node="x", properties={"p": Slow(rnd.randrange(3))}).return_("x")


def export(graph, rnd):
    graph._get_all_nodes(), graph._get_all_edges(), str(graph)
    PROBLEMS.extend(export_problems(graph))


def collect(graph, rnd):
    gc.collect()


OPERATIONS = [(create_node, 3), (merge_node, 3), (merge_edge, 6), (function_node, 1), (delete_node, 2),
              (delete_node_after_edge_match, 1), (delete_edge, 2), (set_properties, 3), (put_term, 2), (match, 4),
              (match_properties, 1), (export, 2), (collect, 1)]


def judge(error):
    """An operation's failure: races give not-found and already-exists errors; a request to stop
    must never poison a lock nor come back converted, and no internal fault may show."""
    text = str(error)
    if isinstance(error, SystemError) or not isinstance(error, (ValueError, KeyError, NameError, RuntimeError,
                                                                 TypeError)):
        PROBLEMS.append(f"unexpected {type(error).__name__}: {text}")
    elif "poisoned lock" in text or text.startswith("internal error"):
        PROBLEMS.append(f"{type(error).__name__}: {text}")
    elif isinstance(error.__cause__, KeyboardInterrupt):
        PROBLEMS.append(f"a request to stop came back as {type(error).__name__}: {text}")


def work(graph, rnd, until, counts):
    steps, weights = [s for s, _ in OPERATIONS], [w for _, w in OPERATIONS]
    # A KeyboardInterrupt may land anywhere, also between the steps: the outer loop resumes.
    while True:
        try:
            while time.monotonic() < until:
                step = rnd.choices(steps, weights)[0]
                try:
                    step(graph, rnd)
                    counts[step.__name__] += 1
                except KeyboardInterrupt:
                    counts["interrupted"] += 1
                except Exception as error:  # judged: ordinary race outcomes are allowed
                    counts[type(error).__name__] += 1
                    judge(error)
            return
        except KeyboardInterrupt:
            counts["interrupted"] += 1


def chaos(rnd, until, workers, counts):
    set_async = ctypes.pythonapi.PyThreadState_SetAsyncExc
    set_async.argtypes = [ctypes.c_ulong, ctypes.py_object]
    while time.monotonic() < until:
        time.sleep(rnd.uniform(0.001, 0.01))
        roll = rnd.random()
        if roll < 0.3:
            _thread.interrupt_main()
            counts["sent to main"] += 1
        elif roll < 0.8:
            set_async(rnd.choice(workers).ident, KeyboardInterrupt)
            counts["sent to a worker"] += 1
        else:
            gc.collect()
            counts["collections"] += 1


def main(seed, seconds):
    print("seed", seed, flush=True)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    faulthandler.dump_traceback_later(seconds + 60, exit=True)  # a hang in the main thread
    random.seed(seed)
    graph = Graph([Constant("slow", TypeSchema("T5"), slow_constant)])
    Slow.graph = graph
    start = time.monotonic()
    chaos_until = start + seconds
    work_until = chaos_until + 0.3  # pending interrupts arrive while the workers still catch them
    counts = [Counter() for _ in range(WORKERS + 1)]
    rnds = [random.Random(seed * 100 + i) for i in range(WORKERS + 1)]
    workers = [threading.Thread(target=work, args=(graph, rnds[i], work_until, counts[i]), daemon=True)
               for i in range(1, WORKERS)]
    monkey = threading.Thread(target=chaos, args=(rnds[WORKERS], chaos_until, workers, counts[WORKERS]), daemon=True)
    for thread in workers:
        thread.start()
    # Interrupts reach the main thread from the moment the monkey runs (before start() has
    # returned) until it has ended (on a loaded machine, after the main thread's work): take
    # them as a worker does, and once the monkey is gone let no late one end the check.
    started = False
    while True:
        try:
            if not started:
                started = True
                monkey.start()
            work(graph, rnds[0], work_until, counts[0])
            monkey.join(30)
            signal.signal(signal.SIGINT, lambda signum, frame: None)
            break
        except KeyboardInterrupt:
            counts[0]["interrupted"] += 1
    deadline = time.monotonic() + 30
    for thread in [*workers, monkey]:
        thread.join(max(0.0, deadline - time.monotonic()))
    if any(t.is_alive() for t in [*workers, monkey]):
        print("threads hung; their stacks:", flush=True)
        faulthandler.dump_traceback(all_threads=True)
        sys.stdout.flush()
        os._exit(2)  # the hung threads could not end with the interpreter
    faulthandler.cancel_dump_traceback_later()
    try:
        assert_store_whole(graph)
    except AssertionError as failure:
        PROBLEMS.append(f"the store disagrees with itself: {failure}")
    total = sum(counts, Counter())
    print("counts", dict(sorted(total.items())), str(graph))
    distinct = list(dict.fromkeys(PROBLEMS))  # each once, in order
    for problem in distinct[:20]:
        print("problem:", problem)
    if len(distinct) > 20:
        print(f"and {len(distinct) - 20} more problems")
    return 1 if PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), float(sys.argv[2])))
