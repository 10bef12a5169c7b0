#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "helpers.hpp"
#include "vantrel/python/args.hpp"
#include "vantrel/sync.hpp"

namespace vantrel {
namespace {

std::string failure(const VantrelError& e) { return error_text(e); }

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

TEST(RwLock, WriteGuardUnwoundByAnExceptionPoisons) {
  RwLock<int> lock(1);
  EXPECT_THROW(
      {
        auto writer = lock.write("w");
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  auto reader = lock.read("get start");
  ASSERT_FALSE(reader);
  EXPECT_EQ(failure(reader.error()),
            "Failed to acquire read lock: 'poisoned lock: another task failed inside' (get start)");
  auto writer = lock.write("w");
  ASSERT_FALSE(writer);
  EXPECT_EQ(failure(writer.error()),
            "Failed to acquire write lock: 'poisoned lock: another task failed inside' (w)");
}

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
      // Taken and released while another exception unwinds: not a failure inside.
      auto writer = lock.write("cleanup");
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
    lock.reset();  // the store drops the entry while guards are alive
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

// Two shared locks and a log, driven from Python threads through `hold`, `take`
// and `attempt`; everything runs with the interpreter lock held, like the module.
struct Bench {
  std::shared_ptr<RwLock<int>> locks[2] = {std::make_shared<RwLock<int>>(0), std::make_shared<RwLock<int>>(0)};
  std::vector<std::string> log;
};

using Held = std::variant<RwLock<int>::ReadGuard, RwLock<int>::WriteGuard>;

Result<Held> acquire(Bench& bench, int index, std::string_view mode, std::string_view label) {
  RwLock<int>& lock = *bench.locks[index];
  if (mode == "read") {
    VT_TRY(auto guard, lock.read(label));
    return Held(std::move(guard));
  }
  VT_TRY(auto guard, lock.write(label));
  return Held(std::move(guard));
}

Bench& bench_of(PyObject* capsule) { return *static_cast<Bench*>(PyCapsule_GetPointer(capsule, "bench")); }

py::Ref text(std::string_view s) { return py::new_str(s); }

// hold(index, mode, tag, inside): takes the lock, calls inside(), releases; "ok" or the error text.
PyObject* hold(PyObject* self, PyObject* args) {
  return py::guard([&]() -> PyObject* {
    int index;
    const char *mode, *tag;
    PyObject* inside;
    if (!PyArg_ParseTuple(args, "issO", &index, &mode, &tag, &inside)) return nullptr;
    Bench& bench = bench_of(self);
    auto held = acquire(bench, index, mode, "hold");
    if (!held) return text(error_text(held.error())).release();
    bench.log.push_back(std::string(tag) + " held");
    py::Ref done = py::Ref::steal(PyObject_CallNoArgs(inside));
    bench.log.push_back(std::string(tag) + " releases");
    if (!done) return nullptr;
    return text("ok").release();
  });
}

// take(index, mode, tag): takes the lock (waiting if it must) and releases it; "ok" or the error text.
PyObject* take(PyObject* self, PyObject* args) {
  return py::guard([&]() -> PyObject* {
    int index;
    const char *mode, *tag;
    if (!PyArg_ParseTuple(args, "iss", &index, &mode, &tag)) return nullptr;
    Bench& bench = bench_of(self);
    auto held = acquire(bench, index, mode, "take");
    if (!held && std::holds_alternative<err::StopRequest>(held.error())) return py::to_python_exception(held.error());
    if (!held) return text(error_text(held.error())).release();
    bench.log.push_back(std::string(tag) + " took");
    return text("ok").release();
  });
}

// attempt(index, mode): try_read / try_write, never waiting; True when taken.
PyObject* attempt(PyObject* self, PyObject* args) {
  return py::guard([&]() -> PyObject* {
    int index;
    const char* mode;
    if (!PyArg_ParseTuple(args, "is", &index, &mode)) return nullptr;
    RwLock<int>& lock = *bench_of(self).locks[index];
    bool taken = std::string_view(mode) == "read" ? lock.try_read().has_value() : lock.try_write().has_value();
    return py::new_bool(taken).release();
  });
}

PyObject* waiting(PyObject*, PyObject*) { return PyLong_FromSize_t(detail::waiting_threads()); }

PyMethodDef bench_methods[] = {
    {"hold", hold, METH_VARARGS, nullptr},
    {"take", take, METH_VARARGS, nullptr},
    {"attempt", attempt, METH_VARARGS, nullptr},
    {"waiting", waiting, METH_NOARGS, nullptr},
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
  return view ? std::string(*view) : "<not a str>";
}

struct WaitCase {
  const char* held;
  const char* taken;
  bool waits;
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.held << " then " << c.taken; }
};

class RwLockThreads : public testing::TestWithParam<WaitCase> {};

// Thread A holds the lock across a sleep (the interpreter lock released);
// B, on the main thread, takes it: it waits for A where the modes conflict.
TEST_P(RwLockThreads, AnotherThreadWaitsForTheHolder) {
  const WaitCase& c = GetParam();
  Bench bench;
  std::string code = std::string("import threading, time\n") +
                     "held, took = threading.Event(), threading.Event()\n"
                     "def inside():\n"
                     "    held.set()\n"
                     "    for _ in range(2000):\n"  // a bound, should B never wait
                     "        if " + (c.waits ? "waiting()" : "took.is_set()") + ": break\n"
                     "        time.sleep(0.001)\n"
                     "    time.sleep(0.002)\n"
                     "out = {}\n"
                     "t = threading.Thread(target=lambda: out.update(A=hold(0, '" + c.held + "', 'A', inside)))\n"
                     "t.start()\n"
                     "held.wait()\n"
                     "out['B'] = take(0, '" + c.taken + "', 'B')\n"
                     "took.set()\n"
                     "t.join()\n"
                     "result = out['A'] + ' ' + out['B']\n";
  EXPECT_EQ(str_of(run_on(bench, code)), "ok ok");
  std::vector<std::string> expected =
      c.waits ? std::vector<std::string>{"A held", "A releases", "B took"}
              : std::vector<std::string>{"A held", "B took", "A releases"};
  EXPECT_EQ(bench.log, expected);
  EXPECT_EQ(detail::waiting_threads(), 0u);
  EXPECT_TRUE(bench.locks[0]->try_write());
}

INSTANTIATE_TEST_SUITE_P(Modes, RwLockThreads,
                         testing::Values(WaitCase{"write", "read", true}, WaitCase{"write", "write", true},
                                         WaitCase{"read", "write", true}, WaitCase{"read", "read", false}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.held) + "_then_" + info.param.taken;
                         });

struct CycleCase {
  const char* a_mode;  // A holds lock 0 and then takes lock 1 in this mode
  const char* b_mode;  // B holds lock 1 and then takes lock 0 in this mode
  friend void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.a_mode << ", " << c.b_mode; }
};

class RwLockCycle : public testing::TestWithParam<CycleCase> {};

// A holds lock 0 and wants lock 1; B holds lock 1 and wants lock 0. Whichever
// asks second would close the cycle: it fails at once, releases, and the other
// goes on.
TEST_P(RwLockCycle, TheWaitThatClosesACycleFailsAtOnce) {
  const CycleCase& c = GetParam();
  Bench bench;
  std::string a = c.a_mode, b = c.b_mode;
  std::string code = "import threading\n"
                     "a_has, b_has = threading.Event(), threading.Event()\n"
                     "out = {}\n"
                     "def a_inside():\n"
                     "    a_has.set(); b_has.wait()\n"
                     "    out['A'] = take(1, '" + a + "', 'A')\n"
                     "def b_inside():\n"
                     "    b_has.set(); a_has.wait()\n"
                     "    out['B'] = take(0, '" + b + "', 'B')\n"
                     "ts = [threading.Thread(target=hold, args=(0, '" + a + "', 'A', a_inside)),\n"
                     "      threading.Thread(target=hold, args=(1, '" + b + "', 'B', b_inside))]\n"
                     "for t in ts: t.start()\n"
                     "for t in ts: t.join()\n"
                     "result = '|'.join(sorted(out.values()))\n";
  std::string refused = "Failed to acquire " + a + " lock: 'lock already held by an operation in progress' (take)";
  std::string refused_b = "Failed to acquire " + b + " lock: 'lock already held by an operation in progress' (take)";
  std::string result = str_of(run_on(bench, code));
  EXPECT_TRUE(result == refused + "|ok" || result == refused_b + "|ok") << result;
  EXPECT_EQ(detail::waiting_threads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RwLockCycle,
                         testing::Values(CycleCase{"write", "write"}, CycleCase{"read", "write"}),
                         [](const testing::TestParamInfo<CycleCase>& info) {
                           return std::string(info.param.a_mode) + "_" + info.param.b_mode;
                         });

// Ctrl-C reaches a main thread that waits for a lock: the wait ends with
// KeyboardInterrupt, the lock untouched.
TEST(RwLockThreads, ASignalEndsTheWaitOfTheMainThread) {
  Bench bench;
  const char* code =
      "import signal, threading, time\n"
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
      "t = threading.Thread(target=hold, args=(0, 'write', 'A', inside))\n"
      "t.start()\n"
      "held.wait()\n"
      "try:\n"
      "    result = take(0, 'read', 'B')\n"
      "except KeyboardInterrupt:\n"
      "    result = 'interrupted'\n"
      "t.join()\n";
  EXPECT_EQ(str_of(run_on(bench, code)), "interrupted");
  EXPECT_EQ(bench.log, (std::vector<std::string>{"A held", "A releases"}));
  EXPECT_EQ(detail::waiting_threads(), 0u);
  EXPECT_TRUE(bench.locks[0]->try_write());
}

// The garbage collector's visits may run on any thread: a try never waits (a
// wait here would hang: the holder joins the trying thread).
TEST(RwLockThreads, TriesNeverWait) {
  Bench bench;
  const char* code =
      "import threading\n"
      "out = []\n"
      "def probe():\n"
      "    out.extend([attempt(0, 'write'), attempt(1, 'read'), attempt(1, 'write')])\n"
      "def inside():\n"
      "    t = threading.Thread(target=probe); t.start(); t.join()\n"
      "def holder():\n"
      "    hold(1, 'write', 'A', lambda: hold(0, 'read', 'A', inside))\n"
      "t = threading.Thread(target=holder); t.start(); t.join()\n"
      "out.extend([attempt(0, 'write'), attempt(1, 'write')])\n"
      "result = out\n";
  py::Ref result = run_on(bench, code);
  ASSERT_TRUE(result && PyList_Check(result.get()));
  std::vector<bool> taken;
  for (Py_ssize_t i = 0; i < PyList_Size(result.get()); ++i) taken.push_back(PyList_GetItem(result.get(), i) == Py_True);
  EXPECT_EQ(taken, (std::vector<bool>{false, false, false, true, true}));
}

}  // namespace
}  // namespace vantrel
