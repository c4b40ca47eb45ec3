"""Fits a classification and a regression Morvane tree on the shipped real data sets, then
refines each in place with Velorin and scores it again.

Run it with `bash scripts/run_example.sh` (which sets the project up first), or, once the
modules are built, with `.venv/bin/python examples/main_job.py`.
"""
import time
from pathlib import Path

import numpy as np

from MorvaneTrees import ClassificationMorvaneTree, RegressionMorvaneTree
# After MorvaneTrees: Velorin finds the tree types through the types MorvaneTrees registers.
from Velorin import Velorin

DATA = Path(__file__).resolve().parent.parent / "data"

# At most 16 leaves. Each node routes through a discretizer grown on the node's samples; left
# unlimited (the default) it carves the training set into tiny bins and generalises poorly, so
# every bin must hold at least 20 training samples.
OPTIONS = dict(outer_max_leaf_nodes=16, inner_min_leaf_size=20)


def load_csv(name):
    """Returns the features as float32 and the last column (the target) as float64."""
    table = np.loadtxt(DATA / name, delimiter=",", skiprows=1)
    # The trees read float32 C-ordered X in place; any other layout would be copied per call.
    return np.ascontiguousarray(table[:, :-1], dtype=np.float32), table[:, -1]


def train_test_split(X, y, test_fraction=0.2, seed=0):
    order = np.random.default_rng(seed).permutation(len(y))
    n_test = int(round(test_fraction * len(y)))
    test, train = order[:n_test], order[n_test:]
    return X[train], X[test], y[train], y[test]


def continuous_features(n_features):
    """One continuous feature per column of X, in column order."""
    return [{"type": "continuous", "indices": [j]} for j in range(n_features)]


def timed(call, *args):
    start = time.perf_counter()
    result = call(*args)
    return result, time.perf_counter() - start


def milliseconds(seconds):
    return f"{seconds * 1e3:.3f} ms"


def report(title, metric, value, model, fit_s, predict_s, refined_value, refine_s):
    print(f"{title}")
    print(f"  {metric:<24} {value:.4f}")
    print(f"  {'leaves':<24} {model.num_leaves}")
    print(f"  {'fit time':<24} {milliseconds(fit_s)}")
    print(f"  {'predict time':<24} {milliseconds(predict_s)}")
    print(f"  {'refined ' + metric:<24} {refined_value:.4f}")
    print(f"  {'refine time':<24} {milliseconds(refine_s)}")


def refine(model, X_train, y_train):
    """Velorin's bottom-up sweeps re-choose each internal node's router on the training data."""
    _, seconds = timed(Velorin, model, X_train, y_train, None, 10)
    return seconds


def classification():
    X, y = load_csv("breast_cancer.csv")
    X_train, X_test, y_train, y_test = train_test_split(X, y.astype(np.uint64))
    model = ClassificationMorvaneTree(num_classes=2, **OPTIONS)
    _, fit_s = timed(model.fit, X_train, y_train, None, continuous_features(X.shape[1]))
    predicted, predict_s = timed(model.predict, X_test)
    accuracy = float(np.mean(predicted == y_test))
    refine_s = refine(model, X_train, y_train)
    refined = float(np.mean(model.predict(X_test) == y_test))
    report("Classification: breast_cancer.csv (malignant / benign)", "test accuracy",
           accuracy, model, fit_s, predict_s, refined, refine_s)


def regression():
    X, y = load_csv("diabetes.csv")
    X_train, X_test, y_train, y_test = train_test_split(X, y)
    model = RegressionMorvaneTree(**OPTIONS)
    y_train = y_train.astype(np.float32)  # targets are float32; scoring stays in float64
    _, fit_s = timed(model.fit, X_train, y_train, None, continuous_features(X.shape[1]))
    predicted, predict_s = timed(model.predict, X_test)
    refine_s = refine(model, X_train, y_train)
    report("Regression: diabetes.csv (disease progression)", "test R^2",
           r_squared(y_test, predicted), model, fit_s, predict_s,
           r_squared(y_test, model.predict(X_test)), refine_s)


def r_squared(y, predicted):
    residual = np.sum((y - predicted) ** 2)
    total = np.sum((y - np.mean(y)) ** 2)
    return float(1.0 - residual / total)


if __name__ == "__main__":
    classification()
    regression()
