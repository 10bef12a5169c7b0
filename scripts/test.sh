#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite: pytest and the C++ unit tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --test
cd "$root"
# run from a neutral directory so that the installed module is the one under test
( cd "$root/tests" && "$root/.venv/bin/python" -m pytest -q "$root/tests" "$@" )

build="$root/build/cpp-tests"
"$root/.venv/bin/cmake" -S "$root" -B "$build" -G Ninja -DVANTREL_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Debug -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
"$root/.venv/bin/cmake" --build "$build"
"$build/vantrel_cpp_tests" --gtest_brief=1
