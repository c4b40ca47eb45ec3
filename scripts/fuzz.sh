#!/usr/bin/env bash
# A long fuzz campaign over every Python entry point: seeds run in parallel over the cores, each
# in its own process with a timeout and a memory cap; prints the totals (calls, exceptions by
# type, crashes, sanitizer findings, hangs, property violations) and how to replay each failure.
#
#   bash scripts/fuzz.sh [--sanitized] [--seeds N] [--calls M] [--first K] [--jobs J]
#                        [--faults name,...] [--json FILE]
#
# The default, 200 seeds of 5000 calls, makes a million calls. --sanitized runs against the
# modules that scripts/sanitize.sh builds; otherwise the modules Python imports are used (those
# installed in .venv, or the build PYTHONPATH names).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

python=${MRV_PYTHON:-.venv/bin/python}
[ -x "$python" ] || bash scripts/setup.sh
case $python in /*) ;; *) python="$root/$python" ;; esac

if [ "${1:-}" = "--sanitized" ]; then
    shift
    if [ ! -d build/sanitize/bindings ]; then
        printf '[fuzz] no sanitized build: run scripts/sanitize.sh first\n' >&2
        exit 1
    fi
    # shellcheck source=scripts/sanitizer_env.sh
    . scripts/sanitizer_env.sh
    sanitizer_env "$root/build/sanitize"
fi
exec "$python" tests/python/fuzz/fuzz_runner.py --seeds 200 --calls 5000 "$@"
