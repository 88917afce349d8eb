"""A sweep of calibrations over seeds and beam widths on a Dask cluster.

Each (width, seed) is one calibration, mapped onto the cluster's workers; the pooled table is the
same whichever machine ran which job, since a calibration depends on its options alone.

    python3 examples/dask_sweep.py                         # a local cluster of worker processes
    python3 examples/dask_sweep.py --scheduler tcp://head:8786   # a running cluster

For a real cluster, start `dask-scheduler` on one machine and `dask-worker tcp://head:8786
--nthreads 1` on each of the others (Debian's python3-distributed), with lighttrap installed
on all of them (make install, or the Debian package); give each calibration its cores with
--jobs. The tool's --plan prints the same sweep for GNU parallel or a Slurm array instead.
"""

from __future__ import annotations

import argparse
import itertools
from typing import Any

from lighttrap import calib


def calibrate_one(width_presses: int, seed: int, options: dict[str, Any]) -> dict[str, Any]:
    """One calibration, reduced to its setup and agreement table (what the sweep compares)."""
    summary = calib.calibrate(width_presses=width_presses, seed=seed, **options)
    return {
        "widthPresses": width_presses,
        "seed": seed,
        "stiffness": {row.method: row.stiffness for row in summary.agreement},
    }


def sweep(client, widths: list[int], seeds: list[int], **options: Any) -> list[dict[str, Any]]:
    """Maps calibrate_one over every (width, seed) on the client's cluster, in sweep order.

    With client None the jobs run here, one after another: the serial result to compare with.
    """
    jobs = list(itertools.product(widths, seeds))
    if client is None:
        return [calibrate_one(width, seed, options) for width, seed in jobs]
    futures = client.map(calibrate_one, [w for w, _ in jobs], [s for _, s in jobs],
                         [options] * len(jobs), pure=True)
    return client.gather(futures)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--widths", default="-4,-2,0,2,4", help="w presses, comma-separated")
    parser.add_argument("--seeds", type=int, default=4, help="seeds 1..N per width")
    parser.add_argument("--steps", type=int, default=65536, help="measured steps per level")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1))
    widths = [int(w) for w in args.widths.split(",")]
    with client:
        rows = sweep(client, widths, list(range(1, args.seeds + 1)), steps=args.steps, jobs=1)
    def shown(measured: calib.Measured) -> str:
        value, error = measured.value, measured.error
        if value is None:
            return "n/a"
        return f"{value:.5f}" + (f" ± {error:.5f}" if error is not None else "")

    for row in rows:
        print(f"w {row['widthPresses']:+d} seed {row['seed']}: "
              f"force {shown(row['stiffness']['force'])}, "
              f"spectrum {shown(row['stiffness']['spectrum'])}")


if __name__ == "__main__":
    main()
