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
    fences = [(page.read_text()[:m.start()].count("\n") + 1, m.group(1).split(), m.group(2), m)
              for m in FENCE.finditer(page.read_text())]
    found = []
    for i, (line, info, body, match) in enumerate(fences):
        if info[:1] != ["python"]:
            continue
        expected = None
        if i + 1 < len(fences):
            _, next_info, next_body, next_match = fences[i + 1]
            between = page.read_text()[match.end():next_match.start()]
            if next_info == ["text", "output"] and not between.strip():
                expected = next_body
        found.append((line, body, expected))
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
