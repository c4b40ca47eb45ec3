"""The fitted-model table: for each kind of tree and each inner setting, one fit on the training
rows, its peak and retained memory as multiples of the size of X, the predict time per row on
fresh rows of each size asked, and `Velorin`'s time as a multiple of the fit's, all set against
scikit-learn's DecisionTree*(max_leaf_nodes=64) on the same arrays (scikit-learn has no inner
setting and no refinement: its one figure per kind stands beside each of ours)."""
import re
from pathlib import Path

from arrays import write_data
from formatting import fmt_num, fmt_time, markdown_table, quotient, side_by_side
from launch import run_worker

LEAF_BUDGET = 64
RANDOM_STATE = 42
# The inner settings: "D" leaves every inner option at the library's default.
SETTINGS = {"D": {}, "M20": {"inner_min_leaf_size": 20}, "L8": {"inner_max_leaf_nodes": 8}}
TASKS = (("classification", "clf", "gini"), ("regression", "reg", "squared_error"))


def row_name(short, setting):
    return f"{short} model {setting}"


def parse_settings(text, option):
    names = [s for s in (part.strip() for part in text.split(",")) if s]
    unknown = [s for s in names if s not in SETTINGS]
    if unknown:
        raise ValueError(f"{option}: unknown setting {', '.join(unknown)}; "
                         f"expected some of {', '.join(SETTINGS)}")
    return names


def figures(outcome, x_bytes):
    """The measured figures of one library's "model" job; an empty dict when it failed."""
    if not outcome or outcome.get("status") != "ok":
        return {}
    return dict(fit_s=outcome["fit_s"], predict_ns_per_row=outcome["predict_ns_per_row"],
                peak_x=outcome["peak_extra_bytes"] / x_bytes,
                retained_x=outcome["retained_bytes"] / x_bytes)


def run_models(pattern, n_train, predict_rows, predict_repeats, refine_settings, folder,
               timeout, on_record):
    """Measures every (kind, setting) whose row name matches pattern; each job runs in a fresh
    worker process. Calls on_record with each record as it is complete and returns them all."""
    records = []
    for task, short, criterion in TASKS:
        selected = [s for s in SETTINGS if re.search(pattern, row_name(short, s))]
        if not selected:
            continue
        data_dir = Path(folder) / f"models-{short}"
        shape = write_data(data_dir, task, ("synthetic", n_train), n_test=max(predict_rows))
        base = dict(task=task, data_dir=str(data_dir), n_features=shape["n_features"],
                    num_classes=shape["num_classes"], predict_rows=predict_rows,
                    predict_repeats=predict_repeats,
                    params=dict(criterion=criterion, num_partitions=2, leaf_budget=LEAF_BUDGET,
                                random_state=RANDOM_STATE, inner={}))
        theirs = run_worker(dict(base, library="sklearn", mode="model"), timeout)
        for setting in selected:
            job = dict(base, library="morvane",
                       params=dict(base["params"], inner=SETTINGS[setting]))
            ours = run_worker(dict(job, mode="model"), timeout)
            refine = None
            if setting in refine_settings and ours.get("status") == "ok":
                refine = run_worker(dict(job, mode="refine"), timeout)
            record = dict(name=row_name(short, setting), task=task, setting=setting,
                          inner=SETTINGS[setting], leaf_budget=LEAF_BUDGET, **shape,
                          predict_rows=predict_rows, predict_repeats=predict_repeats,
                          morvane=ours, sklearn=theirs, refine=refine,
                          figures=dict(morvane=figures(ours, shape["x_train_bytes"]),
                                       sklearn=figures(theirs, shape["x_train_bytes"])))
            if refine and refine.get("status") == "ok":
                record["figures"]["refine_over_fit"] = quotient(refine["refine_s"],
                                                                refine["fit_s"])
            records.append(record)
            on_record(record)
    return records


def failed(record):
    """A failed job of ours, or of the scikit-learn reference, or of the refinement."""
    return any(job is not None and job.get("status") != "ok"
               for job in (record["morvane"], record["sklearn"], record["refine"]))


def header(predict_rows):
    return (["model", "fit"] + [f"predict ns/row, {n:,} rows" for n in predict_rows] +
            ["peak memory / X", "retained memory / X", "Velorin / fit", "leaves"])


def cells(record):
    ours, theirs = record["figures"]["morvane"], record["figures"]["sklearn"]
    rows = [str(n) for n in record["predict_rows"]]
    if not ours:
        problem = f"{record['morvane']['status']}: {record['morvane'].get('reason', '')}"
        return [record["name"], problem] + ["-"] * (len(rows) + 4)
    theirs_ns = theirs.get("predict_ns_per_row", {})
    refine = record["refine"]
    if refine is None:
        refined = "-"
    elif refine.get("status") != "ok":
        refined = f"{refine['status']}: {refine.get('reason', '')}"
    else:
        refined = f"{record['figures']['refine_over_fit']:.1f} ({fmt_time(refine['refine_s'])})"
    return ([record["name"], side_by_side(ours["fit_s"], theirs.get("fit_s"), fmt_time)] +
            [side_by_side(ours["predict_ns_per_row"][n], theirs_ns.get(n),
                          lambda v: fmt_num(v, 0), 1) for n in rows] +
            [f"{fmt_num(ours[key], 2)} / {fmt_num(theirs.get(key), 2)}"
             for key in ("peak_x", "retained_x")] +
            [refined, f"{record['morvane']['num_leaves']}/"
                      f"{record['sklearn'].get('num_leaves', '-')}"])


def markdown(records):
    if not records:
        return ""
    first = records[0]
    return markdown_table(header(first["predict_rows"]), [cells(r) for r in records])


def caption(records):
    if not records:
        return ""
    first = records[0]
    return (f"Fitted models: {first['n_train']:,} training rows of {first['n_features']} "
            f"features, leaf budget {first['leaf_budget']}; each figure is ours / scikit-learn's "
            f"(ratio); X is {first['x_train_bytes'] / 2**20:.1f} MiB. D: every inner option at "
            f"its default; M20: inner_min_leaf_size=20; L8: inner_max_leaf_nodes=8. Velorin / "
            f"fit: refinement with its defaults over the fit's time (the refinement's own time "
            f"in brackets); scikit-learn has no counterpart. Leaves: ours/scikit-learn's.")
