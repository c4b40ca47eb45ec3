"""Runs the example and the benchmark harness (quick mode) as a user would, in subprocesses."""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def run(*args):
    done = subprocess.run([sys.executable, *args], cwd=ROOT, capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_example_prints_scores_of_both_trees():
    out = run("examples/main_job.py")
    for header in ("Classification: breast_cancer.csv", "Regression: diabetes.csv"):
        assert header in out
    for label in ("leaves", "routers changed", "fit time", "predict time", "refine time"):
        assert len(re.findall(rf"^\s+{label}\s", out, re.M)) == 2, label
    scores = {name: (float(fitted), float(refined)) for name, fitted, refined in
              re.findall(r"^\s+((?:training|test) (?:accuracy|R\^2))\s+(\S+)\s+(\S+)$", out, re.M)}
    assert set(scores) == {"training accuracy", "test accuracy", "training R^2", "test R^2"}
    # A working tree beats the majority class (63% benign) by far on this set, before and
    # after the refinement, which leaves both trees usable.
    assert all(0.8 < score <= 1.0 for score in scores["test accuracy"])
    assert all(0.0 < score <= 1.0 for score in scores["test R^2"])
    # The refinement fits the training rows more closely; on these two sets it raises the
    # classifier's training accuracy and finds nothing better for the regression tree.
    for name in ("training accuracy", "training R^2"):
        fitted, refined = scores[name]
        assert refined >= fitted, name
    assert "held-out rows, so their score can go either way" in out


def test_bench_quick_writes_table_and_json(tmp_path):
    out_file = tmp_path / "results.json"
    out = run("bench/harness.py", "--quick", "--out", str(out_file))
    header = out.splitlines()[0].split()
    for column in ("case", "n_train", "fit", "ours", "sklearn", "ratio", "pred", "mem", "score",
                   "leaves"):
        assert column in header
    report = json.loads(out_file.read_text())
    assert report["meta"]["quick"] is True
    names = [case["name"] for case in report["cases"]]
    assert "clf breast_cancer.csv" in names and "reg diabetes.csv" in names
    for case in report["cases"]:
        ours, theirs = case["morvane"], case["sklearn"]
        assert case["name"] in out
        if ours["status"] == "skipped":
            assert "not built yet" in ours["reason"]
            continue
        assert ours["status"] == "ok" and theirs["status"] == "ok", case["name"]
        # A k-way split taken at the last step may overshoot the budget by k - 2 leaves.
        assert 1 <= ours["num_leaves"] <= case["leaf_budget"] + case["num_partitions"] - 2
        assert 1 <= theirs["num_leaves"] <= case["leaf_budget"]
        for result in (ours, theirs):
            assert result["peak_extra_bytes"] >= 0 and len(result["fit_s"]) == case["repeats"]
    # The fitted-model table: every kind and inner setting, beside scikit-learn's one figure.
    models = {model["name"]: model for model in report["models"]}
    assert set(models) == {f"{kind} model {setting}" for kind in ("clf", "reg")
                           for setting in ("D", "M20", "L8")}
    for name, model in models.items():
        assert f"| {name} |" in out
        assert model["morvane"]["status"] == "ok" and model["sklearn"]["status"] == "ok", name
        for figures in (model["figures"]["morvane"], model["figures"]["sklearn"]):
            assert set(figures["predict_ns_per_row"]) == {str(n) for n in model["predict_rows"]}
            assert all(ns > 0 for ns in figures["predict_ns_per_row"].values())
            # The retained memory is read after the peak, from the same baseline. Under the
            # sanitizers freed memory waits in their quarantine, so the two readings say nothing.
            if not os.environ.get("MRV_SANITIZED"):
                assert 0 <= figures["retained_x"] <= figures["peak_x"]
        # Velorin is timed on L8 and D by default, and not on M20.
        if model["setting"] == "M20":
            assert model["refine"] is None and "refine_over_fit" not in model["figures"]
        else:
            assert model["refine"]["status"] == "ok" and model["figures"]["refine_over_fit"] > 0
