"""The benchmark's data: synthetic arrays made from a seed, and the shipped CSV sets, written as
.npy files that each worker process loads on its own."""
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
N_FEATURES = 20


def _signal(X, noise):
    x = X[:, :5].astype(np.float64)
    return x[:, 0] + 2.0 * np.sin(x[:, 1]) + x[:, 2] * x[:, 3] - 0.5 * x[:, 4] ** 2 + 0.5 * noise


def synthetic_data(task, n, n_test=None):
    """Standard normal features; the target is a fixed non-linear function of five of them plus
    noise, cut into three classes of about equal size for classification. The training rows come
    from a generator of their own and the class cuts from their signal alone, so they depend on
    (task, n) only: runs with another n_test fit the same trees. The held-out rows come from two
    other generators, one for X and one for the noise, so a larger n_test only adds rows after
    those of a smaller one."""
    n_test = max(1000, n // 5) if n_test is None else n_test
    rng = np.random.default_rng(20240 + n)
    X_train = rng.standard_normal((n, N_FEATURES), dtype=np.float32)
    signal_train = _signal(X_train, rng.standard_normal(n))
    # One stream each for X and noise: drawing the noise after X from one stream would shift it
    # with n_test and break the prefix property of the held-out rows.
    x_rng, noise_rng = (np.random.default_rng([20240 + n, stream]) for stream in (1, 2))
    X_test = x_rng.standard_normal((n_test, N_FEATURES), dtype=np.float32)
    signal_test = _signal(X_test, noise_rng.standard_normal(n_test))
    if task == "classification":
        cuts = np.quantile(signal_train, [1 / 3, 2 / 3])
        y_train, y_test = (np.digitize(s, cuts).astype(np.uint64)
                           for s in (signal_train, signal_test))
    else:
        y_train, y_test = signal_train.astype(np.float32), signal_test.astype(np.float32)
    return X_train, y_train, X_test, y_test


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
