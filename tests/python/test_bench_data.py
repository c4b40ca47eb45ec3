"""The benchmark's synthetic arrays: the training rows must not depend on how many held-out rows
a run asks for, or runs with another --predict-rows fit different trees."""
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import arrays  # noqa: E402


@pytest.mark.parametrize("task, dtype", [("classification", np.uint64),
                                         ("regression", np.float32)])
@pytest.mark.parametrize("n, n_tests", [(500, (7, 1000, 3001)), (3000, (1, 2000))])
def test_training_rows_ignore_n_test(task, dtype, n, n_tests):
    runs = [arrays.synthetic_data(task, n, n_test) for n_test in n_tests]
    X_train, y_train = runs[0][:2]
    assert X_train.shape == (n, arrays.N_FEATURES) and X_train.dtype == np.float32
    assert y_train.shape == (n,) and y_train.dtype == dtype
    shortest = min(n_tests)
    for (X, y, X_test, y_test), n_test in zip(runs, n_tests):
        assert X.tobytes() == X_train.tobytes() and y.tobytes() == y_train.tobytes()
        assert X_test.shape == (n_test, arrays.N_FEATURES) and X_test.dtype == np.float32
        assert y_test.shape == (n_test,) and y_test.dtype == dtype
        # A larger n_test extends the held-out rows of a smaller one.
        assert X_test[:shortest].tobytes() == runs[0][2][:shortest].tobytes()
        assert y_test[:shortest].tobytes() == runs[0][3][:shortest].tobytes()
    # Held-out rows are fresh, not copies of training rows.
    assert not np.array_equal(runs[-1][2][:shortest], X_train[:shortest])
    if task == "classification":
        _, counts = np.unique(y_train, return_counts=True)
        assert len(counts) == 3 and counts.min() >= n // 3 - 1
        assert set(np.unique(runs[-1][3])) == {0, 1, 2}


def test_default_n_test():
    assert len(arrays.synthetic_data("regression", 2000)[3]) == 1000
    assert len(arrays.synthetic_data("regression", 10_000)[3]) == 2000
