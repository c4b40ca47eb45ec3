"""Discretizers: criteria, hand-worked trainings, outputs, errors and what survives them."""
import numpy as np
import pytest

import Discretizers as D

UC = D.UnivariateClassificationDiscretizer
UR = D.UnivariateRegressionDiscretizer
CC = D.CategoricalClassificationDiscretizer
CR = D.CategoricalRegressionDiscretizer
ALL = [UC, UR, CC, CR]
IDS = ["UC", "UR", "CC", "CR"]

NOT_TRAINED = "Cannot use discretizer outputs without first training it"
X_NDIM = "X must be a 2D numpy array with shape (N_samples, N_features)"
FEATURES_NDIM = "features must be a 1D numpy array"
Y_NDIM = "y must be a 1D (n_samples,) or 2D (n_samples, n_outputs) numpy array"
Y_LENGTH = "y length must match X.shape[0]"
NUM_CLASSES_BOOL = "numClasses cannot be bool"
NUM_CLASSES_KIND = "numClasses must be an int or a sequence of ints"
NUM_CLASSES_LENGTH = "numClasses sequence length must match the number of outputs (y.shape[1])"
W_NDIM = "sample_weights must be a 1D numpy array"
W_LENGTH = "sample_weights length must match X.shape[0]"
CLASSIFICATION_PREFIX = "criterion must be 'gini', 'entropy', or 'log_loss' (got '"
REGRESSION_PREFIX = "criterion must be 'squared_error' or 'absolute_error' (got '"

NAN = np.nan
# Univariate cases read column 1; column 0 is noise that must not be used.
UNI_X = np.array([[9.0, 1.0], [-9.0, 2.0], [9.0, 3.0], [-9.0, NAN]], np.float32)
UNI_QUERY = np.array([[0.0, 2.5], [0.0, 2.6], [0.0, NAN], [0.0, np.inf], [0.0, -np.inf]],
                     np.float32)
# Categorical cases: column 0 is noise, columns 1..3 one-hot categories A, B, C.
CAT_X = np.array([[5, 1, 0, 0], [5, 1, 0, 0], [5, 0, 1, 0], [5, 0, 1, 0], [5, 0, 0, 1],
                  [5, 0, 0, 1]], np.float32)
CAT_QUERY = np.array([[0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1], [0, 0, 0, 0], [1, NAN, 0, 0.4]],
                     np.float32)


def is_classification(d):
    return isinstance(d, (UC, CC))


def train(d, X, features, y, numClasses=2, **kwargs):
    if is_classification(d):
        d.Train(X, features, y, numClasses, **kwargs)
    else:
        d.Train(X, features, y, **kwargs)


def snapshot(d, X):
    return {"numLeaves": d.numLeaves, "predictions": d.getBinPredictions(),
            "weights": d.getLeafNodeWeights(), "bins": d.getInSampleDiscretizations(),
            "transform": d.transform(X)}


def assert_same(a, b, count=True):
    assert a["weights"] == b["weights"]
    assert not count or a["numLeaves"] == b["numLeaves"]
    for key in ("predictions", "transform"):
        assert a[key].dtype == b[key].dtype
        np.testing.assert_array_equal(a[key], b[key])
    assert [x.tolist() for x in a["bins"]] == [x.tolist() for x in b["bins"]]


def standard(cls):
    """A trained discretizer of cls on its hand-worked case, with a query X."""
    d = cls()
    if cls is UC:
        train(d, UNI_X, [1], [0, 0, 1, 1], minGainSplit=0)
    elif cls is UR:
        train(d, UNI_X, [1], [0.0, 0.0, 10.0, 5.0], minGainSplit=0, maxLeafNodes=2)
    elif cls is CC:
        train(d, CAT_X, [1, 2, 3], [0, 0, 1, 1, 1, 1])
    else:
        train(d, CAT_X, [1, 2, 3], [1.0, 1.0, 4.0, 4.0, 4.0, 4.0])
    return d, (UNI_QUERY if cls in (UC, UR) else CAT_QUERY)


# Per class: numLeaves, predictions, leaf weights, in-sample bins, bins of the query rows.
# Univariate: values 1, 2, 3 split between 2 and 3 (threshold 2.5, inclusive), NaN -> bin 2.
# Categorical: category A alone separates the labels; B and C stay in the last leaf bin; a row
# without an active column (NaN and 0.4 are not active) goes to the missing bin.
HAND_WORKED = {
    UC: (2, np.array([0, 1], np.uint64), [2.0, 1.0, 1.0], [[0, 1], [2], [3]], [0, 1, 2, 2, 2]),
    UR: (2, np.array([0.0, 10.0], np.float32), [2.0, 1.0, 1.0], [[0, 1], [2], [3]],
         [0, 1, 2, 2, 2]),
    CC: (2, np.array([0, 1, 0], np.uint64), [2.0, 4.0, 0.0], [[0, 1], [2, 3, 4, 5], []],
         [0, 1, 1, 2, 2]),
    CR: (2, np.array([1.0, 4.0, 0.0], np.float32), [2.0, 4.0, 0.0], [[0, 1], [2, 3, 4, 5], []],
         [0, 1, 1, 2, 2]),
}


@pytest.mark.parametrize("cls", ALL, ids=IDS)
def test_hand_worked_training(cls):
    d, query = standard(cls)
    leaves, predictions, weights, bins, routed = HAND_WORKED[cls]
    assert d.numLeaves == leaves
    got = d.getBinPredictions()
    assert got.dtype == predictions.dtype and got.shape == predictions.shape
    np.testing.assert_array_equal(got, predictions)
    assert d.getLeafNodeWeights() == weights
    assert all(type(w) is float for w in d.getLeafNodeWeights())
    got_bins = d.getInSampleDiscretizations()
    assert all(b.dtype == np.uint64 and b.ndim == 1 for b in got_bins)
    assert [b.tolist() for b in got_bins] == bins
    out = d.transform(query)
    assert out.dtype == np.uint64 and out.shape == (len(query),)
    assert out.tolist() == routed


def test_sample_weights_reach_the_bins():
    d = UC()
    train(d, UNI_X, [1], [0, 0, 1, 1], minGainSplit=0, sample_weight=[1.0, 2.0, 3.0, 4.5])
    assert d.getLeafNodeWeights() == [3.0, 3.0, 4.5]
    d = CR()
    train(d, CAT_X, [1, 2, 3], [1.0, 3.0, 4.0, 4.0, 4.0, 4.0],
          sample_weight=np.array([1, 3, 1, 1, 1, 1], np.float64))
    assert d.getLeafNodeWeights() == [4.0, 4.0, 0.0]
    np.testing.assert_array_equal(d.getBinPredictions(), np.float32([2.5, 4.0, 0.0]))


# Two outputs: the predictions become (bins, 2); categorical ones end with a row of zeros.
TWO_OUTPUTS = [
    (UC, UNI_X, [1], np.array([[0, 2], [0, 2], [1, 0], [1, 0]], np.uint64), 3,
     [[0, 2], [1, 0]]),
    (UR, UNI_X, [1], np.array([[0, 1], [0, 1], [10, -1], [5, 5]], np.float32), None,
     [[0, 1], [10, -1]]),
    (CC, CAT_X, [1, 2, 3], np.array([[0, 2]] * 2 + [[1, 0]] * 4, np.uint64), [2, 3],
     [[0, 2], [1, 0], [0, 0]]),
    (CR, CAT_X, [1, 2, 3], np.array([[1, 7]] * 2 + [[4, -2]] * 4, np.float32), None,
     [[1, 7], [4, -2], [0, 0]]),
]


@pytest.mark.parametrize("cls, X, features, y, num_classes, predictions", TWO_OUTPUTS,
                         ids=IDS)
def test_two_outputs(cls, X, features, y, num_classes, predictions):
    d = cls()
    train(d, X, features, y, num_classes, minGainSplit=0, maxLeafNodes=2)
    got = d.getBinPredictions()
    assert got.shape == (len(predictions), 2)
    np.testing.assert_array_equal(got, np.array(predictions, got.dtype))


# The fixtures on which the criteria choose different bins (one split at most). Gini splits
# [1 | 0 0 1 2 0] (0.467 against 0.5), entropy [1 0 0 1 | 2 0] (0.693 against 0.792); the
# categorical case is the same by category. Squared error predicts the mean of 0, 0, 3 (1) and
# absolute error the median (0).
GINI_ENTROPY_Y = [1, 0, 0, 1, 2, 0]


def criterion_of(d):
    if is_classification(d):
        if isinstance(d, UC):
            X, features = np.arange(6, dtype=np.float32)[:, None], [0]
            y = GINI_ENTROPY_Y
        else:
            X, features = np.eye(3, dtype=np.float32)[[0, 0, 0, 1, 1, 2]], [0, 1, 2]
            y = [0, 1, 0, 0, 2, 1]
        train(d, X, features, y, 3, maxLeafNodes=2)
        bins = d.transform(X).tolist()
        return {(0, 1, 1, 1, 1, 1): "gini", (1, 1, 1, 1, 1, 0): "gini",
                (0, 0, 0, 0, 1, 1): "entropy", (1, 1, 1, 0, 0, 1): "entropy"}[tuple(bins)]
    X = np.zeros((3, 1), np.float32) if isinstance(d, UR) else np.ones((3, 1), np.float32)
    train(d, X, [0], [0.0, 0.0, 3.0], maxLeafNodes=1)
    return {1.0: "squared_error", 0.0: "absolute_error"}[float(d.getBinPredictions()[0])]


ACCEPTED = [
    (UC, (), "gini"), (CC, (), "gini"), (UR, (), "squared_error"), (CR, (), "squared_error"),
    (UC, (" GINI\t",), "gini"), (UC, ("entropy",), "entropy"), (UC, ("Log_Loss",), "entropy"),
    (CC, ("\nentropy ",), "entropy"), (CC, ("LOG_LOSS",), "entropy"),
    (UR, ("mse",), "squared_error"), (UR, (" MAE",), "absolute_error"),
    (UR, ("Absolute_Error",), "absolute_error"), (CR, ("MSE",), "squared_error"),
    (CR, ("mae",), "absolute_error"), (CR, (b"absolute_error",), "absolute_error"),
]


@pytest.mark.parametrize("cls, args, criterion", ACCEPTED)
def test_accepted_criteria(cls, args, criterion):
    assert criterion_of(cls(*args)) == criterion


REJECTED = [
    (UC, "  Entropy2 ", CLASSIFICATION_PREFIX + "entropy2')"),
    (CC, "mse", CLASSIFICATION_PREFIX + "mse')"),
    (UC, "\t", CLASSIFICATION_PREFIX + "')"),
    (UR, "friedman_mse", REGRESSION_PREFIX + "friedman_mse')"),
    (CR, " GINI ", REGRESSION_PREFIX + "gini')"),
]


@pytest.mark.parametrize("cls, criterion, message", REJECTED)
def test_rejected_criteria(cls, criterion, message):
    with pytest.raises(ValueError) as error:
        cls(criterion)
    assert str(error.value) == message


def failing_iterable():
    yield 2
    raise KeyError("from the iterator")


UNI_Y = np.array([0, 0, 1, 1], np.uint64)
UNI_T = np.array([0.0, 0.0, 10.0, 5.0], np.float32)

# (class, Train arguments replacing the defaults, exception, message or None). Earlier checks
# win: each case also breaks something tested later.
TRAIN_ERRORS = [
    (UC, {"X": UNI_X[:, 1], "features": [[1]], "y": UNI_Y[:, None, None]}, ValueError, X_NDIM),
    (UR, {"X": np.float32(1.0)}, ValueError, X_NDIM),
    (CC, {"X": CAT_X[:, :, None]}, ValueError, X_NDIM),
    (UC, {"features": [[1]], "y": UNI_Y[:, None, None]}, ValueError, FEATURES_NDIM),
    (CR, {"features": 1}, ValueError, FEATURES_NDIM),
    (UC, {"y": UNI_Y[:, None, None], "numClasses": True}, ValueError, Y_NDIM),
    (UR, {"y": np.float32(0.0)}, ValueError, Y_NDIM),
    (UC, {"y": UNI_Y[:3], "numClasses": None}, ValueError, Y_LENGTH),
    (UR, {"y": np.zeros((4, 2), np.float32).T}, ValueError, Y_LENGTH),
    (UC, {"numClasses": True, "sample_weight": [1.0]}, ValueError, NUM_CLASSES_BOOL),
    (CC, {"numClasses": 2.0}, ValueError, NUM_CLASSES_KIND),
    (UC, {"numClasses": None}, ValueError, NUM_CLASSES_KIND),
    (UC, {"numClasses": [2, -1], "y": np.zeros((4, 2), np.uint64)}, RuntimeError, None),
    (UC, {"numClasses": -2}, RuntimeError, None),
    (UC, {"numClasses": "ab"}, RuntimeError, None),
    (UC, {"numClasses": [3], "y": np.zeros((4, 2), np.uint64)}, ValueError, NUM_CLASSES_LENGTH),
    (CC, {"numClasses": []}, ValueError, NUM_CLASSES_LENGTH),
    (UC, {"numClasses": failing_iterable()}, KeyError, None),
    (UC, {"sample_weight": np.ones((4, 1))}, ValueError, W_NDIM),
    (UR, {"sample_weight": 1.0}, ValueError, W_NDIM),
    (UR, {"sample_weight": [1.0] * 3}, ValueError, W_LENGTH),
    (CR, {"sample_weight": np.ones(7, np.float32)}, ValueError, W_LENGTH),
    (UC, {"sample_weight": "heavy"}, ValueError, None),
    (UR, {"sample_weight": [[1.0], [1.0, 2.0]]}, ValueError, None),
    # The discretizers' own checks come after every conversion.
    (UC, {"features": [2]}, ValueError, "features(0) must be < X.n_rows"),
    (UR, {"features": np.array([], np.uint64)}, IndexError, None),
    (UC, {"y": [0, 0, 2, 1]}, ValueError, "label >= numClasses"),
    (CC, {"numClasses": 1}, ValueError, "numClasses must be >= 2"),
    (CC, {"features": [1, 4]}, ValueError, "feature index out of range for X"),
    (CC, {"y": [0, 0, 1, 1, 1, 3]}, ValueError, "label >= numClasses"),
]

BASE_ARGUMENTS = {
    UC: {"X": UNI_X, "features": [1], "y": UNI_Y, "numClasses": 2},
    UR: {"X": UNI_X, "features": [1], "y": UNI_T},
    CC: {"X": CAT_X, "features": [1, 2, 3], "y": [0, 0, 1, 1, 1, 1], "numClasses": 2},
    CR: {"X": CAT_X, "features": [1, 2, 3], "y": [1.0, 1.0, 4.0, 4.0, 4.0, 4.0]},
}


@pytest.mark.parametrize("cls, overrides, exception, message", TRAIN_ERRORS)
def test_failed_train_reports_and_keeps_previous_training(cls, overrides, exception, message):
    d, query = standard(cls)
    before = snapshot(d, query)
    with pytest.raises(exception) as error:
        d.Train(**{**BASE_ARGUMENTS[cls], **overrides})
    if message is not None:
        assert str(error.value) == message
    assert_same(snapshot(d, query), before)


@pytest.mark.parametrize("cls", ALL, ids=IDS)
def test_untrained_use(cls):
    d = cls()
    assert d.numLeaves == 0
    query = UNI_QUERY if cls in (UC, UR) else CAT_QUERY
    for call in (d.getBinPredictions, d.getLeafNodeWeights, d.getInSampleDiscretizations,
                 lambda: d.transform(query)):
        with pytest.raises(RuntimeError) as error:
            call()
        assert str(error.value) == NOT_TRAINED
    with pytest.raises(ValueError) as error:
        d.transform(query[0])
    assert str(error.value) == X_NDIM


@pytest.mark.parametrize("cls", [UC, UR], ids=["UC", "UR"])
def test_feature_without_finite_value_leaves_new_discretizer_untrained(cls):
    d = cls()
    train(d, np.array([[NAN], [np.inf], [-np.inf]], np.float32), [0],
          [0, 1, 1] if cls is UC else [0.0, 1.0, 2.0])
    assert d.numLeaves == 0
    with pytest.raises(RuntimeError, match=NOT_TRAINED):
        d.getBinPredictions()


def test_transform_on_too_few_columns_is_the_discretizers_error():
    d, _ = standard(UC)
    with pytest.raises(ValueError, match="Trained feature must be an index < X.n_rows"):
        d.transform(np.zeros((2, 1), np.float32))
    d, _ = standard(CC)
    with pytest.raises(IndexError):
        d.transform(np.zeros((2, 2), np.float32))


@pytest.mark.parametrize("cls", ALL, ids=IDS)
def test_num_leaves_write_changes_only_the_count(cls):
    d = cls()
    d.numLeaves = 5
    assert d.numLeaves == 5
    with pytest.raises(RuntimeError, match=NOT_TRAINED):
        d.getLeafNodeWeights()

    d, query = standard(cls)
    before = snapshot(d, query)
    d.numLeaves = 7
    assert d.numLeaves == 7
    assert_same(snapshot(d, query), before, count=False)
    d.numLeaves = 0
    d.Train(**BASE_ARGUMENTS[cls])
    assert d.numLeaves == 2


def weighted_majority(labels, weights, n_classes):
    counts = np.bincount(labels, weights=weights, minlength=n_classes)
    return int(np.argmax(counts))  # lowest class on ties


@pytest.mark.parametrize("cls", ALL, ids=IDS)
@pytest.mark.parametrize("seed", range(4))
def test_outputs_agree_with_each_other_on_random_data(cls, seed):
    """Every sample in one bin, transform agrees with the bins, and per-bin weights and
    predictions (Gini, squared error) follow from the bin's samples."""
    rng = np.random.default_rng(seed)
    n = 40
    weights = rng.choice([0.5, 1.0, 2.0, 3.0], size=n).astype(np.float32)
    if cls in (UC, UR):
        X = rng.integers(0, 6, size=(n, 3)).astype(np.float32)  # duplicates
        X[rng.random(n) < 0.15, 2] = NAN
        features = [2]
    else:
        X = np.zeros((n, 5), np.float32)
        X[np.arange(n), 1 + rng.integers(0, 4, n)] = 1.0
        features = [1, 2, 3, 4]
    labels = rng.integers(0, 3, n).astype(np.uint64)
    targets = rng.normal(size=n).astype(np.float32)
    d = cls()
    train(d, X, features, labels if is_classification(d) else targets, 3, sample_weight=weights,
          maxLeafNodes=4)

    bins = d.getInSampleDiscretizations()
    leaves = d.numLeaves
    assert len(bins) == len(d.getLeafNodeWeights()) == leaves + 1
    assert sorted(np.concatenate(bins).tolist()) == list(range(n))
    routed = d.transform(X)
    for b, samples in enumerate(bins):
        assert (routed[samples] == b).all()
        assert d.getLeafNodeWeights()[b] == pytest.approx(float(weights[samples].sum()))
    predictions = d.getBinPredictions()
    assert len(predictions) == (leaves if cls in (UC, UR) else leaves + 1)
    for b in range(leaves):
        samples = bins[b]
        if cls is UC or cls is CC:
            assert predictions[b] == weighted_majority(labels[samples].astype(np.int64),
                                                       weights[samples], 3)
        else:
            mean = np.sum(weights[samples].astype(np.float64) * targets[samples]) / np.sum(
                weights[samples].astype(np.float64))
            assert predictions[b] == pytest.approx(mean, rel=1e-5, abs=1e-6)


class Iterable:
    """Iterable but not a sequence."""

    def __iter__(self):
        return iter((3, 3))


# Two outputs whose second one uses class 2: every accepted form means 3 classes per output.
NUM_CLASSES_FORMS = [3, np.int64(3), (3, 3), [3, np.uint8(3)], np.array([3, 3]), Iterable()]


@pytest.mark.parametrize("cls", [UC, CC], ids=["UC", "CC"])
@pytest.mark.parametrize("num_classes", NUM_CLASSES_FORMS)
def test_num_classes_forms(cls, num_classes):
    X, features = (UNI_X, [1]) if cls is UC else (CAT_X[:4], [1, 2, 3])
    y = np.array([[0, 2], [0, 2], [1, 0], [1, 1]], np.uint64)
    expected = cls()
    train(expected, X, features, y, [3, 3])
    d = cls()
    train(d, X, features, y, num_classes)
    assert_same(snapshot(d, X), snapshot(expected, X))
    with pytest.raises(ValueError, match="label >= numClasses"):
        train(d, X, features, y, [3, 2])
