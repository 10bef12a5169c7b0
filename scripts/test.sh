#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite: pytest and the C++ unit
# tests against the installed package, stubtest on its stubs, mypy --strict on
# examples/, the wheel built, checked and installed into a fresh environment
# (scripts/wheel.sh), then pytest and the C++ tests again against a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Every stage runs; the script
# fails if any fails. Arguments go to both pytest runs.
# VANTREL_HYPOTHESIS_SEED=N repeats the property tests' examples of an earlier run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"
release="$root/build/release"    # the installed module's tree (setup.sh)
sanitize="$root/build/sanitize"

timings=()
failed=()
# stage NAME COMMAND...: runs and times it; last_rc is its exit code.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  last_rc=0
  "$@" || last_rc=$?
  timings+=("$(printf '%-17s %5ds  %s' "$name" $((SECONDS - start)) \
    "$([ $last_rc = 0 ] && echo ok || echo "FAILED (exit $last_rc)")")")
  [ $last_rc = 0 ] || failed+=("$name")
}
report() {
  echo "== stages"
  printf '  %s\n' "${timings[@]}"
  printf '  %-17s %5ds\n' total $SECONDS
}

stage setup "$root/scripts/setup.sh" --test
if [ $last_rc != 0 ]; then report; exit 1; fi

# Random examples every run, as exploration needs; the seed is printed so
# that a failure can be replayed exactly.
seed=${VANTREL_HYPOTHESIS_SEED:-$(( (RANDOM << 15) | RANDOM ))}
echo "hypothesis seed $seed (VANTREL_HYPOTHESIS_SEED=$seed bash scripts/test.sh repeats it)"

# From the tests directory, so that the package under test is the installed
# one (or the sanitized build tree's, build/sanitize/vantrel, on PYTHONPATH),
# never the source tree.
# run_pytest [--sanitized] PYTEST-ARGS...
run_pytest() {
  local python=("$venv/bin/python")
  if [ "${1:-}" = --sanitized ]; then
    shift
    python=(sanitized "${python[@]}")
  fi
  ( cd "$root/tests" && "${python[@]}" -m pytest -q --hypothesis-seed="$seed" "$root/tests" "$@" )
}

build_sanitized() {
  "$venv/bin/cmake" -S "$root" -B "$sanitize" -G Ninja -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" \
    -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$venv/bin/python" >/dev/null &&
  "$venv/bin/cmake" --build "$sanitize"
}

# The interpreter is not instrumented: the sanitizers' runtime must be loaded
# before it, and the C++ runtime with it so that it can intercept exceptions
# thrown in the module. The interpreter's own allocations at exit are no
# findings (no leak check). PYTHONMALLOC=malloc lets the sanitizer see every
# Python object's memory.
sanitized() {
  local asan cxx extension="$sanitize/vantrel/_vantrel.abi3.so"
  asan=$(ldd "$extension" | awk '$1 ~ /^libasan/ { print $3 }')
  cxx=$(ldd "$extension" | awk '$1 ~ /^libstdc\+\+/ { print $3 }')
  [ -n "$asan" ] && [ -n "$cxx" ] ||
    { echo "no sanitizer or C++ runtime linked into $extension" >&2; return 1; }
  env LD_PRELOAD="$asan $cxx" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
    PYTHONMALLOC=malloc PYTHONPATH="$sanitize" VANTREL_SANITIZERS=1 "$@"
}
# --capture=sys: a report goes to file descriptor 2 as the process ends, which
# pytest's default capture would swallow. One worker per core: the instrumented
# tests are several times slower; a worker that a finding stops fails its test.
sanitized_pytest() {
  sanitized "$venv/bin/python" -c 'import sys, vantrel._vantrel as m
sys.exit(0 if m.__file__.startswith(sys.argv[1]) else "not the sanitized module: " + m.__file__)' \
    "$sanitize/" &&
  run_pytest --sanitized --hypothesis-profile=vantrel-sanitizers --capture=sys -n auto "$@"
}
# The C++ tests link the runtime themselves and own the whole process: leaks count.
sanitized_cpp() {
  env UBSAN_OPTIONS=print_stacktrace=1 PYTHONMALLOC=malloc "$sanitize/vantrel_cpp_tests" --gtest_brief=1
}

# The installed package's stubs against its classes and their signatures.
stubtest() {
  ( cd "$root" && "$venv/bin/python" -m mypy.stubtest vantrel --allowlist tests/stubtest-allowlist.txt )
}
# The examples as a user's typed program sees the installed package.
mypy_examples() {
  ( cd "$root" && "$venv/bin/python" -m mypy --strict examples )
}

stage pytest run_pytest "$@"
stage "c++ tests" "$release/vantrel_cpp_tests" --gtest_brief=1
stage stubtest stubtest
stage "mypy examples" mypy_examples
stage wheel "$root/scripts/wheel.sh"
stage "sanitized build" build_sanitized
if [ $last_rc = 0 ]; then
  stage "sanitized c++" sanitized_cpp
  stage "sanitized pytest" sanitized_pytest "$@"
fi

report
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
