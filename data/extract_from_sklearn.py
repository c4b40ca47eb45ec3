"""Regenerates the two CSV files in this folder from the copies inside scikit-learn's package.

Run once with any Python that has scikit-learn installed:
    python data/extract_from_sklearn.py
Values are copied as text, so every number keeps the exact digits of the package files.
"""
import csv
import gzip
from pathlib import Path

import sklearn.datasets
from sklearn.datasets import load_breast_cancer

here = Path(__file__).resolve().parent
source = Path(sklearn.datasets.__file__).resolve().parent / "data"


def write_csv(path, header, rows):
    with open(path, "w", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def breast_cancer():
    # The package file starts with a line "569,30,malignant,benign" (counts and class names),
    # then one row per sample: 30 features and the class code (0 malignant, 1 benign).
    lines = (source / "breast_cancer.csv").read_text().splitlines()
    rows = [line.split(",") for line in lines[1:]]
    names = [name.replace(" ", "_") for name in load_breast_cancer().feature_names]
    assert len(rows) == 569 and all(len(r) == 31 for r in rows)
    write_csv(here / "breast_cancer.csv", names + ["target"], rows)


def diabetes():
    # The raw (unscaled) measurements, space separated; the targets are stored as
    # floats in scientific notation but are all whole numbers.
    with gzip.open(source / "diabetes_data_raw.csv.gz", "rt") as f:
        features = [line.split() for line in f if line.strip()]
    with gzip.open(source / "diabetes_target.csv.gz", "rt") as f:
        targets = [float(line) for line in f if line.strip()]
    assert len(features) == len(targets) == 442 and all(len(r) == 10 for r in features)
    assert all(t == int(t) for t in targets)
    header = ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6", "target"]
    write_csv(here / "diabetes.csv", header,
              [r + [str(int(t))] for r, t in zip(features, targets)])


if __name__ == "__main__":
    breast_cancer()
    diabetes()
