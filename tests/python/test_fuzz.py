"""The seeded fuzz of every Python entry point (fuzz/fuzz_driver.py), one seed per case, each
in its own process with a timeout and a memory cap: a crash, a hang, a sanitizer finding or a
property violation fails that seed and prints how to replay it.

MRV_FUZZ_SEEDS and MRV_FUZZ_CALLS scale the run; MRV_FUZZ_FAULTS switches on generators of
known faults by name (see fuzz/generators.py). scripts/fuzz.sh runs long campaigns.
"""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).with_name("fuzz")))
import fuzz_runner  # noqa: E402

SEEDS = int(os.environ.get("MRV_FUZZ_SEEDS", 6 if fuzz_runner.SANITIZED else 8))
CALLS = int(os.environ.get("MRV_FUZZ_CALLS", 2500 if fuzz_runner.SANITIZED else 4000))
FAULTS = [name for name in os.environ.get("MRV_FUZZ_FAULTS", "").split(",") if name]


@pytest.mark.parametrize("seed", range(1, SEEDS + 1))
def test_fuzz_seed(seed):
    result = fuzz_runner.run_seed(seed, CALLS, FAULTS)
    assert result.status == "ok", result.report()
