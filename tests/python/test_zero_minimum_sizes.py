"""Minimum leaf sizes of 0: every kept split sends its samples into at least two branches."""
import os
import subprocess
import sys
from collections import Counter

import numpy as np
import pytest

import MorvaneTrees as mt

# A fit that never returned (memory grew without bound): the categorical feature is never active,
# and its one-branch grouping got a positive gain from rounding, again and again. The child
# process gets a memory ceiling so that a regression fails quickly instead of filling the machine.
ISSUE_FIT = """
import os, resource
if not os.environ.get("MRV_SANITIZED"):  # the sanitizers cap memory through ASAN_OPTIONS instead
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import numpy as np, MorvaneTrees as mt
X = np.column_stack([np.arange(8) % 3, np.full(8, np.nan)]).astype(np.float32)
y = np.array([[355078.40625, -862188.0625], [1208357.0, 394546.1875], [307184.59375, 208442.625],
              [895475.0625, -153046.140625], [1085631.0, -525914.3125], [-224997.71875, -680505.1875],
              [597661.875, 35884.24609375], [-862267.0625, 2001880.0]], np.float32)
model = mt.RegressionMorvaneTree(outer_min_leaf_size=0, inner_min_leaf_size=0)
model.fit(X, y, features=[{"type": "continuous", "indices": [0]},
                          {"type": "categorical", "indices": [1]}])
print(max(node["depth"] for node in model.tree_export()["nodes"]))
"""


def test_issue_fit_returns():
    env = dict(os.environ)
    if env.get("MRV_SANITIZED"):
        # An address-space cap breaks the sanitizer's shadow memory; it has a ceiling of its own.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=4096"
    done = subprocess.run([sys.executable, "-c", ISSUE_FIT], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 8  # each level below the root holds fewer of the 8 samples


def expect_every_split_progresses(export):
    nodes = export["nodes"]
    for node in nodes:
        if node["is_leaf"]:
            continue
        per_branch = Counter()
        for b, p in enumerate(node["bin_to_partition"]):
            per_branch[p] += node["bin_sample_counts"][b]
        total = sum(node["bin_sample_counts"])
        assert total == node["n_samples"]
        assert sum(1 for count in per_branch.values() if count > 0) >= 2, node["id"]
        for child in node["children"]:
            assert nodes[child]["n_samples"] < node["n_samples"], (node["id"], child)


def tiny_data(seed):
    """Few rows and few distinct values, so that many nodes cannot be split by any feature: a
    continuous feature of three values with missing ones, a one-hot feature with a column that is
    never active, a categorical feature missing everywhere, and large targets."""
    rng = np.random.default_rng(seed)
    n = 3 + seed % 10
    X = np.zeros((n, 5), np.float32)
    X[:, 0] = rng.integers(0, 3, n)
    X[rng.random(n) < 0.2, 0] = np.nan
    category = rng.integers(0, 3, n)
    X[category == 0, 1] = 1
    X[category == 1, 2] = 1
    X[:, 4] = np.nan
    features = [{"type": "continuous", "indices": [0]},
                {"type": "categorical", "indices": [1, 2, 3]},
                {"type": "categorical", "indices": [4]}]
    targets = (rng.normal(size=(n, 2)) * 1e6).astype(np.float32)
    labels = rng.integers(0, 3, size=(n, 2)).astype(np.uint64)
    return X, features, targets, labels


ZERO = dict(outer_min_leaf_size=0, inner_min_leaf_size=0, outer_min_gain_split=0.0,
            inner_min_gain_split=0.0, outer_max_depth=30)  # the cap only bounds a failing run


@pytest.mark.parametrize("kind, criterion", [("regression", "squared_error"),
                                             ("regression", "absolute_error"),
                                             ("classification", "gini"),
                                             ("classification", "entropy")])
@pytest.mark.parametrize("num_partitions, pairwise", [(2, 0), (3, 0), (2, 2), (4, 2)])
def test_every_split_leaves_each_child_smaller(kind, criterion, num_partitions, pairwise):
    for seed in range(25):
        X, features, targets, labels = tiny_data(seed)
        options = dict(ZERO, criterion=criterion, num_partitions=num_partitions,
                       pairwise_candidates=pairwise, random_state=seed)
        if kind == "regression":
            model = mt.RegressionMorvaneTree(**options)
            model.fit(X, targets, features=features)
        else:
            model = mt.ClassificationMorvaneTree(num_classes=3, **options)
            model.fit(X, labels, features=features)
        expect_every_split_progresses(model.tree_export())
