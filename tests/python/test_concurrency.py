"""Python threads and the models: one model shared by threads is refused or served, never
crashed; different models fit in parallel, with the interpreter lock released."""
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import MorvaneTrees as mt
from helpers import classification_data, continuous

IN_USE = "model is in use by another thread"

SCRIPT = textwrap.dedent("""
    import json, sys, threading, time
    import numpy as np
    import MorvaneTrees as mt
    import Velorin

    kind = sys.argv[1]
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40000, 8)).astype(np.float32)
    if kind == "classification":
        y = ((X[:, 0] > 0) ^ (X[:, 1] > 0.5)).astype(np.uint64)
        make = lambda **options: mt.ClassificationMorvaneTree(num_classes=2, **options)
    else:
        y = (np.where(X[:, 0] > 0, 2.0, -1.0) + X[:, 1]).astype(np.float32)
        make = lambda **options: mt.RegressionMorvaneTree(**options)
    features = [{"type": "continuous", "indices": [f]} for f in range(8)]
    model = make(outer_max_depth=8)
    model.fit(X[:300], y[:300], None, features)
    other = make()
    other.fit(X[:300], y[:300], None, features)
    expected_other = other.predict(X[:50])

    messages, served = [], {"reads": 0, "fits": 0, "exports": 0, "refinements": 0}
    fitting_done = threading.Event()

    def call(function, counter):
        try:
            result = function()
            served[counter] += 1
            return result
        except RuntimeError as error:
            messages.append(str(error))

    def fitter():
        try:
            for _ in range(4):
                call(lambda: model.fit(X, y, None, features), "fits")
                time.sleep(0.02)  # lets the other threads in between fits
        finally:
            fitting_done.set()

    def reader():
        reads = [lambda: model.predict(X[:50]),
                 lambda: (model.num_leaves, model.num_nodes, model.is_fitted,
                          model.feature_importance)]
        if kind == "classification":
            reads.append(lambda: model.predict_proba(X[:50]))
        while not fitting_done.is_set():
            for read in reads:
                call(read, "reads")
            call(lambda: model.fit(X[:100], y[:100], None, features), "fits")
            # Another model is independent of the busy one.
            assert (other.predict(X[:50]) == expected_other).all()

    def exporter():
        while not fitting_done.is_set():
            snapshot = call(model.tree_export, "exports")
            assert snapshot is None or len(snapshot["nodes"]) == snapshot["num_nodes"]

    def refiner():
        while not fitting_done.is_set():
            call(lambda: Velorin.Velorin(model, X[:2000], y[:2000], n_runs=1), "refinements")

    threads = [threading.Thread(target=target)
               for target in (fitter, reader, reader, exporter, refiner)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    model.predict(X[:50])
    model.tree_export()
    print(json.dumps({"messages": sorted(set(messages)), "refused": len(messages), **served}))
""")


@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_threads_sharing_a_model_are_refused_not_crashed(kind):
    done = subprocess.run([sys.executable, "-c", SCRIPT, kind], capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    # Which calls collide depends on timing; any refusal must be the guard's own.
    assert report["messages"] in ([], [IN_USE])


# With a switch interval far longer than the test, a thread that holds the interpreter lock is
# never preempted: the watcher can run while `fitting` is set only if the fit itself let go of
# the lock. The fitter repeats its fit until the watcher has seen it, or gives up.
PARALLEL = textwrap.dedent("""
    import sys, threading, time
    import numpy as np
    import MorvaneTrees as mt

    rng = np.random.default_rng(1)
    X = rng.normal(size=(6000, 6)).astype(np.float32)
    y = (np.where(X[:, 0] > 0, 2.0, -1.0) + X[:, 1] * X[:, 2]).astype(np.float32)
    features = [{"type": "continuous", "indices": [f]} for f in range(6)]
    models = [mt.RegressionMorvaneTree(outer_max_depth=6) for _ in range(2)]
    state = {"fitting": 0, "seen": 0, "fits": 0, "stop": False}

    def fitter(model):
        for _ in range(50):
            if state["seen"] or state["stop"]:
                break
            state["fitting"] += 1
            model.fit(X, y, None, features)
            state["fitting"] -= 1
            state["fits"] += 1

    def watcher():
        while not state["stop"]:
            if state["fitting"]:
                state["seen"] += 1
            time.sleep(0.0005)  # gives the lock back to the fitters

    sys.setswitchinterval(1000.0)
    threads = [threading.Thread(target=fitter, args=(m,)) for m in models]
    watching = threading.Thread(target=watcher)
    watching.start()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    state["stop"] = True
    watching.join()
    sys.setswitchinterval(0.005)
    # Fits made side by side equal a fit made alone.
    alone = mt.RegressionMorvaneTree(outer_max_depth=6)
    alone.fit(X, y, None, features)
    same = all(m.tree_export() == alone.tree_export() for m in models if m.is_fitted)
    print(state["seen"] > 0, same)
""")


def test_fits_of_different_models_release_the_interpreter_lock():
    done = subprocess.run([sys.executable, "-c", PARALLEL], capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "True"]


def test_python_code_run_during_conversion_may_use_the_model():
    X, y = classification_data()
    model = mt.ClassificationMorvaneTree(num_classes=3)
    model.fit(X, y, None, continuous(4))
    seen = []

    class Weights:
        def __array__(self, dtype=None, copy=None):
            seen.append((model.num_nodes, model.predict(X[:2]).shape))
            return np.ones(len(y), np.float32)

    model.fit(X, y, Weights(), continuous(4))
    assert seen == [(seen[0][0], (2,))]
    assert model.is_fitted
