"""Module import, registration order, signatures and docstrings."""
import subprocess
import sys
import textwrap

import pytest

import MorvaneTrees as mt

CLS = "MorvaneTrees.ClassificationMorvaneTree"
REG = "MorvaneTrees.RegressionMorvaneTree"

# (name, annotation, default) in constructor order; None marks a required argument.
CONSTRUCTOR_ARGS = [
    ("criterion", "str", "'gini'"),
    ("num_classes", "object", None),
    ("num_partitions", "int", "2"),
    ("outer_min_leaf_size", "int", "1"),
    ("outer_min_gain_split", "float", "1e-07"),
    ("outer_max_depth", "int", "0"),
    ("outer_max_leaf_nodes", "int", "0"),
    ("inner_min_leaf_size", "int", "1"),
    ("inner_min_gain_split", "float", "1e-07"),
    ("inner_max_depth", "int", "0"),
    ("inner_max_leaf_nodes", "int", "0"),
    ("coordinate_descent_max_iters", "int", "10"),
    ("coordinate_descent_patience", "int", "5"),
    ("coordinate_descent_smart_init", "bool", "True"),
    ("random_state", "int", "42"),
    ("max_features", "object", "None"),
    ("pairwise_candidates", "int", "0"),
    ("pairwise_penalty", "float", "0.0"),
]

REGRESSION_DOC = (
    "Regression tree: inner bins are round-robin seeded. ``squared_error`` runs\n"
    "coordinate descent and keeps the map only if branch MSE improves clearly vs the seed;\n"
    "otherwise the snapshot is restored and the branch objective is rebuilt.\n"
    "``absolute_error`` / ``mae`` skip coordinate descent. coordinate_descent_smart_init\n"
    "is accepted for API parity with ClassificationMorvaneTree but ignored."
)
FIT_ARGS = "X: numpy.ndarray, y: numpy.ndarray, sample_weight: object = None, features: object"
IMPORTANCE_DOC = (
    "Normalized feature importances aligned with the features sequence passed to fit. "
    "Available only after training."
)
EXPORT_DOC = "Return a flat snapshot of the fitted tree as a Python dict."

# (name, signature after the instance, docstring or None); properties have "property" in front.
CLASSIFICATION_MEMBERS = [
    ("fit", f"{FIT_ARGS}) -> None",
     "Fit the routing tree. X is (n_samples, n_features) float32; y is uint class labels, "
     "1-D (n_samples,) or 2-D (n_samples, n_outputs). Optional sample_weight is 1-D float32."),
    ("predict", "X: numpy.ndarray) -> numpy.ndarray[numpy.uint64]",
     "Predict class labels for X (shape (n_samples, n_features)). Returns (n_samples,) for a "
     "single output or (n_samples, n_outputs) for multi-output."),
    ("predict_proba", "X: numpy.ndarray) -> object",
     "Predict class probabilities for X. Single output: a (n_samples, n_classes) array. "
     "Multi-output: a list of such arrays, one per output."),
    ("property num_leaves", ") -> int", None),
    ("property num_nodes", ") -> int", None),
    ("property n_outputs", ") -> int", None),
    ("property classes_per_output", ") -> list", None),
    ("property is_fitted", ") -> bool", None),
    ("property has_pair_nodes", ") -> bool", None),
    ("property feature_importance", ") -> numpy.ndarray[numpy.float64]", IMPORTANCE_DOC),
    ("tree_export", ") -> dict", EXPORT_DOC),
]
REGRESSION_MEMBERS = [
    ("fit", f"{FIT_ARGS}) -> None",
     "Fit the routing tree. X is (n_samples, n_features) float32; y is float32 targets, "
     "1-D (n_samples,) or 2-D (n_samples, n_outputs). Optional sample_weight is 1-D float32."),
    ("predict", "X: numpy.ndarray) -> numpy.ndarray[numpy.float64]",
     "Predict targets for X. Returns (n_samples,) for a single output or (n_samples, n_outputs) "
     "for multi-output."),
    ("property num_leaves", ") -> int", None),
    ("property num_nodes", ") -> int", None),
    ("property n_outputs", ") -> int", None),
    ("property is_fitted", ") -> bool", None),
    ("property has_pair_nodes", ") -> bool", None),
    ("property feature_importance", ") -> numpy.ndarray[numpy.float64]", IMPORTANCE_DOC),
    ("property leaf_regression_stats", ") -> list[list[float]]", None),
    ("property leaf_num_samples", ") -> list[int]", None),
    ("tree_export", ") -> dict", EXPORT_DOC),
]


def constructor_signature(qualname, args):
    rendered = [f"self: {qualname}"]
    for name, annotation, default in args:
        rendered.append(f"{name}: {annotation}" + ("" if default is None else f" = {default}"))
    return f"__init__({', '.join(rendered)}) -> None"


def test_module_doc_and_contents():
    assert mt.__doc__ == "Morvane Tree bindings (classification and regression)."
    public = sorted(name for name in vars(mt) if not name.startswith("__"))
    assert public == ["ClassificationMorvaneTree", "RegressionMorvaneTree"]


def test_constructor_signatures_and_docs():
    assert mt.ClassificationMorvaneTree.__init__.__doc__ == (
        constructor_signature(CLS, CONSTRUCTOR_ARGS) + "\n")
    regression_args = [a for a in CONSTRUCTOR_ARGS if a[0] != "num_classes"]
    regression_args[0] = ("criterion", "str", "'squared_error'")
    assert mt.RegressionMorvaneTree.__init__.__doc__ == (
        constructor_signature(REG, regression_args) + "\n\n" + REGRESSION_DOC + "\n")
    assert mt.ClassificationMorvaneTree.__doc__ is None
    assert mt.RegressionMorvaneTree.__doc__ is None


@pytest.mark.parametrize("cls, qualname, members", [
    (mt.ClassificationMorvaneTree, CLS, CLASSIFICATION_MEMBERS),
    (mt.RegressionMorvaneTree, REG, REGRESSION_MEMBERS),
], ids=["classification", "regression"])
def test_members_in_registration_order(cls, qualname, members):
    names = [entry[0].split()[-1] for entry in members]
    registered = [name for name in vars(cls) if not name.startswith("__")]
    assert registered == ["_pybind11_conduit_v1_"] + names
    for entry, signature, doc in members:
        name = entry.split()[-1]
        member = vars(cls)[name]
        if entry.startswith("property "):
            assert isinstance(member, property) and member.fset is None
            assert member.fget.__doc__.startswith(f"(arg0: {qualname}{signature}")
            assert member.__doc__ == (doc or "")
        else:
            expected = f"{name}(self: {qualname}, {signature}" if not signature.startswith(")") \
                else f"{name}(self: {qualname}{signature}"
            assert member.__doc__ == expected + "\n\n" + doc + "\n"


def test_properties_are_read_only_and_instances_have_no_dict():
    model = mt.RegressionMorvaneTree()
    with pytest.raises(AttributeError):
        model.num_leaves = 3
    with pytest.raises(AttributeError):
        model.anything = 1


@pytest.mark.parametrize("module", ["MorvaneTrees", "Discretizers", "Velorin"])
def test_import_without_numpy_core_fails_with_own_message(module):
    script = textwrap.dedent(f"""
        import sys
        sys.modules["numpy._core._multiarray_umath"] = None
        sys.modules["numpy.core._multiarray_umath"] = None
        try:
            import {module}
        except ImportError as error:
            print(str(error))
        else:
            print("imported")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == (
        f"{module}: numpy.core.multiarray failed to import; ensure numpy is installed and "
        "importable before importing this module")
