"""Constructor options and the features list: accepted values, rejected values and their order."""
import math

import numpy as np
import pytest

import MorvaneTrees as mt
from helpers import assert_same_outputs, classification_data, continuous, outputs, regression_data

C = mt.ClassificationMorvaneTree
R = mt.RegressionMorvaneTree

CLASSIFICATION_CRITERION = "criterion must be 'gini', 'entropy', or 'log_loss'; got '"
REGRESSION_CRITERION = ("criterion must be 'squared_error', 'mse', 'absolute_error', or 'mae'; "
                        "got '")
MAX_FEATURES_STRING = "max_features string must be 'sqrt' or 'log2'; got '"
MAX_FEATURES_FLOAT = "max_features float must satisfy 0 < max_features <= 1"
MAX_FEATURES_OTHER = ("max_features must be None, a non-negative int, a float in (0, 1], or the "
                      "string 'sqrt' / 'log2'")
NUM_CLASSES_KIND = "num_classes must be an int or a sequence of ints"
PENALTY = "pairwise_penalty must be finite and non-negative"
CAST = "Unable to cast Python instance of type <class '{}'>"


def failing_iterable():
    yield 2
    raise KeyError("from the iterator")


# (class, kwargs, exception, message; a message ending in "*" is a prefix)
CONSTRUCTOR_ERRORS = [
    (C, {}, TypeError, None),
    (C, {"num_classes": 2, "num_partitions": -1}, TypeError, None),
    (R, {"num_partitions": -1}, TypeError, None),
    (R, {"outer_max_depth": 1.5}, TypeError, None),
    (R, {"criterion": None}, TypeError, None),
    # The criterion is reported before max_features, and both before num_classes.
    (C, {"criterion": "mse", "num_classes": 1, "max_features": "auto"}, ValueError,
     CLASSIFICATION_CRITERION + "mse'"),
    (C, {"criterion": "  Bogus\t", "num_classes": 2}, ValueError,
     CLASSIFICATION_CRITERION + "  Bogus\t'"),
    (R, {"criterion": "gini"}, ValueError, REGRESSION_CRITERION + "gini'"),
    (R, {"criterion": ""}, ValueError, REGRESSION_CRITERION + "'"),
    (C, {"num_classes": None, "max_features": " Auto "}, ValueError, MAX_FEATURES_STRING + "auto'"),
    (R, {"max_features": "0.5"}, ValueError, MAX_FEATURES_STRING + "0.5'"),
    (R, {"max_features": True}, ValueError, "max_features cannot be bool"),
    (C, {"num_classes": 2, "max_features": False}, ValueError, "max_features cannot be bool"),
    (R, {"max_features": -1}, ValueError, "max_features int must be non-negative"),
    (R, {"max_features": 0.0}, ValueError, MAX_FEATURES_FLOAT),
    (R, {"max_features": 1.5}, ValueError, MAX_FEATURES_FLOAT),
    (R, {"max_features": math.nan}, ValueError, MAX_FEATURES_FLOAT),
    (R, {"max_features": -0.5}, ValueError, MAX_FEATURES_FLOAT),
    (R, {"max_features": 2**63}, RuntimeError, CAST.format("int") + "*"),
    (R, {"max_features": 1j}, ValueError, MAX_FEATURES_OTHER),
    (R, {"max_features": [3]}, ValueError, MAX_FEATURES_OTHER),
    (C, {"num_classes": True}, ValueError, "num_classes cannot be bool"),
    (C, {"num_classes": None}, ValueError, NUM_CLASSES_KIND),
    (C, {"num_classes": 2.5}, ValueError, NUM_CLASSES_KIND),
    (C, {"num_classes": []}, ValueError,
     "num_classes sequence must contain at least one output count"),
    (C, {"num_classes": [2, 2.0]}, RuntimeError, CAST.format("float") + "*"),
    (C, {"num_classes": -2}, RuntimeError, CAST.format("int") + "*"),
    (C, {"num_classes": [2, -3]}, RuntimeError, CAST.format("int") + "*"),
    (C, {"num_classes": failing_iterable()}, KeyError, None),
    # The tree constructor's own checks, after every option has parsed.
    (C, {"num_classes": 1}, ValueError,
     "ClassificationMorvaneTree: each output must have >= 2 classes"),
    (C, {"num_classes": [3, 1, 2], "num_partitions": 1}, ValueError,
     "ClassificationMorvaneTree: each output must have >= 2 classes"),
    (C, {"num_classes": 2, "num_partitions": 1}, ValueError,
     "ClassificationMorvaneTree: numPartitions must be >= 2"),
    (R, {"num_partitions": 0}, ValueError, "RegressionMorvaneTree: numPartitions must be >= 2"),
    (C, {"num_classes": 2, "pairwise_penalty": math.inf}, ValueError, PENALTY),
    (R, {"pairwise_penalty": math.nan}, ValueError, PENALTY),
    (R, {"pairwise_penalty": -1e-300}, ValueError, PENALTY),
]


@pytest.mark.parametrize("cls, kwargs, error, message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(cls, kwargs, error, message):
    with pytest.raises(error) as caught:
        cls(**kwargs)
    if message is None:
        return
    if message.endswith("*"):
        assert str(caught.value).startswith(message[:-1])
    else:
        assert str(caught.value) == message


@pytest.mark.parametrize("cls, kwargs", [
    (C, {"num_classes": 2}),
    (C, {"criterion": " GINI ", "num_classes": np.int64(3)}),
    (C, {"criterion": "\tEntropy \n", "num_classes": [2, 3]}),
    (C, {"criterion": "log_loss", "num_classes": (2, 2)}),
    (C, {"num_classes": range(2, 4), "max_features": np.int64(2)}),
    (R, {"criterion": "MAE "}),
    (R, {"criterion": "friedman_mse", "max_features": " SQRT "}),
    (R, {"criterion": "Absolute_Error", "max_features": "log2"}),
    (R, {"max_features": np.float32(0.5), "pairwise_penalty": -0.0}),
    (R, {"max_features": 0}),
    (R, {"outer_min_gain_split": math.nan, "inner_min_gain_split": -math.inf,
         "random_state": 2**64 - 1, "outer_max_leaf_nodes": 2**64 - 1}),
])
def test_accepted_constructor_options(cls, kwargs):
    model = cls(**kwargs)
    assert not model.is_fitted


def fit_outputs(cls, data, features=None, **kwargs):
    X, y = data
    model = cls(**kwargs)
    model.fit(X, y, features=features if features is not None else continuous(X.shape[1]))
    return outputs(model, X)


# Spellings of one option that must build the same tree.
@pytest.mark.parametrize("cls, data, base, variants", [
    (C, classification_data(), {"num_classes": 3, "criterion": "gini"},
     [{"criterion": "  GINI\t"}]),
    (C, classification_data(), {"num_classes": 3, "criterion": "entropy"},
     [{"criterion": " Entropy\t"}, {"criterion": "log_loss"}, {"num_classes": [3]}]),
    (R, regression_data(), {"criterion": "squared_error"},
     [{"criterion": "mse"}, {"criterion": "friedman_mse"}]),
    (R, regression_data(), {"criterion": "absolute_error"}, [{"criterion": "MAE "}]),
    # With 9 features: None, 0, 9 and 1.0 try every feature; sqrt and 3 draw three of them.
    (R, regression_data(n_features=9), {"max_features": None},
     [{"max_features": 0}, {"max_features": 9}, {"max_features": 1.0}]),
    (R, regression_data(n_features=9), {"max_features": 3},
     [{"max_features": " SQRT"}, {"max_features": "log2"}, {"max_features": 0.34}]),
], ids=["gini", "entropy", "squared", "absolute", "all-features", "three-features"])
def test_option_spellings_build_the_same_tree(cls, data, base, variants):
    expected = fit_outputs(cls, data, **base)
    for variant in variants:
        assert_same_outputs(fit_outputs(cls, data, **{**base, **variant}), expected)


FEATURE_ERRORS = [
    (None, ValueError, "features is required"),
    (({"type": "continuous", "indices": [0]},), ValueError,
     "features must be a list of feature dicts"),
    ({"type": "continuous", "indices": [0]}, ValueError, "features must be a list of feature dicts"),
    ([{"type": "continuous", "indices": [0]}, 1], ValueError,
     "each feature must be a dict with 'type' and 'indices'"),
    ([{"type": "continuous"}], ValueError, "each feature dict must contain 'type' and 'indices'"),
    ([{"indices": [0]}], ValueError, "each feature dict must contain 'type' and 'indices'"),
    ([{"type": " Weird ", "indices": [0]}], ValueError,
     "feature type must be 'continuous' or 'categorical'; got ' Weird '"),
    ([{"type": 0, "indices": [0]}], ValueError,
     "feature type must be 'continuous' or 'categorical'; got '0'"),
    ([{"type": "continuous", "indices": 0}], TypeError, None),
    ([{"type": "continuous", "indices": [0.0]}], RuntimeError, CAST.format("float") + "*"),
    ([{"type": "continuous", "indices": [-1]}], RuntimeError, CAST.format("int") + "*"),
    ([{"type": "continuous", "indices": ["0"]}], RuntimeError, CAST.format("str") + "*"),
]


@pytest.mark.parametrize("features, error, message", FEATURE_ERRORS)
def test_feature_list_errors(features, error, message):
    X, y = classification_data(n_samples=20)
    model = C(num_classes=3)
    with pytest.raises(error) as caught:
        model.fit(X, y, None, features)
    if message is not None:
        if message.endswith("*"):
            assert str(caught.value).startswith(message[:-1])
        else:
            assert str(caught.value) == message
    assert not model.is_fitted


def test_fit_requires_features_argument():
    X, y = classification_data(n_samples=20)
    with pytest.raises(TypeError):
        C(num_classes=3).fit(X, y)


def test_feature_dict_spellings_build_the_same_tree():
    rng = np.random.default_rng(3)
    n = 150
    category = rng.integers(0, 3, size=n)
    one_hot = np.eye(3, dtype=np.float32)[category]
    X = np.column_stack([rng.normal(size=(n, 3)).astype(np.float32), one_hot])
    y = ((category == 1) ^ (X[:, 0] > 0.5)).astype(np.uint64)

    def fit(features):
        model = C(num_classes=2)
        model.fit(X, y, features=features)
        return outputs(model, X)

    expected = fit([{"type": "continuous", "indices": [0]},
                    {"type": "categorical", "indices": [3, 4, 5]}])
    variants = [
        [{"type": "Numeric", "indices": (0,)}, {"type": " One_Hot ", "indices": (3, 4, 5)}],
        [{"type": "continuous", "indices": np.array([0]), "name": "ignored"},
         {"type": "ONEHOT", "indices": range(3, 6)}],
        [{"type": "continuous", "indices": [np.int64(0)]},
         {"type": "categorical", "indices": [np.uint8(3), 4, 5]}],
    ]
    for features in variants:
        assert_same_outputs(fit(features), expected)
