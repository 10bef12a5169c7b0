#!/usr/bin/env bash
# Prepares this checkout: system packages (apt-get, only those missing), a
# virtual environment in .venv, and the vantrel module built into it.
#   scripts/setup.sh          module only
#   scripts/setup.sh --test   module plus the test tools, GoogleTest, Graphviz and
#                             the C++ unit tests, built in the module's own tree
# PYTHON=python3.12 scripts/setup.sh builds for another interpreter (3.11 or newer).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
with_tests=0
[ "${1:-}" = "--test" ] && with_tests=1

packages=(python3 python3-venv python3-dev ca-certificates g++ pkg-config
          libpcre2-dev libssl-dev nlohmann-json3-dev)
# the test suite renders DOT with Graphviz's dot
[ "$with_tests" = 1 ] && packages+=(libgtest-dev graphviz)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root or install sudo to get: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  echo "installing system packages: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

python=${PYTHON:-python3}
"$python" -c 'import sys; sys.exit(sys.version_info < (3, 11))' ||
  { echo "setup: vantrel needs Python 3.11 or newer, $python is $("$python" -V 2>&1)" >&2; exit 1; }
venv="$root/.venv"
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
pip=("$venv/bin/python" -m pip --disable-pip-version-check -q)
# The build tools live in the venv so that rebuilds reuse build/ instead of
# starting from an empty isolated environment each time.
"${pip[@]}" install "scikit-build-core>=0.10" "cmake>=3.26" ninja
# One build tree for the installed module and the C++ tests, so that the
# library they share is compiled once.
build=(--config-settings=build-dir=build/release)
if [ "$with_tests" = 1 ]; then
  "${pip[@]}" install --no-build-isolation "${build[@]}" \
    --config-settings=cmake.define.VANTREL_BUILD_TESTS=ON "$root[test]"
else
  "${pip[@]}" install --no-build-isolation "${build[@]}" \
    --config-settings=cmake.define.VANTREL_BUILD_TESTS=OFF "$root"
fi
