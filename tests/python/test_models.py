"""Fit, predict and the properties of both model classes."""
import numpy as np
import pytest

import MorvaneTrees as mt
from helpers import assert_same_outputs, classification_data, continuous, outputs, regression_data


@pytest.mark.parametrize("cls, kwargs, extra", [
    (mt.ClassificationMorvaneTree, {"num_classes": 2}, {"classes_per_output": []}),
    (mt.RegressionMorvaneTree, {}, {"leaf_regression_stats": [], "leaf_num_samples": []}),
], ids=["classification", "regression"])
def test_unfitted_model(cls, kwargs, extra):
    model = cls(**kwargs)
    expected = {"num_leaves": 0, "num_nodes": 0, "n_outputs": 1, "is_fitted": False,
                "has_pair_nodes": False, **extra}
    assert {name: getattr(model, name) for name in expected} == expected
    with pytest.raises(RuntimeError, match="^MorvaneTree::featureImportance: model is not fitted$"):
        model.feature_importance
    X = np.zeros((3, 2), np.float32)
    with pytest.raises(RuntimeError, match=f"^{cls.__name__}::predict: model is not fitted$"):
        model.predict(X)
    if cls is mt.ClassificationMorvaneTree:
        with pytest.raises(RuntimeError,
                           match="^ClassificationMorvaneTree::predictProba: model is not fitted$"):
            model.predict_proba(X)


def test_classification_properties(fitted_classifier):
    model, X = fitted_classifier
    assert model.is_fitted is True
    assert model.has_pair_nodes is False
    assert type(model.num_nodes) is int and type(model.num_leaves) is int
    assert 1 <= model.num_leaves <= model.num_nodes
    assert model.n_outputs == 1 and type(model.n_outputs) is int
    assert model.classes_per_output == [3] and type(model.classes_per_output[0]) is int
    importance = model.feature_importance
    assert importance.dtype == np.float64 and importance.shape == (4,)
    # A copy: changing it leaves the model alone.
    importance[:] = -1
    assert (model.feature_importance >= 0).all()


@pytest.mark.parametrize("criterion, stats_per_node", [
    ("squared_error", 2), ("mae", 0)])
def test_regression_properties(criterion, stats_per_node):
    X, y = regression_data()
    model = mt.RegressionMorvaneTree(criterion=criterion, outer_max_depth=3)
    model.fit(X, y, None, continuous(4))
    stats, counts = model.leaf_regression_stats, model.leaf_num_samples
    assert len(stats) == len(counts) == model.num_nodes
    assert all(type(s) is list and len(s) == stats_per_node for s in stats)
    assert all(type(v) is float for s in stats for v in s)
    assert all(type(c) is int for c in counts) and counts[0] == X.shape[0]
    assert model.feature_importance.shape == (4,)


def test_classification_output_shapes():
    X, y = classification_data()
    Y2 = np.column_stack([y, (X[:, 2] > 0).astype(np.uint64)])
    cases = [(y, 3, (120,)), (y[:, None], 3, (120,)), (Y2, [3, 2], (120, 2))]
    for labels, num_classes, shape in cases:
        model = mt.ClassificationMorvaneTree(num_classes=num_classes, outer_max_depth=2)
        assert model.fit(X, labels, None, continuous(4)) is None
        predicted = model.predict(X)
        assert predicted.dtype == np.uint64 and predicted.shape == shape
        assert model.n_outputs == (1 if labels.ndim == 1 else labels.shape[1])
        proba = model.predict_proba(X)
        if model.n_outputs == 1:
            assert isinstance(proba, np.ndarray) and proba.dtype == np.float32
            assert proba.shape == (120, 3)
            np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-6)
            np.testing.assert_array_equal(proba.argmax(axis=1), predicted)
        else:
            assert isinstance(proba, list)
            assert [p.shape for p in proba] == [(120, 3), (120, 2)]
            assert all(p.dtype == np.float32 for p in proba)
            for o, p in enumerate(proba):
                np.testing.assert_array_equal(p.argmax(axis=1), predicted[:, o])


def test_regression_output_shapes():
    X, y = regression_data()
    for targets, shape in [(y, (120,)), (y[:, None], (120,)),
                           (np.column_stack([y, 3 * y]), (120, 2))]:
        model = mt.RegressionMorvaneTree(outer_max_depth=2)
        assert model.fit(X, targets, None, continuous(4)) is None
        predicted = model.predict(X)
        assert predicted.dtype == np.float64 and predicted.shape == shape
    np.testing.assert_allclose(predicted[:, 1], 3 * predicted[:, 0], rtol=1e-5)
    empty = model.predict(np.zeros((0, 4), np.float32))
    assert empty.shape == (0, 2)


@pytest.mark.parametrize("cls, data, kwargs", [
    (mt.ClassificationMorvaneTree, classification_data(n_features=6),
     {"num_classes": 3, "max_features": "sqrt", "random_state": 7}),
    (mt.RegressionMorvaneTree, regression_data(n_features=6),
     {"max_features": 0.5, "random_state": 7, "num_partitions": 3}),
], ids=["classification", "regression"])
def test_same_random_state_same_tree(cls, data, kwargs):
    X, y = data
    first, second = cls(**kwargs), cls(**kwargs)
    first.fit(X, y, None, continuous(6))
    expected = outputs(first, X)
    second.fit(X, y, None, continuous(6))
    assert_same_outputs(outputs(second, X), expected)
    # A refit reseeds the engine, so the same model fitted again is the same tree.
    first.fit(X, y, None, continuous(6))
    assert_same_outputs(outputs(first, X), expected)


@pytest.mark.parametrize("bad_fit", [
    lambda m, X, y: m.fit(X, y[:-1], None, continuous(4)),
    lambda m, X, y: m.fit(X, y, np.ones(3), continuous(4)),
    lambda m, X, y: m.fit(X, y, None, None),
    lambda m, X, y: m.fit(X[:, :0], y, None, []),
    lambda m, X, y: m.fit(X, np.full(len(y), 7, np.uint64), None, continuous(4)),
], ids=["samples", "weights", "features", "no-feature-rows", "label-too-large"])
def test_failed_fit_keeps_the_fitted_model(bad_fit, fitted_classifier):
    model, X = fitted_classifier
    _, y = classification_data()
    before = outputs(model, X)
    with pytest.raises(ValueError):
        bad_fit(model, X, y)
    assert model.is_fitted
    assert_same_outputs(outputs(model, X), before)


def test_predict_with_too_few_columns(fitted_classifier):
    model, X = fitted_classifier
    if model.num_nodes == 1:
        pytest.skip("the tree did not split")
    with pytest.raises(ValueError,
                       match="^gatherRoutingFeatureValues: routing feature index out of range"):
        model.predict(X[:, :0].copy())
