"""NumPy input conversion: dimensions, writeability, lengths, dtypes and memory layouts."""
import numpy as np
import pytest

import MorvaneTrees as mt
from helpers import assert_same_outputs, classification_data, continuous, outputs, regression_data

X_NDIM = "X must be 2-D (n_samples, n_features); got ndim={}"
Y_NDIM = "y must be 1-D (n_samples,) or 2-D (n_samples, n_outputs); got ndim={}"
W_NDIM = "sample_weight must be 1-D; got ndim={}"
SAMPLES = "y.shape[0] must equal X.shape[0] (number of samples)"
WEIGHTS = "sample_weight length must equal X.shape[0]"
NOT_WRITEABLE = "array is not writeable"


def read_only(array):
    array = np.array(array)
    array.setflags(write=False)
    return array


def classification_fit(X=None, y=None, sample_weight=None):
    X0, y0 = classification_data(n_samples=30)
    model = mt.ClassificationMorvaneTree(num_classes=3)
    model.fit(X0 if X is None else X, y0 if y is None else y, sample_weight, continuous(4))


def regression_fit(X=None, y=None, sample_weight=None):
    X0, y0 = regression_data(n_samples=30)
    model = mt.RegressionMorvaneTree()
    model.fit(X0 if X is None else X, y0 if y is None else y, sample_weight, continuous(4))


X30, Y30 = classification_data(n_samples=30)
_, T30 = regression_data(n_samples=30)

# (fit, keyword arguments, exception, message); None keeps the default data.
INPUT_ERRORS = [
    (classification_fit, {"X": X30[:, 0]}, ValueError, X_NDIM.format(1)),
    (regression_fit, {"X": np.array(1.0)}, ValueError, X_NDIM.format(0)),
    (regression_fit, {"X": X30[:, :, None]}, ValueError, X_NDIM.format(3)),
    (classification_fit, {"y": Y30[:, None, None]}, ValueError, Y_NDIM.format(3)),
    (regression_fit, {"y": T30[:, None, None]}, ValueError, Y_NDIM.format(3)),
    (regression_fit, {"y": np.array(1.0)}, ValueError, Y_NDIM.format(0)),
    (classification_fit, {"sample_weight": np.ones((30, 1))}, ValueError, W_NDIM.format(2)),
    (regression_fit, {"sample_weight": 1.0}, ValueError, W_NDIM.format(0)),
    # Only an array that would be viewed without conversion must be writeable.
    (classification_fit, {"X": read_only(X30)}, ValueError, NOT_WRITEABLE),
    (regression_fit, {"y": read_only(T30)}, ValueError, NOT_WRITEABLE),
    (regression_fit, {"sample_weight": read_only(np.ones(30, np.float32))}, ValueError,
     NOT_WRITEABLE),
    # The sample counts are compared before the weights are looked at.
    (classification_fit, {"y": Y30[:29], "sample_weight": np.ones((2, 2))}, ValueError, SAMPLES),
    (regression_fit, {"y": np.append(T30, T30[:1])}, ValueError, SAMPLES),
    (regression_fit, {"sample_weight": [1.0] * 29}, ValueError, WEIGHTS),
    (classification_fit, {"sample_weight": np.ones(31, np.float32)}, ValueError, WEIGHTS),
    # Not arrays where arrays are required.
    (classification_fit, {"X": X30.tolist()}, TypeError, None),
    (regression_fit, {"y": T30.tolist()}, TypeError, None),
    # NumPy's own conversion errors come through unchanged.
    (regression_fit, {"X": np.full((30, 4), "x")}, ValueError,
     "could not convert string to float*"),
    (classification_fit, {"sample_weight": ["w"] * 30}, ValueError,
     "could not convert string to float*"),
    (classification_fit, {"sample_weight": [[1.0], [1.0, 2.0]]}, ValueError, None),
]


@pytest.mark.parametrize("fit, kwargs, error, message", INPUT_ERRORS)
def test_input_errors(fit, kwargs, error, message):
    with pytest.raises(error) as caught:
        fit(**kwargs)
    if message is None:
        return
    if message.endswith("*"):
        assert str(caught.value).startswith(message[:-1])
    else:
        assert str(caught.value) == message


@pytest.mark.parametrize("fit, kwargs", [
    (classification_fit, {"X": read_only(X30.astype(np.float64))}),
    (classification_fit, {"y": read_only(Y30)}),
    (regression_fit, {"y": read_only(T30.astype(np.float64))}),
    (regression_fit, {"sample_weight": read_only(np.ones(30))}),
    (regression_fit, {"sample_weight": (1,) * 30}),
])
def test_accepted_inputs(fit, kwargs):
    fit(**kwargs)


def strided(array):
    """The same values in a non-contiguous view."""
    wide = np.zeros((array.shape[0] * 2,) + array.shape[1:], dtype=array.dtype)
    wide[::2] = array
    return wide[::2]


LAYOUTS = {
    "float64": lambda a: a.astype(np.float64),
    "fortran": np.asfortranarray,
    "strided": strided,
    "big-endian": lambda a: a.astype(a.dtype.newbyteorder(">")),
    "subclass": lambda a: a.view(np.matrix) if a.ndim == 2 else a,
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_converted_inputs_build_the_same_classification_tree(layout):
    X, y = classification_data()
    w = np.linspace(0.5, 2.0, X.shape[0]).astype(np.float32)
    change = LAYOUTS[layout]

    expected = mt.ClassificationMorvaneTree(num_classes=3)
    expected.fit(X, y, w, continuous(4))
    model = mt.ClassificationMorvaneTree(num_classes=3)
    model.fit(change(X), change(y) if layout != "big-endian" else y.astype(">u8"), change(w),
              continuous(4))
    assert_same_outputs(outputs(model, X), outputs(expected, X))
    np.testing.assert_array_equal(model.predict(change(X)), expected.predict(X))


@pytest.mark.parametrize("layout", LAYOUTS)
def test_converted_inputs_build_the_same_regression_tree(layout):
    X, y = regression_data()
    Y = np.column_stack([y, -2 * y])
    change = LAYOUTS[layout]

    expected = mt.RegressionMorvaneTree()
    expected.fit(X, Y, None, continuous(4))
    model = mt.RegressionMorvaneTree()
    model.fit(change(X), change(Y), None, continuous(4))
    assert_same_outputs(outputs(model, X), outputs(expected, X))


def test_label_and_weight_conversions():
    X, y = classification_data()
    expected = mt.ClassificationMorvaneTree(num_classes=3)
    expected.fit(X, y, None, continuous(4))
    for labels, weights in [(y.astype(np.float64), np.ones(len(y))),
                            (y.astype(np.int8), [1] * len(y)),
                            (y.astype(np.float32) + np.float32(0.75), np.ones(len(y), np.float32))]:
        model = mt.ClassificationMorvaneTree(num_classes=3)
        model.fit(X, labels, weights, continuous(4))
        assert_same_outputs(outputs(model, X), outputs(expected, X))


def test_inputs_are_left_untouched():
    X, y = regression_data()
    X_before, y_before = X.copy(), y.copy()
    model = mt.RegressionMorvaneTree()
    model.fit(X, y, None, continuous(4))
    model.predict(X)
    np.testing.assert_array_equal(X, X_before)
    np.testing.assert_array_equal(y, y_before)
    del model
    assert X.flags.owndata and X.sum() == X_before.sum()


@pytest.mark.parametrize("method", ["predict", "predict_proba"])
def test_prediction_inputs(method, fitted_classifier):
    model, X = fitted_classifier
    call = getattr(model, method)
    with pytest.raises(ValueError, match="^array is not writeable$"):
        call(read_only(X))
    with pytest.raises(ValueError, match=r"^X must be 2-D \(n_samples, n_features\); got ndim=1$"):
        call(X[0])
    with pytest.raises(TypeError):
        call(X.tolist())
    np.testing.assert_array_equal(call(read_only(X.astype(np.float64))), call(X))
