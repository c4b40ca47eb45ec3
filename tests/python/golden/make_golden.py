"""Writes golden.json.gz: every case of cases.py fitted (and refined) by the modules on the path.

    PYTHONPATH=build/dev/bindings .venv/bin/python tests/python/golden/make_golden.py

test_golden.py compares a fresh run of every case with this file bit for bit; it is the proof
that speed and memory work changes no result. Regenerate only for a change that is meant to move
results (a deliberate fix of what a fit, a refinement or a discretizer computes), and commit the
new reference in its own commit, saying which change moved it and why. Never regenerate to make
a failing golden test pass after work that should have left results alone.

The output is deterministic: the same modules give the same bytes.
"""
import gzip
import json
import sys
from pathlib import Path

import cases

OUT = Path(__file__).resolve().parent / "golden.json.gz"


def check(case, record):
    """Expectations the table relies on, so a reference never silently stops covering them."""
    pairs = [node for node in record["export"]["nodes"] if node.get("routing_kind") == "pair"]
    if case.get("expect_pairs") and not (pairs and record["has_pair_nodes"] is True):
        raise SystemExit(f"case {case['name']}: expected a pair router, the tree has none")
    if "refine" in case and not record["refined_nodes"]:
        raise SystemExit(f"case {case['name']}: the refinement changed no node")


def main():
    print("modules:", cases.mt.__file__, file=sys.stderr)
    names = [case["name"] for case in cases.CASES]
    if len(set(names)) != len(names):
        raise SystemExit("duplicate case names")
    reference = {}
    for case in cases.CASES:
        record = cases.run_case(case)
        if case["kind"] == "tree":
            check(case, record)
        reference[case["name"]] = {"case": cases.case_key(case), "record": record}
    text = json.dumps({"format": 1, "cases": reference}, separators=(",", ":"),
                      allow_nan=False)
    OUT.write_bytes(gzip.compress(text.encode(), compresslevel=9, mtime=0))
    print(f"{OUT}: {len(reference)} cases, {OUT.stat().st_size} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
