"""Two Python threads on one model: refused or served, never a crash."""
import json
import subprocess
import sys
import textwrap

import numpy as np

import MorvaneTrees as mt
from helpers import classification_data, continuous

IN_USE = "model is in use by another thread"

SCRIPT = textwrap.dedent("""
    import json, threading, time
    import numpy as np
    import MorvaneTrees as mt

    rng = np.random.default_rng(0)
    X = rng.normal(size=(40000, 8)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0.5)).astype(np.uint64)
    features = [{"type": "continuous", "indices": [f]} for f in range(8)]
    model = mt.ClassificationMorvaneTree(num_classes=2, outer_max_depth=8)
    model.fit(X[:300], y[:300], None, features)
    other = mt.ClassificationMorvaneTree(num_classes=2)
    other.fit(X[:300], y[:300], None, features)
    expected_other = other.predict(X[:50])

    messages, served = [], {"reads": 0, "fits": 0}
    fitting_done = threading.Event()

    def call(function, counter):
        try:
            function()
            served[counter] += 1
        except RuntimeError as error:
            messages.append(str(error))

    def fitter():
        try:
            for _ in range(4):
                call(lambda: model.fit(X, y, None, features), "fits")
                time.sleep(0.02)  # lets the readers in between fits
        finally:
            fitting_done.set()

    def reader():
        while not fitting_done.is_set():
            call(lambda: model.predict(X[:50]), "reads")
            call(lambda: model.predict_proba(X[:50]), "reads")
            call(lambda: (model.num_leaves, model.num_nodes, model.is_fitted,
                          model.classes_per_output, model.feature_importance), "reads")
            call(lambda: model.fit(X[:100], y[:100], None, features), "fits")
            # Another model is independent of the busy one.
            assert (other.predict(X[:50]) == expected_other).all()

    threads = [threading.Thread(target=fitter), threading.Thread(target=reader),
               threading.Thread(target=reader)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    model.predict(X[:50])
    print(json.dumps({"messages": sorted(set(messages)), "refused": len(messages), **served}))
""")


def test_threads_sharing_a_model_are_refused_not_crashed():
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    # Which calls collide depends on timing; any refusal must be the guard's own.
    assert report["messages"] in ([], [IN_USE])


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
