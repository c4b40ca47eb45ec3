"""Objects made with __new__ alone (no __init__) are refused with TypeError, never a crash; a
second __init__ on a working object changes nothing."""
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import Discretizers as D
import MorvaneTrees as mt
from helpers import classification_data, continuous, regression_data

CLASSES = [mt.ClassificationMorvaneTree, mt.RegressionMorvaneTree,
           D.UnivariateClassificationDiscretizer, D.UnivariateRegressionDiscretizer,
           D.CategoricalClassificationDiscretizer, D.CategoricalRegressionDiscretizer]

# Every public member of every class, each used on an object whose __init__ never ran. All cases
# run in one child process, which prints one JSON line per case as it finishes, so a crash shows
# up as the missing line of the case that crashed.
SCRIPT = textwrap.dedent("""
    import json, sys
    import numpy as np
    import Discretizers as D
    import MorvaneTrees as mt
    import Velorin

    X = np.array([[0, 1], [1, 0], [0, 1], [1, 0]], np.float32)
    features = [{"type": "continuous", "indices": [0]}, {"type": "continuous", "indices": [1]}]
    labels = np.array([0, 1, 0, 1], np.uint64)
    targets = np.array([0, 1, 0, 1], np.float32)
    columns = np.array([0], np.uint64)
    CALLS = {
        "fit": lambda m: m.fit(X, targets if isinstance(m, mt.RegressionMorvaneTree) else labels,
                               None, features),
        "predict": lambda m: m.predict(X),
        "predict_proba": lambda m: m.predict_proba(X),
        "tree_export": lambda m: m.tree_export(),
        "Train": lambda m: (m.Train(X, columns, labels, 2) if "Classification" in type(m).__name__
                            else m.Train(X, columns, targets)),
        "getLeafNodeWeights": lambda m: m.getLeafNodeWeights(),
        "transform": lambda m: m.transform(X),
        "getInSampleDiscretizations": lambda m: m.getInSampleDiscretizations(),
        "getBinPredictions": lambda m: m.getBinPredictions(),
        "numLeaves=": lambda m: setattr(m, "numLeaves", 3),
        "Velorin": lambda m: Velorin.Velorin(m, X, labels if "Classification" in type(m).__name__
                                             else targets),
    }

    def report(case, call):
        try:
            call()
            outcome = {"error": None}
        except Exception as error:
            outcome = {"error": type(error).__name__, "message": str(error)}
        print(json.dumps({"case": case, **outcome}), flush=True)

    def run(module, name, member):
        cls = getattr(D if module == "Discretizers" else mt, name)
        if member == "failed-init":
            # A refused __init__ leaves the object as bare as __new__ made it.
            obj = cls.__new__(cls)
            try:
                obj.__init__("no such criterion",
                             *([2] if name == "ClassificationMorvaneTree" else []))
            except ValueError:
                pass
            member = "numLeaves" if module == "Discretizers" else "num_nodes"
        elif member == "subclass":
            sub = type("Sub", (cls,), {})
            obj = sub.__new__(sub)
            member = "numLeaves" if module == "Discretizers" else "is_fitted"
        else:
            obj = cls.__new__(cls)
        if member in CALLS:
            CALLS[member](obj)
        else:
            getattr(obj, member)

    def init_after_refusal(module, name):
        # The refusal changes nothing: __init__ afterwards makes an object like any other.
        cls = getattr(D if module == "Discretizers" else mt, name)
        obj = cls.__new__(cls)
        try:
            CALLS["fit" if module == "MorvaneTrees" else "Train"](obj)
            raise AssertionError("not refused")
        except TypeError:
            pass
        arguments = ("gini", 2) if name == "ClassificationMorvaneTree" else ()
        obj.__init__(*arguments)
        fresh = cls(*arguments)
        for each in (obj, fresh):
            CALLS["fit" if module == "MorvaneTrees" else "Train"](each)
        read = CALLS["predict" if module == "MorvaneTrees" else "getBinPredictions"]
        assert (read(obj) == read(fresh)).all()

    for case in sys.argv[1:]:
        module, name, member = case.split(".")
        if member == "init-after-refusal":
            report(case, lambda: init_after_refusal(module, name))
        else:
            report(case, lambda: run(module, name, member))
""")


def members(cls):
    names = [name for name in vars(cls) if not name.startswith("_")]
    extra = ["failed-init", "subclass"]
    if cls.__module__ == "Discretizers":
        extra.append("numLeaves=")
    else:
        extra.append("Velorin")
    return names + extra


CASES = [f"{cls.__module__}.{cls.__name__}.{member}" for cls in CLASSES for member in members(cls)]
AFTER_REFUSAL = [f"{cls.__module__}.{cls.__name__}.init-after-refusal" for cls in CLASSES]


@pytest.fixture(scope="module")
def outcomes():
    done = subprocess.run([sys.executable, "-c", SCRIPT, *CASES, *AFTER_REFUSAL],
                          capture_output=True, text=True, timeout=300)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    return {line.pop("case"): line for line in lines}, done


def outcome(outcomes, case):
    results, done = outcomes
    assert case in results, f"no outcome (exit {done.returncode}): {done.stderr[-2000:]}"
    return results[case]


@pytest.mark.parametrize("case", CASES)
def test_object_without_init_is_refused(outcomes, case):
    name = "Sub" if case.endswith(".subclass") else case.split(".")[1]
    assert outcome(outcomes, case) == {
        "error": "TypeError",
        "message": f"{name} object was not initialised (its __init__ was not called)"}


@pytest.mark.parametrize("case", AFTER_REFUSAL)
def test_init_after_a_refusal_makes_a_working_object(outcomes, case):
    assert outcome(outcomes, case) == {"error": None}


UNI_X = np.array([[1.0], [2.0], [3.0], [4.0]], np.float32)
CAT_X = np.array([[1, 0], [1, 0], [0, 1], [0, 1]], np.float32)


def _tree_case(make, data):
    X, y = data()

    def build():
        model = make()
        model.fit(X, y, None, continuous(4))
        return model
    return build, lambda m: (m.tree_export(), m.predict(X).tolist())


def _discretizer_case(cls, X, y, *num_classes):
    def build():
        d = cls()
        d.Train(X, np.arange(X.shape[1], dtype=np.uint64), y, *num_classes)
        return d
    return build, lambda d: (d.numLeaves, d.getBinPredictions().tolist(), d.transform(X).tolist())


LABELS = np.array([0, 0, 1, 1], np.uint64)
VALUES = np.array([0, 0, 5, 5], np.float32)

# (builds a fitted or trained object, what can be observed of it, other __init__ arguments), in
# the order of CLASSES. The object is already constructed, so the second __init__ is ignored:
# nothing is replaced, leaked or half-built.
SECOND_INIT = [
    (*_tree_case(lambda: mt.ClassificationMorvaneTree(num_classes=3, outer_max_depth=3),
                 classification_data), {"criterion": "entropy", "num_classes": 7}),
    (*_tree_case(lambda: mt.RegressionMorvaneTree(outer_max_depth=3), regression_data),
     {"criterion": "absolute_error", "num_partitions": 5}),
    (*_discretizer_case(D.UnivariateClassificationDiscretizer, UNI_X, LABELS, 2),
     {"criterion": "entropy"}),
    (*_discretizer_case(D.UnivariateRegressionDiscretizer, UNI_X, VALUES),
     {"criterion": "absolute_error"}),
    (*_discretizer_case(D.CategoricalClassificationDiscretizer, CAT_X, LABELS, 2),
     {"criterion": "entropy"}),
    (*_discretizer_case(D.CategoricalRegressionDiscretizer, CAT_X, VALUES),
     {"criterion": "absolute_error"}),
]


@pytest.mark.parametrize("build, observe, arguments", SECOND_INIT,
                         ids=[cls.__name__ for cls in CLASSES])
def test_second_init_leaves_the_object_as_it_was(build, observe, arguments):
    obj = build()
    before = observe(obj)
    assert obj.__init__(**arguments) is None
    assert observe(obj) == before
