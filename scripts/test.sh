#!/usr/bin/env bash
# Runs every test: sets the project up if needed, then the C++ unit tests and the Python tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build/py --output-on-failure -j "$jobs"

status=0
.venv/bin/python -m pytest -q tests/python "$@" || status=$?
# pytest exits 5 when it collects no test; that is not a failure here.
if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then
    exit "$status"
fi
