"""Ctrl-C stops a long fit or a refinement that never converges, each in a process of its own."""
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent("""
    import os, signal, sys, threading
    import numpy as np
    import MorvaneTrees as mt
    import Velorin

    task, kind = sys.argv[1], sys.argv[2]
    # A shell that starts a job in the background makes it ignore SIGINT, and Python then sets
    # no handler of its own; the test must not depend on how it was started.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rng = np.random.default_rng(0)

    def features(n):
        return [{"type": "continuous", "indices": [f]} for f in range(n)]

    def interrupted(call):
        # SIGINT from another thread while the call runs with the GIL released.
        timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            call()
        except KeyboardInterrupt:
            return True
        finally:
            timer.join()
        return False

    if task == "fit":
        # Pure noise: thousands of cheap nodes, a fit of many seconds.
        if kind == "classification":
            X = rng.random(size=(50000, 2)).astype(np.float32)
            y = rng.integers(0, 50, size=50000).astype(np.uint64)
            make = lambda: mt.ClassificationMorvaneTree(num_classes=50)
        else:
            X = rng.random(size=(200000, 2)).astype(np.float32)
            y = rng.normal(size=200000).astype(np.float32)
            make = lambda: mt.RegressionMorvaneTree()
        small = slice(0, 300)
        model = make()
        model.fit(X[small], y[small], None, features(2))
        assert interrupted(lambda: model.fit(X, y, None, features(2)))
        assert not model.is_fitted
        try:
            model.predict(X[small])
            raise AssertionError("predict ran on an interrupted fit")
        except RuntimeError as error:
            assert str(error).endswith("::predict: model is not fitted"), error
        model.fit(X[small], y[small], None, features(2))
        fresh = make()
        fresh.fit(X[small], y[small], None, features(2))
        assert model.is_fitted and model.num_nodes == fresh.num_nodes
        assert (model.predict(X[small]) == fresh.predict(X[small])).all()
    else:
        # Every sweep re-installs a winning constant router somewhere, so each one counts as a
        # change and the sweeps never end by themselves.
        X = rng.normal(size=(120, 4)).astype(np.float32)
        if kind == "classification":
            y = ((X[:, 0] > 0.2).astype(np.uint64) + (X[:, 1] > -0.3)).astype(np.uint64)
            model = mt.ClassificationMorvaneTree(num_classes=3, outer_max_depth=3)
            model.fit(X, y, None, features(4))
            refine_y, lambda_ = y, 1e6
        else:
            y = (np.where(X[:, 0] > 0, 2.0, -1.0) + 0.5 * X[:, 2]).astype(np.float32)
            model = mt.RegressionMorvaneTree(outer_max_depth=3)
            model.fit(X, y, None, features(4))
            refine_y, lambda_ = -y, 1.0
        nodes = model.num_nodes
        assert interrupted(
            lambda: Velorin.Velorin(model, X, refine_y, n_runs=10**9, lambda_=lambda_))
        # A valid tree: it predicts, exports and refines again.
        assert model.is_fitted and model.num_nodes == nodes
        assert model.predict(X).shape == (120,)
        assert len(model.tree_export()["nodes"]) == nodes
        Velorin.Velorin(model, X, refine_y, n_runs=2, lambda_=lambda_)
        model.predict(X)
    print("ok")
""")


@pytest.mark.parametrize("task", ["fit", "refine"])
@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_sigint_stops_the_call_with_keyboard_interrupt(task, kind):
    done = subprocess.run([sys.executable, "-c", SCRIPT, task, kind], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
