"""Measures one library on one benchmark case; started by bench/harness.py, one process per case.

Usage: python bench/worker.py JOB_JSON. The job names the library ("morvane" or "sklearn"),
the task, the folder holding the case's .npy arrays, the model options and the repeat count.
The last line printed to stdout is a JSON object with the measurements.

Memory: the figure is the peak resident-set growth of the first fit in this fresh process, in
bytes. tracemalloc only sees allocations made through Python's allocator and misses the C++
trees' own, so the resident set is read from /proc/self/status instead: after the data is
loaded and the library imported, writing "5" to /proc/self/clear_refs resets the peak (VmHWM)
to the current resident set (VmRSS); the fit's extra memory is VmHWM after the fit minus VmRSS
before it. Where the reset is refused, the harness has loaded the arrays with np.load (no
temporaries beyond the arrays themselves), so the peak before the fit is about the resident
set, and the growth of VmHWM across the fit stands in (it can only under-read). Later repeats
reuse memory the allocator kept from the first fit, so only the first fit is measured.
"""
import gc
import json
import sys
import time
from pathlib import Path

import numpy as np


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"/proc/self/status has no {field}")


def reset_peak_rss():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def make_factory(job):
    """Returns a function building a fresh unfitted model, and one fitting it."""
    p = job["params"]
    classification = job["task"] == "classification"
    if job["library"] == "morvane":
        import MorvaneTrees

        features = [{"type": "continuous", "indices": [j]} for j in range(job["n_features"])]
        common = dict(criterion=p["criterion"], num_partitions=p["num_partitions"],
                      outer_max_leaf_nodes=p["leaf_budget"],
                      inner_max_leaf_nodes=p["inner_max_leaf_nodes"],
                      random_state=p["random_state"])
        if classification:
            def make():
                return MorvaneTrees.ClassificationMorvaneTree(
                    num_classes=job["num_classes"], **common)
        else:
            def make():
                return MorvaneTrees.RegressionMorvaneTree(**common)

        def fit(model, X, y):
            model.fit(X, y, None, features)
        return make, fit

    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    cls = DecisionTreeClassifier if classification else DecisionTreeRegressor

    def make():
        return cls(criterion=p["criterion"], max_leaf_nodes=p["leaf_budget"],
                   random_state=p["random_state"])

    def fit(model, X, y):
        model.fit(X, y)
    return make, fit


def num_leaves(model):
    return int(model.num_leaves) if hasattr(model, "num_leaves") else int(model.get_n_leaves())


def score(task, y_true, y_pred):
    """Accuracy for classification, R^2 for regression, both in float64."""
    y_true = np.asarray(y_true, dtype=np.float64)
    y_pred = np.asarray(y_pred, dtype=np.float64)
    if task == "classification":
        return float(np.mean(y_true == y_pred))
    residual = np.sum((y_true - y_pred) ** 2)
    total = np.sum((y_true - np.mean(y_true)) ** 2)
    return float(1.0 - residual / total)


def run(job):
    data = Path(job["data_dir"])
    X_train, y_train = np.load(data / "X_train.npy"), np.load(data / "y_train.npy")
    X_test, y_test = np.load(data / "X_test.npy"), np.load(data / "y_test.npy")
    make, fit = make_factory(job)

    fit_s, predict_s, peak_extra, leaves, result = [], [], None, None, None
    for repeat in range(job["repeats"]):
        model = make()
        gc.collect()
        if repeat == 0:
            reset = reset_peak_rss()
            before = status_kib("VmRSS") if reset else status_kib("VmHWM")
        start = time.perf_counter()
        try:
            fit(model, X_train, y_train)
        except RuntimeError as error:
            # A criterion whose back end is not there yet is a skip, not a failure.
            if repeat == 0 and "not built yet" in str(error):
                return {"status": "skipped", "reason": str(error)}
            raise
        fit_s.append(time.perf_counter() - start)
        if repeat == 0:
            peak_extra = max(0, status_kib("VmHWM") - before) * 1024
        start = time.perf_counter()
        predicted = model.predict(X_test)
        predict_s.append(time.perf_counter() - start)
        leaves = num_leaves(model)
        result = score(job["task"], y_test, predicted)
        del model, predicted
    return {"status": "ok", "fit_s": fit_s, "predict_s": predict_s,
            "peak_extra_bytes": peak_extra, "peak_reset": reset, "score": result,
            "num_leaves": leaves}


if __name__ == "__main__":
    try:
        outcome = run(json.loads(sys.argv[1]))
    except Exception as error:  # reported to the harness, which fails the run
        outcome = {"status": "error", "reason": f"{type(error).__name__}: {error}"}
    print(json.dumps(outcome))
    sys.exit(0 if outcome["status"] != "error" else 1)
