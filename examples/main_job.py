"""Fits a classification and a regression Morvane tree on the shipped real data sets, then
refines each in place with Velorin and scores it again, on the training and the held-out rows.

Run it with `bash scripts/run_example.sh` (which sets the project up first), or, once the
modules are built, with `.venv/bin/python examples/main_job.py`.
"""
import time
from pathlib import Path

import numpy as np

from MorvaneTrees import ClassificationMorvaneTree, RegressionMorvaneTree
from Velorin import Velorin

DATA = Path(__file__).resolve().parent.parent / "data"

# At most 16 leaves. Each node routes through a discretizer grown on the node's samples; left
# unlimited (the default) it carves the training set into tiny bins and generalises poorly, so
# every bin must hold at least 20 training samples.
OPTIONS = dict(outer_max_leaf_nodes=16, inner_min_leaf_size=20)

# Keys of an internal node's export that describe its router; the rest are statistics, which a
# refinement refreshes even where it keeps the router.
ROUTER_KEYS = ("features", "thresholds", "bin_categories", "pair_inner_tree", "bin_to_partition")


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


def accuracy(model, X, y):
    return float(np.mean(model.predict(X) == y))


def r_squared(model, X, y):
    predicted = model.predict(X)
    residual = np.sum((y - predicted) ** 2)
    total = np.sum((y - np.mean(y)) ** 2)
    return float(1.0 - residual / total)


def changed_routers(before, after):
    """How many internal nodes the refinement gave another router or bin-to-child map."""
    return sum(any(a.get(key) != b.get(key) for key in ROUTER_KEYS)
               for a, b in zip(before["nodes"], after["nodes"]) if not a["is_leaf"])


def run(title, metric, score, model, X, y):
    """Fits, scores, refines and scores again; prints one block."""
    X_train, X_test, y_train, y_test = train_test_split(X, y)
    # Velorin refines against the targets it is given; pass the exact ones the fit saw.
    y_fit = y_train.astype(np.uint64 if isinstance(model, ClassificationMorvaneTree)
                           else np.float32)
    _, fit_s = timed(model.fit, X_train, y_fit, None, continuous_features(X.shape[1]))
    _, predict_s = timed(model.predict, X_test)
    fitted = (score(model, X_train, y_train), score(model, X_test, y_test))
    internal = model.num_nodes - model.num_leaves
    before = model.tree_export()
    _, refine_s = timed(Velorin, model, X_train, y_fit, None, 10)
    refined = (score(model, X_train, y_train), score(model, X_test, y_test))

    print(f"{title}: {len(y_train)} training rows, {len(y_test)} held-out rows")
    print(f"  {'':<24} {'fitted':>8} {'refined':>8}")
    print(f"  {'training ' + metric:<24} {fitted[0]:>8.4f} {refined[0]:>8.4f}")
    print(f"  {'test ' + metric:<24} {fitted[1]:>8.4f} {refined[1]:>8.4f}")
    print(f"  {'leaves':<24} {model.num_leaves}")
    print(f"  {'routers changed':<24} {changed_routers(before, model.tree_export())} of {internal}")
    print(f"  {'fit time':<24} {milliseconds(fit_s)}")
    print(f"  {'predict time':<24} {milliseconds(predict_s)}")
    print(f"  {'refine time':<24} {milliseconds(refine_s)}")


def main():
    X, y = load_csv("breast_cancer.csv")
    run("Classification: breast_cancer.csv (malignant / benign)", "accuracy", accuracy,
        ClassificationMorvaneTree(num_classes=2, **OPTIONS), X, y.astype(np.uint64))
    X, y = load_csv("diabetes.csv")
    run("Regression: diabetes.csv (disease progression)", "R^2", r_squared,
        RegressionMorvaneTree(**OPTIONS), X, y)
    print("Velorin re-chooses each internal node's router to score better on the training rows; it\n"
          "keeps a router unless another one does strictly better there, and never sees the\n"
          "held-out rows, so their score can go either way.")


if __name__ == "__main__":
    main()
