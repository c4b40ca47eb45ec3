"""Random arguments for the fuzz: arrays of awkward shapes, element types and layouts, option
values from ordinary to absurd, and feature lists from well formed to broken.

Every draw comes from one seeded `random.Random` (and a NumPy generator seeded from it), so a
seed replays the same sequence of calls.
"""
import math
import random

import numpy as np

# Inputs that once broke the library, by name. The mended ones (MENDED) are always generated; the
# others stay off unless named in the fault set.
KNOWN_FAULTS = {
    "velorin-nonfinite": "non-finite targets and weights given to Velorin",
    "uninitialised": "objects made by Cls.__new__(Cls) without __init__",
    "zero-leaf-sizes": "outer_min_leaf_size=0 together with inner_min_leaf_size=0",
    "huge-targets": "regression targets with huge outliers",
    # Found by this fuzz: coordinate descent can move a bin on every pass, so patience never
    # ends it and coordinate_descent_max_iters near 2**64 makes a fit that never returns.
    "descent-cycles": "coordinate_descent_max_iters near 2**64",
    # Not a fault: n_runs near 2**64 with a tree whose constant routers are re-installed on
    # every sweep runs that many sweeps.
    "unbounded-work": "n_runs near 2**64",
}

MENDED = frozenset({"velorin-nonfinite", "uninitialised", "zero-leaf-sizes", "huge-targets"})

HUGE = [2**64 - 1, 2**64 - 2, 2**63, 2**63 - 1, 2**62 + 1]
FLOAT32_SUBNORMALS = [1e-45, -1e-45, 1e-40, 5e-39]
SPECIALS = [math.nan, math.inf, -math.inf, -0.0, *FLOAT32_SUBNORMALS, 3.4e38, -3.4e38, 1e-300]
ODD_FLOATS = [math.nan, math.inf, -math.inf, -1.0, -0.0, 0.0, 1e308, -1e308, 5e-324]


class ArraySubclass(np.ndarray):
    """An ndarray subclass: converts like a plain array."""


class Gen:
    def __init__(self, seed, faults=()):
        self.r = random.Random(seed)
        self.np = np.random.default_rng(self.r.getrandbits(64))
        self.faults = frozenset(faults) | MENDED

    # -- small helpers -------------------------------------------------------------------------
    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return seq[self.r.randrange(len(seq))]

    def weighted(self, pairs):
        """pairs: [(weight, value)]; returns one value."""
        total = sum(w for w, _ in pairs)
        x = self.r.random() * total
        for w, value in pairs:
            x -= w
            if x < 0:
                return value
        return pairs[-1][1]

    def n_samples(self):
        return self.weighted([(3, 0), (4, 1), (4, 2), (3, 3), (8, 5), (14, 12), (20, 30),
                              (14, 60), (6, 150), (2, 400)])

    def n_columns(self):
        return self.weighted([(2, 0), (8, 1), (10, 2), (12, 3), (8, 4), (4, 6), (2, 9)])

    # -- values --------------------------------------------------------------------------------
    def continuous_column(self, n):
        kind = self.weighted([(5, "normal"), (3, "ties"), (1, "constant"), (1, "wide"),
                              (1, "tiny")])
        if kind == "normal":
            col = self.np.normal(size=n)
        elif kind == "ties":
            col = self.np.integers(0, 4, size=n).astype(np.float64)
        elif kind == "constant":
            col = np.full(n, self.r.uniform(-3, 3))
        elif kind == "wide":
            col = self.np.normal(size=n) * 10.0 ** self.r.randint(-30, 30)
        else:
            col = self.np.normal(size=n) * 1e-42
        return col

    def one_hot_block(self, n, k):
        """n rows of a one-hot group of k columns: mostly one active column, sometimes none,
        several, or values that are not 0/1."""
        block = np.zeros((n, k))
        if k == 0 or n == 0:
            return block
        block[np.arange(n), self.np.integers(0, k, size=n)] = 1.0
        style = self.weighted([(6, "clean"), (2, "gaps"), (1, "multi"), (2, "odd")])
        if style == "gaps":
            block[self.np.random(n) < 0.3] = 0.0
        elif style == "multi":
            block[self.np.random((n, k)) < 0.3] = 1.0
        elif style == "odd":
            odd = self.np.random((n, k)) < 0.3
            block[odd] = self.np.choice([0.5, 0.49999997, 2.0, -1.0, math.nan, 0.7, 1e30],
                                        size=int(odd.sum()))
        return block

    def inject_specials(self, a, p=None):
        if a.size == 0 or not self.chance(0.3):
            return a
        p = self.r.choice([0.02, 0.1, 0.5]) if p is None else p
        mask = self.np.random(a.shape) < p
        a = a.copy()
        a[mask] = self.np.choice(SPECIALS, size=int(mask.sum()))
        return a

    # -- array layouts ---------------------------------------------------------------------------
    def present(self, a, dtype=np.float32, p_plain=0.75, allow_list=False):
        """A representation of the 1-D or 2-D array a: mostly the plain C-ordered array of dtype,
        else another element type, layout, ndim, or a nested list."""
        plain = a.astype(dtype) if a.dtype != dtype else a
        if self.chance(p_plain):
            return np.ascontiguousarray(plain)
        style = self.weighted([
            (3, "float64"), (2, "int"), (1, "bool"), (1, "object"), (1, "str"), (1, "text"),
            (3, "fortran"), (3, "slice"), (3, "readonly"), (1, "readonly-copy"), (2, "3d"),
            (1, "ravel"), (1, "0d"), (1, "big-endian"), (1, "subclass"), (2 if allow_list else 0,
                                                                          "list"),
            (1, "uint64"), (1, "float16")])
        with np.errstate(all="ignore"):
            if style == "float64":
                return a.astype(np.float64)
            if style == "int":
                return np.nan_to_num(a, nan=0, posinf=7, neginf=-7).clip(-2**40, 2**40).astype(
                    np.int64)
            if style == "uint64":
                return np.nan_to_num(a, nan=0, posinf=7, neginf=0).clip(0, 2**40).astype(
                    np.uint64)
            if style == "bool":
                return a != 0
            if style == "object":
                return a.astype(object)
            if style == "str":
                return a.astype(str)
            if style == "text":
                return np.full(a.shape, "abc")
            if style == "fortran":
                return np.asfortranarray(plain)
            if style == "slice":
                wide = np.repeat(plain, 2, axis=0)
                return wide[::2]
            if style in ("readonly", "readonly-copy"):
                view = np.array(plain if style == "readonly" else a, copy=True)
                view.flags.writeable = False
                return view
            if style == "3d":
                return plain.reshape(plain.shape + (1,))
            if style == "ravel":
                return plain.ravel()
            if style == "0d":
                return np.asarray(plain.flat[0] if plain.size else 1.0, dtype=dtype)
            if style == "big-endian":
                return plain.astype(plain.dtype.newbyteorder(">"))
            if style == "subclass":
                return np.ascontiguousarray(plain).view(ArraySubclass)
            if style == "float16":
                return a.astype(np.float16)
            return a.tolist()

    # -- options ---------------------------------------------------------------------------------
    def huge(self):
        return self.pick(HUGE)

    def size_option(self, ordinary, p_absurd=0.04):
        if self.chance(p_absurd):
            return self.huge()
        return self.pick(ordinary)

    def gain_option(self):
        if self.chance(0.06):
            return self.pick(ODD_FLOATS)
        return self.pick([1e-7, 0.0, 1e-3, 0.05, 0.3])

    def max_features(self):
        return self.weighted([
            (20, None), (3, "sqrt"), (2, "log2"), (1, " SQRT "), (3, 1), (3, 2), (2, 0),
            (3, 0.5), (2, 1.0), (1, True), (1, -1), (1, 1.5), (1, math.nan), (1, 2**63),
            (1, "auto"), (1, 1j), (1, 2**64 - 1), (1, 0.0), (1, np.int64(2)),
        ])

    def pairwise_penalty(self):
        return self.weighted([(10, 0.0), (3, 0.05), (1, math.nan), (1, math.inf), (1, -1.0),
                              (1, 1e308), (1, -0.0)])

    def tree_options(self, kind):
        """Constructor keyword arguments (a random subset of them, each ordinary or absurd)."""
        o = {}
        if kind == "clf":
            criteria = ["gini", "entropy", "log_loss", " GINI\t", "Entropy"]
            odd = ["mse", "", "gini\x00", "gin\u00ef", b"gini", 5, None]
        else:
            criteria = ["squared_error", "mse", "friedman_mse", "absolute_error", "mae", " MAE "]
            odd = ["gini", "", "absolute", b"mae", 5]
        if self.chance(0.5):
            o["criterion"] = self.pick(odd) if self.chance(0.05) else self.pick(criteria)
        if self.chance(0.4):
            o["num_partitions"] = (self.pick([0, 1, 1000, *HUGE]) if self.chance(0.06)
                                   else self.pick([2, 2, 3, 4, 5]))
        if self.chance(0.35):
            o["outer_min_leaf_size"] = self.size_option([0, 1, 1, 2, 3, 5, 10])
        if self.chance(0.35):
            o["inner_min_leaf_size"] = self.size_option([0, 1, 1, 2, 3, 5])
        if "zero-leaf-sizes" in self.faults and self.chance(0.1):
            o["outer_min_leaf_size"] = o["inner_min_leaf_size"] = 0
        elif o.get("outer_min_leaf_size") == 0 and o.get("inner_min_leaf_size") == 0:
            o["inner_min_leaf_size"] = 1
        for name in ("outer_min_gain_split", "inner_min_gain_split"):
            if self.chance(0.25):
                o[name] = self.gain_option()
        for name in ("outer_max_depth", "inner_max_depth"):
            if self.chance(0.35):
                o[name] = self.size_option([0, 1, 2, 3, 4, 6])
        for name in ("outer_max_leaf_nodes", "inner_max_leaf_nodes"):
            if self.chance(0.3):
                o[name] = self.size_option([0, 1, 2, 3, 5, 8, 16])
        if self.chance(0.3):
            o["coordinate_descent_max_iters"] = self.size_option(
                [0, 1, 3, 10, 20], p_absurd=0.04 if "descent-cycles" in self.faults else 0)
        if self.chance(0.3):
            o["coordinate_descent_patience"] = self.size_option([0, 1, 2, 5, 8])
        if self.chance(0.2):
            o["coordinate_descent_smart_init"] = self.pick([True, False, np.bool_(True)])
        if self.chance(0.3):
            o["random_state"] = self.size_option([0, 1, 7, 42, 12345], p_absurd=0.2)
        if self.chance(0.3):
            o["max_features"] = self.max_features()
        if self.chance(0.25):
            o["pairwise_candidates"] = self.size_option([0, 1, 2, 3], p_absurd=0.1)
        if self.chance(0.15):
            o["pairwise_penalty"] = self.pairwise_penalty()
        if self.chance(0.02):
            # A wrong type for one option: the binding's argument matching refuses it.
            name = self.pick(["num_partitions", "outer_max_depth", "random_state",
                              "outer_min_gain_split", "pairwise_candidates"])
            o[name] = self.pick([-1, 1.5, "2", None, [2]])
        return o

    def num_classes(self, per_output):
        """num_classes for the tree constructor or numClasses for a discretizer's Train."""
        if self.chance(0.06):
            return self.pick([0, 1, True, 2.5, None, [], [2, -1], [2.0], -2, 2**64 - 1,
                              "3", 1000, [3] * (len(per_output) + 1)])
        if len(per_output) > 1 and self.chance(0.5):
            return list(per_output)
        return max(per_output) if self.chance(0.8) else np.uint64(max(per_output))

    # -- data sets -------------------------------------------------------------------------------
    def layout(self):
        """Logical features as (kind, columns): continuous features of one column and one-hot
        groups of several; returns them and the number of columns."""
        logical, col = [], 0
        for _ in range(self.n_columns()):
            if self.chance(0.2):
                k = self.weighted([(1, 1), (3, 2), (3, 3), (1, 5)])
                logical.append(("categorical", list(range(col, col + k))))
                col += k
            else:
                logical.append(("continuous", [col]))
                col += 1
        return logical, col

    def feature_matrix(self, n, logical, n_cols):
        X = np.zeros((n, n_cols))
        for kind, cols in logical:
            if kind == "categorical":
                X[:, cols] = self.one_hot_block(n, len(cols))
            else:
                X[:, cols[0]] = self.continuous_column(n)
        return self.inject_specials(X)

    def type_name(self, kind):
        if self.chance(0.03):
            return self.pick(["ordinal", 0, None, "", "categorical\x00"])
        if kind == "categorical":
            return self.pick(["categorical", "one_hot", "onehot", " One_Hot"])
        return self.pick(["continuous", "continuous", "numeric", " Continuous "])

    def index_list(self, cols, n_cols):
        indices = list(cols)
        if self.chance(0.12):
            odd = self.weighted([(3, "out"), (2, "huge"), (1, "negative"), (1, "float"),
                                 (1, "bool"), (1, "numpy"), (2, "duplicate"), (2, "empty"),
                                 (1, "extra")])
            if odd == "out":
                indices.append(n_cols + self.r.randint(0, 3))
            elif odd == "huge":
                indices.append(self.huge())
            elif odd == "negative":
                indices.append(-1)
            elif odd == "float":
                indices.append(0.5)
            elif odd == "bool":
                indices = [True for _ in indices] or [False]
            elif odd == "numpy":
                indices = [np.int64(c) for c in indices]
            elif odd == "duplicate":
                indices = indices + indices[:1]
            elif odd == "empty":
                indices = []
            elif n_cols:
                indices.append(self.r.randrange(n_cols))
        if self.chance(0.08):
            form = self.pick(["tuple", "range", "array", "bare", "text", "none"])
            if form == "tuple":
                return tuple(indices)
            if form == "range" and indices and all(type(c) is int and c >= 0 for c in indices):
                return range(indices[0], indices[0] + len(indices))
            if form == "array":
                return np.array(indices, dtype=np.uint64) if all(
                    type(c) is int and 0 <= c < 2**64 for c in indices) else np.array(indices)
            if form == "bare":
                return indices[0] if indices else 0
            if form == "text":
                return "0"
            if form == "none":
                return None
        return indices

    def features_arg(self, logical, n_cols):
        """The trees' `features` list for a layout, now and then broken."""
        if self.chance(0.02):
            return self.pick([None, (), {}, "continuous", [1], ({"type": "continuous",
                                                                 "indices": [0]},)])
        items = []
        for kind, cols in logical:
            item = {"type": self.type_name(kind), "indices": self.index_list(cols, n_cols)}
            if self.chance(0.02):
                item = self.pick([{"type": "continuous"}, {"indices": [0]}, [0], "x", None,
                                  {"type": "continuous", "indices": [0], "extra": 1}])
            items.append(item)
        if items and self.chance(0.05):
            items.append(self.pick(items))
        if len(items) > 1 and self.chance(0.1):
            self.r.shuffle(items)
        return items

    def class_counts(self, n_outputs):
        return [self.weighted([(6, 2), (5, 3), (2, 4), (1, 7)]) for _ in range(n_outputs)]

    def n_outputs(self):
        return self.weighted([(14, 1), (3, 2), (1, 3)])

    def labels(self, X, classes):
        """Class labels (n, len(classes)) as uint64, partly following the first column."""
        n = X.shape[0]
        columns = []
        for c in classes:
            if X.shape[1] and self.chance(0.6):
                with np.errstate(invalid="ignore"):
                    col = np.nan_to_num(X[:, self.r.randrange(X.shape[1])], nan=0.0,
                                        posinf=1.0, neginf=-1.0)
                labels = (col > np.median(col) if n else col > 0).astype(np.uint64)
                labels = (labels + (self.np.random(n) < 0.2) * self.np.integers(0, c, size=n)
                          ) % c
            else:
                labels = self.np.integers(0, c, size=n).astype(np.uint64)
            columns.append(labels.astype(np.uint64))
        y = np.stack(columns, axis=1) if columns else np.zeros((n, 0), np.uint64)
        if n and self.chance(0.04):
            o = self.r.randrange(len(classes))
            y[self.r.randrange(n), o] = self.pick([classes[o], classes[o] + 1, 2**64 - 1])
        return y

    def present_labels(self, y):
        """A label array in some form: 1-D for one output mostly, else 2-D."""
        if y.shape[1] == 1 and self.chance(0.85):
            y = y[:, 0]
        if self.chance(0.85):
            return y
        style = self.pick(["float", "fraction", "int", "negative", "present"])
        if style == "float":
            return y.astype(np.float64)
        if style == "fraction":
            return y.astype(np.float64) + 0.7
        if style == "int":
            return y.astype(np.int64)
        if style == "negative":
            z = y.astype(np.int64)
            if z.size:
                z.flat[self.r.randrange(z.size)] = -1
            return z
        return self.present(y, dtype=np.uint64, p_plain=0.0)

    def targets(self, X, n_outputs, finite=False):
        """Regression targets (n, n_outputs), moderate in size unless huge outliers are on."""
        n = X.shape[0]
        columns = []
        for _ in range(n_outputs):
            scale = self.pick([1.0, 1.0, 10.0, 1e-3, 300.0])
            if X.shape[1] and self.chance(0.6):
                with np.errstate(invalid="ignore"):
                    col = np.nan_to_num(X[:, self.r.randrange(X.shape[1])], nan=0.0,
                                        posinf=1.0, neginf=-1.0)
                base = np.where(col > (np.median(col) if n else 0), 2.0, -1.0)
            else:
                base = np.zeros(n)
            offset = self.pick([0.0, 0.0, 5.0, -5.0, 100.0])
            columns.append((base + self.np.normal(size=n) * self.pick([1.0, 0.1])) * scale
                           + offset * scale)
        y = np.stack(columns, axis=1) if columns else np.zeros((n, 0))
        if n and self.chance(0.15) and not finite:
            mask = self.np.random(y.shape) < self.pick([0.05, 0.3, 1.0])
            y[mask] = self.np.choice([math.nan, math.inf, -math.inf, -0.0, 1e-45],
                                     size=int(mask.sum()))
        if n and "huge-targets" in self.faults and self.chance(0.25):
            for _ in range(self.r.randint(1, 3)):
                y.flat[self.r.randrange(y.size)] = self.pick([1e20, 1e30, -1e30, 3e38, -3.4e38])
        return y

    def present_targets(self, y):
        if y.shape[1] == 1 and self.chance(0.85):
            y = y[:, 0]
        return self.present(y, p_plain=0.85)

    def weights(self, n, finite=False):
        """sample_weight: None or weights of many kinds and forms."""
        if self.chance(0.45):
            return None
        kind = self.weighted([(4, "ones"), (6, "uniform"), (2, "zeros-some"), (1, "zeros"),
                              (2, "negative"), (2, "special"), (1, "tiny"), (1, "huge"),
                              (1, "integers")])
        if kind == "ones":
            w = np.ones(n)
        elif kind == "uniform":
            w = self.np.random(n) * 2
        elif kind == "zeros-some":
            w = np.where(self.np.random(n) < 0.4, 0.0, 1.0)
        elif kind == "zeros":
            w = np.zeros(n)
        elif kind == "negative":
            w = self.np.normal(size=n)
        elif kind == "special":
            w = self.np.random(n)
            mask = self.np.random(n) < 0.2
            odd = [-0.0, 0.0] if finite else [math.nan, math.inf, -math.inf, -0.0]
            w[mask] = self.np.choice(odd, size=int(mask.sum()))
        elif kind == "tiny":
            w = np.full(n, 1e-45)
        elif kind == "huge":
            w = self.np.random(n) * 3e38
        else:
            w = self.np.integers(0, 4, size=n).astype(np.float64) if kind == "integers" else (
                self.np.random(n) * 3)
        if n and self.chance(0.05):
            w = w[:-1] if self.chance(0.5) else np.append(w, 1.0)
        if self.chance(0.15):
            return self.pick([list(w), w.reshape(-1, 1), w.astype(np.float32).tolist()])
        return self.present(w, p_plain=0.8, allow_list=True)
