"""What fitted trees and trained discretizers keep is summed over each node's or bin's own samples:
a huge target or weight elsewhere cannot wipe out the small ones, and every stored mean lies
within the range of the targets it summarises."""
import math

import numpy as np
import pytest

import Discretizers as D
import MorvaneTrees as mt
import Velorin
from helpers import continuous

X8 = np.arange(8, dtype=np.float32).reshape(-1, 1)


def route_bin(node, x):
    value = x[node["feature"]]
    if not np.isfinite(value):
        return len(node["thresholds"])
    return next(b for b, t in enumerate(node["thresholds"]) if t >= float(value))


def node_samples(exported, X):
    """Per node id, the training rows that reach it, ascending (univariate routers only)."""
    nodes = exported["nodes"]
    members = {node["id"]: [] for node in nodes}
    for i, x in enumerate(X):
        node = nodes[exported["root_index"]]
        members[node["id"]].append(i)
        while not node["is_leaf"]:
            node = nodes[node["children"][node["bin_to_partition"][route_bin(node, x)]]]
            members[node["id"]].append(i)
    return members


def fresh_sums(y, w, rows):
    """Σw·y and Σw·y² in row order, in double, as a node sums its own samples."""
    s1 = s2 = 0.0
    for r in rows:
        e = float(y[r]) * float(w[r])
        s1 += e
        s2 += e * float(y[r])
    return s1, s2


def assert_within(value, targets, what):
    assert float(np.min(targets)) <= float(value) <= float(np.max(targets)), \
        f"{what}: {value} outside [{np.min(targets)}, {np.max(targets)}]"


def check_tree(model, X, y, w, refined=False):
    """A refinement refreshes the leaves only: internal nodes keep what the fit gave them."""
    exported = model.tree_export()
    stats = model.leaf_regression_stats
    for node_id, rows in node_samples(exported, X).items():
        node = exported["nodes"][node_id]
        if refined and not node["is_leaf"]:
            continue
        # The kept sums are those of the node's own samples, in their order, narrowed.
        with np.errstate(over="ignore"):
            assert stats[node_id] == [float(np.float32(s)) for s in fresh_sums(y, w, rows)]
        if node["is_leaf"] and rows:
            assert_within(node["value"], y[rows], f"leaf {node_id}")
        if not node["is_leaf"]:
            for b, weight in enumerate(node["bin_weights"]):
                in_bin = [r for r in rows if route_bin(node, X[r]) == b]
                assert weight == pytest.approx(math.fsum(float(w[r]) for r in in_bin), rel=1e-12)


def check_bins(discretizer, y):
    predictions = discretizer.getBinPredictions()
    bins = discretizer.getInSampleDiscretizations()
    for b, rows in enumerate(bins[:len(predictions)]):
        if len(rows):
            assert_within(predictions[b], y[rows], f"bin {b}")


@pytest.mark.parametrize("outlier", [3e38, 1e17, -3e38])
def test_one_huge_target_leaves_the_others_their_own_statistics(outlier):
    y = np.array([outlier, 1, 1, 1, 2, 2, 2, 2], np.float32)
    w = np.ones(8, np.float32)
    model = mt.RegressionMorvaneTree(outer_max_depth=2)
    model.fit(X8, y, None, continuous(1))
    check_tree(model, X8, y, w)
    leaves = sorted(n["value"] for n in model.tree_export()["nodes"] if n["is_leaf"])
    assert leaves == sorted([float(y[0]), 1.0, 2.0])

    discretizer = D.UnivariateRegressionDiscretizer()
    discretizer.Train(X8, [0], y)
    check_bins(discretizer, y)
    np.testing.assert_array_equal(discretizer.getBinPredictions(), np.float32([outlier, 1, 2]))


def test_one_huge_weight_leaves_the_others_their_own_counts():
    # Two heavy samples of opposite classes around seven light ones: the first threshold parts the
    # heavy class-0 sample from the rest, whose class-0 weight is the light samples' 4.
    X = np.arange(9, dtype=np.float32).reshape(-1, 1)
    labels = np.array([0, 0, 0, 0, 0, 1, 1, 1, 1], np.uint64)
    w = np.array([1e30] + [1] * 7 + [1e30], np.float32)
    heavy = float(w[0])
    model = mt.ClassificationMorvaneTree(num_classes=2, outer_max_depth=1)
    model.fit(X, labels, w, continuous(1))
    root, first, second = model.tree_export()["nodes"]
    assert root["bin_counts"][:2] == [[[heavy, 0.0]], [[4.0, heavy]]]
    assert sorted([first["class_counts"], second["class_counts"]]) == [[[4.0, heavy]], [[heavy, 0.0]]]


def random_case(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(10, 60))
    X = rng.normal(size=(n, 2)).astype(np.float32)
    X[rng.random((n, 2)) < 0.1] = np.nan
    # Few distinct targets, so that pure nodes of uneven weights are common, and huge outliers.
    y = rng.choice([1.0, 2.0, 0.1, -3.7], size=n) * rng.choice([1.0, 1.0, 1e-3, 7.77], size=n)
    y[rng.integers(0, n, size=2)] = rng.choice([3e38, -3e38, 1e17, -1e20])
    w = rng.uniform(0.01, 100.0, size=n)
    w[rng.integers(0, n)] = rng.choice([1e-3, 1e6, 1e12])
    return X, y.astype(np.float32), w.astype(np.float32)


@pytest.mark.parametrize("options", [
    {}, {"num_partitions": 3, "inner_max_leaf_nodes": 4}, {"num_partitions": 4, "inner_min_leaf_size": 3},
    {"outer_max_leaf_nodes": 5},
])
def test_every_stored_mean_lies_within_its_samples_targets(options):
    for seed in range(40):
        X, y, w = random_case(seed)
        model = mt.RegressionMorvaneTree(outer_max_depth=3, random_state=seed, **options)
        model.fit(X, y, w, continuous(2))
        check_tree(model, X, y, w)
        Velorin.Velorin(model, X, y, w, n_runs=2)
        check_tree(model, X, y, w, refined=True)
        for f in range(2):
            discretizer = D.UnivariateRegressionDiscretizer()
            discretizer.Train(X, [f], y, sample_weight=w)
            check_bins(discretizer, y)
        onehot = np.eye(3, dtype=np.float32)[np.arange(len(y)) % 3]
        categorical = D.CategoricalRegressionDiscretizer()
        categorical.Train(onehot, [0, 1, 2], y, sample_weight=w)
        check_bins(categorical, y)


def test_a_pure_leaf_of_uneven_weights_predicts_its_target():
    rng = np.random.default_rng(3)
    for _ in range(50):
        n = int(rng.integers(2, 40))
        X = rng.normal(size=(n, 1)).astype(np.float32)
        target = np.float32(rng.normal() * 10)
        w = rng.uniform(0.01, 100.0, size=n).astype(np.float32)
        model = mt.RegressionMorvaneTree()
        model.fit(X, np.full(n, target, np.float32), w, continuous(1))
        assert model.tree_export()["nodes"][0]["value"] == float(target)
