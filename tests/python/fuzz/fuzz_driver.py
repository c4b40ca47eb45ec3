"""Seeded fuzz of every Python entry point of MorvaneTrees, Discretizers and Velorin.

    python fuzz_driver.py --seed S --calls N [--faults name,...|all] [--echo]

Runs N random calls on a small pool of models in this process and checks after each call that
it either succeeded with a consistent model or raised a Python exception, and that a call that
raised left the model as it was (a refinement that raised: a valid tree). Prints one JSON line:
calls, checks, exceptions by type, property violations with the calls that led to them.
--echo prints every call to stderr before making it, to find the call that crashes a process.
"""
import argparse
import collections
import faulthandler
import json
import os
import sys
import time
import traceback
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import MorvaneTrees as mt  # noqa: E402
import Discretizers as ds  # noqa: E402
import Velorin  # noqa: E402
import oracle  # noqa: E402
import replay  # noqa: E402
from generators import Gen, KNOWN_FAULTS  # noqa: E402
from oracle import Violation  # noqa: E402
from discretizer_calls import DiscretizerCalls  # noqa: E402
from tree_calls import TreeCalls  # noqa: E402

MODELS = (mt.ClassificationMorvaneTree, mt.RegressionMorvaneTree,
          ds.UnivariateClassificationDiscretizer, ds.UnivariateRegressionDiscretizer,
          ds.CategoricalClassificationDiscretizer, ds.CategoricalRegressionDiscretizer)


def as_record(fn, args, kwargs):
    """A call as replay.py stores it: (kind, name, args, kwargs)."""
    if isinstance(fn, type):
        return ("new", f"{fn.__module__}.{fn.__name__}", args, kwargs)
    if fn is Velorin.Velorin:
        return ("velorin", "Velorin", args[1:], kwargs)
    if fn is getattr:
        return ("method", args[1], (), {})
    if fn is setattr:
        return ("set", args[1], args[2:], {})
    return ("method", getattr(fn, "__name__", "?"), args, kwargs)


def describe(value, depth=0):
    if isinstance(value, np.ndarray):
        flags = ("C" if value.flags.c_contiguous else "") + ("F" if value.flags.f_contiguous
                                                             else "")
        flags += "" if value.flags.writeable else " ro"
        body = f"array({value.dtype.str}, {value.shape}, {flags}"
        if value.size <= 6 and value.dtype != object:
            body += f", {value.tolist()}"
        return body + ")"
    if isinstance(value, (list, tuple)) and depth < 2:
        items = [describe(v, depth + 1) for v in value[:6]]
        more = ", ..." if len(value) > 6 else ""
        text = ", ".join(items) + more
        return f"[{text}]" if isinstance(value, list) else f"({text})"
    if isinstance(value, dict) and depth < 3:
        return "{" + ", ".join(f"{k!r}: {describe(v, depth + 1)}" for k, v in value.items()) + "}"
    if isinstance(value, MODELS):
        return f"<{type(value).__name__} {id(value) & 0xffff:04x}>"
    text = repr(value)
    return text if len(text) < 80 else text[:77] + "..."


class Fuzz:
    def __init__(self, seed, faults, echo=False, call_timeout=60.0, dump_at=None, dump_to=None):
        self.seed = seed
        self.dump_at, self.dump_to = dump_at, dump_to
        self.subject = None  # the pool entry the next call is about
        self.last = None
        self.g = Gen(seed, faults)
        self.echo = echo
        self.call_timeout = call_timeout
        self.calls = 0
        self.checks = 0
        self.exceptions = collections.Counter()
        self.notes = collections.Counter()
        self.violations = 0
        self.details = []
        self.trace = collections.deque(maxlen=12)
        self.trees = TreeCalls(self)
        self.discretizers = DiscretizerCalls(self)

    # -- calls and checks --------------------------------------------------------------------
    def call(self, label, fn, *args, **kwargs):
        """One fuzzed call: returns (True, result) or (False, the exception it raised)."""
        owner = getattr(fn, "__self__", None)
        if isinstance(owner, MODELS):
            label = f"{describe(owner)}.{label}"
        self.trace.append((self.calls, label, args, kwargs))
        self.last = as_record(fn, args, kwargs)
        if self.calls == self.dump_at:
            history = list(self.subject.history) if self.subject is not None else []
            replay.save(self.dump_to, history + [self.last])
            print(f"saved {len(history) + 1} calls to {self.dump_to}", file=sys.stderr)
        if self.echo:
            print(self.format_call(self.trace[-1]), file=sys.stderr, flush=True)
        self.calls += 1
        try:
            result = fn(*args, **kwargs)
            if self.echo and isinstance(fn, type):
                print(f"    -> {describe(result)}", file=sys.stderr, flush=True)
            return True, result
        except Exception as error:  # noqa: BLE001 - any Python exception is a valid outcome
            self.exceptions[type(error).__name__] += 1
            if isinstance(error, SystemError):
                self.violation(f"SystemError: {error}")
            return False, error

    def check(self, fn, *args):
        """Runs a property check; a Violation, or any other exception the check meets, is a
        property violation. Returns True when the check passed."""
        self.checks += 1
        try:
            fn(*args)
            return True
        except Violation as violation:
            self.violation(str(violation))
        except Exception:  # noqa: BLE001
            self.violation("a check raised: " + traceback.format_exc(limit=-2))
        return False

    def violation(self, reason):
        self.violations += 1
        if len(self.details) < 20:
            self.details.append({"call": self.calls - 1, "reason": reason[:600],
                                 "trace": [self.format_call(t) for t in self.trace]})

    @staticmethod
    def format_call(entry):
        index, label, args, kwargs = entry
        parts = [describe(a) for a in args] + [f"{k}={describe(v)}" for k, v in kwargs.items()]
        return f"#{index} {label}({', '.join(parts)})"

    # -- the loop ----------------------------------------------------------------------------
    def run(self, n_calls):
        g = self.g
        actions = self.trees.actions() + self.discretizers.actions()
        start = time.monotonic()
        while self.calls < n_calls:
            # The watchdog runs outside the interpreter lock, so it also ends a hang in code
            # that holds it; the exit status and the "Timeout" traceback tell the runner.
            faulthandler.dump_traceback_later(self.call_timeout, exit=True)
            try:
                g.weighted(actions)()
            except Exception:  # noqa: BLE001 - a fault of the fuzz itself, reported as such
                self.violation("the fuzz itself failed: " + traceback.format_exc(limit=-3))
        faulthandler.cancel_dump_traceback_later()
        return {
            "seed": self.seed, "calls": self.calls, "checks": self.checks,
            "seconds": round(time.monotonic() - start, 2),
            "faults": sorted(g.faults),
            "exceptions": dict(sorted(self.exceptions.items())),
            "notes": dict(sorted(self.notes.items())),
            "violations": self.violations, "details": self.details,
        }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--faults", default="",
                        help="known-fault generators to switch on: comma-separated names of "
                             + ", ".join(KNOWN_FAULTS) + ", or all")
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--call-timeout", type=float, default=60.0)
    parser.add_argument("--dump-at", type=int, help="save call K with the calls that made its "
                        "model's state, for replay.py")
    parser.add_argument("--dump-to", default="fuzz-calls.pkl")
    args = parser.parse_args(argv)
    faults = set(KNOWN_FAULTS) if args.faults == "all" else {
        f for f in args.faults.split(",") if f}
    unknown = faults - set(KNOWN_FAULTS)
    if unknown:
        parser.error(f"unknown fault names: {sorted(unknown)}")
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    faulthandler.enable()
    summary = Fuzz(args.seed, faults, args.echo, args.call_timeout, args.dump_at,
                   args.dump_to).run(args.calls)
    print(json.dumps(summary), flush=True)
    return 3 if summary["violations"] else 0


if __name__ == "__main__":
    sys.exit(main())
