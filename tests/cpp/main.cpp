#include <Python.h>
#include <gtest/gtest.h>

#include <csignal>

#include "vantrel/runtime/handle.hpp"

namespace {

// The tests call the module's code directly, outside any call from the
// interpreter: what it put off is released when each test ends.
class ReleasePutOff : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    vantrel::py::ReleaseScope scope;
    scope.finish();
  }
};

}  // namespace

// The C++ tests run inside an embedded interpreter: property maps, Python
// conversions and the error boundary need one.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ReleasePutOff);
  // A process started in the background inherits SIGINT ignored, and the
  // interpreter then leaves it so; the tests of Ctrl-C need it delivered.
  std::signal(SIGINT, SIG_DFL);
  Py_Initialize();
  int rc = RUN_ALL_TESTS();
  if (Py_FinalizeEx() < 0) rc = rc ? rc : 120;
  return rc;
}
