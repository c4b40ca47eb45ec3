"""Data makers and tree comparison shared by the tests."""
import numpy as np
import MorvaneTrees as mt


def continuous(n_features):
    return [{"type": "continuous", "indices": [f]} for f in range(n_features)]


def classification_data(n_samples=120, n_features=4, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_samples, n_features)).astype(np.float32)
    y = ((X[:, 0] > 0.2).astype(np.uint64) + (X[:, 1] > -0.3)).astype(np.uint64)
    return X, y


def regression_data(n_samples=120, n_features=4, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_samples, n_features)).astype(np.float32)
    y = (np.where(X[:, 0] > 0, 2.0, -1.0) + 0.5 * X[:, 2]).astype(np.float32)
    return X, y


def outputs(model, X):
    """Everything observable about a fitted model, for comparing two trees."""
    result = {
        "predict": model.predict(X),
        "num_nodes": model.num_nodes,
        "num_leaves": model.num_leaves,
        "importance": model.feature_importance,
    }
    if isinstance(model, mt.ClassificationMorvaneTree):
        result["proba"] = model.predict_proba(X)
    else:
        result["stats"] = model.leaf_regression_stats
        result["counts"] = model.leaf_num_samples
    return result


def assert_same_outputs(a, b):
    assert a.keys() == b.keys()
    for key in a:
        left, right = a[key], b[key]
        if isinstance(left, list) and left and isinstance(left[0], np.ndarray):
            assert len(left) == len(right)
            for l, r in zip(left, right):
                np.testing.assert_array_equal(l, r)
        elif isinstance(left, np.ndarray):
            assert left.dtype == right.dtype and left.shape == right.shape, key
            np.testing.assert_array_equal(left, right)
        else:
            assert left == right, key
