#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "vantrel/python/args.hpp"
#include "vantrel/sync.hpp"

namespace vantrel {
namespace {

std::string failure(const VantrelError& e) { return error_text(e); }

const std::string refused_take =
    "Failed to acquire write lock: 'lock already held by an operation in progress' (take)";

TEST(RwLock, ReadsNest) {
  RwLock<int> lock(1);
  auto first = lock.read("first");
  ASSERT_TRUE(first);
  auto second = lock.read("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, 1);
}

TEST(RwLock, WriteNeedsTheLockFree) {
  RwLock<int> lock(1);
  {
    auto reader = lock.read("r");
    auto writer = lock.write("set value");
    ASSERT_FALSE(writer);
    EXPECT_EQ(failure(writer.error()),
              "Failed to acquire write lock: 'lock already held by an operation in progress' (set value)");
  }
  {
    auto writer = lock.write("w");
    ASSERT_TRUE(writer);
    **writer = 2;
    auto reader = lock.read("get term");
    ASSERT_FALSE(reader);
    EXPECT_EQ(failure(reader.error()),
              "Failed to acquire read lock: 'lock already held by an operation in progress' (get term)");
    EXPECT_FALSE(lock.write("again"));
  }
  auto reader = lock.read("r");
  ASSERT_TRUE(reader);
  EXPECT_EQ(**reader, 2);
}

TEST(RwLock, APoisonedLockRefusesReadersAndWriters) {
  RwLock<int> lock(1);
  testing_helpers::poison(lock);
  auto reader = lock.read("get start");
  ASSERT_FALSE(reader);
  EXPECT_EQ(failure(reader.error()),
            "Failed to acquire read lock: 'poisoned lock: another task failed inside' (get start)");
  auto writer = lock.write("w");
  ASSERT_FALSE(writer);
  EXPECT_EQ(failure(writer.error()), "Failed to acquire write lock: 'poisoned lock: another task failed inside' (w)");
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
}

enum class Fault { error, interrupt };

struct PoisonCase {
  const char* name;
  bool changing;  // the guard was told the change had begun
  Fault fault;
  bool poisons;
  friend void PrintTo(const PoisonCase& c, std::ostream* os) { *os << c.name; }
};

class WriteGuardPoisoning : public testing::TestWithParam<PoisonCase> {};

// A fault leaves the value broken only once the change has begun; a request to
// stop is polled before any change, so it never does.
TEST_P(WriteGuardPoisoning, OnlyAFaultAfterTheChangeBeganPoisons) {
  const PoisonCase& c = GetParam();
  RwLock<int> lock(1);
  try {
    auto writer = lock.write("w");
    ASSERT_TRUE(writer);
    if (c.changing) writer->changing();
    if (c.fault == Fault::error) throw std::runtime_error("fault");
    PyErr_SetInterrupt();
    poll_signals();
    ADD_FAILURE() << "no interrupt";
  } catch (const std::runtime_error&) {
    EXPECT_EQ(c.fault, Fault::error);
  } catch (const Interrupted&) {
    EXPECT_EQ(c.fault, Fault::interrupt);
    EXPECT_TRUE(interrupt_unwinding());
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyboardInterrupt));
    PyErr_Clear();
  }
  EXPECT_EQ(lock.poisoned(), c.poisons);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.write("after").has_value(), !c.poisons);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteGuardPoisoning,
                         testing::Values(PoisonCase{"ErrorBeforeTheChange", false, Fault::error, false},
                                         PoisonCase{"ErrorDuringTheChange", true, Fault::error, true},
                                         PoisonCase{"InterruptBeforeTheChange", false, Fault::interrupt, false},
                                         PoisonCase{"InterruptDuringTheChange", true, Fault::interrupt, false}),
                         [](const testing::TestParamInfo<PoisonCase>& info) { return std::string(info.param.name); });

TEST(RwLock, ReadGuardUnwoundByAnExceptionDoesNotPoison) {
  RwLock<int> lock(1);
  EXPECT_THROW(
      {
        auto reader = lock.read("r");
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.write("w"));
}

TEST(RwLock, WriteGuardCreatedDuringUnwindingPoisonsOnlyOnANewFault) {
  RwLock<int> lock(1);
  struct Cleanup {
    RwLock<int>& lock;
    ~Cleanup() {
      // A whole change made while another exception unwinds: not a failure inside.
      auto writer = lock.write("cleanup");
      writer->changing();
    }
  };
  EXPECT_THROW(
      {
        Cleanup cleanup{lock};
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_FALSE(lock.poisoned());
}

// Counts its destruction; a moved-from probe counts nothing.
struct Probe {
  int* destroyed;
  explicit Probe(int* counter) : destroyed(counter) {}
  Probe(Probe&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Probe() {
    if (destroyed) ++*destroyed;
  }
};

TEST(RwLock, GuardsKeepASharedLockAlive) {
  int destroyed = 0;
  auto lock = std::make_shared<RwLock<Probe>>(Probe(&destroyed));
  std::weak_ptr<RwLock<Probe>> watch = lock;
  {
    std::optional<RwLock<Probe>::ReadGuard> reader(*lock->read("r"));
    auto nested = lock->try_read();
    ASSERT_TRUE(nested);
    lock.reset();  // the last owner lets go while guards are alive
    EXPECT_FALSE(watch.expired());
    nested.reset();
    EXPECT_EQ((*reader)->destroyed, &destroyed);
    reader.reset();
    EXPECT_TRUE(watch.expired());
  }
  EXPECT_EQ(destroyed, 1);

  lock = std::make_shared<RwLock<Probe>>(Probe(&destroyed));
  watch = lock;
  auto writer = lock->write("w");
  ASSERT_TRUE(writer);
  lock.reset();
  EXPECT_FALSE(watch.expired());
  { auto released = std::move(*writer); }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(destroyed, 2);
}

TEST(RwLock, ALockNotOwnedBySharedPtrWorksAsBefore) {
  RwLock<int> lock(3);
  {
    auto reader = lock.read("r");
    ASSERT_TRUE(reader);
    EXPECT_EQ(**reader, 3);
    EXPECT_FALSE(lock.try_write());
  }
  EXPECT_TRUE(lock.try_write());
}

// Gates, borrows, an inner lock and a log, driven from Python threads through
// `hold`, `take`, `holds`, `with_lock` and `attempt`; everything runs with the
// interpreter lock held, like the module.
struct Bench {
  Gate gates[3];
  Borrow borrows[3];
  RwLock<int> lock{0};
  std::vector<std::string> log;

  ThreadHold& at(std::string_view kind, int index) {
    if (kind == "gate") return gates[index];
    return borrows[index];
  }
};

Bench& bench_of(PyObject* capsule) { return *static_cast<Bench*>(PyCapsule_GetPointer(capsule, "bench")); }

PyObject* text(std::string_view s) { return py::new_str(s).release(); }

// hold(kind, index, tag, inside): enters, calls inside(), leaves; "ok" or the error text.
PyObject* hold(PyObject* self, PyObject* args) {
  return py::guard([&]() -> PyObject* {
    const char *kind, *tag;
    int index;
    PyObject* inside;
    if (!PyArg_ParseTuple(args, "sisO", &kind, &index, &tag, &inside)) return nullptr;
    Bench& bench = bench_of(self);
    auto held = bench.at(kind, index).enter("hold");
    if (!held) return text(error_text(held.error()));
    bench.log.push_back(std::string(tag) + " held");
    py::Ref done = py::Ref::steal(PyObject_CallNoArgs(inside));
    bench.log.push_back(std::string(tag) + " releases");
    if (!done) return nullptr;
    return text("ok");
  });
}

// take(kind, index, tag): enters (waiting if it must) and leaves; "ok" or the
// error text; a request to stop is raised.
PyObject* take(PyObject* self, PyObject* args) {
  return py::guard([&]() -> PyObject* {
    const char *kind, *tag;
    int index;
    if (!PyArg_ParseTuple(args, "sis", &kind, &index, &tag)) return nullptr;
    Bench& bench = bench_of(self);
    auto held = bench.at(kind, index).enter("take");
    if (!held && std::holds_alternative<err::StopRequest>(held.error())) return py::to_python_exception(held.error());
    if (!held) return text(error_text(held.error()));
    bench.log.push_back(std::string(tag) + " took");
    return text("ok");
  });
}

// holds(kind, index): whether the calling thread holds it.
PyObject* holds(PyObject* self, PyObject* args) {
  const char* kind;
  int index;
  if (!PyArg_ParseTuple(args, "si", &kind, &index)) return nullptr;
  return py::new_bool(bench_of(self).at(kind, index).held_by_me()).release();
}

// with_lock(inside): holds the inner lock for writing while inside() runs.
PyObject* with_lock(PyObject* self, PyObject* inside) {
  return py::guard([&]() -> PyObject* {
    auto writer = bench_of(self).lock.write("with lock");
    if (!writer) return text(error_text(writer.error()));
    py::Ref done = py::Ref::steal(PyObject_CallNoArgs(inside));
    if (!done) return nullptr;
    return text("ok");
  });
}

// attempt(mode): takes the inner lock and lets go; "ok" or the error text.
PyObject* attempt(PyObject* self, PyObject* mode) {
  return py::guard([&]() -> PyObject* {
    RwLock<int>& lock = bench_of(self).lock;
    bool read = PyUnicode_CompareWithASCIIString(mode, "read") == 0;
    if (read) {
      auto reader = lock.read("attempt");
      return text(reader ? "ok" : error_text(reader.error()));
    }
    auto writer = lock.write("attempt");
    return text(writer ? "ok" : error_text(writer.error()));
  });
}

PyObject* waiting(PyObject*, PyObject*) { return PyLong_FromSize_t(detail::waiting_threads()); }

PyMethodDef bench_methods[] = {
    {"hold", hold, METH_VARARGS, nullptr},      {"take", take, METH_VARARGS, nullptr},
    {"holds", holds, METH_VARARGS, nullptr},    {"with_lock", with_lock, METH_O, nullptr},
    {"attempt", attempt, METH_O, nullptr},      {"waiting", waiting, METH_NOARGS, nullptr},
};

// Runs `code` with the bench's functions in its globals; returns its `result`.
py::Ref run_on(Bench& bench, const std::string& code) {
  py::Ref globals = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  py::Ref capsule = py::Ref::steal(PyCapsule_New(&bench, "bench", nullptr));
  for (PyMethodDef& def : bench_methods) {
    py::Ref function = py::Ref::steal(PyCFunction_NewEx(&def, capsule.get(), nullptr));
    PyDict_SetItemString(globals.get(), def.ml_name, function.get());
  }
  PyObject* exec = PyDict_GetItemString(PyEval_GetBuiltins(), "exec");
  py::Ref done = py::Ref::steal(PyObject_CallFunction(exec, "sO", code.c_str(), globals.get()));
  if (!done) PyErr_Print();
  EXPECT_TRUE(done);
  return py::Ref::borrow(PyDict_GetItemString(globals.get(), "result"));
}

std::string str_of(const py::Ref& obj) {
  if (!obj) return "<none>";
  auto view = py::str_view(obj.get());
  if (!view) {
    PyErr_Clear();
    return "<not a str>";
  }
  return std::string(*view);
}

// Nobody holds or waits at any hold of the bench.
void expect_all_free(Bench& bench) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(bench.gates[i].held());
    EXPECT_FALSE(bench.borrows[i].held());
  }
  EXPECT_EQ(detail::waiting_threads(), 0u);
}

std::string kind_name(const testing::TestParamInfo<const char*>& info) { return info.param; }

class ThreadHoldWaits : public testing::TestWithParam<const char*> {};

// Thread A holds across a sleep (the interpreter lock released); B, on the
// main thread, waits for A to leave before it enters.
TEST_P(ThreadHoldWaits, AnotherThreadWaitsForTheHolder) {
  Bench bench;
  std::string kind = GetParam();
  std::string code = "import threading, time\n"
                     "held = threading.Event()\n"
                     "def inside():\n"
                     "    held.set()\n"
                     "    for _ in range(2000):\n"  // a bound, should B never wait
                     "        if waiting(): break\n"
                     "        time.sleep(0.001)\n"
                     "    time.sleep(0.002)\n"
                     "out = {}\n"
                     "t = threading.Thread(target=lambda: out.update(A=hold('" + kind + "', 0, 'A', inside)))\n"
                     "t.start()\n"
                     "held.wait()\n"
                     "out['B'] = take('" + kind + "', 0, 'B')\n"
                     "t.join()\n"
                     "result = out['A'] + ' ' + out['B']\n";
  EXPECT_EQ(str_of(run_on(bench, code)), "ok ok");
  EXPECT_EQ(bench.log, (std::vector<std::string>{"A held", "A releases", "B took"}));
  expect_all_free(bench);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadHoldWaits, testing::Values("gate", "borrow"), kind_name);

struct ReentryCase {
  const char* kind;
  const char* answer;  // what the holder asking again gets
  std::vector<std::string> log;
  friend void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.kind; }
};

class ThreadHoldReentry : public testing::TestWithParam<ReentryCase> {};

// Python code that the holder runs asks again: a gate lets it pass, a borrow
// refuses it at once; either way the holder still holds until it leaves.
TEST_P(ThreadHoldReentry, TheHolderAskingAgain) {
  const ReentryCase& c = GetParam();
  Bench bench;
  std::string kind = c.kind;
  std::string code = "out = []\n"
                     "def inside():\n"
                     "    out.append(take('" + kind + "', 0, 'A'))\n"
                     "    out.append(holds('" + kind + "', 0))\n"
                     "out.append(hold('" + kind + "', 0, 'A', inside))\n"
                     "out.append(holds('" + kind + "', 0))\n"
                     "result = '|'.join(map(str, out))\n";
  EXPECT_EQ(str_of(run_on(bench, code)), std::string(c.answer) + "|True|ok|False");
  EXPECT_EQ(bench.log, c.log);
  expect_all_free(bench);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ThreadHoldReentry,
    testing::Values(ReentryCase{"gate", "ok", {"A held", "A took", "A releases"}},
                    ReentryCase{"borrow", refused_take.c_str(), {"A held", "A releases"}}),
    [](const testing::TestParamInfo<ReentryCase>& info) { return std::string(info.param.kind); });

struct CycleCase {
  const char* name;
  std::vector<std::string> kinds;  // thread i holds (kinds[i], i), then asks for the next one
  friend void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }
};

class ThreadHoldCycle : public testing::TestWithParam<CycleCase> {};

// Each thread holds one and then asks for the one the next thread holds.
// Whichever asks last would close the cycle: it fails at once and leaves, and
// the others go on.
TEST_P(ThreadHoldCycle, TheWaitThatClosesACycleFailsAtOnce) {
  const CycleCase& c = GetParam();
  Bench bench;
  std::string kinds = "[";
  for (const std::string& k : c.kinds) kinds += "'" + k + "', ";
  kinds += "]";
  std::string code = "import threading\n"
                     "kinds = " + kinds + "\n"
                     "n = len(kinds)\n"
                     "all_hold = threading.Barrier(n)\n"
                     "out = {}\n"
                     "def run(i):\n"
                     "    def inside():\n"
                     "        all_hold.wait()\n"
                     "        out[i] = take(kinds[(i + 1) % n], (i + 1) % n, str(i))\n"
                     "    hold(kinds[i], i, str(i), inside)\n"
                     "ts = [threading.Thread(target=run, args=(i,)) for i in range(n)]\n"
                     "for t in ts: t.start()\n"
                     "for t in ts: t.join()\n"
                     "result = '|'.join(sorted(out.values()))\n";
  std::string expected = refused_take;
  for (std::size_t i = 1; i < c.kinds.size(); ++i) expected += "|ok";
  EXPECT_EQ(str_of(run_on(bench, code)), expected);
  expect_all_free(bench);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadHoldCycle,
                         testing::Values(CycleCase{"TwoGates", {"gate", "gate"}},
                                         CycleCase{"GateAndBorrow", {"gate", "borrow"}},
                                         CycleCase{"TwoBorrows", {"borrow", "borrow"}},
                                         CycleCase{"ThreeThreads", {"gate", "borrow", "gate"}}),
                         [](const testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

struct SignalCase {
  const char* kind;
  const char* handler;  // Python: the SIGINT handler while the main thread waits (None: the default)
  const char* raised;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.kind << ", " << c.raised; }
};

class ThreadHoldSignals : public testing::TestWithParam<SignalCase> {};

// Ctrl-C reaches a main thread that waits: the wait ends with what the handler
// raised, and the hold is left to its holder.
TEST_P(ThreadHoldSignals, ASignalEndsTheWaitOfTheMainThread) {
  const SignalCase& c = GetParam();
  Bench bench;
  std::string kind = c.kind;
  std::string code = std::string("import signal, threading, time\n") +
                     "class Stop(Exception): pass\n"
                     "def stop(signum, frame): raise Stop\n"
                     "handler = " + c.handler + "\n"
                     "held = threading.Event()\n"
                     "def until(condition):\n"
                     "    for _ in range(2000):\n"
                     "        if condition(): return\n"
                     "        time.sleep(0.001)\n"
                     "def inside():\n"
                     "    held.set()\n"
                     "    until(lambda: waiting())\n"
                     "    signal.raise_signal(signal.SIGINT)\n"
                     "    until(lambda: not waiting())\n"
                     "t = threading.Thread(target=hold, args=('" + kind + "', 0, 'A', inside))\n"
                     "previous = signal.signal(signal.SIGINT, handler) if handler else None\n"
                     "t.start()\n"
                     "held.wait()\n"
                     "try:\n"
                     "    result = take('" + kind + "', 0, 'B')\n"
                     "except BaseException as e:\n"
                     "    result = type(e).__name__\n"
                     "finally:\n"
                     "    if previous: signal.signal(signal.SIGINT, previous)\n"
                     "t.join()\n";
  EXPECT_EQ(str_of(run_on(bench, code)), c.raised);
  EXPECT_EQ(bench.log, (std::vector<std::string>{"A held", "A releases"}));
  expect_all_free(bench);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ThreadHoldSignals,
                         testing::Values(SignalCase{"gate", "None", "KeyboardInterrupt"},
                                         SignalCase{"borrow", "None", "KeyboardInterrupt"},
                                         SignalCase{"gate", "stop", "Stop"}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.kind) + "_" + info.param.raised;
                         });

// The inner locks never wait, for another thread either: behind the gate only
// the holder reaches them, and a wait here would hang (the holder joins the
// asking thread).
TEST(RwLockThreads, AnotherThreadIsRefusedAtOnce) {
  Bench bench;
  const char* code =
      "import threading\n"
      "out = []\n"
      "def probe():\n"
      "    out.extend([attempt('read'), attempt('write')])\n"
      "def inside():\n"
      "    t = threading.Thread(target=probe); t.start(); t.join(10)\n"
      "    out.append('hung' if t.is_alive() else 'done')\n"
      "with_lock(inside)\n"
      "out.append(attempt('write'))\n"
      "result = '|'.join(out)\n";
  EXPECT_EQ(str_of(run_on(bench, code)),
            "Failed to acquire read lock: 'lock already held by an operation in progress' (attempt)|"
            "Failed to acquire write lock: 'lock already held by an operation in progress' (attempt)|done|ok");
  EXPECT_EQ(detail::waiting_threads(), 0u);
}

}  // namespace
}  // namespace vantrel
