"""Starts bench/worker.py on one job in a fresh process and reads back its result."""
import json
import os
import subprocess
import sys
from pathlib import Path

WORKER = Path(__file__).resolve().parent / "worker.py"


def run_worker(job, timeout):
    """Returns the worker's JSON result, or a status "timeout" / "error" with a reason."""
    # Both libraries fit on one thread; pinning the thread pools keeps NumPy's out of the way.
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    try:
        done = subprocess.run([sys.executable, str(WORKER), json.dumps(job)], env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"status": "timeout", "reason": f"no result within {timeout} s"}
    lines = done.stdout.strip().splitlines()
    try:
        return json.loads(lines[-1])
    except (IndexError, json.JSONDecodeError):
        tail = done.stderr.strip().splitlines()[-3:]
        return {"status": "error",
                "reason": f"worker exited {done.returncode}: " + " | ".join(tail)}
