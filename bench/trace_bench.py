"""The calibration of a recorded trace against a NumPy/SciPy script that does less.

Usage (from the source tree, after building):
    /usr/bin/python3 bench/trace_bench.py --tool BUILD/lighttrap-calibrate [--sizes 1e6,1e7,1e8]

For each size an AR(1) trace sampled at 100 kHz with a 1 kHz corner is made on the fly and saved
as .npy (and as CSV with --csv). The tool (lighttrap-calibrate --input, every output written) and
bench/numpy_calibration.py (periodogram, aliased Lorentzian fit, octave Allan variance; reads the
.npy) then run in turn, alternated over the repeats; each figure is the least CPU time (user +
system) of its repeats, which on a shared machine is the one least disturbed by others. Printed:
CPU seconds, ours/theirs, nanoseconds per sample (flat when the cost is linear in the length),
and the peak resident memory per sample.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

SAMPLE_RATE = 100000.0
CORNER = 1000.0  # Hz
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "numpy_calibration.py")


def make_trace(n: int, path: str) -> None:
    rng = np.random.default_rng(1)
    c = np.exp(-2 * np.pi * CORNER / SAMPLE_RATE)
    x = lfilter([np.sqrt(1 - c * c)], [1.0, -c], rng.standard_normal(n)) * 0.05
    np.save(path, x)


def measured(command: list, report: str) -> tuple:
    """CPU seconds (user + system) and peak resident bytes of one run of `command`, taken by
    GNU time: a child of this Python would count the parent's memory at the fork as its own."""
    subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + command, check=True,
                   stdout=subprocess.DEVNULL)
    with open(report, encoding="utf-8") as f:
        user, system, kilobytes = f.read().split()[-3:]
    return float(user) + float(system), int(kilobytes) * 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the lighttrap-calibrate to measure")
    parser.add_argument("--sizes", default="1e6,1e7", help="trace lengths, comma-separated")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--csv", action="store_true", help="also time the tool reading CSV")
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    python = sys.executable
    work = tempfile.mkdtemp(prefix="lighttrap-trace-bench-")
    report = os.path.join(work, "time.txt")
    try:
        print(f"{'samples':>10} {'input':>5} {'ours s':>8} {'theirs s':>8} {'ratio':>6} "
              f"{'ns/sample':>9} {'ours B/sample':>13} {'theirs B/sample':>15}")
        for n in sizes:
            npy = os.path.join(work, "trace.npy")
            make_trace(n, npy)
            inputs = [("npy", npy)]
            if args.csv:
                csv = os.path.join(work, "trace.csv")
                np.savetxt(csv, np.load(npy), fmt="%.17g", header="x", comments="")
                inputs.append(("csv", csv))
            theirs = []
            ours = {name: [] for name, _ in inputs}
            for _ in range(args.repeats):
                theirs.append(measured([python, SCRIPT, npy, str(SAMPLE_RATE)], report))
                for name, path in inputs:
                    out = os.path.join(work, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    ours[name].append(measured([args.tool, "--input", path, "--sample-rate",
                                                str(SAMPLE_RATE), "--out", out], report))
            their_cpu = min(t for t, _ in theirs)
            their_peak = max(m for _, m in theirs)
            for name, runs in ours.items():
                cpu = min(t for t, _ in runs)
                peak = max(m for _, m in runs)
                print(f"{n:>10} {name:>5} {cpu:>8.3f} {their_cpu:>8.3f} {cpu / their_cpu:>6.2f} "
                      f"{1e9 * cpu / n:>9.1f} {peak / n:>13.1f} {their_peak / n:>15.1f}",
                      flush=True)
            for name, _ in inputs:
                os.remove(os.path.join(work, f"trace.{name}"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
