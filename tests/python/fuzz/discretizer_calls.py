"""Fuzzed calls on the four Discretizers classes, with the checks that follow each."""
import numpy as np

import Discretizers as ds
import oracle
from pool import CallPool
from oracle import fail

# (class, categorical, task)
CLASSES = [
    (ds.UnivariateClassificationDiscretizer, False, "clf"),
    (ds.UnivariateRegressionDiscretizer, False, "reg"),
    (ds.CategoricalClassificationDiscretizer, True, "clf"),
    (ds.CategoricalRegressionDiscretizer, True, "reg"),
]
CRITERIA = {
    "clf": (["gini", "entropy", "log_loss", " GINI ", "Log_Loss"],
            ["mse", "friedman_mse", "", "gini\x00", 5, None, b"entropy"]),
    "reg": (["squared_error", "mse", "absolute_error", "mae", " MAE "],
            ["friedman_mse", "gini", "", 5, b"mae"]),
}
OUTPUTS = ["getBinPredictions", "getLeafNodeWeights", "getInSampleDiscretizations"]


class DiscretizerEntry:
    def __init__(self, obj, cls, categorical, task):
        self.obj, self.cls, self.categorical, self.task = obj, cls, categorical, task
        self.probe = None
        self.state = ("untrained", 0)
        self.n_bins = 0
        self.history = []  # the calls that made the discretizer's present state (replay.py)

    @property
    def trained(self):
        return self.state[0] != "untrained"


class DiscretizerCalls(CallPool):
    def actions(self):
        actions = [(3, self.new), (12, self.train), (5, self.transform), (5, self.outputs),
                   (3, self.num_leaves), (1, self.cross_call), (1, self.drop)]
        if "uninitialised" in self.g.faults:
            actions.append((1, self.uninitialised))
        return actions

    def any_object(self):
        entry = self.entry()
        return entry.obj if entry is not None else None

    def entry(self):
        for _ in range(5):
            if self.pool:
                break
            self.new()
        self.f.subject = self.g.pick(self.pool) if self.pool else None
        return self.f.subject

    def new(self):
        g = self.g
        self.f.subject = None
        cls, categorical, task = g.pick(CLASSES)
        good, odd = CRITERIA[task]
        if g.chance(0.2):
            ok, obj = self.f.call(cls.__name__, cls)
        else:
            criterion = g.pick(odd) if g.chance(0.1) else g.pick(good)
            if g.chance(0.5):
                ok, obj = self.f.call(cls.__name__, cls, criterion)
            else:
                ok, obj = self.f.call(cls.__name__, cls, criterion=criterion)
        if not ok:
            return
        entry = DiscretizerEntry(obj, cls, categorical, task)
        entry.history = [self.f.last]
        if self.checked(entry, self.check_untrained, entry):
            if len(self.pool) >= 4:
                self.pool.pop(self.g.r.randrange(len(self.pool)))
            self.pool.append(entry)

    @staticmethod
    def check_untrained(entry):
        d = entry.obj
        if d.numLeaves != entry.state[1]:
            fail(f"untrained numLeaves {d.numLeaves}, expected {entry.state[1]}")
        for name in OUTPUTS:
            try:
                getattr(d, name)()
            except RuntimeError:
                continue
            fail(f"{name} of an untrained discretizer returned")
        try:
            d.transform(np.zeros((2, 3), np.float32))
        except RuntimeError:
            return
        fail("transform of an untrained discretizer returned")

    # -- Train -------------------------------------------------------------------------------
    def features(self, columns, n_cols):
        g = self.g
        if not g.chance(0.12):
            return np.array(columns, dtype=np.uint64) if g.chance(0.7) else list(columns)
        return g.pick([[], [n_cols], [n_cols + 3], [2**64 - 1], columns + columns[:1],
                       columns + [0], np.array(columns[:1] or [0], dtype=np.int64) - 1,
                       [0.7] * max(1, len(columns)), np.array([columns or [0]]),
                       columns[::-1], columns[:1]])

    def train(self):
        g = self.g
        entry = self.entry()
        if entry is None:
            return
        n = g.n_samples()
        if entry.categorical:
            k = g.weighted([(1, 0), (2, 1), (4, 2), (4, 3), (1, 6)])
            extra = g.pick([0, 0, 1, 2])
            block = g.one_hot_block(n, k)
            X0 = np.concatenate([g.np.normal(size=(n, extra)), block], axis=1)
            columns = list(range(extra, extra + k))
        else:
            n_cols = max(1, g.n_columns()) if g.chance(0.95) else 0
            X0 = np.stack([g.continuous_column(n) for _ in range(n_cols)], axis=1) if (
                n_cols) else np.zeros((n, 0))
            columns = [g.r.randrange(n_cols)] if n_cols else [0]
        X0 = g.inject_specials(X0)
        features = self.features(columns, X0.shape[1])
        n_out = g.n_outputs()
        args = [g.present(X0, allow_list=True), features]
        if entry.task == "clf":
            classes = g.class_counts(n_out)
            y0 = g.labels(X0, classes)
            args += [g.present_labels(y0), g.num_classes(classes)]
        else:
            y0 = g.targets(X0, n_out)
            args.append(g.present_targets(y0))
        sizes = {"minLeafSize": g.size_option([0, 1, 1, 1, 2, 3, 5]),
                 "minGainSplit": g.gain_option(),
                 "maxDepth": g.size_option([0, 0, 1, 2, 3, 5]),
                 "maxLeafNodes": g.size_option([0, 0, 1, 2, 3, 6]),
                 "sample_weight": g.weights(n)}
        style = g.r.random()
        if style < 0.4:
            ok, out = self.f.call("Train", entry.obj.Train, *args, *sizes.values())
        elif style < 0.97:
            chosen = {k: v for k, v in sizes.items() if g.chance(0.5)}
            ok, out = self.f.call("Train", entry.obj.Train, *args, **chosen)
            sizes = chosen
        else:
            ok, out = self.f.call("Train", entry.obj.Train, *args[:2])
        if not ok:
            self.checked(entry, self.unchanged, entry)
            return
        entry.history = entry.history[:1] + [self.f.last]
        self.checked(entry, self.trained, entry, args, sizes, out)

    def trained(self, entry, args, sizes, out):
        weights = sizes.get("sample_weight")
        if out is not None:
            fail(f"Train returned {out!r}")
        X = oracle.converted(args[0], np.float32)
        features = oracle.converted(args[1], np.uint64)
        y = oracle.converted(args[2], np.uint64 if entry.task == "clf" else np.float32)
        w = None if weights is None else oracle.converted(weights, np.float32)
        if X is None or features is None or y is None or (weights is not None and w is None):
            fail("Train accepted inputs that NumPy cannot convert")
        y = oracle.as_2d(y)
        classes = None
        if entry.task == "clf":
            count = args[3]
            classes = list(count) if isinstance(count, list) else [int(count)] * y.shape[1]
        info = {"clean": oracle.clean_weights(w)}
        if entry.task == "reg":
            zero = oracle.has_zero(w) or sizes.get("minLeafSize", 1) == 0
            info["target_range"] = oracle.value_range(y, w, zero)
        oracle.check_discretizer(entry.obj, entry.categorical, X, features, y, classes, info)
        entry.probe = X[:40]
        entry.state = oracle.discretizer_state(entry.obj, entry.probe)
        entry.n_bins = len(entry.obj.getLeafNodeWeights()) if entry.trained else 0

    def unchanged(self, entry):
        state = oracle.discretizer_state(entry.obj, entry.probe)
        if state != entry.state:
            fail("a Train that raised changed the discretizer")

    # -- outputs -----------------------------------------------------------------------------
    def transform(self):
        g = self.g
        entry = self.entry()
        if entry is None:
            return
        if entry.probe is not None and g.chance(0.5):
            X0 = np.resize(entry.probe, (g.n_samples(), entry.probe.shape[1]))
        else:
            X0 = g.np.normal(size=(g.n_samples(), g.n_columns()))
            X0[g.np.random(X0.shape) < 0.4] = 1.0
        X = g.present(g.inject_specials(X0.astype(np.float64)), allow_list=True)
        ok, out = self.f.call("transform", entry.obj.transform, X)

        def check():
            if not entry.trained:
                if ok:
                    fail("transform of an untrained discretizer returned")
                return
            if not ok:
                return
            n_bins = entry.n_bins
            if out.dtype != np.uint64 or out.ndim != 1 or np.any(out >= n_bins):
                fail(f"transform gave {out.dtype} {out.shape} with bins up to "
                     f"{out.max() if out.size else None} of {n_bins}")
        self.checked(entry, check)

    def outputs(self):
        entry = self.entry()
        if entry is None:
            return
        name = self.g.pick(OUTPUTS)
        ok, out = self.f.call(name, getattr(entry.obj, name))

        def check():
            if not entry.trained:
                if ok or not isinstance(out, RuntimeError):
                    fail(f"{name} of an untrained discretizer did not raise RuntimeError")
                return
            if not ok:
                fail(f"{name} of a trained discretizer raised {type(out).__name__}: {out}")
            if name == "getLeafNodeWeights":
                same = repr(out) == entry.state[0]
            elif name == "getInSampleDiscretizations":
                same = repr([a.tolist() for a in out]) == entry.state[1]
            else:
                same = (out.dtype.str, out.shape, out.tobytes()) == entry.state[2:5]
            if not same:
                fail(f"{name} differs from the trained state")
        self.checked(entry, check)

    def num_leaves(self):
        g = self.g
        entry = self.entry()
        if entry is None:
            return
        d = entry.obj
        how = g.weighted([(4, "get"), (4, "set"), (1, "bad"), (1, "del")])
        before = d.numLeaves
        if how == "get":
            ok, out = self.f.call("numLeaves", getattr, d, "numLeaves")
            expected = entry.state[5] if entry.trained else entry.state[1]
            if not ok or out != expected:
                self.f.violation(f"numLeaves read {out!r}, expected {expected}")
            return
        if how == "set":
            value = g.pick([0, 1, 5, 7, 2**64 - 1, 2**63])
            ok, out = self.f.call("set numLeaves", setattr, d, "numLeaves", value)
            if not ok or d.numLeaves != value:
                self.f.violation(f"numLeaves set to {value} reads {d.numLeaves} ({out!r})")
                return
            entry.history.append(self.f.last)
            state = list(entry.state)
            state[5 if entry.trained else 1] = value
            entry.state = tuple(state)
            self.checked(entry, self.unchanged, entry)
            return
        if how == "bad":
            value = g.pick([-1, 1.5, "3", None, 2**64])
            ok, out = self.f.call("set numLeaves", setattr, d, "numLeaves", value)
        else:
            ok, out = self.f.call("del numLeaves", delattr, d, "numLeaves")
        if ok or d.numLeaves != before:
            self.f.violation(f"numLeaves {how} with {out!r} was accepted")

    def cross_call(self):
        entry = self.entry()
        if entry is None:
            return
        others = [c for c, _, _ in CLASSES if c is not entry.cls]
        other = self.g.pick(others)
        name = self.g.pick(["transform", "getLeafNodeWeights", "numLeaves"])
        member = getattr(other, name)
        if isinstance(member, property):
            ok, out = self.f.call(f"{other.__name__}.numLeaves.fget", member.fget, entry.obj)
        elif name == "transform":
            ok, out = self.f.call(f"{other.__name__}.transform", member, entry.obj,
                                  np.zeros((2, 2), np.float32))
        else:
            ok, out = self.f.call(f"{other.__name__}.{name}", member, entry.obj)
        if ok or not isinstance(out, TypeError):
            self.f.violation(f"{other.__name__}.{name} took a {entry.cls.__name__}")

    def uninitialised(self):
        g = self.g
        cls, _, task = g.pick(CLASSES)
        obj = cls.__new__(cls)
        name = g.pick(["Train", "transform", "numLeaves"] + OUTPUTS)
        X = np.zeros((3, 1), np.float32)
        if name == "Train":
            y = np.zeros(3, np.uint64 if task == "clf" else np.float32)
            args = [X, np.zeros(1, np.uint64), y] + ([2] if task == "clf" else [])
            ok, out = self.f.call("uninitialised.Train", obj.Train, *args)
        elif name == "transform":
            ok, out = self.f.call("uninitialised.transform", obj.transform, X)
        elif name == "numLeaves":
            ok, out = self.f.call("uninitialised.numLeaves", getattr, obj, name)
        else:
            ok, out = self.f.call(f"uninitialised.{name}", getattr(obj, name))
        if ok or not isinstance(out, TypeError):
            self.f.violation(f"{name} on an uninitialised {cls.__name__} did not raise "
                             f"TypeError: {out!r:.200}")
