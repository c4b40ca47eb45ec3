"""A large predict call routes through a table derived from the nodes, a call of one sample
through the nodes themselves: both must agree on fitted, refined and failed-refinement trees."""
import numpy as np
import pytest

import MorvaneTrees as mt
import Velorin
from helpers import classification_data, continuous, regression_data

TINY = np.float32(np.finfo(np.float32).smallest_subnormal)
HUGE = np.finfo(np.float32).max


def probes(model, X, n, seed):
    """Samples whose values sit on and next to every bound of the tree, among plain ones and
    the special values."""
    bounds = [t for node in model.tree_export()["nodes"] if not node["is_leaf"]
              for t in node["thresholds"] if np.isfinite(t)]
    edges = np.asarray(bounds, np.float32)
    edges = np.concatenate([edges, np.nextafter(edges, np.float32(np.inf)),
                            np.nextafter(edges, np.float32(-np.inf)),
                            [0.0, -0.0, TINY, -TINY, HUGE, -HUGE, np.inf, -np.inf, np.nan]])
    rng = np.random.default_rng(seed)
    P = rng.standard_normal((n, X.shape[1])).astype(np.float32)
    mask = rng.random(P.shape) < 0.5
    P[mask] = rng.choice(edges.astype(np.float32), size=int(mask.sum()))
    return P


def routers(model):
    return [(n["thresholds"], n["bin_to_partition"]) for n in model.tree_export()["nodes"]]


def refine(model, X, y, how):
    if how == "fitted":
        return
    # Refined on noisy samples, the tree gets other routers at some nodes.
    before = routers(model)
    noisy = (X + 0.5 * np.random.default_rng(3).standard_normal(X.shape)).astype(np.float32)
    Velorin.Velorin(model, noisy, y, lambda_=0.2)
    assert routers(model) != before
    if how == "refined, then failed":
        # A classifier given labels beyond its classes, or a regression tree of two outputs
        # given one target row, fails inside the refinement.
        with pytest.raises((ValueError, IndexError)):
            Velorin.Velorin(model, X, y + 10 if y.ndim == 1 else y[:, 0].copy())


@pytest.mark.parametrize("how", ["fitted", "refined", "refined, then failed"])
@pytest.mark.parametrize("kind", ["classification", "regression"])
def test_a_batch_predicts_as_one_sample_at_a_time(kind, how):
    if kind == "classification":
        X, y = classification_data(n_samples=300)
        model = mt.ClassificationMorvaneTree(num_classes=3, outer_max_leaf_nodes=12,
                                             num_partitions=3)
    else:
        X, y = regression_data(n_samples=300)
        y = np.stack([y, X[:, 1]], axis=1).astype(np.float32)
        model = mt.RegressionMorvaneTree(outer_max_leaf_nodes=12, num_partitions=3)
    model.fit(X, y, None, continuous(X.shape[1]))
    refine(model, X, y, how)
    # The default routers cut a few hundred samples into far more bins than a one-sample call
    # builds a table for.
    assert sum(len(n["thresholds"]) for n in model.tree_export()["nodes"]) > 64
    P = probes(model, X, 2000, seed=1)
    batch = model.predict(P)
    single = np.concatenate([model.predict(P[i:i + 1]) for i in range(len(P))])
    np.testing.assert_array_equal(batch, single)
    if kind == "classification":
        whole = model.predict_proba(P)
        rows = np.concatenate([model.predict_proba(P[i:i + 1]) for i in range(len(P))])
        np.testing.assert_array_equal(whole, rows)
