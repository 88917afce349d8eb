"""The calibration of a recorded trace against a NumPy/SciPy script that does less.

Usage (from the source tree, after building):
    /usr/bin/python3 bench/trace_bench.py --tool BUILD/lighttrap-calibrate [--sizes 1e6,1e7]
        [--large] [--jobs N] [--csv] [--tool-args "--spectrum-model lorentzian"]

For each size an AR(1) trace sampled at 100 kHz with a 1 kHz corner is made on the fly and saved
as .npy (and as CSV with --csv); --large adds 10^8 samples (some 6 GB and minutes). The tool
(lighttrap-calibrate --input, every output written, --jobs 1) and bench/numpy_calibration.py
(periodogram, aliased Lorentzian fit, octave Allan variance; reads the .npy) then run in turn,
alternated over the repeats; with --jobs N the tool runs a third time with --jobs N, for its wall
time, and its summary must be the one of --jobs 1 byte for byte. Each figure is the least of its
repeats, which on a shared machine is the one least disturbed by others.

Printed: CPU seconds (user + system) of each and their ratio, nanoseconds of our CPU per sample
(flat when the cost is linear in the length), wall seconds, and the peak resident memory per
sample, whole and net of each program's own baseline (its peak on a 1000-sample trace: the
libraries and the interpreter, which do not grow with the trace).
"""

import argparse
import filecmp
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

SAMPLE_RATE = 100000.0
CORNER = 1000.0  # Hz
BASELINE_SAMPLES = 1000
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "numpy_calibration.py")


def make_trace(n: int, path: str) -> None:
    rng = np.random.default_rng(1)
    c = np.exp(-2 * np.pi * CORNER / SAMPLE_RATE)
    x = lfilter([np.sqrt(1 - c * c)], [1.0, -c], rng.standard_normal(n)) * 0.05
    np.save(path, x)


def measured(command: list, report: str) -> tuple:
    """CPU seconds (user + system), wall seconds and peak resident bytes of one run of
    `command`, taken by GNU time: a child of this Python would count the parent's memory at the
    fork as its own."""
    # A fixed date: a recording's summary is dated, and two runs must compare byte for byte.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", report] + command, check=True,
                   stdout=subprocess.DEVNULL, env=env)
    with open(report, encoding="utf-8") as f:
        wall, user, system, kilobytes = f.read().split()[-4:]
    return float(user) + float(system), float(wall), int(kilobytes) * 1024


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the lighttrap-calibrate to measure")
    parser.add_argument("--sizes", default="1e6,1e7", help="trace lengths, comma-separated")
    parser.add_argument("--large", action="store_true", help="also 1e8 samples (minutes, ~6 GB)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=1, help="also time the tool with --jobs N")
    parser.add_argument("--csv", action="store_true", help="also time the tool reading CSV")
    parser.add_argument("--tool-args", default="", help="further arguments for the tool")
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    if args.large and 10**8 not in sizes:
        sizes.append(10**8)
    python = sys.executable
    extra = shlex.split(args.tool_args)
    work = tempfile.mkdtemp(prefix="lighttrap-trace-bench-")
    report = os.path.join(work, "time.txt")
    out = os.path.join(work, "out")

    def ours(path: str, jobs: int) -> tuple:
        shutil.rmtree(out, ignore_errors=True)
        return measured([args.tool, "--input", path, "--sample-rate", str(SAMPLE_RATE), "--out",
                         out, "--jobs", str(jobs)] + extra, report)

    def theirs(path: str) -> tuple:
        return measured([python, SCRIPT, path, str(SAMPLE_RATE)], report)

    try:
        npy = os.path.join(work, "trace.npy")
        make_trace(BASELINE_SAMPLES, npy)
        our_base = min(ours(npy, 1)[2] for _ in range(args.repeats))
        their_base = min(theirs(npy)[2] for _ in range(args.repeats))
        print(f"baseline peak memory ({BASELINE_SAMPLES} samples): ours {our_base / 2**20:.1f} "
              f"MiB, theirs {their_base / 2**20:.1f} MiB")
        wide = f"wall j{args.jobs}" if args.jobs > 1 else ""
        print(f"{'samples':>10} {'input':>5} {'ours s':>7} {'theirs s':>8} {'ratio':>5} "
              f"{'ns/sample':>9} {'wall j1':>7} {wide:>7} {'theirs wall':>11} "
              f"{'B/sample':>8} {'net':>5} {'theirs B/sample':>15} {'net':>5}")
        for n in sizes:
            make_trace(n, npy)
            inputs = [("npy", npy)]
            if args.csv:
                csv = os.path.join(work, "trace.csv")
                np.savetxt(csv, np.load(npy), fmt="%.17g", header="x", comments="")
                inputs.append(("csv", csv))
            their_runs = []
            our_runs = {name: [] for name, _ in inputs}
            parallel = {name: [] for name, _ in inputs}
            for _ in range(args.repeats):
                their_runs.append(theirs(npy))
                for name, path in inputs:
                    our_runs[name].append(ours(path, 1))
                    if args.jobs > 1:
                        one = os.path.join(work, "summary-j1.json")
                        shutil.copy(os.path.join(out, "summary.json"), one)
                        parallel[name].append(ours(path, args.jobs))
                        if not filecmp.cmp(one, os.path.join(out, "summary.json"), shallow=False):
                            sys.exit(f"--jobs {args.jobs} changed summary.json at {n} samples")
            their_cpu = min(t for t, _, _ in their_runs)
            their_wall = min(w for _, w, _ in their_runs)
            their_peak = max(m for _, _, m in their_runs)
            for name, runs in our_runs.items():
                cpu = min(t for t, _, _ in runs)
                wall = min(w for _, w, _ in runs)
                peak = max(m for _, _, m in runs)
                wide = f"{min(w for _, w, _ in parallel[name]):>7.3f}" if parallel[name] else ""
                print(f"{n:>10} {name:>5} {cpu:>7.3f} {their_cpu:>8.3f} {cpu / their_cpu:>5.2f} "
                      f"{1e9 * cpu / n:>9.1f} {wall:>7.3f} {wide:>7} {their_wall:>11.3f} "
                      f"{peak / n:>8.1f} {(peak - our_base) / n:>5.1f} {their_peak / n:>15.1f} "
                      f"{(their_peak - their_base) / n:>5.1f}", flush=True)
            for name, _ in inputs:
                os.remove(os.path.join(work, f"trace.{name}"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
