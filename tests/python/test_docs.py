"""Runs every Python example of the README and of the pages under docs/, so the documentation
cannot drift from the code. The examples of one page run in order in one fresh interpreter (a
later example may use what an earlier one made); an example directly followed by a fence whose
info string is "text output" must print exactly that text."""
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


def examples(page):
    """(line, code, expected output or None) for each Python fence of the page, in order."""
    text = page.read_text()
    fences = list(FENCE.finditer(text))
    found = []
    for fence, following in zip(fences, fences[1:] + [None]):
        if fence.group(1).split()[:1] != ["python"]:
            continue
        expected = None
        if (following is not None and following.group(1).split() == ["text", "output"]
                and not text[fence.end():following.start()].strip()):
            expected = following.group(2)
        found.append((text.count("\n", 0, fence.start()) + 1, fence.group(2), expected))
    return found


def test_every_page_has_runnable_examples():
    # A renamed fence language would silently skip a page's examples.
    for page in PAGES:
        assert examples(page), f"{page.name} has no python example"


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
