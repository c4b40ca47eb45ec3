"""Discretizers: every input is copied whatever its dtype or layout; outputs are new objects."""
import numpy as np
import pytest

import Discretizers as D

NAN = np.nan
X = np.array([[7.0, 1.0, 0.0], [6.0, 2.0, 1.0], [5.0, 3.0, 0.0], [4.0, NAN, 1.0],
              [3.0, 4.0, 0.0], [2.0, 5.0, 1.0]], np.float32)
LABELS = np.array([0, 0, 1, 1, 1, 0], np.uint64)
TARGETS = np.array([0.0, 0.5, 4.0, 2.0, 4.5, 9.0], np.float32)
WEIGHTS = np.array([1.0, 2.0, 0.5, 1.0, 3.0, 1.5], np.float32)


def read_only(array):
    array = np.array(array)
    array.setflags(write=False)
    return array


def reversed_view(array):
    """The same values seen through a negative stride."""
    return np.ascontiguousarray(array[::-1])[::-1]


def strided_view(array):
    """The same values seen through a non-contiguous view of a larger buffer."""
    wide = np.zeros((array.shape[0] * 2,) + array.shape[1:] if array.ndim == 1
                    else (array.shape[0], array.shape[1] * 2), array.dtype)
    if array.ndim == 1:
        wide[::2] = array
        return wide[::2]
    wide[:, ::2] = array
    return wide[:, ::2]


# Forms holding the same values as the float32 / uint64 originals.
FLOAT_FORMS = [
    ("float32", lambda a: a),
    ("float64", lambda a: a.astype(np.float64)),
    ("big_endian", lambda a: a.astype(">f4")),
    ("fortran", np.asfortranarray),
    ("read_only", read_only),
    ("reversed", reversed_view),
    ("strided", strided_view),
    ("list", lambda a: a.tolist()),
]
INDEX_FORMS = [
    ("uint64", lambda a: a),
    ("int32", lambda a: a.astype(np.int32)),
    ("float64", lambda a: a.astype(np.float64)),  # truncated toward zero: exact here
    ("read_only", read_only),
    ("reversed", reversed_view),
    ("strided", strided_view),
    ("list", lambda a: a.tolist()),
]


def outputs(d, query):
    return (d.numLeaves, d.getBinPredictions().tolist(), d.getLeafNodeWeights(),
            [b.tolist() for b in d.getInSampleDiscretizations()], d.transform(query).tolist())


def univariate_classification(X_=X, features=np.array([1], np.uint64), y=LABELS, w=WEIGHTS):
    d = D.UnivariateClassificationDiscretizer()
    d.Train(X_, features, y, 2, minGainSplit=0, sample_weight=w)
    return outputs(d, X)


def univariate_regression(X_=X, features=np.array([1], np.uint64), y=TARGETS, w=WEIGHTS):
    d = D.UnivariateRegressionDiscretizer("mae")
    d.Train(X_, features, y, minGainSplit=0, sample_weight=w)
    return outputs(d, X)


def categorical_classification(X_=X, features=np.array([2, 0], np.uint64), y=LABELS, w=WEIGHTS):
    d = D.CategoricalClassificationDiscretizer("entropy")
    d.Train(X_, features, y, 2, sample_weight=w)
    return outputs(d, X)


TWO_TARGETS = np.stack([TARGETS, -2 * TARGETS], axis=1)
TWO_LABELS = np.stack([LABELS, 1 - LABELS], axis=1)


@pytest.mark.parametrize("name, form", FLOAT_FORMS, ids=[f[0] for f in FLOAT_FORMS])
def test_float_inputs_in_any_form(name, form):
    expected = univariate_classification()
    assert univariate_classification(X_=form(X)) == expected
    assert univariate_classification(w=form(WEIGHTS)) == expected
    expected = univariate_regression()
    assert univariate_regression(X_=form(X)) == expected
    assert univariate_regression(y=form(TARGETS)) == expected
    assert univariate_regression(y=form(TWO_TARGETS)) == univariate_regression(y=TWO_TARGETS)


@pytest.mark.parametrize("name, form", INDEX_FORMS, ids=[f[0] for f in INDEX_FORMS])
def test_index_inputs_in_any_form(name, form):
    expected = categorical_classification()
    assert categorical_classification(features=form(np.array([2, 0], np.uint64))) == expected
    assert categorical_classification(y=form(LABELS)) == expected
    assert (univariate_classification(y=form(TWO_LABELS))
            == univariate_classification(y=TWO_LABELS))


def test_transform_accepts_any_form():
    d = D.UnivariateClassificationDiscretizer()
    d.Train(X, [1], LABELS, 2, minGainSplit=0)
    expected = d.transform(X)
    for _, form in FLOAT_FORMS:
        np.testing.assert_array_equal(d.transform(form(X)), expected)
    # Integers and booleans convert to float32 too.
    ints = np.array([[0, 1, 0], [0, 4, 0]], np.int64)
    np.testing.assert_array_equal(d.transform(ints), d.transform(ints.astype(np.float32)))


def test_inputs_are_left_alone_and_outputs_are_fresh():
    inputs = (X.copy(), TARGETS.copy(), WEIGHTS.copy())
    d = D.CategoricalRegressionDiscretizer()
    d.Train(inputs[0], np.array([2, 0]), inputs[1], sample_weight=inputs[2])
    for given, original in zip(inputs, (X, TARGETS, WEIGHTS)):
        np.testing.assert_array_equal(given, original)
    first = outputs(d, X)
    for array in (d.getBinPredictions(), d.transform(X), *d.getInSampleDiscretizations()):
        assert array.flags.owndata and array.flags.writeable
        array[...] = 7
    d.getLeafNodeWeights().append(5.0)
    assert outputs(d, X) == first


def test_empty_inputs():
    d = D.UnivariateRegressionDiscretizer()
    d.Train(np.zeros((0, 1), np.float32), [0], np.zeros(0, np.float32))
    assert d.numLeaves == 0  # no finite value, no bins
    d = D.CategoricalClassificationDiscretizer()
    d.Train(np.zeros((0, 2), np.float32), [0, 1], np.zeros(0, np.uint64), 2)
    assert d.numLeaves == 1
    assert d.transform(np.zeros((0, 2), np.float32)).shape == (0,)
    assert [b.tolist() for b in d.getInSampleDiscretizations()] == [[], []]
