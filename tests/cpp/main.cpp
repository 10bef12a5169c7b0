#include <Python.h>
#include <gtest/gtest.h>

#include <csignal>

// The C++ tests run inside an embedded interpreter: property maps, Python
// conversions and the error boundary need one.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A process started in the background inherits SIGINT ignored, and the
  // interpreter then leaves it so; the tests of Ctrl-C need it delivered.
  std::signal(SIGINT, SIG_DFL);
  Py_Initialize();
  int rc = RUN_ALL_TESTS();
  if (Py_FinalizeEx() < 0) rc = rc ? rc : 120;
  return rc;
}
