"""The Velorin module: its face, its argument checks, and what refinement does to fitted trees."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import MorvaneTrees as mt
import Velorin
from helpers import classification_data, continuous, regression_data

IN_USE = "model is in use by another thread"
PAIR_SCALE = "tao_pair_scale must be finite and non-negative"
NOT_FITTED = "Velorin: model is not fitted"
N_OUTPUTS = "ClassificationTaoAdapter: y.n_rows must match tree nOutputs"
TREE_TYPE = ("Velorin: tree type is not supported; expected a ClassificationMorvaneTree or "
             "RegressionMorvaneTree from MorvaneTrees")
SAMPLES = "y.shape[0] must equal X.shape[0] (number of samples)"
DOC = (
    "Refine a fitted ClassificationMorvaneTree or RegressionMorvaneTree in place. X is "
    "(n_samples, n_features) float32; y is 1-D class labels (uint) or float targets matching the "
    "tree type. Runs up to n_runs bottom-up sweeps. In weighted reward units, lambda_ penalizes "
    "single-feature routers by lambda_ * nodeSampleCount and pair routers by tao_pair_scale * "
    "lambda_ * nodeSampleCount; dummy routers are unpenalized."
)


def fitted_classifier(n_outputs=1, seed=0, **options):
    X, y = classification_data(seed=seed)
    if n_outputs == 2:
        y = np.stack([y, (X[:, 2] > 0).astype(np.uint64)], axis=1)
    model = mt.ClassificationMorvaneTree(num_classes=3, outer_max_depth=3, **options)
    model.fit(X, y, None, continuous(X.shape[1]))
    return model, X, y


def fitted_regressor(n_outputs=1, **options):
    X, y = regression_data()
    if n_outputs == 2:
        y = np.stack([y, X[:, 1]], axis=1).astype(np.float32)
    model = mt.RegressionMorvaneTree(outer_max_depth=3, **options)
    model.fit(X, y, None, continuous(X.shape[1]))
    return model, X, y


def snapshot(model):
    state = {"export": model.tree_export()}
    if isinstance(model, mt.RegressionMorvaneTree):
        state["stats"] = model.leaf_regression_stats
        state["counts"] = model.leaf_num_samples
    return state


def test_module_face():
    assert Velorin.__doc__ == (
        "Tree-Alternating Optimization (TAO) refinement for fitted morvane trees.")
    assert [name for name in vars(Velorin) if not name.startswith("__")] == ["Velorin"]
    assert Velorin.Velorin.__doc__ == (
        "Velorin(tree: object, X: numpy.ndarray, y: numpy.ndarray, sample_weight: object = None, "
        "n_runs: int = 10, lambda_: float = 0.0, tao_pair_scale: float = 1.1) -> None\n\n"
        + DOC + "\n")



def _readonly(array):
    array = np.array(array)
    array.flags.writeable = False
    return array


# (id, builds the call's arguments from a fitted classifier's (model, X, y), error, message)
ERRORS = [
    ("pair-scale-nan", lambda m, X, y: ((m, X[:, 0], y), {"tao_pair_scale": math.nan}),
     ValueError, PAIR_SCALE),
    ("pair-scale-inf", lambda m, X, y: ((m, X, y), {"tao_pair_scale": math.inf}),
     ValueError, PAIR_SCALE),
    ("pair-scale-negative", lambda m, X, y: ((object(), X, y), {"tao_pair_scale": -1e-300}),
     ValueError, PAIR_SCALE),
    ("X-1d", lambda m, X, y: ((m, X[:, 0], y), {}), ValueError,
     "X must be 2-D (n_samples, n_features); got ndim=1"),
    ("X-read-only", lambda m, X, y: ((m, _readonly(X), y), {}), ValueError,
     "array is not writeable"),
    ("weights-2d", lambda m, X, y: ((m, X, y, np.ones((len(y), 1), np.float32)), {}),
     ValueError, "sample_weight must be 1-D; got ndim=2"),
    ("weights-length", lambda m, X, y: ((m, X, y, [1.0] * (len(y) - 1)), {}),
     ValueError, "sample_weight length must equal X.shape[0]"),
    ("tree-object", lambda m, X, y: ((object(), X, y), {}), RuntimeError, TREE_TYPE),
    ("tree-array", lambda m, X, y: ((X, X, y), {}), RuntimeError, TREE_TYPE),
    ("y-3d", lambda m, X, y: ((m, X, y.reshape(-1, 1, 1)), {}), ValueError,
     "y must be 1-D (n_samples,) or 2-D (n_samples, n_outputs); got ndim=3"),
    ("y-short", lambda m, X, y: ((m, X, y[:-1]), {}), ValueError, SAMPLES),
    ("y-two-outputs", lambda m, X, y: ((m, X, np.stack([y, y], axis=1)), {}),
     ValueError, N_OUTPUTS),
    ("label-too-large", lambda m, X, y: ((m, X, np.full_like(y, 3)), {}), ValueError,
     "ClassificationTaoAdapter: label >= numClasses"),
    ("no-y", lambda m, X, y: ((m, X), {}), TypeError, None),
    ("X-list", lambda m, X, y: ((m, X.tolist(), y), {}), TypeError, None),
    ("negative-runs", lambda m, X, y: ((m, X, y), {"n_runs": -1}), TypeError, None),
    ("lambda-text", lambda m, X, y: ((m, X, y), {"lambda_": "a"}), TypeError, None),
]


@pytest.mark.parametrize("make, error, message", [e[1:] for e in ERRORS],
                         ids=[e[0] for e in ERRORS])
def test_argument_errors_leave_the_tree_untouched(make, error, message):
    model, X, y = fitted_classifier()
    before = snapshot(model)
    args, kwargs = make(model, X, y)
    with pytest.raises(error) as raised:
        Velorin.Velorin(*args, **kwargs)
    if message is not None:
        assert str(raised.value) == message
    assert snapshot(model) == before


def test_tree_state_errors():
    X, y = classification_data()
    with pytest.raises(ValueError, match="^" + N_OUTPUTS + "$"):
        Velorin.Velorin(mt.ClassificationMorvaneTree(num_classes=3), X, y)
    with pytest.raises(RuntimeError, match="^" + NOT_FITTED + "$"):
        Velorin.Velorin(mt.RegressionMorvaneTree(), X, y.astype(np.float32))
    model, X, y = fitted_classifier(n_outputs=2)
    with pytest.raises(ValueError, match="^" + N_OUTPUTS + "$"):
        Velorin.Velorin(model, X, y[:, 0])
    # A regression tree of two outputs takes a 1-D y, and fails on the missing row.
    model, X, y = fitted_regressor(n_outputs=2)
    with pytest.raises(IndexError):
        Velorin.Velorin(model, X, y[:, 0])


def refined_then_given_infinite_targets():
    """A small regression tree, fitted and refined once, whose later refinement on infinite
    targets gives nodes care samples that admit no child: a reduced problem without rows."""
    X = np.array([[0, -1, 0, 3, -3, -2], [0, -3, -3, -2, 0, 1], [1, 1, 0, 1, -1, 0],
                  [1, 0, -3, 0, 0, 3], [2, -1, 0, 2, 3, -2]], np.float32)
    y = np.array([1817680.625, -864557.375, -662906.5, 678503.375, -1750070.375], np.float32)
    w = np.array([2.33e-07, 3.52e-07, 6.88e-07, 2.48e-07, 8.71e-07], np.float32)
    model = mt.RegressionMorvaneTree(
        outer_min_leaf_size=0, outer_max_depth=2, outer_max_leaf_nodes=3, inner_max_depth=2,
        inner_min_gain_split=1e-3, outer_min_gain_split=0.0, random_state=6291520297065646572,
        pairwise_candidates=2, pairwise_penalty=0.01)
    model.fit(X, y, sample_weight=w,
              features=[{"type": "continuous", "indices": [j]} for j in (5, 0, 4, 1, 2, 3)])
    Velorin.Velorin(model, X, y)
    infinite = np.array([np.inf, -np.inf, -np.inf, np.inf, -np.inf], np.float32)
    return model, X, y, infinite, {"lambda_": 0.1}


def two_outputs_refined_on_one():
    model, X, y = fitted_regressor(n_outputs=2)
    return model, X, y, y[:, 0].copy(), {}


# (id, builds (model, X, clean y, y of the call under test, its options), error it raises)
HARD_CALLS = [
    ("no-reduced-rows", refined_then_given_infinite_targets, None),
    ("missing-target-row", two_outputs_refined_on_one, IndexError),
]


@pytest.mark.parametrize("make, error", [c[1:] for c in HARD_CALLS], ids=[c[0] for c in HARD_CALLS])
def test_a_hard_or_failed_refinement_leaves_a_tree_that_works(make, error):
    model, X, clean, hard, options = make()
    before, predicted = snapshot(model), model.predict(X)
    if error is None:
        assert Velorin.Velorin(model, X, hard, **options) is None
    else:
        with pytest.raises(error):
            Velorin.Velorin(model, X, hard, **options)
        # It fails at the first node it reduces, before anything was accepted.
        assert snapshot(model) == before
        np.testing.assert_array_equal(model.predict(X), predicted)
    assert model.is_fitted
    assert model.predict(X).shape == predicted.shape
    model.tree_export()
    assert Velorin.Velorin(model, X, clean) is None
    model.predict(X)
    model.tree_export()


def test_accepted_values_and_conversions():
    model, X, y = fitted_classifier()
    assert Velorin.Velorin(model, X, y, tao_pair_scale=-0.0) is None
    Velorin.Velorin(model, X.astype(np.float64), y.astype(np.float64), list(np.ones(len(y))))
    Velorin.Velorin(model, X, _readonly(y), lambda_=-1.0)
    Velorin.Velorin(model, X, y, lambda_=math.nan, n_runs=2)
    model.predict(X)


def weighted_loss(model, X, y, w):
    predictions = model.predict(X)
    if isinstance(model, mt.ClassificationMorvaneTree):
        errors = (predictions != y).astype(np.float64)
    elif model.tree_export()["criterion"] == "absolute_error":
        errors = np.abs(predictions - y)
    else:
        errors = (predictions - y) ** 2
    if errors.ndim == 2:
        errors = errors.mean(axis=1)
    return float(np.dot(w, errors))


# Models whose node objective (lambda 0) equals the tree's weighted training loss: binary splits
# for one output, any split for several outputs and for regression.
MODELS = {
    "gini": lambda: fitted_classifier(),
    "entropy": lambda: fitted_classifier(criterion="entropy", seed=1),
    "two-outputs": lambda: fitted_classifier(n_outputs=2, num_partitions=3),
    "squared": lambda: fitted_regressor(num_partitions=3),
    "absolute": lambda: fitted_regressor(criterion="absolute_error"),
    "pairs": lambda: fitted_regressor(n_outputs=2, pairwise_candidates=2),
}


@pytest.mark.parametrize("kind", MODELS)
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_refinement_never_increases_the_objective(kind, weighted):
    model, X, y = MODELS[kind]()
    rng = np.random.default_rng(7)
    # Refine towards noisier targets than the fit saw, so that routers do change.
    flip = rng.random(len(X)) < 0.3
    if y.dtype == np.uint64:
        y = np.where(flip[:, None] if y.ndim == 2 else flip, (y + 1) % 2, y).astype(np.uint64)
    else:
        y = (y + rng.normal(scale=0.5, size=y.shape)).astype(np.float32)
    w = (rng.random(len(X)) * 2).astype(np.float32) if weighted else np.ones(len(X), np.float32)
    nodes = model.num_nodes
    losses = [weighted_loss(model, X, y, w)]
    for _ in range(3):
        Velorin.Velorin(model, X, y, w if weighted else None, n_runs=1)
        losses.append(weighted_loss(model, X, y, w))
    assert all(b <= a + 1e-6 * (1 + abs(a)) for a, b in zip(losses, losses[1:])), losses
    assert losses[-1] < losses[0]
    assert model.num_nodes == nodes
    model.tree_export()  # the export reads the installed routers


@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_a_tree_that_cannot_improve_is_left_unchanged(kind):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(80, 3)).astype(np.float32)
    step = X[:, 0] > 0.1
    if kind == "classification":
        model = mt.ClassificationMorvaneTree(num_classes=2)
        y = step.astype(np.uint64)
    else:
        model = mt.RegressionMorvaneTree()
        y = np.where(step, 2.0, -1.0).astype(np.float32)
    model.fit(X, y, None, continuous(3))
    before = snapshot(model)
    Velorin.Velorin(model, X, y, n_runs=5)
    assert snapshot(model) == before


def test_no_runs_leaves_the_tree_as_fitted_whatever_y():
    model, X, y = fitted_classifier()
    before = snapshot(model)
    assert Velorin.Velorin(model, X, (y + 1) % 3, n_runs=0, lambda_=1e9) is None
    assert snapshot(model) == before


def test_refinement_is_deterministic():
    results = []
    for _ in range(2):
        model, X, y = fitted_regressor(pairwise_candidates=2)
        Velorin.Velorin(model, X, y[::-1].copy(), lambda_=1e-4)
        results.append((snapshot(model), model.predict(X).tolist()))
    assert results[0] == results[1]


@pytest.mark.parametrize("make", [fitted_classifier, fitted_regressor],
                         ids=["classification", "regression"])
def test_a_large_penalty_sends_every_sample_down_one_path(make):
    model, X, y = make()
    assert len(np.unique(model.predict(X))) > 1
    Velorin.Velorin(model, X, y, n_runs=3, lambda_=1e9)
    predictions = model.predict(X)
    assert np.all(predictions == predictions[0])
    model.tree_export()


def test_the_model_is_taken_exclusively_during_refinement():
    model, X, y = fitted_regressor()
    seen = []

    class Target:
        def __init__(self, value):
            self.value = value

        def __float__(self):
            if not seen:
                try:
                    model.predict(X[:2])
                    seen.append("served")
                except RuntimeError as error:
                    seen.append(str(error))
            return float(self.value)

    targets = np.array([Target(v) for v in y], dtype=object)
    Velorin.Velorin(model, X, targets)
    assert seen == [IN_USE]
    # Released afterwards, also after a failed call.
    with pytest.raises(ValueError):
        Velorin.Velorin(model, X, y[:-1])
    model.predict(X)
    Velorin.Velorin(model, X, y)


THREADS = textwrap.dedent("""
    import json, threading
    import numpy as np
    import MorvaneTrees as mt
    import Velorin

    rng = np.random.default_rng(0)
    X = rng.normal(size=(6000, 6)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0.5) ^ (rng.random(6000) < 0.2)).astype(np.uint64)
    features = [{"type": "continuous", "indices": [f]} for f in range(6)]
    model = mt.ClassificationMorvaneTree(num_classes=2, outer_max_depth=6, num_partitions=3)
    model.fit(X[:1500], y[:1500], None, features)
    messages, done = [], threading.Event()

    def call(function):
        try:
            function()
        except RuntimeError as error:
            messages.append(str(error))

    def refiner():
        try:
            for _ in range(3):
                call(lambda: Velorin.Velorin(model, X, y, n_runs=2))
        finally:
            done.set()

    def user():
        while not done.is_set():
            call(lambda: model.predict(X[:50]))
            call(lambda: model.tree_export())
            call(lambda: Velorin.Velorin(model, X[:300], y[:300], n_runs=1))

    threads = [threading.Thread(target=refiner), threading.Thread(target=user)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    model.predict(X[:50])
    print(json.dumps(sorted(set(messages))))
""")


def test_threads_sharing_a_model_are_refused_not_crashed():
    done = subprocess.run([sys.executable, "-c", THREADS], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() in ("[]", f'["{IN_USE}"]')
