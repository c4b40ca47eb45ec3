"""What a consistent model looks like: its export routes rows to the leaves that `predict` reads,
its outputs have the shapes, ranges and sums they must have, and a discretizer's bins agree
with its own transform. Every check raises Violation with a short reason."""
import math

import numpy as np


class Violation(Exception):
    pass


def fail(reason):
    raise Violation(reason)


OUT_OF_RANGE = -1  # walk(): a router on the row's path reads a column the row does not have


# -- routing a row through a tree's export ----------------------------------------------------
def _univariate_bin(node, row):
    x = row[node["features"][0]]
    thresholds = node["thresholds"]
    if not math.isfinite(x):
        return len(thresholds)
    for i, bound in enumerate(thresholds):
        if bound >= x:
            return i
    fail(f"node {node['id']}: value {x!r} above every threshold")


def _categorical_bin(node, row):
    bins = node["bin_categories"]
    best = None
    for column in node["features"]:
        if row[column] >= 0.5:
            found = next((b for b, columns in enumerate(bins) if column in columns), None)
            if found is None:
                fail(f"node {node['id']}: column {column} in no bin")
            best = found if best is None else min(best, found)
    return len(bins) - 1 if best is None else best


def _pair_bin(node, row):
    axes, inner = node["pair_axes"], node["pair_inner_tree"]
    i = 0
    for _ in range(len(inner) + 1):
        test = inner[i]
        if test["is_leaf"]:
            return test["bin"]
        axis = axes[test["axis"]]
        if axis["kind"] == "categorical":
            missing = not any(row[c] >= 0.5 for c in axis["columns"])
        else:
            missing = not math.isfinite(row[axis["columns"][0]])
        if missing:
            i = test["missing"]
            continue
        x = row[test["feature"]]
        if test["kind"] == "categorical":
            i = test["right"] if x >= 0.5 else test["left"]
        else:
            i = test["left"] if test["threshold"] >= x else test["right"]
    fail(f"node {node['id']}: pair router does not reach a leaf")


def walk(export, row):
    """The leaf index that row (a list of floats) reaches, or OUT_OF_RANGE."""
    nodes = export["nodes"]
    a = export["root_index"]
    for _ in range(len(nodes) + 1):
        node = nodes[a]
        if node["is_leaf"]:
            return a
        if any(c >= len(row) for c in node["features"]):
            return OUT_OF_RANGE
        if node.get("routing_kind") == "pair":
            b = _pair_bin(node, row)
        elif node["is_categorical"]:
            b = _categorical_bin(node, row)
        else:
            b = _univariate_bin(node, row)
        if b >= len(node["bin_to_partition"]):
            fail(f"node {a}: bin {b} outside bin_to_partition")
        p = node["bin_to_partition"][b]
        if p >= len(node["children"]):
            fail(f"node {a}: partition {p} outside children")
        a = node["children"][p]
    fail("routing does not reach a leaf")


def columns_read(export):
    """One more than the largest X column any router reads (0 for a single leaf)."""
    return max((c + 1 for node in export["nodes"] for c in node["features"]), default=0)


# -- leaf outputs as the export holds them ----------------------------------------------------
def leaf_labels(node):
    labels = []
    for counts in node["class_counts"]:
        if any(math.isnan(c) for c in counts):
            return None  # the argmax of a NaN count is not defined
        labels.append(max(range(len(counts)), key=lambda k: (counts[k], -k)))
    return labels


def leaf_proba(node, o, n_classes):
    counts = node["class_counts"][o]
    total = 0.0
    for k in range(n_classes):
        total += counts[k] if k < len(counts) else 0.0
    if total <= 0:
        return np.full(n_classes, np.float32(1.0) / np.float32(n_classes), np.float32)
    return np.array([(counts[k] if k < len(counts) else 0.0) / total for k in range(n_classes)],
                    dtype=np.float32)


def leaf_values(node, n_outputs):
    value = node["value"]
    values = value if isinstance(value, list) else [value]
    return [values[o] if o < len(values) else 0.0 for o in range(n_outputs)]


# -- a fitted tree --------------------------------------------------------------------------
def check_structure(model, kind, export):
    nodes = export["nodes"]
    n = len(nodes)
    if n == 0 or export["num_nodes"] != n or model.num_nodes != n:
        fail(f"node counts disagree: {n}, {export['num_nodes']}, {model.num_nodes}")
    if export["root_index"] != 0:
        fail("root is not node 0")
    n_out = export["num_outputs"]
    if model.n_outputs != n_out or n_out < 1:
        fail("n_outputs disagrees with the export")
    if kind == "clf":
        classes = export["classes_per_output"]
        if (export["num_classes"] != classes or model.classes_per_output != classes
                or len(classes) != n_out):
            fail("class counts per output disagree")
    parents = [0] * n
    leaves = 0
    for i, node in enumerate(nodes):
        if node["id"] != i:
            fail(f"node {i} has id {node['id']}")
        if kind == "clf" and [len(c) for c in node["class_counts"]] != classes:
            fail(f"node {i}: class_counts shape")
        if node["is_leaf"]:
            leaves += 1
            if node["children"] or node["features"] or node["feature"] is not None:
                fail(f"leaf {i} routes")
            if kind == "reg":
                value = node["value"]
                if (n_out == 1) != isinstance(value, float) or (
                        n_out > 1 and len(value) != n_out):
                    fail(f"leaf {i}: value {value!r} for {n_out} outputs")
            continue
        children = node["children"]
        if not 2 <= len(children) <= export["num_partitions"]:
            fail(f"node {i}: {len(children)} children")
        for c in children:
            if not i < c < n:
                fail(f"node {i}: child id {c}")
            parents[c] += 1
            if nodes[c]["depth"] != node["depth"] + 1:
                fail(f"node {c}: depth")
        to_partition = node["bin_to_partition"]
        if not to_partition or max(to_partition) >= len(children) or not node["features"]:
            fail(f"node {i}: bin_to_partition {to_partition} for {len(children)} children")
        if node.get("routing_kind") == "pair":
            if len(node["pair_features"]) != 2 or node["is_categorical"] or node["thresholds"]:
                fail(f"node {i}: pair router keys")
            if max(node["pair_leaf_bins"]) >= len(to_partition):
                fail(f"node {i}: pair leaf bins beyond bin_to_partition")
            continue
        if node["nan_prediction_partition"] != to_partition[-1]:
            fail(f"node {i}: nan_prediction_partition")
        if node["is_categorical"]:
            bins = node["bin_categories"]
            if len(bins) != len(to_partition) or bins[-1] or node["thresholds"]:
                fail(f"node {i}: categorical bins {bins} for {len(to_partition)} entries")
        else:
            t = node["thresholds"]
            if len(to_partition) != len(t) + 1 or t[-1] != math.inf or any(
                    not a < b for a, b in zip(t, t[1:])):
                fail(f"node {i}: thresholds {t} for {len(to_partition)} bins")
    if parents[0] or any(p != 1 for p in parents[1:]):
        fail("nodes do not form a tree")
    if leaves != model.num_leaves:
        fail(f"num_leaves {model.num_leaves}, export has {leaves}")
    if model.has_pair_nodes != any("routing_kind" in node for node in nodes):
        fail("has_pair_nodes disagrees with the export")


def check_importance(model, n_logical):
    importance = model.feature_importance
    if importance.dtype != np.float64 or importance.shape != (n_logical,):
        fail(f"feature_importance {importance.dtype} {importance.shape} for {n_logical}")
    if not np.all(np.isfinite(importance)) or np.any(importance < 0):
        fail(f"feature_importance {importance}")
    total = float(importance.sum())
    if total != 0.0 and abs(total - 1.0) > 1e-9:
        fail(f"feature_importance sums to {total}")


def expected_shape(n, n_out):
    return (n,) if n_out == 1 else (n, n_out)


def _leaves(export, X, rows):
    leaves = {s: walk(export, X[s].tolist()) for s in rows}
    if OUT_OF_RANGE in leaves.values():
        fail("checked rows do not cover the routed columns")
    return leaves


def check_predict(kind, export, X, rows, info, predicted):
    """predict's result on X (float32, 2-D): shape and type, the leaves the export sends the
    given rows to, and (on every row) the range of the labels or of the targets."""
    n_out = export["num_outputs"]
    want = np.uint64 if kind == "clf" else np.float64
    if predicted.dtype != want or predicted.shape != expected_shape(len(X), n_out):
        fail(f"predict gave {predicted.dtype} {predicted.shape}")
    by_row = predicted.reshape(len(X), n_out)
    nodes = export["nodes"]
    if kind == "reg":
        for s, leaf in _leaves(export, X, rows).items():
            if not np.array_equal(by_row[s], leaf_values(nodes[leaf], n_out), equal_nan=True):
                fail(f"row {s}: predict {by_row[s]} but leaf {leaf} holds "
                     f"{nodes[leaf]['value']}")
        bounds = info.get("target_range")
        if bounds is not None and len(X):
            low, high = widen(bounds, 1e-6)
            if np.any(np.isnan(by_row)) or np.any(by_row < low) or np.any(by_row > high):
                fail(f"predictions {by_row.min(axis=0)} .. {by_row.max(axis=0)} outside the "
                     f"targets' range {bounds[0]} .. {bounds[1]}")
        return
    for s, leaf in _leaves(export, X, rows).items():
        labels = leaf_labels(nodes[leaf])
        if labels is not None and by_row[s].tolist() != labels:
            fail(f"row {s}: predict {by_row[s].tolist()} but leaf {leaf} counts give {labels}")
    if np.any(by_row >= np.array(export["classes_per_output"], dtype=np.uint64)):
        fail("predicted label out of range")


def check_proba(export, X, rows, info, proba):
    n_out = export["num_outputs"]
    classes = export["classes_per_output"]
    per_output = proba if isinstance(proba, list) else [proba]
    if isinstance(proba, list) != (n_out > 1) or len(per_output) != n_out:
        fail(f"predict_proba gave {type(proba).__name__} for {n_out} outputs")
    nodes = export["nodes"]
    leaves = _leaves(export, X, rows)
    for o, matrix in enumerate(per_output):
        if matrix.dtype != np.float32 or matrix.shape != (len(X), classes[o]):
            fail(f"predict_proba output {o}: {matrix.dtype} {matrix.shape}")
        for s, leaf in leaves.items():
            if not np.array_equal(matrix[s], leaf_proba(nodes[leaf], o, classes[o]),
                                  equal_nan=True):
                fail(f"row {s} output {o}: proba {matrix[s]} but leaf {leaf} counts "
                     f"{nodes[leaf]['class_counts'][o]}")
        if info.get("clean") and len(X):
            sums = matrix.astype(np.float64).sum(axis=1)
            if np.any(np.abs(sums - 1.0) > 1e-5) or np.any(matrix < 0) or np.any(matrix > 1):
                fail(f"predict_proba rows sum to {sums.min()} .. {sums.max()}")


def outcome(fn, *args):
    """fn's result, or the type and text of the exception it raised."""
    try:
        return fn(*args)
    except Exception as error:  # noqa: BLE001
        return ("raised", type(error).__name__, str(error))


def tree_state(model, kind, probe):
    """Everything observable about a fitted tree, compared exactly after a failed call."""
    def flat(value):
        if isinstance(value, np.ndarray):
            return (value.dtype.str, value.shape, value.tobytes())
        if isinstance(value, list):
            return [flat(v) for v in value]
        return value
    state = [repr(outcome(model.tree_export)), flat(outcome(model.predict, probe))]
    if kind == "clf":
        state.append(flat(outcome(model.predict_proba, probe)))
    else:
        state += [repr(model.leaf_regression_stats), repr(model.leaf_num_samples)]
    return state


# -- what the conversions make of an argument ------------------------------------------------
def converted(value, dtype):
    """The C-ordered array of dtype that NumPy's forced conversion makes of value, or None."""
    try:
        return np.array(value, dtype=dtype, order="C")
    except Exception:  # noqa: BLE001 - whatever NumPy refuses
        return None


def as_2d(y):
    """Targets or labels as (n_samples, n_outputs)."""
    return y[:, None] if y.ndim == 1 else y


def refused_view(value):
    """True for an input the modules view rather than copy and must refuse as read-only."""
    return (isinstance(value, np.ndarray) and value.dtype == np.float32
            and value.dtype.isnative and value.flags.c_contiguous and not value.flags.writeable)


def clean_weights(weights):
    """None (no weights) or float32 weights, all finite and non-negative."""
    return weights is None or bool(np.all(np.isfinite(weights)) and np.all(weights >= 0))


def value_range(y, weights, zero, previous=None):
    """Per output (y is n x outputs), the range that weighted means and medians of y stay in,
    joined with previous; zero adds 0, the value of a leaf or bin without weight. None when
    it cannot be bounded."""
    if y is None or not clean_weights(weights) or not np.all(np.isfinite(y)):
        return None
    n_out = y.shape[1]
    low = np.full(n_out, 0.0 if zero or len(y) == 0 else math.inf)
    high = np.full(n_out, 0.0 if zero or len(y) == 0 else -math.inf)
    if len(y):
        low, high = np.minimum(low, y.min(axis=0)), np.maximum(high, y.max(axis=0))
    if previous is not None:
        if len(previous[0]) != n_out:
            return None
        low, high = np.minimum(low, previous[0]), np.maximum(high, previous[1])
    return (low, high)


def widen(bounds, relative):
    """bounds with room for rounding, relative to each bound's own size."""
    low, high = bounds
    return (low - relative * np.maximum(1.0, np.abs(low)),
            high + relative * np.maximum(1.0, np.abs(high)))


def has_zero(weights):
    return weights is not None and bool(np.any(weights == 0))


# -- a trained discretizer --------------------------------------------------------------------
def discretizer_state(d, probe):
    try:
        weights = d.getLeafNodeWeights()
    except RuntimeError:
        return ("untrained", d.numLeaves)
    bins = [a.tolist() for a in d.getInSampleDiscretizations()]
    predictions = d.getBinPredictions()
    try:
        routed = d.transform(probe).tobytes() if probe is not None else None
    except (ValueError, IndexError, RuntimeError) as error:
        routed = type(error).__name__
    return (repr(weights), repr(bins), predictions.dtype.str, predictions.shape,
            predictions.tobytes(), d.numLeaves, routed)


def check_discretizer(d, categorical, X, features, y, classes, info):
    """After a successful Train on X (float32, n x f), features (uint64), y (n x outputs)."""
    n = X.shape[0]
    try:
        weights = d.getLeafNodeWeights()
    except RuntimeError:
        column = X[:, features[0]] if len(features) and features[0] < X.shape[1] else None
        if not categorical and column is not None and not np.isfinite(column).any():
            return  # a feature without any finite value trains nothing
        fail("Train returned but the discretizer is untrained")
    leaves = d.numLeaves
    bins = d.getInSampleDiscretizations()
    if len(weights) != leaves + 1 or len(bins) != leaves + 1 or leaves < 1:
        fail(f"{leaves} leaves but {len(weights)} weights and {len(bins)} bins")
    home = np.full(n, -1, np.int64)
    for b, members in enumerate(bins):
        if members.dtype != np.uint64 or members.ndim != 1:
            fail("in-sample bins are not 1-D uint64 arrays")
        if np.any(members >= n) or np.any(home[members.astype(np.int64)] != -1):
            fail(f"bin {b} holds an unknown or repeated sample")
        home[members.astype(np.int64)] = b
    if np.any(home < 0):
        fail("a training sample is in no bin")
    n_out = y.shape[1]
    predictions = d.getBinPredictions()
    entries = leaves + 1 if categorical else leaves
    if predictions.shape[:1] != (entries,) or (n_out > 1) != (predictions.ndim == 2):
        fail(f"getBinPredictions shape {predictions.shape} for {leaves} leaves, {n_out} outputs")
    table = predictions.reshape(entries, -1)
    if categorical and np.any(table[-1] != 0):
        fail("the missing bin predicts something")
    if classes is not None:
        if predictions.dtype != np.uint64 or np.any(table >= np.array(classes, np.uint64)):
            fail(f"bin predictions {table.tolist()} for classes {classes}")
    elif predictions.dtype != np.float32:
        fail(f"regression bin predictions of {predictions.dtype}")
    elif info.get("target_range"):
        low, high = widen(info["target_range"], 1e-5)
        filled = table[:leaves][[len(bins[b]) > 0 for b in range(leaves)]]
        if np.any(filled < low) or np.any(filled > high):
            fail(f"bin predictions {filled.tolist()[:6]} outside the targets' range "
                 f"{info['target_range'][0]} .. {info['target_range'][1]}")
    if info.get("clean") and any(w < 0 for w in weights):
        fail("negative bin weight from non-negative weights")
    routed = d.transform(X)
    if routed.dtype != np.uint64 or routed.shape != (n,):
        fail(f"transform gave {routed.dtype} {routed.shape}")
    if categorical:
        active = (X[:, features] >= 0.5).any(axis=1) if len(features) else np.zeros(n, bool)
        expected = np.where(active, home, leaves)
    else:
        expected = home
    if not np.array_equal(routed, expected):
        s = int(np.flatnonzero(routed != expected)[0])
        fail(f"sample {s} trained into bin {home[s]} but transforms to {routed[s]}")
