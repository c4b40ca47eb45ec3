"""Measures one library on one benchmark job; started by bench/harness.py, one process per job.

Usage: python bench/worker.py JOB_JSON. The job names the library ("morvane" or "sklearn"),
the task, the folder holding the .npy arrays, the model options and what to measure ("mode"):

- "case": the median fit and predict times over the repeats, the fit's peak extra memory, the
  held-out score and the leaf count;
- "model": one fit (time, peak and retained memory), then the predict time per row on the first
  n fresh rows for each n asked, the median of the repeats;
- "refine" (MorvaneTrees only): one fit, then one `Velorin` refinement with its defaults on the
  same training arrays, both timed.

The last line printed to stdout is a JSON object with the measurements.

Memory is read from /proc/self/status, because tracemalloc only sees allocations made through
Python's allocator and misses the C++ trees' own. After the data is loaded and the library
imported, writing "5" to /proc/self/clear_refs resets the peak (VmHWM) to the current resident
set (VmRSS); the fit's peak extra memory is VmHWM after the fit minus VmRSS before it. Where the
reset is refused, the arrays were loaded with np.load (no temporaries beyond the arrays
themselves), so the peak before the fit is about the resident set, and the growth of VmHWM
across the fit stands in (it can only under-read). Later repeats reuse memory the allocator
kept from the first fit, so only the first fit is measured.

The retained memory ("model" mode) is what the fitted model still holds once fit has returned:
VmRSS after the fit minus VmRSS before the unfitted model was handed the data, with the
training arrays alive at both readings. Before each reading the garbage collector runs and
glibc's malloc_trim(0) hands the heap's free pages back to the system, so the fit's freed
temporaries that the allocator would otherwise keep do not count as held by the model (without
glibc the readings are taken untrimmed, which can only over-read). A fit on the first 200 rows,
thrown away before the baseline is read, keeps the modules a library imports on its first fit
and its other one-time set-up out of both figures. Both are reported as multiples of the size
of X_train by the harness.
"""
import ctypes
import ctypes.util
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


def release_free_memory():
    """Collects garbage and returns the heap's free pages to the system; False without glibc."""
    gc.collect()
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        libc.malloc_trim(0)
    except (OSError, AttributeError):
        return False
    return True


def make_factory(job):
    """Returns a function building a fresh unfitted model, and one fitting it."""
    p = job["params"]
    classification = job["task"] == "classification"
    if job["library"] == "morvane":
        import MorvaneTrees

        features = [{"type": "continuous", "indices": [j]} for j in range(job["n_features"])]
        common = dict(criterion=p["criterion"], num_partitions=p["num_partitions"],
                      outer_max_leaf_nodes=p["leaf_budget"], random_state=p["random_state"],
                      **p["inner"])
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


def timed(call, *args):
    start = time.perf_counter()
    result = call(*args)
    return result, time.perf_counter() - start


def load(data, *names):
    return [np.load(data / f"{name}.npy") for name in names]


def run_case(job):
    X_train, y_train, X_test, y_test = load(Path(job["data_dir"]), "X_train", "y_train",
                                            "X_test", "y_test")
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
        predicted, seconds = timed(model.predict, X_test)
        predict_s.append(seconds)
        leaves = num_leaves(model)
        result = score(job["task"], y_test, predicted)
        del model, predicted
    return {"status": "ok", "fit_s": fit_s, "predict_s": predict_s,
            "peak_extra_bytes": peak_extra, "peak_reset": reset, "score": result,
            "num_leaves": leaves}


def run_model(job):
    data = Path(job["data_dir"])
    X_train, y_train = load(data, "X_train", "y_train")
    make, fit = make_factory(job)
    # A fit on a few rows first, thrown away: the modules a library imports on its first fit and
    # its one-time set-up are then part of the baseline, not of the model.
    fit(make(), X_train[:200], y_train[:200])
    model = make()
    trimmed = release_free_memory()
    reset = reset_peak_rss()
    before = status_kib("VmRSS") if reset else status_kib("VmHWM")
    _, fit_s = timed(fit, model, X_train, y_train)
    peak_extra = max(0, status_kib("VmHWM") - before) * 1024
    release_free_memory()
    retained = max(0, status_kib("VmRSS") - before) * 1024

    # The fresh rows are loaded after the memory readings, so they count in neither.
    X_test, y_test = load(data, "X_test", "y_test")
    ns_per_row = {}
    for n in job["predict_rows"]:
        rows = X_test[:n]  # a view of whole rows: C-contiguous, nothing copied
        times = [timed(model.predict, rows)[1] for _ in range(job["predict_repeats"])]
        ns_per_row[str(n)] = float(np.median(times)) * 1e9 / n
    predicted = model.predict(X_test[:max(job["predict_rows"])])
    return {"status": "ok", "fit_s": fit_s, "peak_extra_bytes": peak_extra,
            "retained_bytes": retained, "peak_reset": reset, "trimmed": trimmed,
            "predict_ns_per_row": ns_per_row, "num_leaves": num_leaves(model),
            "score": score(job["task"], y_test[:len(predicted)], predicted)}


def run_refine(job):
    X_train, y_train = load(Path(job["data_dir"]), "X_train", "y_train")
    make, fit = make_factory(job)
    from Velorin import Velorin  # after MorvaneTrees, whose tree types it looks up

    model = make()
    _, fit_s = timed(fit, model, X_train, y_train)
    leaves = num_leaves(model)
    _, refine_s = timed(Velorin, model, X_train, y_train, None)
    return {"status": "ok", "fit_s": fit_s, "refine_s": refine_s, "num_leaves": leaves,
            "refined_num_leaves": num_leaves(model)}


MODES = {"case": run_case, "model": run_model, "refine": run_refine}

if __name__ == "__main__":
    try:
        job = json.loads(sys.argv[1])
        outcome = MODES[job.get("mode", "case")](job)
    except Exception as error:  # reported to the harness, which fails the run
        outcome = {"status": "error", "reason": f"{type(error).__name__}: {error}"}
    print(json.dumps(outcome))
    sys.exit(0 if outcome["status"] != "error" else 1)
