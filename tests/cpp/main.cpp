#include <Python.h>
#include <gtest/gtest.h>

// The C++ tests run inside an embedded interpreter: property maps, Python
// conversions and the error boundary need one.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  Py_Initialize();
  int rc = RUN_ALL_TESTS();
  if (Py_FinalizeEx() < 0) rc = rc ? rc : 120;
  return rc;
}
