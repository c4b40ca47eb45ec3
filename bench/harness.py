"""Benchmarks MorvaneTrees against scikit-learn's decision trees at the same leaf budget.

    bash scripts/bench.sh [--quick] [--out FILE] [--cases REGEX] [--repeats N] [--timeout S]

For every case both libraries are timed on the same arrays, each in a fresh process of its own
(bench/worker.py): the median fit and predict times over the repeats, the peak extra memory of
the fit, the held-out accuracy (classification) or R^2 (regression) and the leaf count. The
table goes to stdout, the figures to a JSON file (default bench/results.json) that
bench/compare.py can set against another commit's. Ratios are MorvaneTrees / scikit-learn.
The run exits 1 when a case fails; a criterion that is not built yet is reported as skipped.

Each node of a Morvane tree trains a discretizer whose own growth is unlimited by default: it
then splits the node's training samples into as many bins as it can, which fits the training
set and slows large fits badly. The benchmark caps it at 8 bins (--inner-max-leaf-nodes) so
the figures describe a usable model; 0 restores the library default.
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone
from importlib import metadata
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
WORKER = Path(__file__).resolve().parent / "worker.py"
N_FEATURES = 20
LEAF_BUDGET = 64
REAL_LEAF_BUDGET = 16  # the real sets have a few hundred samples: 64 leaves would be near-pure
RANDOM_STATE = 42

COLUMNS = [("case", 34), ("n_train", 8), ("fit ours", 10), ("fit sklearn", 11), ("ratio", 7),
           ("pred ours", 10), ("pred sklearn", 12), ("ratio", 7), ("mem ours", 10),
           ("mem sklearn", 11), ("ratio", 7), ("score ours", 10), ("score sklearn", 13),
           ("leaves", 7)]


def synthetic_cases(sizes, partitions_n, partitions, mae_sizes):
    cases = []
    for task, short in (("classification", "clf"), ("regression", "reg")):
        criterion = "gini" if task == "classification" else "squared_error"
        for n in sizes:
            cases.append(dict(name=f"{short} synthetic n={n}", task=task, data=("synthetic", n),
                              criterion=criterion, num_partitions=2, leaf_budget=LEAF_BUDGET))
        for k in partitions:
            cases.append(dict(name=f"{short} synthetic n={partitions_n} parts={k}", task=task,
                              data=("synthetic", partitions_n), criterion=criterion,
                              num_partitions=k, leaf_budget=LEAF_BUDGET))
    for n in mae_sizes:
        cases.append(dict(name=f"reg synthetic n={n} absolute_error", task="regression",
                          data=("synthetic", n), criterion="absolute_error", num_partitions=2,
                          leaf_budget=LEAF_BUDGET))
    return cases


def real_cases():
    return [dict(name="clf breast_cancer.csv", task="classification",
                 data=("csv", "breast_cancer.csv"), criterion="gini", num_partitions=2,
                 leaf_budget=REAL_LEAF_BUDGET),
            dict(name="reg diabetes.csv", task="regression", data=("csv", "diabetes.csv"),
                 criterion="squared_error", num_partitions=2, leaf_budget=REAL_LEAF_BUDGET)]


def all_cases(quick):
    if quick:
        return synthetic_cases([2000], 2000, [3], [2000]) + real_cases()
    # num_partitions 2 at 100,000 is the plain 100,000 case.
    return synthetic_cases([10_000, 100_000, 1_000_000], 100_000, [3, 4],
                           [10_000, 100_000]) + real_cases()


def repeats_for(n, base):
    """Fewer repeats for the large cases, whose single fits already take long."""
    if n <= 20_000:
        return base
    if n <= 200_000:
        return min(base, 3)
    return 1


def synthetic_data(task, n):
    """Standard normal features; the target is a fixed non-linear function of five of them plus
    noise, cut into three classes of about equal size for classification."""
    n_test = max(1000, n // 5)
    rng = np.random.default_rng(20240 + n)
    X = rng.standard_normal((n + n_test, N_FEATURES), dtype=np.float32)
    x = X[:, :5].astype(np.float64)
    signal = x[:, 0] + 2.0 * np.sin(x[:, 1]) + x[:, 2] * x[:, 3] - 0.5 * x[:, 4] ** 2
    signal += 0.5 * rng.standard_normal(n + n_test)
    if task == "classification":
        y = np.digitize(signal, np.quantile(signal, [1 / 3, 2 / 3])).astype(np.uint64)
    else:
        y = signal.astype(np.float32)
    return X[:n], y[:n], X[n:], y[n:]


def csv_data(task, name):
    """The example's split: a fixed-seed 80/20 permutation of the shipped file."""
    table = np.loadtxt(ROOT / "data" / name, delimiter=",", skiprows=1)
    X = np.ascontiguousarray(table[:, :-1], dtype=np.float32)
    y = table[:, -1].astype(np.uint64 if task == "classification" else np.float32)
    order = np.random.default_rng(0).permutation(len(y))
    n_test = int(round(0.2 * len(y)))
    test, train = order[:n_test], order[n_test:]
    return X[train], y[train], X[test], y[test]


def write_data(folder, task, source):
    kind, arg = source
    arrays = synthetic_data(task, arg) if kind == "synthetic" else csv_data(task, arg)
    folder.mkdir(parents=True, exist_ok=True)
    for name, array in zip(("X_train", "y_train", "X_test", "y_test"), arrays):
        np.save(folder / f"{name}.npy", np.ascontiguousarray(array))
    y_train = arrays[1]
    num_classes = int(y_train.max()) + 1 if task == "classification" else None
    return dict(n_train=len(y_train), n_test=len(arrays[3]), n_features=arrays[0].shape[1],
                num_classes=num_classes)


def run_worker(library, case, shape, folder, repeats, timeout):
    job = dict(library=library, task=case["task"], data_dir=str(folder), repeats=repeats,
                n_features=shape["n_features"], num_classes=shape["num_classes"],
                params=dict(criterion=case["criterion"], num_partitions=case["num_partitions"],
                            leaf_budget=case["leaf_budget"],
                            inner_max_leaf_nodes=case["inner_max_leaf_nodes"],
                            random_state=RANDOM_STATE))
    # Both libraries fit on one thread; pinning the thread pools keeps NumPy's out of the way.
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    try:
        done = subprocess.run([sys.executable, str(WORKER), json.dumps(job)], env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"status": "timeout", "reason": f"no result within {timeout} s"}
    lines = done.stdout.strip().splitlines()
    try:
        outcome = json.loads(lines[-1])
    except (IndexError, json.JSONDecodeError):
        tail = done.stderr.strip().splitlines()[-3:]
        outcome = {"status": "error",
                   "reason": f"worker exited {done.returncode}: " + " | ".join(tail)}
    if outcome["status"] == "ok":
        outcome["fit_s_median"] = float(np.median(outcome["fit_s"]))
        outcome["predict_s_median"] = float(np.median(outcome["predict_s"]))
    return outcome


def ratio(ours, theirs, key):
    if ours.get("status") != "ok" or theirs.get("status") != "ok" or not theirs[key]:
        return None
    return ours[key] / theirs[key]


def fmt_time(seconds):
    if seconds is None:
        return "-"
    if seconds < 0.01:
        return f"{seconds * 1e3:.3f}ms"
    return f"{seconds * 1e3:.1f}ms" if seconds < 1 else f"{seconds:.2f}s"


def fmt_mib(n_bytes):
    return "-" if n_bytes is None else f"{n_bytes / 2**20:.1f}MiB"


def fmt_num(value, digits):
    return "-" if value is None else f"{value:.{digits}f}"


def table_row(cells):
    return " ".join(str(c).rjust(w) if i else str(c).ljust(w)
                    for i, (c, (_, w)) in enumerate(zip(cells, COLUMNS)))


def result_row(r):
    ours, theirs = r["morvane"], r["sklearn"]
    if ours["status"] != "ok":
        return f"{r['name'].ljust(COLUMNS[0][1])} {ours['status']}: {ours['reason']}"
    if theirs["status"] != "ok":
        return f"{r['name'].ljust(COLUMNS[0][1])} sklearn {theirs['status']}: {theirs['reason']}"
    return table_row([
        r["name"], r["n_train"],
        fmt_time(ours["fit_s_median"]), fmt_time(theirs["fit_s_median"]),
        fmt_num(r["ratio_fit"], 2),
        fmt_time(ours["predict_s_median"]), fmt_time(theirs["predict_s_median"]),
        fmt_num(r["ratio_predict"], 2),
        fmt_mib(ours["peak_extra_bytes"]), fmt_mib(theirs["peak_extra_bytes"]),
        fmt_num(r["ratio_memory"], 2),
        fmt_num(ours["score"], 4), fmt_num(theirs["score"], 4),
        f"{ours['num_leaves']}/{theirs['num_leaves']}"])


def versions():
    out = {"python": platform.python_version(), "numpy": np.__version__}
    for dist in ("scikit-learn", "morvane-trees"):
        try:
            out[dist] = metadata.version(dist)
        except metadata.PackageNotFoundError:
            out[dist] = None
    return out


def git_commit():
    try:
        head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return {"commit": head, "dirty": bool(dirty)}
    except (OSError, subprocess.CalledProcessError):
        return {"commit": None, "dirty": None}


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small sizes and one repeat, to check the harness itself")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results.json")
    parser.add_argument("--cases", default="", help="run only cases whose name matches this regex")
    parser.add_argument("--repeats", type=int, default=None,
                        help="repeats of the small cases (default 5, 1 with --quick)")
    parser.add_argument("--timeout", type=float, default=3600.0,
                        help="seconds allowed to one library on one case")
    parser.add_argument("--inner-max-leaf-nodes", type=int, default=8,
                        help="bins of each node's discretizer in MorvaneTrees (0: unlimited)")
    args = parser.parse_args(argv)
    base_repeats = args.repeats or (1 if args.quick else 5)

    cases = [dict(c, inner_max_leaf_nodes=args.inner_max_leaf_nodes)
             for c in all_cases(args.quick) if re.search(args.cases, c["name"])]
    if not cases:
        parser.error(f"no case matches {args.cases!r}")
    print(table_row([name for name, _ in COLUMNS]))
    print(table_row(["-" * w for _, w in COLUMNS]))
    results, started = [], time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="mrv-bench-") as tmp:
        prepared = {}
        for case in cases:
            key = (case["task"],) + case["data"]
            if key not in prepared:
                folder = Path(tmp) / f"data{len(prepared)}"
                prepared[key] = (folder, write_data(folder, case["task"], case["data"]))
            folder, shape = prepared[key]
            repeats = repeats_for(shape["n_train"], base_repeats)
            ours = run_worker("morvane", case, shape, folder, repeats, args.timeout)
            theirs = (run_worker("sklearn", case, shape, folder, repeats, args.timeout)
                      if ours["status"] == "ok" else {"status": "not run", "reason": ""})
            record = dict(case, data=list(case["data"]), repeats=repeats, **shape,
                          morvane=ours, sklearn=theirs,
                          ratio_fit=ratio(ours, theirs, "fit_s_median"),
                          ratio_predict=ratio(ours, theirs, "predict_s_median"),
                          ratio_memory=ratio(ours, theirs, "peak_extra_bytes"))
            results.append(record)
            print(result_row(record), flush=True)

    failed = [r["name"] for r in results
              if r["morvane"]["status"] not in ("ok", "skipped") or
              (r["morvane"]["status"] == "ok" and r["sklearn"]["status"] != "ok")]
    report = {
        "meta": dict(git_commit(), date=datetime.now(timezone.utc).isoformat(timespec="seconds"),
                     quick=args.quick, argv=sys.argv[1:], versions=versions(),
                     machine=platform.machine(), cpu=cpu_model(), cpus=os.cpu_count(),
                     seconds=round(time.perf_counter() - started, 1)),
        "cases": results,
    }
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(report, indent=1) + "\n")
    print(f"\nratios are MorvaneTrees / scikit-learn; mem is the fit's peak extra resident memory;"
          f" score is held-out accuracy (clf) or R^2 (reg); leaves ours/sklearn")
    print(f"wrote {args.out} ({report['meta']['seconds']} s)")
    if failed:
        print("failed cases: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
