"""Replays one model's calls saved by `fuzz_driver.py --dump-at K` (the calls that made the
model's present state, then call K), so a crash, hang or violation can be rerun alone:

    python replay.py calls.pkl
"""
import pickle
import sys

import numpy as np


class ReadOnly:
    """Pickle stand-in for a read-only array (pickling drops the flag)."""

    def __init__(self, array):
        self.array = array


def freeze(value):
    if isinstance(value, np.ndarray) and not value.flags.writeable:
        return ReadOnly(np.array(value))
    if isinstance(value, list):
        return [freeze(v) for v in value]
    if isinstance(value, dict):
        return {k: freeze(v) for k, v in value.items()}
    return value


def thaw(value):
    if isinstance(value, ReadOnly):
        value.array.flags.writeable = False
        return value.array
    if isinstance(value, list):
        return [thaw(v) for v in value]
    if isinstance(value, dict):
        return {k: thaw(v) for k, v in value.items()}
    return value


def save(path, calls):
    """calls: [(kind, name, args, kwargs)], kind "new" (name: module.Class), "method" (name
    of a method or property of the object made by the first call) or "velorin"."""
    with open(path, "wb") as file:
        pickle.dump([(k, n, freeze(list(a)), freeze(dict(kw))) for k, n, a, kw in calls], file)


def replay(path):
    import Discretizers  # noqa: F401 - the classes named in the file
    import MorvaneTrees  # noqa: F401
    import Velorin

    modules = {"MorvaneTrees": MorvaneTrees, "Discretizers": Discretizers}
    with open(path, "rb") as file:
        calls = pickle.load(file)
    obj = None
    for i, (kind, name, args, kwargs) in enumerate(calls):
        args, kwargs = thaw(args), thaw(kwargs)
        print(f"{i}: {kind} {name} {[type(a).__name__ for a in args]} {sorted(kwargs)}",
              flush=True)
        try:
            if kind == "new":
                module, cls = name.split(".")
                obj = getattr(modules[module], cls)(*args, **kwargs)
            elif kind == "velorin":
                Velorin.Velorin(obj, *args, **kwargs)
            elif kind == "set":
                setattr(obj, name, *args)
            else:
                member = getattr(obj, name)
                result = member(*args, **kwargs) if callable(member) else member
                print("   ", repr(result)[:300])
        except Exception as error:  # noqa: BLE001
            print(f"    raised {type(error).__name__}: {error}")
    return obj


if __name__ == "__main__":
    replay(sys.argv[1])
