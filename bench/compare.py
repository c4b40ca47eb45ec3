"""Sets the MorvaneTrees figures of two benchmark runs side by side, case by case.

    .venv/bin/python bench/compare.py OLD.json NEW.json

Ratios are new / old: below 1 is faster (or leaner) in the new run. Times from different
machines or from a loaded machine do not compare; each file records its commit and CPU.
"""
import json
import sys


def load(path):
    with open(path) as f:
        report = json.load(f)
    return report["meta"], {c["name"]: c["morvane"] for c in report["cases"]}


def change(old, new, key):
    if old.get("status") != "ok" or new.get("status") != "ok" or not old.get(key):
        return "-"
    return f"{new[key] / old[key]:.2f}"


def main(old_path, new_path):
    old_meta, old = load(old_path)
    new_meta, new = load(new_path)
    for label, meta in (("old", old_meta), ("new", new_meta)):
        print(f"{label}: {meta.get('commit')} dirty={meta.get('dirty')} {meta.get('date')} "
              f"{meta.get('cpu')}")
    print(f"{'case':<36} {'fit new/old':>11} {'pred new/old':>12} {'mem new/old':>11} "
          f"{'score old':>9} {'score new':>9}")
    for name in [n for n in new if n in old]:
        o, n = old[name], new[name]
        score = [f"{r['score']:.4f}" if r.get("status") == "ok" else r.get("status", "-")
                 for r in (o, n)]
        print(f"{name:<36} {change(o, n, 'fit_s_median'):>11} "
              f"{change(o, n, 'predict_s_median'):>12} {change(o, n, 'peak_extra_bytes'):>11} "
              f"{score[0]:>9} {score[1]:>9}")
    for name in sorted(set(old) ^ set(new)):
        print(f"{name:<36} only in {'old' if name in old else 'new'}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
