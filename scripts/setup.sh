#!/usr/bin/env bash
# Prepares this checkout: system libraries (apt-get, only when missing), a
# virtual environment in .venv, and the vantrel module built into it.
#   scripts/setup.sh          module only
#   scripts/setup.sh --test   module plus the test tools and GoogleTest
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
with_tests=0
[ "${1:-}" = "--test" ] && with_tests=1

packages=(g++ pkg-config libpcre2-dev libssl-dev nlohmann-json3-dev)
[ "$with_tests" = 1 ] && packages+=(libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing system packages: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

python=${PYTHON:-python3}
venv="$root/.venv"
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
pip=("$venv/bin/python" -m pip --disable-pip-version-check -q)
# The build tools live in the venv so that rebuilds reuse build/ instead of
# starting from an empty isolated environment each time.
"${pip[@]}" install "scikit-build-core>=0.10" "cmake>=3.26" ninja
if [ "$with_tests" = 1 ]; then
  "${pip[@]}" install --no-build-isolation "$root[test]"
else
  "${pip[@]}" install --no-build-isolation "$root"
fi
