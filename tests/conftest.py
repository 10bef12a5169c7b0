import gc
import hashlib
import os
import signal
import sys
import weakref
import threading

import pytest
from hypothesis import HealthCheck, settings

import vantrel

# Timing limits fail on a slow or busy machine for no fault of the code.
# Built on the plain defaults so that CI, where hypothesis would otherwise
# fix its examples, explores new ones too (scripts/test.sh prints the seed).
settings.register_profile(
    "vantrel",
    parent=settings.get_profile("default"),
    deadline=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow],
)
# The instrumented module is several times slower: fewer examples per test.
settings.register_profile("vantrel-sanitizers", parent=settings.get_profile("vantrel"), max_examples=25)
settings.load_profile("vantrel")

# A run started in the background inherits SIGINT ignored; the tests of
# Ctrl-C need it delivered, here and in the processes they start.
signal.signal(signal.SIGINT, signal.default_int_handler)

# Set by scripts/test.sh for the run against the module built with the
# sanitizers: their instrumented frames take several times the stack, and their
# allocator, which holds freed blocks back, makes memory use meaningless.
SANITIZED = os.environ.get("VANTREL_SANITIZERS") == "1"


def pytest_collection_modifyitems(items):
    if SANITIZED:
        skip = pytest.mark.skip(reason="memory use means nothing under the sanitizers")
        for item in items:
            if item.get_closest_marker("memory"):
                item.add_marker(skip)


def sha(text: str) -> str:
    return hashlib.sha256(text.encode()).hexdigest()


@pytest.fixture
def A():
    return vantrel.Variable("A")


@pytest.fixture
def B():
    return vantrel.Variable("B")


@pytest.fixture
def C():
    return vantrel.Variable("C")


def run_in_small_thread(work, stack_size=1 << 20):
    """Runs work() in a thread with a 1 MiB stack (more under the sanitizers) and returns its
    result (or raises its exception)."""
    if SANITIZED:
        stack_size *= 8
    outcome = {}

    def target():
        try:
            outcome["value"] = work()
        except BaseException as e:  # handed to the caller
            outcome["error"] = e

    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=target)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def resident_bytes():
    """The process's resident memory: unlike tracemalloc, it sees the C++ heap too."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Unprintable:
    """An object whose str() raises."""

    def __str__(self):
        raise ValueError("no")


@pytest.fixture
def unraisable(monkeypatch):
    """The exception classes handed to sys.unraisablehook during the test."""
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reported.append(u.exc_type))
    return reported


class SelfCopy:
    """deepcopy returns the object itself, so the holder keeps the caller's object."""

    def __deepcopy__(self, memo):
        return self


def assert_cycle_is_collected(make):
    """A value held as a property by make(value), referring back to its holder, is collected."""

    class Loop(SelfCopy):
        pass

    value = Loop()
    holder = make(value)
    value.back = holder
    watch = weakref.ref(value)
    del value, holder
    gc.collect()
    assert watch() is None
