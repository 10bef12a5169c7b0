#!/usr/bin/env bash
# Sets everything up, then runs the tour in examples/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
for example in "$root"/examples/*.py; do
  echo "== $(basename "$example")"
  "$root/.venv/bin/python" "$example"
done
