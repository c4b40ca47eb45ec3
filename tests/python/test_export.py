"""tree_export: the snapshot of small hand-fitted trees, its key layout, and routing through it."""
import copy
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import MorvaneTrees as mt
from helpers import continuous

NAN = np.float32(np.nan)
NONE = type(None)
CATEGORICAL_GROUP = {"type": "categorical", "indices": [0, 1, 2]}


def column(values):
    return np.array(values, dtype=np.float32).reshape(-1, 1)


def leaf(node_id, depth, impurity, task_keys):
    return {"id": node_id, "depth": depth, "is_leaf": True, "impurity": impurity, **task_keys,
            "feature": None, "features": [], "thresholds": [], "bin_to_partition": [],
            "bin_counts": [], "bin_sample_counts": [], "children": []}


def test_classification_tree_with_a_missing_value_bin():
    model = mt.ClassificationMorvaneTree(criterion=" Gini ", num_classes=2)
    model.fit(column([1, 2, 3, 4, NAN]), np.array([0, 0, 1, 1, 1], np.uint64), None, continuous(1))
    exported = model.tree_export()
    assert exported == {
        "num_partitions": 2, "num_nodes": 3, "root_index": 0, "num_classes": [2],
        "num_outputs": 1, "classes_per_output": [2], "criterion": " Gini ",
        "nodes": [
            {"id": 0, "depth": 0, "is_leaf": False, "impurity": 0.48,
             "class_counts": [[2.0, 3.0]], "n_samples": 5, "feature": 0, "features": [0],
             "is_categorical": False, "thresholds": [2.5, math.inf],
             # The NaN sample's bin comes last and joins the class-1 branch.
             "bin_to_partition": [0, 1, 1],
             "bin_counts": [[[2.0, 0.0]], [[0.0, 2.0]], [[0.0, 1.0]]],
             "bin_weights": [2.0, 2.0, 1.0], "bin_sample_counts": [2, 2, 1],
             "nan_prediction_partition": 1, "children": [1, 2]},
            leaf(1, 1, 0.0, {"class_counts": [[2.0, 0.0]], "n_samples": 2}),
            leaf(2, 1, 0.0, {"class_counts": [[0.0, 3.0]], "n_samples": 3}),
        ]}
    # Keys come in a fixed order, not only as a set.
    assert list(exported) == ["num_partitions", "num_nodes", "root_index", "num_classes",
                              "num_outputs", "classes_per_output", "criterion", "nodes"]
    assert list(exported["nodes"][0]) == [
        "id", "depth", "is_leaf", "impurity", "class_counts", "n_samples", "feature", "features",
        "is_categorical", "thresholds", "bin_to_partition", "bin_counts", "bin_weights",
        "bin_sample_counts", "nan_prediction_partition", "children"]


def test_regression_tree_on_a_one_hot_group():
    X = np.array([[1, 0, 0], [1, 0, 0], [0, 1, 0], [0, 1, 0], [0, 0, 1], [0, 0, 1]], np.float32)
    y = np.array([0, 0, 10, 10, 0, 0], np.float32)
    model = mt.RegressionMorvaneTree()
    model.fit(X, y, None, [CATEGORICAL_GROUP])
    exported = model.tree_export()
    root = exported["nodes"][0]
    # The missing-value bin is empty in training; where it goes is the branch search's choice.
    missing_partition = root["bin_to_partition"][2]
    assert exported == {
        "num_partitions": 2, "num_nodes": 3, "root_index": 0, "num_outputs": 1,
        "criterion": "squared_error",
        "nodes": [
            {"id": 0, "depth": 0, "is_leaf": False, "impurity": pytest.approx(200 / 9),
             "value": None, "n_samples": 6, "feature": None, "features": [0, 1, 2],
             "is_categorical": True, "thresholds": [], "bin_categories": [[1], [0, 2], []],
             "bin_to_partition": [0, 1, missing_partition],
             "bin_counts": [[[20.0, 200.0]], [[0.0, 0.0]], [[0.0, 0.0]]],
             "bin_weights": [2.0, 4.0, 0.0], "bin_sample_counts": [2, 4, 0],
             "nan_prediction_partition": missing_partition, "children": [1, 2]},
            leaf(1, 1, 0.0, {"value": 10.0, "n_samples": 2}),
            leaf(2, 1, 0.0, {"value": 0.0, "n_samples": 4}),
        ]}
    assert list(root) == [
        "id", "depth", "is_leaf", "impurity", "value", "n_samples", "feature", "features",
        "is_categorical", "thresholds", "bin_categories", "bin_to_partition", "bin_counts",
        "bin_weights", "bin_sample_counts", "nan_prediction_partition", "children"]

    # Two outputs: leaf values become lists, bin counts hold one pair of sums per output.
    model.fit(X, np.column_stack([y, 2 * y]), None, [CATEGORICAL_GROUP])
    exported = model.tree_export()
    assert exported["num_outputs"] == 2
    assert [node["value"] for node in exported["nodes"]] == [None, [10.0, 20.0], [0.0, 0.0]]
    assert exported["nodes"][0]["bin_counts"][0] == [[20.0, 200.0], [40.0, 800.0]]


@pytest.mark.parametrize("weights, n_samples", [
    ([1.0, 1.5], 3),     # 2.5 rounds away from zero
    ([1.0, 1.4], 2),
    ([-1.0, -2.0], 0),   # a negative weight sum is no count, not a wrapped one
    ([np.nan, 1.0], 0),
    ([3e38, 3e38], 2**64 - 1),
])
def test_classification_root_leaf_counts_its_weight(weights, n_samples):
    model = mt.ClassificationMorvaneTree(num_classes=2)
    model.fit(column([1, 2]), np.array([1, 1], np.uint64), np.array(weights, np.float32),
              continuous(1))
    exported = model.tree_export()
    assert (exported["num_nodes"], exported["root_index"], len(exported["nodes"])) == (1, 0, 1)
    node = exported["nodes"][0]
    assert node["n_samples"] == n_samples and type(node["n_samples"]) is int
    assert node == leaf(0, 0, node["impurity"], {"class_counts": node["class_counts"],
                                                  "n_samples": n_samples})


@pytest.mark.parametrize("cls, kwargs", [
    (mt.ClassificationMorvaneTree, {"num_classes": 2}),
    (mt.RegressionMorvaneTree, {}),
], ids=["classification", "regression"])
def test_unfitted_model_is_refused(cls, kwargs):
    with pytest.raises(RuntimeError, match="^tree_export: model is not fitted$"):
        cls(**kwargs).tree_export()


# ---- key layout ------------------------------------------------------------------------------

def mixed_data(n, seed):
    """Column 0 continuous with NaN and infinities, columns 1-3 a one-hot group in which some rows
    have no active column, column 4 continuous."""
    rng = np.random.default_rng(seed)
    X = np.zeros((n, 5), np.float32)
    X[:, 0] = rng.normal(size=n)
    X[rng.random(n) < 0.1, 0] = np.nan
    X[rng.random(n) < 0.03, 0] = np.inf
    X[rng.random(n) < 0.03, 0] = -np.inf
    category = rng.integers(0, 4, size=n)  # 3 = no active column
    for c in range(3):
        X[category == c, 1 + c] = 1.0
    X[:, 4] = rng.integers(0, 5, size=n)  # ties
    score = np.nan_to_num(X[:, 0], nan=0.5, posinf=2.0, neginf=-2.0) + (category == 1) - \
        0.5 * (category == 3) + 0.3 * X[:, 4] + 0.3 * rng.normal(size=n)
    return X, score


MIXED_FEATURES = [{"type": "continuous", "indices": [0]},
                  {"type": "categorical", "indices": [1, 2, 3]},
                  {"type": "continuous", "indices": [4]}]


def fit_mixed(task, seed=0, n=300, n_outputs=1, **kwargs):
    X, score = mixed_data(n, seed)
    weights = np.random.default_rng(seed + 100).uniform(0.2, 2.0, size=n).astype(np.float32)
    if task == "classification":
        y = np.digitize(score, [0.0, 1.0]).astype(np.uint64)
        if n_outputs == 2:
            y = np.column_stack([y, (X[:, 4] > 2).astype(np.uint64)])
        model = mt.ClassificationMorvaneTree(num_classes=3, **kwargs)
    else:
        y = score.astype(np.float32)
        if n_outputs == 2:
            y = np.column_stack([y, X[:, 4]]).astype(np.float32)
        model = mt.RegressionMorvaneTree(**kwargs)
    model.fit(X, y, weights, MIXED_FEATURES)
    return model, weights


def node_kind(node):
    if node["is_leaf"]:
        return "leaf"
    if node.get("routing_kind") == "pair":
        return "pair"
    return "categorical" if node["is_categorical"] else "univariate"


COMMON_LAYOUT = [("id", int), ("depth", int), ("is_leaf", bool), ("impurity", float)]
ROUTER_TAIL = [("bin_to_partition", list), ("bin_counts", list), ("bin_weights", list),
               ("bin_sample_counts", list)]
NODE_LAYOUT = {
    "leaf": [("feature", NONE), ("features", list), ("thresholds", list),
             ("bin_to_partition", list), ("bin_counts", list), ("bin_sample_counts", list),
             ("children", list)],
    "univariate": [("feature", int), ("features", list), ("is_categorical", bool),
                   ("thresholds", list), *ROUTER_TAIL, ("nan_prediction_partition", int),
                   ("children", list)],
    "categorical": [("feature", (int, NONE)), ("features", list), ("is_categorical", bool),
                    ("thresholds", list), ("bin_categories", list), *ROUTER_TAIL,
                    ("nan_prediction_partition", int), ("children", list)],
    "pair": [("feature", NONE), ("features", list), ("routing_kind", str),
             ("pair_features", list), ("pair_axes", list), ("pair_inner_tree", list),
             ("pair_leaf_bins", list), ("is_categorical", bool), ("thresholds", list),
             *ROUTER_TAIL, ("children", list)],
}
TASK_LAYOUT = {
    "classification": [("class_counts", list), ("n_samples", int)],
    "regression": [("value", (float, list, NONE)), ("n_samples", int)],
}
TOP_LAYOUT = {
    "classification": [("num_partitions", int), ("num_nodes", int), ("root_index", int),
                       ("num_classes", list), ("num_outputs", int),
                       ("classes_per_output", list), ("criterion", str), ("nodes", list)],
    "regression": [("num_partitions", int), ("num_nodes", int), ("root_index", int),
                   ("num_outputs", int), ("criterion", str), ("nodes", list)],
}
# Element types of the flat lists, and the nesting depth of the nested ones.
LIST_ELEMENTS = {"features": int, "thresholds": float, "bin_to_partition": int,
                 "bin_weights": float, "bin_sample_counts": int, "children": int,
                 "pair_features": int, "pair_leaf_bins": int, "num_classes": int,
                 "classes_per_output": int}
NESTED = {"class_counts": (2, float), "bin_counts": (3, float), "bin_categories": (2, int)}


def assert_layout(mapping, layout):
    assert list(mapping) == [key for key, _ in layout]
    for key, expected in layout:
        expected = expected if isinstance(expected, tuple) else (expected,)
        assert type(mapping[key]) in expected, key
        if key in LIST_ELEMENTS:
            assert all(type(v) is LIST_ELEMENTS[key] for v in mapping[key]), key
        if key in NESTED:
            depth, leaf_type = NESTED[key]
            level = [mapping[key]]
            for _ in range(depth):
                assert all(type(v) is list for v in level), key
                level = [item for v in level for item in v]
            assert all(type(v) is leaf_type for v in level), key


def assert_plain(value):
    """Nothing in a snapshot refers to a native object."""
    if isinstance(value, dict):
        assert all(type(k) is str for k in value)
        for v in value.values():
            assert_plain(v)
    elif isinstance(value, list):
        for v in value:
            assert_plain(v)
    else:
        assert type(value) in (int, float, bool, str, NONE)


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_key_layout_and_types(task):
    model, _ = fit_mixed(task, outer_max_depth=4, num_partitions=3)
    exported = model.tree_export()
    assert_layout(exported, TOP_LAYOUT[task])
    assert_plain(exported)
    kinds = set()
    for node in exported["nodes"]:
        kind = node_kind(node)
        kinds.add(kind)
        assert_layout(node, COMMON_LAYOUT + TASK_LAYOUT[task] + NODE_LAYOUT[kind])
        if task == "regression":
            assert type(node["value"]) is (NONE if kind != "leaf" else float)
    assert {"leaf", "univariate", "categorical"} <= kinds


def test_snapshot_outlives_the_model():
    model, _ = fit_mixed("classification", outer_max_depth=3)
    exported = model.tree_export()
    kept = copy.deepcopy(exported)
    X, _ = mixed_data(50, 7)
    model.fit(X, np.zeros(50, np.uint64), None, MIXED_FEATURES)
    assert model.tree_export()["num_nodes"] == 1
    del model
    assert exported == kept


# ---- consistency ----------------------------------------------------------------------------

def pair_axis_missing(axis, x):
    if axis["kind"] == "categorical":
        return not any(x[c] >= np.float32(0.5) for c in axis["columns"])
    return not np.isfinite(x[axis["columns"][0]])


def route_pair(node, x):
    inner = node["pair_inner_tree"]
    k = 0
    while not inner[k]["is_leaf"]:
        test = inner[k]
        if pair_axis_missing(node["pair_axes"][test["axis"]], x):
            k = test["missing"]
        elif test["kind"] == "categorical":
            k = test["right"] if x[test["category"]] >= np.float32(0.5) else test["left"]
        else:
            k = test["left"] if test["threshold"] >= float(x[test["feature"]]) else test["right"]
    return inner[k]["bin"]


def route_bin(node, x):
    kind = node_kind(node)
    if kind == "pair":
        return route_pair(node, x)
    if kind == "categorical":
        # The test data is strictly one-hot: at most one active column per group.
        active = [c for c in node["features"] if x[c] >= np.float32(0.5)]
        if not active:
            return len(node["bin_categories"]) - 1
        return next(b for b, cats in enumerate(node["bin_categories"]) if active[0] in cats)
    value = x[node["feature"]]
    if not np.isfinite(value):
        return len(node["thresholds"])
    return next(b for b, t in enumerate(node["thresholds"]) if t >= float(value))


def predict_from_export(exported, X, task):
    nodes = exported["nodes"]
    result = []
    for x in X:
        node = nodes[exported["root_index"]]
        while not node["is_leaf"]:
            node = nodes[node["children"][node["bin_to_partition"][route_bin(node, x)]]]
        if task == "classification":
            result.append([int(np.argmax(counts)) for counts in node["class_counts"]])
        else:
            value = node["value"]
            result.append(value if isinstance(value, list) else [value])
    return np.array(result).reshape(len(X), -1)


def assert_consistent(exported, model, weights, task):
    nodes = exported["nodes"]
    assert exported["num_nodes"] == len(nodes) == model.num_nodes
    assert sum(node["is_leaf"] for node in nodes) == model.num_leaves
    assert [node["id"] for node in nodes] == list(range(len(nodes)))
    parents = {}
    for node in nodes:
        if node["is_leaf"]:
            continue
        bins = len(node["bin_to_partition"])
        assert bins == len(node["bin_weights"]) == len(node["bin_sample_counts"])
        # Absolute-error trees keep no per-bin sums.
        absolute_error = exported["criterion"] == "absolute_error"
        assert len(node["bin_counts"]) == (0 if absolute_error else bins)
        assert max(node["bin_to_partition"]) < len(node["children"])
        for child in node["children"]:
            assert 0 <= child < len(nodes) and child not in parents
            parents[child] = node["id"]
            assert nodes[child]["depth"] == node["depth"] + 1
        kind = node_kind(node)
        if kind == "univariate":
            assert bins == len(node["thresholds"]) + 1 and node["thresholds"][-1] == math.inf
            assert node["thresholds"] == sorted(node["thresholds"])
        elif kind == "categorical":
            assert bins == len(node["bin_categories"]) and node["bin_categories"][-1] == []
            assert sorted(c for cats in node["bin_categories"] for c in cats) == \
                sorted(node["features"])
        if kind != "pair":
            assert node["nan_prediction_partition"] == node["bin_to_partition"][-1]
        if task == "regression":
            assert node["n_samples"] == sum(node["bin_sample_counts"])
    assert sorted(parents) == list(range(1, len(nodes)))
    if task == "classification":
        assert nodes[0]["n_samples"] == round(float(np.sum(weights.astype(np.float64))))
    else:
        assert nodes[0]["n_samples"] == len(weights)


@pytest.mark.parametrize("task, seed, n_outputs, kwargs", [
    ("classification", 0, 1, {"num_partitions": 3}),
    ("classification", 1, 2, {"num_partitions": 2, "outer_max_leaf_nodes": 8}),
    ("classification", 2, 1, {"criterion": "entropy", "num_partitions": 4,
                              "inner_max_depth": 2}),
    ("regression", 0, 1, {"num_partitions": 3}),
    ("regression", 1, 2, {"num_partitions": 2, "outer_max_leaf_nodes": 8}),
    ("regression", 2, 1, {"criterion": "absolute_error", "num_partitions": 4,
                          "inner_max_depth": 2}),
])
def test_routing_through_the_export_reproduces_predict(task, seed, n_outputs, kwargs):
    model, weights = fit_mixed(task, seed=seed, n_outputs=n_outputs, **kwargs)
    exported = model.tree_export()
    assert_consistent(exported, model, weights, task)
    X, _ = mixed_data(400, seed + 50)
    expected = model.predict(X).reshape(len(X), -1)
    np.testing.assert_array_equal(predict_from_export(exported, X, task), expected)


# ---- pair routers ---------------------------------------------------------------------------

def fit_pairs(cls, y_of, **kwargs):
    """XOR of a continuous feature and a one-hot pair: no single feature helps, a pair does."""
    rng = np.random.default_rng(3)
    n = 400
    X = np.zeros((n, 4), np.float32)
    X[:, 0] = rng.normal(size=n)
    X[rng.random(n) < 0.05, 0] = np.nan
    side = rng.integers(0, 2, size=n)
    X[np.arange(n), 1 + side] = 1.0
    X[rng.random(n) < 0.05, 1:3] = 0.0
    X[:, 3] = rng.normal(size=n)
    y = y_of((X[:, 0] > 0) ^ (side == 1))
    features = [{"type": "continuous", "indices": [0]},
                {"type": "categorical", "indices": [1, 2]},
                {"type": "continuous", "indices": [3]}]
    # Unbounded inner growth would let a single feature's router fit the noise of XOR.
    model = cls(pairwise_candidates=2, outer_max_depth=1, inner_min_leaf_size=20, **kwargs)
    model.fit(X, y, None, features)
    assert model.has_pair_nodes
    return model, X


@pytest.mark.parametrize("cls, y_of, task, kwargs", [
    (mt.ClassificationMorvaneTree, lambda t: t.astype(np.uint64), "classification",
     {"num_classes": 2}),
    (mt.RegressionMorvaneTree, lambda t: t.astype(np.float32), "regression", {}),
], ids=["classification", "regression"])
def test_pair_router_export(cls, y_of, task, kwargs):
    model, X = fit_pairs(cls, y_of, **kwargs)
    exported = model.tree_export()
    pairs = [node for node in exported["nodes"] if node_kind(node) == "pair"]
    assert pairs
    for node in pairs:
        assert_layout(node, COMMON_LAYOUT + TASK_LAYOUT[task] + NODE_LAYOUT["pair"])
        assert node["is_categorical"] is False and node["thresholds"] == []
        assert "bin_categories" not in node and "nan_prediction_partition" not in node
        assert node["pair_features"] == [0, 1] and node["features"] == [0, 1, 2]
        assert node["pair_axes"] == [
            {"logical_feature": 0, "kind": "continuous", "columns": [0], "categories": [],
             "catchall": None},
            {"logical_feature": 1, "kind": "categorical", "columns": [1, 2],
             "categories": [1, 2], "catchall": "missing"}]
        inner = node["pair_inner_tree"]
        assert [entry["id"] for entry in inner] == list(range(len(inner)))
        assert node["pair_leaf_bins"] == [entry["bin"] for entry in inner if entry["is_leaf"]]
        assert len(node["bin_to_partition"]) == len(node["pair_leaf_bins"])
        for entry in inner:
            if entry["is_leaf"]:
                assert list(entry) == ["id", "is_leaf", "bin"]
                continue
            assert list(entry) == ["id", "is_leaf", "feature", "axis", "kind", "threshold",
                                   "category", "left", "right", "missing"]
            assert all(k < entry[b] < len(inner) for k in [entry["id"]]
                       for b in ("left", "right", "missing"))
            if entry["kind"] == "categorical":
                assert entry["threshold"] is None and entry["category"] == entry["feature"]
                assert entry["axis"] == 1
            else:
                assert type(entry["threshold"]) is float and entry["category"] is None
                assert (entry["axis"], entry["feature"]) == (0, 0)
    np.testing.assert_array_equal(predict_from_export(exported, X, task),
                                  model.predict(X).reshape(len(X), -1))


# ---- concurrency ----------------------------------------------------------------------------

SCRIPT = textwrap.dedent("""
    import threading
    import numpy as np
    import MorvaneTrees as mt

    rng = np.random.default_rng(0)
    X = rng.normal(size=(30000, 6)).astype(np.float32)
    y = ((X[:, 0] > 0) ^ (X[:, 1] > 0.5)).astype(np.uint64)
    features = [{"type": "continuous", "indices": [f]} for f in range(6)]
    model = mt.ClassificationMorvaneTree(num_classes=2, outer_max_depth=8)
    model.fit(X[:200], y[:200], None, features)
    done = threading.Event()
    messages = set()

    def fitter():
        for _ in range(3):
            model.fit(X, y, None, features)
        done.set()

    thread = threading.Thread(target=fitter)
    thread.start()
    while not done.is_set():
        try:
            assert model.tree_export()["num_nodes"] >= 1
        except RuntimeError as error:
            messages.add(str(error))
    thread.join()
    print(sorted(messages))
""")


def test_export_during_a_fit_in_another_thread_is_refused_not_crashed():
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    # Whether the two calls collide depends on timing; a refusal must be the guard's own.
    assert done.stdout.strip() in ("[]", "['model is in use by another thread']")
