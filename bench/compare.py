"""Sets the MorvaneTrees figures of two benchmark runs side by side, row by row.

    .venv/bin/python bench/compare.py OLD.json NEW.json

Ratios are new / old: below 1 is faster (or leaner) in the new run. Times from different
machines or from a loaded machine do not compare; each file records its commit, CPU and load.
"""
import json
import sys


def load(path):
    with open(path) as f:
        report = json.load(f)
    cases = {c["name"]: c["morvane"] for c in report["cases"]}
    models = {m["name"]: m for m in report.get("models", [])}
    return report["meta"], cases, models


def change(old, new, key):
    if old.get("status") != "ok" or new.get("status") != "ok" or not old.get(key):
        return "-"
    return f"{new[key] / old[key]:.2f}"


def model_changes(old, new):
    """new / old of the fitted-model figures: predict per row at each size both ran, peak and
    retained memory, and Velorin over fit."""
    o, n = old["figures"]["morvane"], new["figures"]["morvane"]
    if not o or not n:
        return ["-"]
    shown = []
    o_ns, n_ns = o["predict_ns_per_row"], n["predict_ns_per_row"]
    for rows in sorted(set(o_ns) & set(n_ns), key=int):
        shown.append(f"pred@{rows} {n_ns[rows] / o_ns[rows]:.2f}")
    for key, label in (("peak_x", "peak"), ("retained_x", "retained")):
        if o[key]:
            shown.append(f"{label} {n[key] / o[key]:.2f}")
    refine_old = old["figures"].get("refine_over_fit")
    refine_new = new["figures"].get("refine_over_fit")
    if refine_old and refine_new:
        shown.append(f"velorin/fit {refine_old:.1f} -> {refine_new:.1f}")
    return shown


def main(old_path, new_path):
    old_meta, old, old_models = load(old_path)
    new_meta, new, new_models = load(new_path)
    for label, meta in (("old", old_meta), ("new", new_meta)):
        print(f"{label}: {meta.get('commit')} dirty={meta.get('dirty')} {meta.get('date')} "
              f"{meta.get('cpu')} load={meta.get('load_average')}")
    print(f"{'case':<36} {'fit new/old':>11} {'pred new/old':>12} {'mem new/old':>11} "
          f"{'score old':>9} {'score new':>9}")
    for name in [n for n in new if n in old]:
        o, n = old[name], new[name]
        score = [f"{r['score']:.4f}" if r.get("status") == "ok" else r.get("status", "-")
                 for r in (o, n)]
        print(f"{name:<36} {change(o, n, 'fit_s_median'):>11} "
              f"{change(o, n, 'predict_s_median'):>12} {change(o, n, 'peak_extra_bytes'):>11} "
              f"{score[0]:>9} {score[1]:>9}")
    for name in [n for n in new_models if n in old_models]:
        print(f"{name:<36} " + "  ".join(model_changes(old_models[name], new_models[name])))
    for name in sorted((set(old) | set(old_models)) ^ (set(new) | set(new_models))):
        print(f"{name:<36} only in {'old' if name in old or name in old_models else 'new'}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
