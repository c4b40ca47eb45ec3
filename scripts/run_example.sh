#!/usr/bin/env bash
# Sets the project up if needed, then runs the example on the shipped data sets.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
exec .venv/bin/python examples/main_job.py "$@"
