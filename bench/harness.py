"""Benchmarks MorvaneTrees against scikit-learn's decision trees at the same leaf budget.

    bash scripts/bench.sh [--quick] [--out FILE] [--cases REGEX] [--repeats N] [--timeout S]
        [--model-rows N] [--predict-rows N,N] [--predict-repeats N] [--refine SETTINGS]

Two tables, every job in a fresh process of its own (bench/worker.py), both libraries on the
same arrays; ratios are MorvaneTrees / scikit-learn.

The cases: for each case, the median fit and predict times over the repeats, the peak extra
memory of the fit, the held-out accuracy (classification) or R^2 (regression) and the leaf
count. Each node of a Morvane tree trains a discretizer whose own growth is unlimited by
default: it then splits the node's training samples into as many bins as it can, which fits
the training set and slows large fits badly. These cases cap it at 8 bins
(--inner-max-leaf-nodes) so the figures describe a usable model; 0 restores the library default.

The fitted models (bench/model_table.py): both kinds of tree fitted on --model-rows synthetic
rows (default 100,000; 1,000,000 measures the big rows instead, whose fits with default inner
options take minutes) with each inner setting, D (every inner option at its default), M20
(inner_min_leaf_size=20) and L8 (inner_max_leaf_nodes=8): the predict time per row on as many
fresh rows as each --predict-rows size (default 100,000 and 1,000,000), the fit's peak and
retained extra memory as multiples of the size of X (bench/worker.py says how they are read),
and the time of a `Velorin` refinement with its defaults over the fit's time for the settings
named by --refine (default L8,D; an empty list skips it).

--cases selects rows of both tables by name ("clf synthetic n=10000", "reg model L8", ...).
Both tables go to stdout, the second and a copy of the first as markdown the README can take;
the figures go to a JSON file (default bench/results.json) that bench/compare.py can set
against another commit's. The run exits 1 when a job fails; a criterion that is not built yet
is reported as skipped.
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

import model_table
from arrays import ROOT, write_data
from formatting import (fmt_mib, fmt_num, fmt_time, markdown_row, markdown_table, quotient,
                        side_by_side)
from launch import run_worker

from model_table import LEAF_BUDGET, RANDOM_STATE

REAL_LEAF_BUDGET = 16  # the real sets have a few hundred samples: 64 leaves would be near-pure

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


def run_case(library, case, shape, folder, repeats, timeout):
    job = dict(library=library, mode="case", task=case["task"], data_dir=str(folder),
               repeats=repeats, n_features=shape["n_features"], num_classes=shape["num_classes"],
               params=dict(criterion=case["criterion"], num_partitions=case["num_partitions"],
                           leaf_budget=case["leaf_budget"], inner=case["inner"],
                           random_state=RANDOM_STATE))
    outcome = run_worker(job, timeout)
    if outcome["status"] == "ok":
        outcome["fit_s_median"] = float(np.median(outcome["fit_s"]))
        outcome["predict_s_median"] = float(np.median(outcome["predict_s"]))
    return outcome


def ratio(ours, theirs, key):
    if ours.get("status") != "ok" or theirs.get("status") != "ok":
        return None
    return quotient(ours[key], theirs[key])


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


def case_markdown(results):
    """The cases as the README's table: ours / scikit-learn's, the ratio in brackets."""
    rows = []
    for r in results:
        ours, theirs = r["morvane"], r["sklearn"]
        if ours["status"] != "ok" or theirs["status"] != "ok":
            who, bad = ("", ours) if ours["status"] != "ok" else ("sklearn ", theirs)
            rows.append([r["name"], f"{who}{bad['status']}: {bad.get('reason', '')}"] + [""] * 4)
            continue
        rows.append([r["name"],
                     side_by_side(ours["fit_s_median"], theirs["fit_s_median"], fmt_time),
                     side_by_side(ours["predict_s_median"], theirs["predict_s_median"], fmt_time),
                     f"{fmt_mib(ours['peak_extra_bytes'])} / {fmt_mib(theirs['peak_extra_bytes'])}",
                     f"{fmt_num(ours['score'], 4)} / {fmt_num(theirs['score'], 4)}",
                     f"{ours['num_leaves']}/{theirs['num_leaves']}"])
    return markdown_table(["case", "fit", "predict", "memory", "score", "leaves"], rows)


def size_list(text):
    sizes = [int(part) for part in text.split(",") if part.strip()]
    if not sizes or min(sizes) < 1:
        raise argparse.ArgumentTypeError(f"expected positive row counts, got {text!r}")
    return sizes


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="small sizes and few repeats, to check the harness itself")
    parser.add_argument("--out", type=Path, default=ROOT / "bench" / "results.json")
    parser.add_argument("--cases", default="",
                        help="run only the rows of both tables whose name matches this regex")
    parser.add_argument("--repeats", type=int, default=None,
                        help="repeats of the small cases (default 5, 1 with --quick)")
    parser.add_argument("--timeout", type=float, default=3600.0,
                        help="seconds allowed to one library on one job")
    parser.add_argument("--inner-max-leaf-nodes", type=int, default=8,
                        help="bins of each node's discretizer in the cases (0: unlimited)")
    parser.add_argument("--model-rows", type=int, default=None,
                        help="training rows of the fitted models (default 100000, 2000 with "
                             "--quick; 1000000 for the big rows)")
    parser.add_argument("--predict-rows", type=size_list, default=None,
                        help="comma-separated counts of fresh rows each fitted model predicts "
                             "(default 100000,1000000; 1000,5000 with --quick)")
    parser.add_argument("--predict-repeats", type=int, default=None,
                        help="predict calls per size, of which the median counts (default 5, "
                             "2 with --quick)")
    parser.add_argument("--refine", default="L8,D",
                        help="comma-separated inner settings whose models Velorin refines, "
                             "among D, M20, L8 (empty: none)")
    args = parser.parse_args(argv)
    try:
        args.refine = model_table.parse_settings(args.refine, "--refine")
    except ValueError as error:
        parser.error(str(error))
    args.model_rows = args.model_rows or (2000 if args.quick else 100_000)
    args.predict_rows = args.predict_rows or ([1000, 5000] if args.quick
                                              else [100_000, 1_000_000])
    args.predict_repeats = args.predict_repeats or (2 if args.quick else 5)
    args.repeats = args.repeats or (1 if args.quick else 5)
    return parser, args


def run_cases(cases, args, tmp):
    print(table_row([name for name, _ in COLUMNS]))
    print(table_row(["-" * w for _, w in COLUMNS]))
    prepared, results = {}, []
    for case in cases:
        key = (case["task"],) + case["data"]
        if key not in prepared:
            folder = Path(tmp) / f"data{len(prepared)}"
            prepared[key] = (folder, write_data(folder, case["task"], case["data"]))
        folder, shape = prepared[key]
        repeats = repeats_for(shape["n_train"], args.repeats)
        ours = run_case("morvane", case, shape, folder, repeats, args.timeout)
        theirs = (run_case("sklearn", case, shape, folder, repeats, args.timeout)
                  if ours["status"] == "ok" else {"status": "not run", "reason": ""})
        record = dict(case, data=list(case["data"]), repeats=repeats, **shape,
                      morvane=ours, sklearn=theirs,
                      ratio_fit=ratio(ours, theirs, "fit_s_median"),
                      ratio_predict=ratio(ours, theirs, "predict_s_median"),
                      ratio_memory=ratio(ours, theirs, "peak_extra_bytes"))
        results.append(record)
        print(result_row(record), flush=True)
    return results


def run_models(args, tmp):
    shown = []

    def on_record(record):
        if not shown:
            titles = model_table.header(args.predict_rows)
            print("\n" + markdown_row(titles) + "\n|" + "---|" * len(titles))
        shown.append(record)
        print(markdown_row(model_table.cells(record)), flush=True)

    return model_table.run_models(args.cases, args.model_rows, args.predict_rows,
                                  args.predict_repeats, args.refine, tmp, args.timeout,
                                  on_record)


def main(argv=None):
    parser, args = parse_args(argv)
    cases = [dict(c, inner=dict(inner_max_leaf_nodes=args.inner_max_leaf_nodes))
             for c in all_cases(args.quick) if re.search(args.cases, c["name"])]
    model_names = [model_table.row_name(short, s) for _, short, _ in model_table.TASKS
                   for s in model_table.SETTINGS]
    if not cases and not any(re.search(args.cases, name) for name in model_names):
        parser.error(f"no row matches {args.cases!r}")
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="mrv-bench-") as tmp:
        results = run_cases(cases, args, tmp) if cases else []
        models = run_models(args, tmp)

    failed = [r["name"] for r in results
              if r["morvane"]["status"] not in ("ok", "skipped") or
              (r["morvane"]["status"] == "ok" and r["sklearn"]["status"] != "ok")]
    failed += [r["name"] for r in models if model_table.failed(r)]
    markdown = "\n\n".join(part for part in (
        case_markdown(results) if results else "",
        model_table.caption(models), model_table.markdown(models)) if part)
    report = {
        "meta": dict(git_commit(), date=datetime.now(timezone.utc).isoformat(timespec="seconds"),
                     quick=args.quick, argv=sys.argv[1:], versions=versions(),
                     machine=platform.machine(), cpu=cpu_model(), cpus=os.cpu_count(),
                     load_average=list(os.getloadavg()),
                     seconds=round(time.perf_counter() - started, 1)),
        "cases": results,
        "models": models,
        "markdown": markdown,
    }
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(report, indent=1) + "\n")
    print("\n" + markdown)
    print(f"\nratios are MorvaneTrees / scikit-learn; mem is the fit's peak extra resident memory;"
          f" score is held-out accuracy (clf) or R^2 (reg); leaves ours/sklearn")
    print(f"wrote {args.out} ({report['meta']['seconds']} s, load average "
          f"{' '.join(f'{v:.1f}' for v in report['meta']['load_average'])})")
    if failed:
        print("failed: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
