"""Fuzzed calls on the two tree classes and on Velorin, with the checks that follow each."""
import math

import numpy as np

import MorvaneTrees as mt
import Velorin
import oracle
from pool import CallPool
from oracle import OUT_OF_RANGE, fail

CLASSES = {"clf": mt.ClassificationMorvaneTree, "reg": mt.RegressionMorvaneTree}
PROPERTIES = {
    "clf": ["num_leaves", "num_nodes", "n_outputs", "classes_per_output", "is_fitted",
            "has_pair_nodes", "feature_importance"],
    "reg": ["num_leaves", "num_nodes", "n_outputs", "is_fitted", "has_pair_nodes",
            "feature_importance", "leaf_regression_stats", "leaf_num_samples"],
}


class TreeEntry:
    def __init__(self, obj, kind, classes):
        self.obj = obj
        self.kind = kind
        self.classes = classes  # class counts per output to draw labels from (classification)
        self.fitted = False
        self.export = None
        self.state = None
        self.probe = None
        self.data = None  # (X, y, weights) of the last successful fit, as converted
        self.n_logical = 0
        self.info = {}
        self.history = []  # the calls that made the model's present state (replay.py)


def expect_raises(error_type, fn, *args):
    try:
        fn(*args)
    except error_type:
        return
    fail(f"{getattr(fn, '__name__', fn)} did not raise {error_type.__name__}")


class TreeCalls(CallPool):
    def actions(self):
        actions = [(4, self.new), (18, self.fit), (11, self.predict), (6, self.predict_proba),
                   (4, self.export), (4, self.properties), (12, self.refine),
                   (1, self.cross_call), (1, self.drop)]
        if "uninitialised" in self.g.faults:
            actions.append((1, self.uninitialised))
        return actions

    # -- pool ------------------------------------------------------------------------------
    def entry(self, kind=None):
        candidates = [e for e in self.pool if kind is None or e.kind == kind]
        for _ in range(5):
            if candidates:
                break
            made = self.new(kind)
            candidates = [made] if made is not None else []
        self.f.subject = self.g.pick(candidates) if candidates else None
        return self.f.subject

    # -- construction ----------------------------------------------------------------------
    def new(self, kind=None):
        g = self.g
        self.f.subject = None
        kind = kind or g.pick(["clf", "reg"])
        options = g.tree_options(kind)
        classes = None
        if kind == "clf":
            per_output = g.class_counts(g.n_outputs())
            num_classes = g.num_classes(per_output)
            if isinstance(num_classes, list) and all(type(c) is int and c >= 2
                                                     for c in num_classes):
                classes = num_classes
            elif isinstance(num_classes, (int, np.integer)) and not isinstance(num_classes, bool):
                classes = [min(int(num_classes), 4)] * len(per_output)
            if g.chance(0.3):
                criterion = options.pop("criterion", "gini")
                ok, obj = self.f.call("ClassificationMorvaneTree", CLASSES[kind], criterion,
                                      num_classes, **options)
            else:
                ok, obj = self.f.call("ClassificationMorvaneTree", CLASSES[kind],
                                      num_classes=num_classes, **options)
        else:
            ok, obj = self.f.call("RegressionMorvaneTree", CLASSES[kind], **options)
        if not ok:
            return None
        entry = TreeEntry(obj, kind, classes or [2])
        entry.history = [self.f.last]
        if not self.checked(entry, self.check_new, entry):
            return None
        if len(self.pool) >= 4:
            self.pool.pop(self.g.r.randrange(len(self.pool)))
        self.pool.append(entry)
        return entry

    @staticmethod
    def check_new(entry):
        m = entry.obj
        if (m.is_fitted or m.num_leaves or m.num_nodes or m.n_outputs != 1
                or m.has_pair_nodes):
            fail("a new model is not empty")
        if entry.kind == "clf" and m.classes_per_output != []:
            fail("a new model has class counts")
        if entry.kind == "reg" and (m.leaf_num_samples != [] or m.leaf_regression_stats != []):
            fail("a new model has leaf statistics")
        TreeCalls.check_unfitted(entry)

    @staticmethod
    def check_unfitted(entry):
        m = entry.obj
        if m.is_fitted:
            fail("is_fitted after a failed call on an unfitted model")
        expect_raises(RuntimeError, lambda: m.feature_importance)
        expect_raises(RuntimeError, m.tree_export)
        expect_raises(RuntimeError, m.predict, np.zeros((2, 3), np.float32))

    # -- data --------------------------------------------------------------------------------
    def data(self, entry):
        """Raw training data for entry: X (float64), the logical layout, y (2-D)."""
        g = self.g
        n = g.n_samples()
        logical, n_cols = g.layout()
        X = g.feature_matrix(n, logical, n_cols)
        if entry.kind == "clf":
            classes = entry.classes if len(entry.classes) > 1 or g.chance(0.8) else (
                entry.classes * g.n_outputs())
            y = g.labels(X, classes)
        else:
            y = g.targets(X, g.n_outputs())
        return X, logical, n_cols, y

    def random_X(self, entry):
        """An X for predict: the width of the fit or of the routers, or any other."""
        g = self.g
        width = entry.data[0].shape[1] if entry.data is not None else g.n_columns()
        if entry.export is not None and g.chance(0.2):
            width = max(0, oracle.columns_read(entry.export) + g.pick([-1, 0, 1, 2]))
            if width > 1000 + (entry.data[0].shape[1] if entry.data is not None else 0):
                width = g.n_columns()
        elif g.chance(0.1):
            width = g.n_columns()
        n = g.n_samples()
        if entry.data is not None and g.chance(0.4) and width == entry.data[0].shape[1]:
            X = np.resize(entry.data[0], (n, width)).astype(np.float64)
        else:
            X = g.np.normal(size=(n, width))
            X[g.np.random((n, width)) < 0.3] = 1.0
            X[g.np.random((n, width)) < 0.2] = 0.0
        X = g.present(g.inject_specials(X), allow_list=True)
        return X, oracle.converted(X, np.float32)

    def probe(self, entry, export):
        """A small float32 X for the checks: rows of the training data and random rows with
        0/1 values and non-finite entries, as wide as the routers read (or, when a router
        reads a column no real X has, as wide as the training data)."""
        g = self.g
        trained = entry.data[0].shape[1] if entry.data is not None else 0
        width = oracle.columns_read(export)
        if width > trained + 1000:
            width = trained
        width = max(width, 1)
        rows = g.np.normal(size=(6, width))
        rows[g.np.random((6, width)) < 0.3] = 1.0
        rows[g.np.random((6, width)) < 0.2] = 0.0
        rows[g.np.random((6, width)) < 0.1] = np.nan
        rows[g.np.random((6, width)) < 0.05] = -np.inf
        if entry.data is not None and len(entry.data[0]):
            train = entry.data[0][:6, :width]
            rows[:len(train), :train.shape[1]] = train
        return np.ascontiguousarray(rows, dtype=np.float32)

    # -- checks after a call -----------------------------------------------------------------
    def refresh(self, entry):
        """A fitted model after a successful call (or a failed refinement): consistent in
        every respect; its state becomes the one later failures must keep."""
        def run():
            m = entry.obj
            if not m.is_fitted:
                fail("is_fitted is False after a successful fit")
            export = m.tree_export()
            oracle.check_structure(m, entry.kind, export)
            oracle.check_importance(m, entry.n_logical)
            probe = self.probe(entry, export)
            rows = range(len(probe))
            if any(oracle.walk(export, probe[s].tolist()) == OUT_OF_RANGE for s in rows):
                # Some router reads a column beyond any X given so far: predict refuses.
                self.f.notes["tree routes on a column beyond every X given"] += 1
                expect_raises(ValueError, m.predict, probe)
            else:
                oracle.check_predict(entry.kind, export, probe, rows, entry.info,
                                     m.predict(probe))
                if entry.kind == "clf":
                    oracle.check_proba(export, probe, rows, entry.info, m.predict_proba(probe))
            entry.export, entry.probe = export, probe
            entry.state = oracle.tree_state(m, entry.kind, probe)
        self.checked(entry, run)

    def after_failure(self, entry, fit=False):
        """A call raised: the model is as it was. A fit whose growth failed may leave it
        unfitted instead."""
        def run():
            m = entry.obj
            if not entry.fitted:
                self.check_unfitted(entry)
                return
            if fit and not m.is_fitted:
                self.f.notes["fit raised during growth, model left unfitted"] += 1
                entry.fitted, entry.export, entry.state = False, None, None
                self.check_unfitted(entry)
                return
            if oracle.tree_state(m, entry.kind, entry.probe) != entry.state:
                fail("a call that raised changed the model")
        self.checked(entry, run)

    # -- fit ---------------------------------------------------------------------------------
    def fit(self):
        g = self.g
        entry = self.entry()
        if entry is None:
            return
        X0, logical, n_cols, y0 = self.data(entry)
        features = g.features_arg(logical, n_cols)
        y = g.present_labels(y0) if entry.kind == "clf" else g.present_targets(y0)
        w = g.weights(len(X0))
        X = g.present(X0)
        fit = entry.obj.fit
        style = g.r.random()
        if style < 0.6:
            ok, out = self.f.call("fit", fit, X, y, w, features)
        elif style < 0.9:
            ok, out = self.f.call("fit", fit, X=X, y=y, sample_weight=w, features=features)
        elif style < 0.97:
            ok, out = self.f.call("fit", fit, X, y, features=features)
            w = None
        else:
            ok, out = self.f.call("fit", fit, X, y)
        record = self.f.last
        if not ok:
            self.after_failure(entry, fit=True)
            return
        entry.history = entry.history[:1] + [record]
        self.checked(entry, self.fitted, entry, X, y, w, features, out)

    def fitted(self, entry, X, y, w, features, out):
        if out is not None:
            fail(f"fit returned {out!r}")
        Xc = oracle.converted(X, np.float32)
        yc = oracle.converted(y, np.uint64 if entry.kind == "clf" else np.float32)
        wc = None if w is None else oracle.converted(w, np.float32)
        if Xc is None or yc is None or (w is not None and wc is None):
            fail("fit accepted inputs that NumPy cannot convert")
        yc = oracle.as_2d(yc)
        entry.fitted = True
        entry.n_logical = len(features)
        entry.data = (Xc, yc, wc)
        entry.info = {"clean": oracle.clean_weights(wc)}
        if entry.kind == "reg":
            # A branch that no sample reaches (several partitions, or a minimum leaf size of
            # 0) or that gets only weightless samples predicts 0.
            options = entry.history[0][3]
            zero = (options.get("num_partitions", 2) != 2
                    or options.get("outer_min_leaf_size", 1) == 0 or oracle.has_zero(wc))
            entry.info["target_range"] = oracle.value_range(yc, wc, zero)
        self.refresh(entry)

    # -- reading a model ---------------------------------------------------------------------
    def predict(self):
        entry = self.entry()
        if entry is not None:
            X, Xc = self.random_X(entry)
            ok, out = self.f.call("predict", entry.obj.predict, X)
            self.checked(entry, self.predicted, entry, X, Xc, ok, out, False)

    def predict_proba(self):
        entry = self.entry("clf")
        if entry is not None:
            X, Xc = self.random_X(entry)
            ok, out = self.f.call("predict_proba", entry.obj.predict_proba, X)
            self.checked(entry, self.predicted, entry, X, Xc, ok, out, True)

    def predicted(self, entry, X, Xc, ok, out, proba):
        if not entry.fitted:
            if ok:
                fail("predict on an unfitted model returned")
            return
        export = entry.export
        accepted = (isinstance(X, np.ndarray) and Xc is not None and Xc.ndim == 2
                    and not oracle.refused_view(X))
        rows = []
        if accepted:
            rows = list(range(len(Xc)))
            if Xc.shape[1] >= oracle.columns_read(export) and len(rows) > 6:
                rows = self.g.r.sample(rows, 6)
            else:
                accepted = all(oracle.walk(export, Xc[s].tolist()) != OUT_OF_RANGE
                               for s in rows)
        if not ok:
            if accepted:
                fail(f"predict refused an X it should take: {type(out).__name__}: {out}")
            return
        if not accepted:
            fail("predict returned for an X it should refuse")
        if proba:
            oracle.check_proba(export, Xc, rows, entry.info, out)
        else:
            oracle.check_predict(entry.kind, export, Xc, rows, entry.info, out)

    def export(self):
        entry = self.entry()
        if entry is None:
            return
        ok, out = self.f.call("tree_export", entry.obj.tree_export)

        def check():
            if not entry.fitted:
                if ok or not isinstance(out, RuntimeError):
                    fail("tree_export of an unfitted model did not raise RuntimeError")
            elif not ok or repr(out) != entry.state[0]:
                fail(f"tree_export changed or failed: {out!r:.200}")
        self.checked(entry, check)

    def properties(self):
        g = self.g
        entry = self.entry()
        if entry is None:
            return
        m = entry.obj
        names = PROPERTIES[entry.kind]
        for name in g.r.sample(names, g.r.randint(1, len(names))):
            ok, out = self.f.call(name, getattr, m, name)
            if name == "feature_importance" and not entry.fitted:
                if ok:
                    self.f.violation("feature_importance of an unfitted model returned")
            elif not ok:
                self.f.violation(f"property {name} raised {type(out).__name__}: {out}")
        if g.chance(0.2):
            name = g.pick(names)
            how = g.pick(["set", "del"])
            if how == "set":
                ok, out = self.f.call(f"set {name}", setattr, m, name, 5)
            else:
                ok, out = self.f.call(f"del {name}", delattr, m, name)
            if ok or not isinstance(out, AttributeError):
                self.f.violation(f"{how} of read-only property {name} did not raise "
                                 "AttributeError")
        if entry.fitted:
            def same():
                export = entry.export
                if (m.num_nodes, m.num_leaves, m.n_outputs, m.is_fitted) != (
                        len(export["nodes"]), sum(n["is_leaf"] for n in export["nodes"]),
                        export["num_outputs"], True):
                    fail("properties disagree with the model's export")
            self.checked(entry, same)

    def cross_call(self):
        """A method of one class called on an instance of the other."""
        entry = self.entry()
        if entry is None:
            return
        other = CLASSES["reg" if entry.kind == "clf" else "clf"]
        name = self.g.pick(["predict", "tree_export", "num_leaves", "fit"])
        member = getattr(other, name)
        if isinstance(member, property):
            ok, out = self.f.call(f"{other.__name__}.{name}.fget", member.fget, entry.obj)
        elif name == "predict":
            ok, out = self.f.call(f"{other.__name__}.predict", member, entry.obj,
                                  np.zeros((2, 2), np.float32))
        elif name == "fit":
            ok, out = self.f.call(f"{other.__name__}.fit", member, entry.obj,
                                  np.zeros((2, 1), np.float32), np.zeros(2, np.float32), None,
                                  [{"type": "continuous", "indices": [0]}])
        else:
            ok, out = self.f.call(f"{other.__name__}.{name}", member, entry.obj)
        if ok or not isinstance(out, TypeError):
            self.f.violation(f"{other.__name__}.{name} took a {type(entry.obj).__name__}")

    def uninitialised(self):
        g = self.g
        cls = CLASSES[g.pick(["clf", "reg"])]
        obj = cls.__new__(cls)
        name = g.pick(["fit", "predict", "tree_export", "num_leaves", "is_fitted", "Velorin"])
        X = np.zeros((3, 2), np.float32)
        y = np.zeros(3, np.float32 if cls is mt.RegressionMorvaneTree else np.uint64)
        if name == "fit":
            ok, out = self.f.call("uninitialised.fit", obj.fit, X, y, None,
                                  [{"type": "continuous", "indices": [0]}])
        elif name == "predict":
            ok, out = self.f.call("uninitialised.predict", obj.predict, X)
        elif name == "tree_export":
            ok, out = self.f.call("uninitialised.tree_export", obj.tree_export)
        elif name == "Velorin":
            ok, out = self.f.call("Velorin(uninitialised)", Velorin.Velorin, obj, X, y)
        else:
            ok, out = self.f.call(f"uninitialised.{name}", getattr, obj, name)
        if ok or not isinstance(out, TypeError):
            self.f.violation(f"{name} on an uninitialised {cls.__name__} did not raise "
                             f"TypeError: {out!r:.200}")

    # -- refinement --------------------------------------------------------------------------
    def refine(self):
        g = self.g
        if g.chance(0.05):
            target = g.pick([object(), None, np.zeros((4, 2), np.float32), mt,
                             self.f.discretizers.any_object()])
            ok, out = self.f.call("Velorin", Velorin.Velorin, target,
                                  np.zeros((4, 2), np.float32), np.zeros(4, np.uint64))
            if ok:
                self.f.violation(f"Velorin refined a {type(target).__name__}")
            return
        entry = self.entry()
        if entry is None:
            return
        finite = "velorin-nonfinite" not in g.faults
        if entry.data is not None and g.chance(0.75):
            X0, y0, _ = entry.data
            X0 = X0.astype(np.float64)
            if len(X0) and g.chance(0.2):
                keep = np.sort(g.np.choice(len(X0), g.r.randint(1, len(X0)), replace=False))
                X0, y0 = X0[keep], y0[keep]
            if entry.kind == "clf":
                classes = np.array(entry.export["classes_per_output"] if entry.fitted
                                   else entry.classes[:y0.shape[1]] or [2], dtype=np.uint64)
                flip = g.np.random(y0.shape) < 0.2
                y0 = np.where(flip, (y0 + 1) % np.resize(classes, y0.shape[1]), y0)
            else:
                y0 = y0 + g.np.normal(size=y0.shape) * g.pick([0.1, 1.0])
        else:
            X0, _, _, y0 = self.data(entry)
        if entry.kind == "reg" and finite:
            y0 = np.nan_to_num(y0, nan=0.0, posinf=1.0, neginf=-1.0)
        elif entry.kind == "reg" and len(y0) and g.chance(0.3):
            y0 = y0.copy()
            y0[g.np.random(y0.shape) < g.pick([0.1, 1.0])] = g.pick([np.nan, np.inf, -np.inf])
        if entry.kind == "clf" and len(y0) and g.chance(0.03):
            y0 = y0.copy()
            y0.flat[g.r.randrange(y0.size)] = g.pick([2, 3, 7, 2**64 - 1])
        y = g.present_labels(y0.astype(np.uint64)) if entry.kind == "clf" else (
            g.present_targets(y0))
        X = g.present(X0)
        w = g.weights(len(X0), finite=finite)
        options = {}
        if g.chance(0.6):
            options["n_runs"] = (g.pick([2**64 - 1, 2**63]) if "unbounded-work" in g.faults
                                 and g.chance(0.05) else g.weighted(
                                     [(3, 0), (10, 1), (6, 2), (3, 3), (1, 8)]))
        if g.chance(0.5):
            options["lambda_"] = g.weighted([(6, 0.0), (2, 1e-3), (2, 0.1), (1, -1.0),
                                             (1, math.nan), (1, math.inf), (1, -math.inf),
                                             (1, 1e9), (1, 1e308)])
        if g.chance(0.4):
            options["tao_pair_scale"] = g.weighted([(6, 1.1), (1, 0.0), (1, -0.0), (2, 2.0),
                                                    (1, math.nan), (1, math.inf),
                                                    (1, -1e-300), (1, 1e308)])
        if g.chance(0.02):
            options[g.pick(["n_runs", "lambda_", "tao_pair_scale"])] = g.pick([-1, "a", None])
        if g.chance(0.5):
            ok, out = self.f.call("Velorin", Velorin.Velorin, entry.obj, X, y, w, **options)
        else:
            ok, out = self.f.call("Velorin", Velorin.Velorin, entry.obj, X=X, y=y,
                                  sample_weight=w, **options)
        entry.history.append(self.f.last)
        self.checked(entry, self.refined, entry, X, y, w, ok, out)

    def refined(self, entry, X, y, w, ok, out):
        m = entry.obj
        if not entry.fitted:
            if ok:
                fail("Velorin refined an unfitted tree")
            self.check_unfitted(entry)
            return
        nodes = len(entry.export["nodes"])
        if not ok and oracle.tree_state(m, entry.kind, entry.probe) == entry.state:
            return
        if not ok:
            if isinstance(out, TypeError):
                fail("Velorin raised TypeError after changing the tree")
            self.f.notes[f"Velorin raised {type(out).__name__} after changing the tree"] += 1
        if ok and out is not None:
            fail(f"Velorin returned {out!r}")
        # The leaves now hold statistics of the refinement's data.
        yc = oracle.converted(y, np.uint64 if entry.kind == "clf" else np.float32)
        yc = oracle.as_2d(yc) if yc is not None and yc.ndim in (1, 2) else None
        wc = None if w is None else oracle.converted(w, np.float32)
        entry.info["clean"] = entry.info.get("clean") and oracle.clean_weights(wc)
        if entry.kind == "reg" and entry.info["target_range"] is not None:
            # A leaf that no sample of the refinement reaches may be left at 0.
            entry.info["target_range"] = oracle.value_range(yc, wc, True,
                                                            entry.info["target_range"])
        if m.num_nodes != nodes:
            fail("Velorin changed the number of nodes")
        self.refresh(entry)
