"""The golden case table and the code that turns one case into its recorded results.

Shared by make_golden.py (which writes the reference) and test_golden.py (which rebuilds every
case and compares). Everything a case records is encoded into plain JSON values whose floats are
bit patterns, so two records compare bit for bit: a double becomes "0x" and 16 hex digits, a
float32 "0x" and 8 hex digits; ints, bools, None and strings stay as they are; a NumPy array
becomes {"dtype", "shape", "values"} with its elements encoded the same way.
"""
import contextlib
import os
import struct

import numpy as np

import Discretizers
import MorvaneTrees as mt
import Velorin

ENV_KEYS = ("QUENTARO_MAE_BACKEND", "QUENTARO_MAE_CD")

# ---- encoding ------------------------------------------------------------------------------


def f64_bits(value):
    return "0x%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def _encode_array(array):
    kind = array.dtype
    if kind == np.float32:
        flat = ["0x%08x" % v for v in array.reshape(-1).view(np.uint32).tolist()]
    elif kind == np.float64:
        flat = ["0x%016x" % v for v in array.reshape(-1).view(np.uint64).tolist()]
    elif kind.kind in "uib":
        flat = array.reshape(-1).tolist()
    else:
        raise TypeError(f"no encoding for arrays of {kind}")
    values = flat
    for size in reversed(array.shape[1:]):
        values = [values[i:i + size] for i in range(0, len(values), size)]
    return {"dtype": str(kind), "shape": list(array.shape), "values": values}


def encode(value):
    if value is None or isinstance(value, (bool, str)):
        return value
    if type(value) is int:
        return value
    if type(value) is float:
        return f64_bits(value)
    if isinstance(value, np.ndarray):
        return _encode_array(value)
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        return {str(k): encode(v) for k, v in value.items()}
    raise TypeError(f"no encoding for {type(value).__name__}")


# ---- data ----------------------------------------------------------------------------------
# A layout is a sequence of column groups: "c" a normal continuous column, "t" a continuous
# column of small integers (many ties), "oh3"/"oh5" a one-hot group whose rows may have no active
# column, "xor" a continuous column, a one-hot pair and a noise column whose target is the XOR of
# the first two (no single feature helps, a pair does).

SPECIAL = np.array([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e-45, -1e-45, 1e-39, -1e-39,
                    3.4028235e38, -3.4028235e38, 1e30, -1e30], np.float32)
ONE_HOT_SPECIAL = np.array([np.nan, np.inf, -np.inf, -0.0, 0.5, np.nextafter(np.float32(0.5),
                            np.float32(0)), 1e-45, 3.4028235e38, -1.0, 2.0], np.float32)


def _group_width(group):
    return {"c": 1, "t": 1, "oh3": 3, "oh5": 5, "xor": 4}[group]


def features_of(layout):
    features, column = [], 0
    for group in layout:
        if group in ("c", "t"):
            features.append({"type": "continuous", "indices": [column]})
        elif group == "xor":
            features += [{"type": "continuous", "indices": [column]},
                         {"type": "categorical", "indices": [column + 1, column + 2]},
                         {"type": "continuous", "indices": [column + 3]}]
        else:
            features.append({"type": "categorical",
                             "indices": list(range(column, column + _group_width(group)))})
        column += _group_width(group)
    return features


def make_x(layout, n, rng):
    """X and two signals computed from the clean values. Only plain arithmetic on the draws:
    vectorised transcendental functions may round differently from one CPU to another."""
    X = np.zeros((n, sum(_group_width(g) for g in layout)), np.float32)
    signal, second = np.zeros(n), np.zeros(n)
    column = 0
    for position, group in enumerate(layout):
        weight = 1.0 / (1 + position)
        if group == "c":
            X[:, column] = rng.normal(size=n)
            signal += weight * X[:, column] / (0.5 + np.abs(X[:, column]))
            second += (position % 2 - 0.5) * X[:, column]
        elif group == "t":
            X[:, column] = rng.integers(0, 5, size=n)
            signal += 0.3 * weight * X[:, column]
            second -= 0.2 * X[:, column]
        elif group == "xor":
            X[:, column] = rng.normal(size=n)
            side = rng.integers(0, 2, size=n)
            X[np.arange(n), column + 1 + side] = 1.0
            X[rng.random(n) < 0.05, column + 1:column + 3] = 0.0
            X[:, column + 3] = rng.normal(size=n)
            xor = (X[:, column] > 0) ^ (side == 1)
            signal += 2.0 * xor - 1.0
            second += np.where(side == 1, X[:, column], -X[:, column])
        else:
            width = _group_width(group)
            category = rng.integers(0, width + 1, size=n)  # width = no active column
            for c in range(width):
                X[category == c, column + c] = 1.0
            offsets = rng.normal(size=width + 1)
            signal += weight * offsets[category]
            second += offsets[::-1][category]
        column += _group_width(group)
    return X, signal, second


def continuous_columns(layout):
    columns, column = [], 0
    for group in layout:
        if group in ("c", "t"):
            columns.append(column)
        elif group == "xor":
            columns += [column, column + 3]
        column += _group_width(group)
    return columns


def one_hot_columns(layout):
    return [c for c in range(sum(_group_width(g) for g in layout))
            if c not in continuous_columns(layout)]


def spoil(X, layout, rng, share=0.08):
    """NaN and infinities in the continuous columns, a few NaN in the one-hot ones."""
    n = X.shape[0]
    for c in continuous_columns(layout):
        X[rng.random(n) < share, c] = np.nan
        X[rng.random(n) < share / 4, c] = np.inf
        X[rng.random(n) < share / 4, c] = -np.inf
    for c in one_hot_columns(layout):
        X[rng.random(n) < share / 4, c] = np.nan


def query_x(layout, n, rng):
    """Fresh rows, then rows that put each special value in each column, then whole rows of one
    special value."""
    X, _, _ = make_x(layout, n, rng)
    spoil(X, layout, rng, share=0.05)
    rows = [X]
    for c in continuous_columns(layout):
        block = np.repeat(X[:1], len(SPECIAL), axis=0)
        block[:, c] = SPECIAL
        rows.append(block)
    for c in one_hot_columns(layout):
        block = np.repeat(X[1:2], len(ONE_HOT_SPECIAL), axis=0)
        block[:, c] = ONE_HOT_SPECIAL
        rows.append(block)
    rows.append(np.repeat(SPECIAL[:, None], X.shape[1], axis=1))
    return np.ascontiguousarray(np.concatenate(rows), dtype=np.float32)


def make_weights(n, rng, whole=False):
    if whole:
        # Whole weights make every class count exact, which the splitters make use of.
        return rng.integers(0, 4, size=n).astype(np.float32)
    w = rng.uniform(0.1, 3.0, size=n)
    w[rng.random(n) < 0.1] = 0.0
    return w.astype(np.float32)


def class_labels(signal, num_classes, rng):
    edges = np.quantile(signal, np.linspace(0, 1, num_classes + 1)[1:-1])
    y = np.digitize(signal, edges)
    flip = rng.random(len(y)) < 0.08
    y[flip] = rng.integers(0, num_classes, size=int(flip.sum()))
    return y.astype(np.uint64)


def training_data(case):
    rng = np.random.default_rng(case["seed"])
    layout = case["layout"]
    X, signal, second = make_x(layout, case["n"], rng)
    noise = rng.normal(size=case["n"])
    if case.get("nonfinite"):
        spoil(X, layout, rng)
    weights = (make_weights(case["n"], rng, whole=case["weights"] == "whole")
               if case.get("weights") else None)
    classes = case.get("num_classes")
    if classes is not None:
        counts = classes if isinstance(classes, list) else [classes]
        y = class_labels(signal, counts[0], rng)
        if case.get("n_outputs", 1) == 2:
            y = np.column_stack([y, class_labels(second, counts[-1], rng)])
    else:
        y = (signal + 0.3 * noise).astype(np.float32)
        if case.get("n_outputs", 1) == 2:
            y = np.column_stack([y, (second + 0.3 * noise[::-1]).astype(np.float32)])
    query = query_x(layout, case.get("n_query", 120), np.random.default_rng(case["seed"] + 1000))
    return X, np.ascontiguousarray(y), weights, query


# ---- the case table ------------------------------------------------------------------------
# "options" go to the tree constructor; "env" sets (or, with None, removes) the absolute-error
# back-end variables around the case; "refine" holds Velorin's arguments after the fit; "slow"
# marks cases skipped in sanitized runs.

INNER = {"D": {}, "L8": {"inner_max_leaf_nodes": 8}, "M20": {"inner_min_leaf_size": 20}}
MIXED = ["c", "oh3", "t", "c", "oh5"]
CONT = ["c", "c", "t", "c"]


def tree_case(name, task, criterion, inner, layout, n, seed, *, env=None, refine=None,
              slow=False, **extra):
    options = {"criterion": criterion, **INNER[inner], **extra.pop("options", {})}
    case = {"name": name, "kind": "tree", "task": task, "options": options, "layout": layout,
            "n": n, "seed": seed, "env": {k: (env or {}).get(k) for k in ENV_KEYS}, **extra}
    if refine is not None:
        case["refine"] = refine
    if slow:
        case["slow"] = True
    return case


def cls(name, criterion, inner, layout, n, seed, **kw):
    kw.setdefault("num_classes", 3)
    return tree_case(name, "classification", criterion, inner, layout, n, seed, **kw)


def reg(name, criterion, inner, layout, n, seed, **kw):
    return tree_case(name, "regression", criterion, inner, layout, n, seed, **kw)


SORT = {"QUENTARO_MAE_BACKEND": "sort"}
BST = {"QUENTARO_MAE_BACKEND": "bst"}
CD = {"QUENTARO_MAE_CD": "1"}

TREE_CASES = [
    cls("cls_gini_p2_D_depth", "gini", "D", CONT, 400, 1, options={"outer_max_depth": 4}),
    cls("cls_entropy_p3_L8_best_nan_w", "entropy", "L8", MIXED, 800, 2, nonfinite=True,
        weights=True, options={"num_partitions": 3, "outer_max_leaf_nodes": 12}),
    cls("cls_gini_p4_M20_best_sqrt", " GINI ", "M20", MIXED, 900, 3,
        options={"num_partitions": 4, "outer_max_leaf_nodes": 10, "max_features": "sqrt",
                 "random_state": 7}),
    cls("cls_logloss_p2_M20_depth_2out_nan", "log_loss", "M20", MIXED, 700, 4, nonfinite=True,
        n_outputs=2, num_classes=[3, 2], options={"outer_max_depth": 3}),
    cls("cls_gini_p3_D_depth_maxf2_nan", "gini", "D", CONT + ["oh3"], 600, 5, nonfinite=True,
        options={"num_partitions": 3, "outer_max_depth": 3, "max_features": 2,
                 "outer_min_leaf_size": 5}),
    cls("cls_entropy_p2_L8_best_frac_w", "entropy", "L8", MIXED, 600, 6, weights=True,
        num_classes=4, options={"outer_max_leaf_nodes": 9, "max_features": 0.6,
                                "coordinate_descent_smart_init": False}),
    cls("cls_gini_p4_L8_depth_2out_w", "gini", "L8", CONT + ["oh3"], 500, 7, weights=True,
        n_outputs=2, num_classes=3, options={"num_partitions": 4, "outer_max_depth": 3,
                                             "max_features": "log2"}),
    cls("cls_gini_pairs_M20_depth", "gini", "M20", ["xor", "c"], 500, 8, num_classes=2,
        expect_pairs=True, options={"pairwise_candidates": 2, "outer_max_depth": 2}),
    cls("cls_entropy_pairs_M20_best_w_nan", "entropy", "M20", ["xor", "oh3"], 600, 9,
        num_classes=2, weights=True, nonfinite=True, expect_pairs=True,
        options={"pairwise_candidates": 3, "pairwise_penalty": 0.01,
                 "outer_max_leaf_nodes": 6, "num_partitions": 3}),
    reg("reg_se_p2_D_depth", "squared_error", "D", CONT, 400, 11, options={"outer_max_depth": 4}),
    reg("reg_se_p3_L8_best_nan_w", "squared_error", "L8", MIXED, 800, 12, nonfinite=True,
        weights=True, options={"num_partitions": 3, "outer_max_leaf_nodes": 12}),
    reg("reg_mse_p4_M20_best_2out", "MSE ", "M20", MIXED, 700, 13, n_outputs=2,
        options={"num_partitions": 4, "outer_max_leaf_nodes": 10, "max_features": 3}),
    reg("reg_se_p2_M20_depth_log2_nan", "squared_error", "M20", CONT + ["oh3"], 600, 14,
        nonfinite=True, options={"outer_max_depth": 3, "max_features": "log2",
                                 "random_state": 3}),
    reg("reg_mae_default_D", "absolute_error", "D", MIXED, 300, 15, nonfinite=True,
        options={"outer_max_depth": 3}),
    reg("reg_mae_sort_D", "absolute_error", "D", MIXED, 300, 15, nonfinite=True, env=SORT,
        options={"outer_max_depth": 3}),
    reg("reg_mae_bst_D", "absolute_error", "D", MIXED, 300, 15, nonfinite=True, env=BST,
        options={"outer_max_depth": 3}),
    reg("reg_mae_bst_L8_p3_best_w", "mae", "L8", MIXED, 600, 16, weights=True, env=BST,
        options={"num_partitions": 3, "outer_max_leaf_nodes": 10}),
    reg("reg_mae_sort_M20_p4_2out_nan", "absolute_error", "M20", MIXED, 500, 17,
        nonfinite=True, n_outputs=2, env=SORT,
        options={"num_partitions": 4, "outer_max_depth": 3, "max_features": 0.5}),
    reg("reg_mae_cd_default_L8_p3_w", "absolute_error", "L8", MIXED, 500, 18, weights=True,
        env=CD, options={"num_partitions": 3, "outer_max_leaf_nodes": 8}),
    reg("reg_mae_cd_bst_M20_p4_nan", "absolute_error", "M20", CONT + ["oh5"], 500, 19,
        nonfinite=True, env={**CD, **BST}, options={"num_partitions": 4, "outer_max_depth": 3}),
    reg("reg_mae_cd_sort_D_p3_nan", "absolute_error", "D", MIXED, 300, 26, nonfinite=True,
        env={**CD, **SORT}, options={"num_partitions": 3, "outer_max_depth": 3}),
    reg("reg_se_pairs_M20_depth", "squared_error", "M20", ["xor", "c"], 500, 20,
        expect_pairs=True, options={"pairwise_candidates": 2, "outer_max_depth": 2}),
    reg("reg_mae_pairs_M20_best_w", "absolute_error", "M20", ["xor", "t"], 500, 21,
        weights=True, expect_pairs=True,
        options={"pairwise_candidates": 2, "outer_max_leaf_nodes": 5}),
    cls("cls_gini_p3_D_best_whole_w", "gini", "D", MIXED, 900, 27, weights="whole",
        nonfinite=True, options={"num_partitions": 3, "outer_max_leaf_nodes": 12}),
    cls("cls_entropy_p2_L8_depth_whole_w_2out", "entropy", "L8", CONT + ["oh3"], 700, 28,
        weights="whole", n_outputs=2, num_classes=[4, 2], options={"outer_max_depth": 3}),
    cls("cls_gini_p2_M20_best_whole_w_5cls", "gini", "M20", CONT, 700, 29, weights="whole",
        num_classes=5, options={"outer_max_leaf_nodes": 10}),
    # Larger trees: many bins per node and long best-first growth.
    cls("cls_entropy_p2_D_best_nan_w_big", "entropy", "D", MIXED, 2000, 22, nonfinite=True,
        weights=True, slow=True, options={"outer_max_leaf_nodes": 40}),
    cls("cls_gini_p3_M20_best_pairs_big", "gini", "M20", ["xor", "c", "oh3"], 2000, 23,
        expect_pairs=True, slow=True,
        options={"num_partitions": 3, "outer_max_leaf_nodes": 30, "pairwise_candidates": 3}),
    reg("reg_se_p3_D_best_nan_big", "squared_error", "D", MIXED, 2000, 24, nonfinite=True,
        slow=True, options={"num_partitions": 3, "outer_max_leaf_nodes": 40}),
    reg("reg_mae_default_D_big", "absolute_error", "D", MIXED, 1500, 25, nonfinite=True,
        weights=True, slow=True, options={"outer_max_depth": 4}),
    reg("reg_mae_sort_D_big", "absolute_error", "D", MIXED, 1500, 25, nonfinite=True,
        weights=True, env=SORT, slow=True, options={"outer_max_depth": 4}),
    reg("reg_mae_bst_D_big", "absolute_error", "D", MIXED, 1500, 25, nonfinite=True,
        weights=True, env=BST, slow=True, options={"outer_max_depth": 4}),
    # Refinement of fitted trees.
    cls("ref_cls_gini_lam0", "gini", "L8", MIXED, 600, 31, nonfinite=True,
        refine={"n_runs": 4}, options={"outer_max_leaf_nodes": 10, "num_partitions": 3}),
    cls("ref_cls_entropy_lam_pairs", "entropy", "M20", ["xor", "c"], 500, 32, num_classes=2,
        expect_pairs=True, refine={"n_runs": 3, "lambda_": 0.02, "tao_pair_scale": 0.5},
        options={"pairwise_candidates": 2, "outer_max_depth": 3}),
    cls("ref_cls_gini_lam_2out_w", "gini", "M20", MIXED, 600, 33, weights=True, n_outputs=2,
        num_classes=[3, 2], refine={"n_runs": 3, "lambda_": 0.01, "sample_weight": True},
        options={"outer_max_depth": 3}),
    reg("ref_reg_se_lam0_nan", "squared_error", "L8", MIXED, 600, 34, nonfinite=True,
        refine={"n_runs": 4}, options={"outer_max_leaf_nodes": 16}),
    reg("ref_reg_se_lam_w", "squared_error", "M20", CONT + ["oh3"], 600, 35, weights=True,
        refine={"n_runs": 3, "lambda_": 0.05, "sample_weight": True},
        options={"outer_max_depth": 3}),
    reg("ref_reg_mae_lam", "absolute_error", "M20", MIXED, 400, 36,
        refine={"n_runs": 2, "lambda_": 0.01}, options={"outer_max_depth": 3}),
    reg("ref_reg_se_lam_pairs", "squared_error", "M20", ["xor", "t"], 500, 37,
        expect_pairs=True, refine={"n_runs": 3, "lambda_": 0.01, "tao_pair_scale": 2.0},
        options={"pairwise_candidates": 2, "outer_max_depth": 3}),
]


def disc_case(name, cls_name, criterion, layout, n, seed, features, **extra):
    return {"name": name, "kind": "discretizer", "class": cls_name, "criterion": criterion,
            "layout": layout, "n": n, "seed": seed, "features": features,
            "env": {k: None for k in ENV_KEYS}, **extra}


UNI_LAYOUT = ["c", "t", "c"]
CAT_LAYOUT = ["oh5", "c", "oh3"]

DISCRETIZER_CASES = [
    disc_case("disc_uc_gini_nan_w", "UnivariateClassificationDiscretizer", "gini", UNI_LAYOUT,
              500, 41, [0], num_classes=3, nonfinite=True, weights=True),
    disc_case("disc_uc_entropy_leaves_2out", "UnivariateClassificationDiscretizer", "Entropy",
              UNI_LAYOUT, 400, 42, [1], num_classes=[3, 2], n_outputs=2,
              train={"minLeafSize": 5, "maxLeafNodes": 6}),
    disc_case("disc_ur_se_nan_w", "UnivariateRegressionDiscretizer", "squared_error",
              UNI_LAYOUT, 500, 43, [2], nonfinite=True, weights=True,
              train={"minLeafSize": 10}),
    disc_case("disc_ur_ae_depth_2out", "UnivariateRegressionDiscretizer", "absolute_error",
              UNI_LAYOUT, 400, 44, [0], n_outputs=2, nonfinite=True, train={"maxDepth": 3}),
    disc_case("disc_cc_gini_w", "CategoricalClassificationDiscretizer", "gini", CAT_LAYOUT,
              500, 45, [0, 1, 2, 3, 4], num_classes=3, weights=True),
    disc_case("disc_cc_entropy_nan_2out", "CategoricalClassificationDiscretizer", "entropy",
              CAT_LAYOUT, 400, 46, [6, 7, 8], num_classes=2, n_outputs=2, nonfinite=True,
              train={"minGainSplit": 0.0}),
    disc_case("disc_cr_se_nan", "CategoricalRegressionDiscretizer", "squared_error",
              CAT_LAYOUT, 500, 47, [0, 1, 2, 3, 4], nonfinite=True, train={"maxLeafNodes": 3}),
    disc_case("disc_cr_ae_w", "CategoricalRegressionDiscretizer", "mae", CAT_LAYOUT, 400, 48,
              [6, 7, 8], weights=True),
]

CASES = TREE_CASES + DISCRETIZER_CASES


# ---- running one case ----------------------------------------------------------------------


@contextlib.contextmanager
def environment(settings):
    saved = {k: os.environ.get(k) for k in settings}
    try:
        for key, value in settings.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        yield
    finally:
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


def tree_record(model, query):
    record = {"export": model.tree_export(), "predict": model.predict(query)}
    if isinstance(model, mt.ClassificationMorvaneTree):
        record["predict_proba"] = model.predict_proba(query)
        record["classes_per_output"] = model.classes_per_output
    else:
        record["leaf_regression_stats"] = model.leaf_regression_stats
        record["leaf_num_samples"] = model.leaf_num_samples
    for name in ("feature_importance", "num_nodes", "num_leaves", "n_outputs", "is_fitted",
                 "has_pair_nodes"):
        record[name] = getattr(model, name)
    return record


def run_tree(case):
    X, y, weights, query = training_data(case)
    if case["task"] == "classification":
        model = mt.ClassificationMorvaneTree(num_classes=case["num_classes"], **case["options"])
    else:
        model = mt.RegressionMorvaneTree(**case["options"])
    model.fit(X, y, weights, features_of(case["layout"]))
    refine = case.get("refine")
    if refine is None:
        return tree_record(model, query)
    before = model.tree_export()
    arguments = {k: v for k, v in refine.items() if k != "sample_weight"}
    Velorin.Velorin(model, X, y, weights if refine.get("sample_weight") else None, **arguments)
    record = tree_record(model, query)
    # Which nodes the refinement rewrote, so a difference shows whether fit or refinement moved.
    record["refined_nodes"] = [i for i, (a, b) in enumerate(zip(before["nodes"],
                                                                record["export"]["nodes"]))
                               if encode(a) != encode(b)]
    return record


def run_discretizer(case):
    X, y, weights, query = training_data(case)
    d = getattr(Discretizers, case["class"])(case["criterion"])
    features = np.array(case["features"], np.uint64)
    train = dict(case.get("train", {}), sample_weight=weights)
    if "num_classes" in case:
        d.Train(X, features, y, case["num_classes"], **train)
    else:
        d.Train(X, features, y, **train)
    return {"numLeaves": d.numLeaves, "getBinPredictions": d.getBinPredictions(),
            "getLeafNodeWeights": d.getLeafNodeWeights(),
            "getInSampleDiscretizations": d.getInSampleDiscretizations(),
            "transform": d.transform(query)}


def run_case(case):
    """The encoded record of one case, with the back-end variables set as the case says."""
    with environment(case["env"]):
        if case["kind"] == "tree":
            record = run_tree(case)
        else:
            record = run_discretizer(case)
    return encode(record)


def case_key(case):
    """The case's definition as stored next to its record: a changed table is caught before the
    results are compared."""
    return encode({k: v for k, v in case.items() if k != "slow"})
