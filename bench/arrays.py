"""The benchmark's data: synthetic arrays made from a seed, and the shipped CSV sets, written as
.npy files that each worker process loads on its own."""
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
N_FEATURES = 20


def synthetic_data(task, n, n_test=None):
    """Standard normal features; the target is a fixed non-linear function of five of them plus
    noise, cut into three classes of about equal size for classification. The held-out rows
    follow the training rows in one draw, so n_test only adds rows after the first n."""
    n_test = max(1000, n // 5) if n_test is None else n_test
    rng = np.random.default_rng(20240 + n)
    X = rng.standard_normal((n + n_test, N_FEATURES), dtype=np.float32)
    x = X[:, :5].astype(np.float64)
    signal = x[:, 0] + 2.0 * np.sin(x[:, 1]) + x[:, 2] * x[:, 3] - 0.5 * x[:, 4] ** 2
    signal += 0.5 * rng.standard_normal(n + n_test)
    if task == "classification":
        y = np.digitize(signal, np.quantile(signal, [1 / 3, 2 / 3])).astype(np.uint64)
    else:
        y = signal.astype(np.float32)
    return X[:n], y[:n], X[n:], y[n:]


def csv_data(task, name):
    """The example's split: a fixed-seed 80/20 permutation of the shipped file."""
    table = np.loadtxt(ROOT / "data" / name, delimiter=",", skiprows=1)
    X = np.ascontiguousarray(table[:, :-1], dtype=np.float32)
    y = table[:, -1].astype(np.uint64 if task == "classification" else np.float32)
    order = np.random.default_rng(0).permutation(len(y))
    n_test = int(round(0.2 * len(y)))
    test, train = order[:n_test], order[n_test:]
    return X[train], y[train], X[test], y[test]


def write_data(folder, task, source, n_test=None):
    """Writes X_train, y_train, X_test and y_test to folder; source is ("synthetic", n) or
    ("csv", file name). Returns the shapes the workers are told."""
    kind, arg = source
    arrays = synthetic_data(task, arg, n_test) if kind == "synthetic" else csv_data(task, arg)
    folder.mkdir(parents=True, exist_ok=True)
    for name, array in zip(("X_train", "y_train", "X_test", "y_test"), arrays):
        np.save(folder / f"{name}.npy", np.ascontiguousarray(array))
    y_train = arrays[1]
    num_classes = int(y_train.max()) + 1 if task == "classification" else None
    return dict(n_train=len(y_train), n_test=len(arrays[3]), n_features=arrays[0].shape[1],
                x_train_bytes=int(arrays[0].nbytes), num_classes=num_classes)
