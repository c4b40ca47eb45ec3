"""Runs fuzz seeds, each in its own process with a wall-clock timeout and a memory cap, and
sorts each outcome: ok, violation, crash, sanitizer finding, hang, out of memory.

    python fuzz_runner.py --seeds 200 --calls 5000 [--first 1] [--jobs N] [--faults ...]

runs a campaign over the cores and prints the totals (scripts/fuzz.sh calls it). Under the
sanitized build (MRV_SANITIZED=1) the memory cap is ASan's resident-size limit, since the
sanitizer reserves far more address space than any RLIMIT_AS would allow.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import resource
import subprocess
import sys
import time
from pathlib import Path

DRIVER = Path(__file__).with_name("fuzz_driver.py")
SANITIZED = os.environ.get("MRV_SANITIZED") == "1"
MEMORY_MIB = 3072
# ASan reports that are the sanitized form of a refused allocation (MemoryError unsanitized):
# its operator new cannot throw std::bad_alloc.
OUT_OF_MEMORY = ("allocation-size-too-big", "out-of-memory", "rss-limit-exceeded",
                 "allocator is out of memory", "requested allocation size")
SANITIZER = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
             "UndefinedBehaviorSanitizer")


class Result:
    def __init__(self, seed, calls, faults, status, summary, stderr, seconds):
        self.seed, self.calls, self.faults = seed, calls, faults
        self.status, self.summary, self.stderr, self.seconds = status, summary, stderr, seconds
        self.last_calls = []

    def command(self):
        faults = f" --faults {','.join(self.faults)}" if self.faults else ""
        return f"python {DRIVER} --seed {self.seed} --calls {self.calls}{faults}"

    def report(self):
        lines = [f"seed {self.seed}: {self.status} after {self.seconds:.1f} s",
                 f"rerun: {self.command()} --echo"]
        if self.summary:
            for detail in self.summary.get("details", [])[:5]:
                lines.append(f"violation at call {detail['call']}: {detail['reason']}")
                lines += ["    " + call for call in detail["trace"]]
        if self.last_calls:
            lines.append("last calls before the process ended:")
            lines += ["    " + call for call in self.last_calls]
        if self.status not in ("ok", "violation"):
            lines.append("stderr (end):")
            lines += ["    " + line for line in self.stderr.splitlines()[-40:]]
        return "\n".join(lines)


def _limit_memory(mib):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
    return apply


def _launch(seed, calls, faults, timeout, call_timeout, echo=False, memory_mib=MEMORY_MIB):
    command = [sys.executable, str(DRIVER), "--seed", str(seed), "--calls", str(calls),
               "--call-timeout", str(call_timeout)]
    if faults:
        command += ["--faults", ",".join(faults)]
    if echo:
        command.append("--echo")
    env = dict(os.environ)
    preexec = None
    if SANITIZED:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + f":hard_rss_limit_mb={memory_mib}"
    else:
        preexec = _limit_memory(memory_mib)
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env,
                              preexec_fn=preexec)
    except subprocess.TimeoutExpired as expired:
        stderr = expired.stderr or b""
        return None, stderr.decode(errors="replace") if isinstance(stderr, bytes) else stderr, ""
    return done.returncode, done.stderr, done.stdout


def classify(returncode, stderr, stdout):
    """The outcome of one driver process and its JSON summary (None when it died)."""
    if returncode is None or "Timeout (" in stderr:
        return "hang", None
    if any(marker in stderr for marker in SANITIZER):
        if any(marker in stderr for marker in OUT_OF_MEMORY):
            return "out of memory", None
        return "sanitizer finding", None
    if returncode not in (0, 3):
        return "crash", None
    try:
        summary = json.loads(stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        return "crash", None
    return ("violation" if summary["violations"] else "ok"), summary


def run_seed(seed, calls, faults=(), timeout=None, call_timeout=None):
    """One seed in a subprocess; a process that ends badly is run again with --echo to show
    the calls it made last."""
    scale = 10 if SANITIZED else 1
    call_timeout = call_timeout or 30.0 * scale
    timeout = timeout or 60.0 * scale + calls * 0.02 * scale
    start = time.monotonic()
    returncode, stderr, stdout = _launch(seed, calls, faults, timeout, call_timeout)
    status, summary = classify(returncode, stderr, stdout)
    result = Result(seed, calls, list(faults), status, summary, stderr,
                    time.monotonic() - start)
    if status not in ("ok", "violation"):
        _, echoed, _ = _launch(seed, calls, faults, timeout, call_timeout, echo=True)
        result.last_calls = [line for line in echoed.splitlines()
                             if re.match(r"#\d+ |    -> ", line)][-12:]
    return result


def campaign(seeds, calls, faults, jobs):
    totals = {"seeds": 0, "calls": 0, "checks": 0, "seconds": 0.0,
              "exceptions": collections.Counter(), "notes": collections.Counter(),
              "outcomes": collections.Counter(), "violations": 0}
    bad = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(run_seed, seed, calls, faults) for seed in seeds]
        for future in concurrent.futures.as_completed(futures):
            result = future.result()
            totals["seeds"] += 1
            totals["outcomes"][result.status] += 1
            totals["seconds"] += result.seconds
            if result.summary:
                totals["calls"] += result.summary["calls"]
                totals["checks"] += result.summary["checks"]
                totals["violations"] += result.summary["violations"]
                totals["exceptions"].update(result.summary["exceptions"])
                totals["notes"].update(result.summary["notes"])
            if result.status != "ok":
                bad.append(result)
                print(result.report(), file=sys.stderr, flush=True)
    return totals, bad


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=100)
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--faults", default="")
    parser.add_argument("--json", help="also write the totals to this file")
    args = parser.parse_args(argv)
    faults = [f for f in args.faults.split(",") if f]
    start = time.monotonic()
    totals, bad = campaign(range(args.first, args.first + args.seeds), args.calls, faults,
                           args.jobs)
    totals["wall_seconds"] = round(time.monotonic() - start, 1)
    totals["sanitized"] = SANITIZED
    totals["faults"] = faults
    totals["failed_seeds"] = sorted(r.seed for r in bad)
    print(json.dumps(totals, indent=1, sort_keys=True, default=dict))
    if args.json:
        Path(args.json).write_text(json.dumps(totals, indent=1, sort_keys=True, default=dict))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
