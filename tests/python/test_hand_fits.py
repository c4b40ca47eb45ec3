"""Small fits worked out by hand, through Python: the same fixtures as the C++ fit tests."""
import numpy as np

import MorvaneTrees as mt
from helpers import continuous

NAN = np.float32(np.nan)


def column(values):
    return np.array(values, dtype=np.float32).reshape(-1, 1)


def test_two_classes_on_one_feature():
    model = mt.ClassificationMorvaneTree(num_classes=2)
    model.fit(column([1, 2, 3, 4]), np.array([0, 0, 1, 1], dtype=np.uint64), None, continuous(1))
    assert (model.num_nodes, model.num_leaves) == (3, 2)
    np.testing.assert_array_equal(model.predict(column([1.5, 3.5, 2.5, NAN])), [0, 1, 0, 0])
    np.testing.assert_array_equal(model.predict_proba(column([1.5, 3.5])), [[1, 0], [0, 1]])
    np.testing.assert_array_equal(model.feature_importance, [1.0])


def test_four_alternating_bins_form_two_non_contiguous_branches():
    model = mt.ClassificationMorvaneTree(num_classes=2, coordinate_descent_smart_init=False)
    model.fit(column([1, 1, 2, 2, 3, 3, 4, 4]), np.array([0, 0, 1, 1, 0, 0, 1, 1], dtype=np.uint64),
              None, continuous(1))
    assert model.num_nodes == 3
    np.testing.assert_array_equal(model.predict(column([3, 2, 4.5, 0, NAN])), [0, 1, 1, 0, 0])


def test_squared_error_sends_missing_values_with_the_branch_they_fit():
    model = mt.RegressionMorvaneTree()
    model.fit(column([1, 2, 3, 4, NAN, NAN]), np.array([0, 0, 10, 10, 10, 10], dtype=np.float32),
              None, continuous(1))
    assert model.leaf_num_samples == [6, 2, 4]
    assert model.leaf_regression_stats == [[40, 400], [0, 0], [40, 400]]
    np.testing.assert_array_equal(model.predict(column([1.5, 2.5, 3, NAN, np.inf, -np.inf])),
                                  [0, 0, 10, 10, 10, 10])
