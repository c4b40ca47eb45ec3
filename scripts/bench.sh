#!/usr/bin/env bash
# Sets the project up if needed, adds scikit-learn (the reference) to .venv when it is missing,
# then runs the benchmark harness; arguments go to the harness (see bench/harness.py --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
if ! .venv/bin/python -c 'import sklearn' >/dev/null 2>&1; then
    printf '[bench] installing scikit-learn into .venv\n' >&2
    .venv/bin/python -m pip install -q --disable-pip-version-check scikit-learn
fi
exec .venv/bin/python bench/harness.py "$@"
