"""Runs every Python example of the README and of the pages under docs/, so the documentation
cannot drift from the code. The examples of one page run in order in one fresh interpreter (a
later example may use what an earlier one made); an example directly followed by a fence whose
info string is "text output" must print exactly that text, and such a fence anywhere else fails."""
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)

# Runs the examples it reads as JSON on stdin in one namespace and writes, as JSON, what each
# printed, stopping at the first one that raises.
RUNNER = r"""
import contextlib, io, json, sys, traceback
results, namespace = [], {"__name__": "__main__"}
for code in json.load(sys.stdin):
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            exec(compile(code, "<example>", "exec"), namespace)
    except BaseException:
        results.append({"stdout": out.getvalue(), "error": traceback.format_exc()})
        break
    results.append({"stdout": out.getvalue(), "error": None})
print(json.dumps(results))
"""


def is_python(fence):
    return fence.group(1).split()[:1] == ["python"]


def is_output(fence):
    return fence.group(1).split() == ["text", "output"]


def line_of(text, fence):
    return text.count("\n", 0, fence.start()) + 1


def parse(page):
    """The page's Python fences as (line, code, expected output or None), in order, and the
    lines of the output fences that no Python fence directly precedes."""
    text = page.read_text()
    fences = list(FENCE.finditer(text))
    found, orphans = [], []
    for previous, fence in zip([None] + fences, fences):
        directly_after_python = (previous is not None and is_python(previous)
                                 and not text[previous.end():fence.start()].strip())
        if is_python(fence):
            found.append((line_of(text, fence), fence.group(2), None))
        elif is_output(fence):
            if directly_after_python:
                line, code, _ = found[-1]
                found[-1] = (line, code, fence.group(2))
            else:
                orphans.append(line_of(text, fence))
    return found, orphans


def examples(page):
    return parse(page)[0]


def test_every_page_has_runnable_examples():
    # A renamed fence language would silently skip a page's examples.
    for page in PAGES:
        assert examples(page), f"{page.name} has no python example"


def test_every_shown_output_follows_an_example():
    # Such an output would be shown to readers without ever being compared.
    for page in PAGES:
        orphans = parse(page)[1]
        assert not orphans, (f"{page.name}: the output fences at lines {orphans} do not directly"
                             " follow a python example")


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_examples_run_and_print_what_the_page_shows(page):
    found = examples(page)
    done = subprocess.run([sys.executable, "-c", RUNNER], cwd=ROOT, capture_output=True,
                          text=True, input=json.dumps([code for _, code, _ in found]),
                          timeout=600)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout.splitlines()[-1])
    for (line, _, expected), result in zip(found, results):
        where = f"{page.name}, example at line {line}"
        assert result["error"] is None, f"{where} raised:\n{result['error']}"
        if expected is not None:
            assert result["stdout"].rstrip() == expected.rstrip(), (
                f"{where} printed:\n{result['stdout']}")
    assert len(results) == len(found)
