#!/usr/bin/env bash
# Builds the C++ unit tests and the three Python modules with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the unit tests, then the whole pytest suite (the fuzz included)
# against the sanitized modules; any finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/sanitizer_env.sh
. scripts/sanitizer_env.sh

python=${MRV_PYTHON:-.venv/bin/python}
[ -x "$python" ] || bash scripts/setup.sh
case $python in /*) ;; *) python="$root/$python" ;; esac

jobs=$(nproc 2>/dev/null || echo 2)
# -O1 with line tables only: half the compile time of -O2 -g, and the sanitizers' own advice.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DMRV_BUILD_TESTS=ON -DMRV_BUILD_MODULES=ON -DMRV_SANITIZE=ON \
    -DPython_EXECUTABLE="$python" >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

status=0
(
    sanitizer_env "$root/build/sanitize"
    exec "$python" -m pytest -q -p no:cacheprovider tests/python "$@"
) || status=$?
# pytest exits 5 when it collects no test; that is not a failure here. A sanitizer finding aborts
# the interpreter (status 134) or fails the test whose subprocess it aborted.
if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then
    printf '[sanitize] pytest under the sanitizers failed with status %s\n' "$status" >&2
    exit "$status"
fi
