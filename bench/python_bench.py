"""The cost of a step run from Python against the headless tool, and how runs and calibrations
in threads scale.

Usage (from the source tree, after building with -DLIGHTTRAP_PYTHON=ON):
    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py --headless BUILD/lighttrap-headless

Both sides run the same dual-beam script with no outputs; each figure is the best of several
interleaved repeats, which on a shared machine is the one least disturbed by others.
"""

import argparse
import os
import subprocess
import threading
import time

import lighttrap

KEYS = "0:d 3000:w 6000:Left"


def headless_seconds(tool: str, steps: int) -> float:
    start = time.perf_counter()
    subprocess.run([tool, "--steps", str(steps), "--keys", KEYS], check=True)
    return time.perf_counter() - start


def python_seconds(steps: int, trace: bool) -> float:
    start = time.perf_counter()
    sim = lighttrap.Simulation()
    result = sim.run(steps, keys=KEYS, trace=trace)
    assert result.steps == steps
    return time.perf_counter() - start


def threads_seconds(threads: int, steps: int) -> float:
    """Wall time for `threads` simulations of `steps` steps each, one per thread."""
    barrier = threading.Barrier(threads + 1)

    def work():
        sim = lighttrap.Simulation()
        barrier.wait()
        sim.run(steps, keys=KEYS, trace=False)

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.perf_counter()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start


# A calibration of a second or so, one model thread each, so that threads are the only spread.
CALIBRATION = dict(steps=65536, settle=2000, forces=[-0.02, 0.0, 0.02], escape_ramps=1,
                   ramp_rate=1e-4, jobs=1)


def calibrations_seconds(threads: int, count: int) -> float:
    """Wall time for `count` calibrations (seeds 1..count) on `threads` threads."""
    from lighttrap import calib

    seeds = list(range(1, count + 1))
    start = time.perf_counter()
    if threads == 1:
        for seed in seeds:
            calib.calibrate(seed=seed, **CALIBRATION)
    else:
        workers = [threading.Thread(target=lambda s=seed: calib.calibrate(seed=s, **CALIBRATION))
                   for seed in seeds]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--headless", required=True, help="the lighttrap-headless to compare with")
    parser.add_argument("--steps", type=int, default=200000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1,
                        help="the CPU both sides of the per-step figures run on")
    args = parser.parse_args()
    steps = args.steps

    # One CPU for both sides, so that neither gains from wandering between caches.
    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {args.cpu})
    tool, bare, traced = [], [], []
    for _ in range(args.repeats):
        tool.append(headless_seconds(args.headless, steps))
        bare.append(python_seconds(steps, trace=False))
        traced.append(python_seconds(steps, trace=True))
    per_step = {name: min(times) / steps * 1e6
                for name, times in [("tool", tool), ("bare", bare), ("traced", traced)]}
    print(f"per step over {steps} steps, best of {args.repeats}, on CPU {args.cpu}:")
    print(f"  lighttrap-headless            {per_step['tool']:.3f} us")
    for name, label in [("bare", "Simulation.run, no trace"), ("traced", "Simulation.run, traced")]:
        ratio = per_step[name] / per_step["tool"] - 1
        print(f"  {label:<29} {per_step[name]:.3f} us ({ratio:+.1%})")

    os.sched_setaffinity(0, everywhere)
    print(f"threads, {steps} steps each (cores: {len(everywhere)}):")
    walls = {threads: min(threads_seconds(threads, steps) for _ in range(args.repeats))
             for threads in [1, 2, 4]}
    for threads, wall in walls.items():
        print(f"  {threads} thread(s): {wall:.3f} s, speed-up {threads * walls[1] / wall:.2f}")
    print("calibrations, 4 of them (jobs=1 each):")
    serial = min(calibrations_seconds(1, 4) for _ in range(args.repeats))
    threaded = min(calibrations_seconds(4, 4) for _ in range(args.repeats))
    print(f"  one after another {serial:.3f} s, in 4 threads {threaded:.3f} s, "
          f"speed-up {serial / threaded:.2f}")


if __name__ == "__main__":
    main()
