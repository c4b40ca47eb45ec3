"""Discretizers: module contents, registration order, signatures and argument matching."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import Discretizers as D

CLASSES = [
    "UnivariateClassificationDiscretizer",
    "UnivariateRegressionDiscretizer",
    "CategoricalClassificationDiscretizer",
    "CategoricalRegressionDiscretizer",
]
CLASSIFICATION = {"UnivariateClassificationDiscretizer", "CategoricalClassificationDiscretizer"}

TRAIN_TAIL = ("minLeafSize: int = 1, minGainSplit: float = 1e-07, maxDepth: int = 0, "
              "maxLeafNodes: int = 0, sample_weight: object = None) -> None")


def expected_members(name):
    """(member, docstring) in registration order; properties are checked separately."""
    self = f"self: Discretizers.{name}"
    if name in CLASSIFICATION:
        init = f"__init__({self}, criterion: str = 'gini') -> None"
        train = (f"Train({self}, X: numpy.ndarray[numpy.float32], "
                 "features: numpy.ndarray[numpy.uint64], y: numpy.ndarray[numpy.uint64], "
                 f"numClasses: object, {TRAIN_TAIL}")
    else:
        init = f"__init__({self}, criterion: str = 'squared_error') -> None"
        train = (f"Train({self}, X: numpy.ndarray[numpy.float32], "
                 "features: numpy.ndarray[numpy.uint64], y: numpy.ndarray[numpy.float32], "
                 f"{TRAIN_TAIL}")
    return [
        ("__init__", init),
        ("Train", train),
        ("getLeafNodeWeights", f"getLeafNodeWeights({self}) -> list"),
        ("transform",
         f"transform({self}, X: numpy.ndarray[numpy.float32]) -> numpy.ndarray[numpy.uint64]"),
        ("getInSampleDiscretizations", f"getInSampleDiscretizations({self}) -> list"),
        ("getBinPredictions", f"getBinPredictions({self}) -> numpy.ndarray"),
    ]


def test_module_has_no_doc_and_exactly_the_four_classes():
    assert D.__doc__ is None
    assert [name for name in vars(D) if not name.startswith("__")] == CLASSES
    for name in CLASSES:
        assert getattr(D, name).__doc__ is None


@pytest.mark.parametrize("name", CLASSES)
def test_members_signatures_and_docs(name):
    cls = getattr(D, name)
    members = expected_members(name)
    registered = [m for m in vars(cls) if not m.startswith("__") or m == "__init__"]
    assert registered == (["__init__", "_pybind11_conduit_v1_"]
                          + [m for m, _ in members[1:]] + ["numLeaves"])
    for member, signature in members:
        assert getattr(cls, member).__doc__ == signature + "\n"
    prop = vars(cls)["numLeaves"]
    assert isinstance(prop, property) and prop.__doc__ == ""
    assert prop.fget.__doc__.startswith(f"(arg0: Discretizers.{name}) -> int")
    assert prop.fset.__doc__.startswith(f"(arg0: Discretizers.{name}, arg1: int) -> None")


X4 = np.array([[1.0], [2.0], [3.0], [4.0]], np.float32)
LABELS = np.array([0, 0, 1, 1], np.uint64)
TARGETS = np.array([0.0, 0.0, 1.0, 1.0], np.float32)


def uc_train(**kwargs):
    D.UnivariateClassificationDiscretizer().Train(**kwargs)


def ur_train(**kwargs):
    D.UnivariateRegressionDiscretizer().Train(**kwargs)


# Calls that match no registered signature fail before any conversion code runs.
MISMATCHES = [
    lambda: uc_train(X=X4, features=[0], y=LABELS),  # numClasses has no default
    lambda: ur_train(X=X4, features=[0], y=TARGETS, numClasses=2),  # no such keyword
    lambda: uc_train(X=X4, features=[0], y=LABELS, numClasses=2, minLeafSize=-1),
    lambda: ur_train(X=X4, features=[0], y=TARGETS, maxDepth=1.5),
    lambda: ur_train(X=X4, features=[0], y=TARGETS, maxLeafNodes="2"),
    lambda: uc_train(X="not numbers", features=[0], y=LABELS, numClasses=2),
    lambda: ur_train(X=X4, features=["a"], y=TARGETS),
    lambda: D.CategoricalClassificationDiscretizer(criterion=None),
    lambda: D.CategoricalRegressionDiscretizer("mse", "extra"),
    # A method of one class refuses an instance of another.
    lambda: D.UnivariateRegressionDiscretizer.transform(
        D.UnivariateClassificationDiscretizer(), X4),
    lambda: D.CategoricalClassificationDiscretizer.getBinPredictions(
        D.UnivariateClassificationDiscretizer()),
]


@pytest.mark.parametrize("call", MISMATCHES)
def test_mismatched_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_loosely_typed_arguments_that_match():
    # An integer for the float, a nested list for X and a tuple for features all convert.
    uc_train(X=X4.tolist(), features=(0,), y=[0, 0, 1, 1], numClasses=2, minGainSplit=0)
    ur_train(X=X4, features=np.array([0.0]), y=[0, 0, 1, 1], minGainSplit=0)


def test_num_leaves_property_and_instance_attributes():
    d = D.CategoricalRegressionDiscretizer()
    d.numLeaves = 5
    assert d.numLeaves == 5
    with pytest.raises(TypeError):
        d.numLeaves = -1
    with pytest.raises(AttributeError):
        del d.numLeaves
    with pytest.raises(AttributeError):
        d.anything = 1



def test_module_loads_without_the_other_modules():
    script = textwrap.dedent("""
        import sys
        sys.modules["MorvaneTrees"] = None
        sys.modules["Velorin"] = None
        import numpy as np
        import Discretizers
        d = Discretizers.UnivariateRegressionDiscretizer()
        d.Train(np.array([[1.0], [2.0]], np.float32), [0], np.array([1.0, 2.0], np.float32))
        print("trained", d.numLeaves)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "trained 2"
