"""Golden results: every case of golden/cases.py, rebuilt by the modules under test, matches the
reference golden/golden.json.gz bit for bit (floats by their bit patterns, not approximately).

A failure means a change moved a result. Work meant to leave results alone (speed, memory,
refactoring) must be fixed instead; only a change meant to move results regenerates the
reference, with golden/make_golden.py, in its own commit.

MRV_SANITIZED=1 skips the cases marked slow (sanitized builds run about ten times slower).
"""
import gzip
import json
import os
import struct
from pathlib import Path

import numpy as np
import pytest

from golden import cases

REFERENCE = Path(__file__).resolve().parent / "golden" / "golden.json.gz"
SANITIZED = os.environ.get("MRV_SANITIZED", "") not in ("", "0")
REGENERATE = "regenerate with golden/make_golden.py only if results are meant to move"


def load_reference():
    document = json.loads(gzip.decompress(REFERENCE.read_bytes()))
    assert document["format"] == 1
    return document["cases"]


REFERENCE_CASES = load_reference()


def is_array(value):
    return isinstance(value, dict) and list(value) == ["dtype", "shape", "values"]


def show(value):
    """A leaf as it appears in a message: bit patterns with the number they stand for."""
    if isinstance(value, str) and value.startswith("0x"):
        bits = int(value, 16)
        number = (struct.unpack("<f", struct.pack("<I", bits))[0] if len(value) == 10
                  else struct.unpack("<d", struct.pack("<Q", bits))[0])
        return f"{value} ({number!r})"
    if isinstance(value, (dict, list)):
        text = json.dumps(value)
        return text if len(text) <= 80 else text[:77] + "..."
    return repr(value)


def first_difference(got, want, path=""):
    """(path, got, want) at the first place the two encoded values differ, or None."""
    if is_array(got) and is_array(want):
        for key in ("dtype", "shape"):
            if got[key] != want[key]:
                return f"{path}.{key}", got[key], want[key]
        return first_difference(got["values"], want["values"], path)
    if isinstance(got, dict) and isinstance(want, dict):
        if list(got) != list(want):
            return f"{path} keys".strip(), list(got), list(want)
        for key in got:
            found = first_difference(got[key], want[key], f"{path}.{key}" if path else key)
            if found:
                return found
        return None
    if isinstance(got, list) and isinstance(want, list):
        for i, (a, b) in enumerate(zip(got, want)):
            found = first_difference(a, b, f"{path}[{i}]")
            if found:
                return found
        if len(got) != len(want):
            return f"{path} length".strip(), len(got), len(want)
        return None
    # type() as well: True == 1 but a bool is no int here.
    if type(got) is not type(want) or got != want:
        return path, got, want
    return None


def params():
    for case in cases.CASES:
        skip = pytest.mark.skipif(SANITIZED and case.get("slow", False),
                                  reason="slow case, skipped in sanitized runs")
        yield pytest.param(case, id=case["name"], marks=skip)


@pytest.mark.parametrize("case", list(params()))
def test_case_matches_reference(case):
    name = case["name"]
    entry = REFERENCE_CASES.get(name)
    if entry is None:
        pytest.fail(f"case {name}: missing from the reference; {REGENERATE}", pytrace=False)
    found = first_difference(cases.case_key(case), entry["case"])
    if found:
        path, got, want = found
        pytest.fail(f"case {name}: the case definition differs from the reference at {path}: "
                    f"{show(got)} != {show(want)}; {REGENERATE}", pytrace=False)
    found = first_difference(cases.run_case(case), entry["record"])
    if found:
        path, got, want = found
        pytest.fail(f"case {name}: {path} {show(got)} != {show(want)} (now != reference)",
                    pytrace=False)


def test_reference_has_no_stale_cases():
    stale = sorted(set(REFERENCE_CASES) - {case["name"] for case in cases.CASES})
    assert not stale, f"reference cases no longer in the table: {stale}; {REGENERATE}"


@pytest.mark.parametrize("got, want, path", [
    ({"a": [1, "0x3f800000"]}, {"a": [1, "0x3f800001"]}, "a[1]"),
    ({"a": True}, {"a": 1}, "a"),
    ({"a": [1]}, {"a": [1, 2]}, "a length"),
    ({"a": 1, "b": 2}, {"b": 2, "a": 1}, "keys"),
    ({"p": {"dtype": "float64", "shape": [2], "values": ["0x0", "0x1"]}},
     {"p": {"dtype": "float32", "shape": [2], "values": ["0x0", "0x1"]}}, "p.dtype"),
    ({"p": {"dtype": "uint64", "shape": [2, 1], "values": [[0], [3]]}},
     {"p": {"dtype": "uint64", "shape": [2, 1], "values": [[0], [4]]}}, "p[1][0]"),
])
def test_difference_is_found_with_its_path(got, want, path):
    assert first_difference(got, want)[0] == path
    assert first_difference(want, want) is None


def test_encoding_keeps_every_bit():
    values = np.array([np.nan, -np.nan, -0.0, 0.0, 1e-45, np.inf, 3.4028235e38], np.float32)
    encoded = cases.encode({"f32": values, "f64": values.astype(np.float64),
                            "floats": [float(v) for v in values]})
    assert encoded["f32"]["values"] == ["0x%08x" % v for v in values.view(np.uint32).tolist()]
    assert encoded["f64"]["values"] == encoded["floats"]
    assert len(set(encoded["f32"]["values"])) == len(values)
