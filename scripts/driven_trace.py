#!/usr/bin/python3
"""Truth-known recordings of a trapped bead with several columns and a sinusoidal drive.

The bead is an overdamped Ornstein-Uhlenbeck process along x and y (stiffness kappa along x,
--y-stiffness along y, drag gamma = 3 pi eta d, D = kT/gamma), sampled exactly. Optionally:

  --drive-frequency HZ --drive-amplitude NM
              the stage driven sinusoidally (the fluid moves, the bead lags by its corner
              frequency), or the trap (--driven trap: the bead follows it), as in active
              calibration (Tolic-Norrelykke et al. 2006); the stage's position is written as
              the column "stage" in nm
  --crosstalk E
              the detector mixes the axes: x + E y and y + E x are written

Writes a CSV (time,x,y,stage) in nm or, with --volts-per-nm, the positions in volts, and prints
the truth as JSON on standard output, with the drive line's power expected in nm^2, the
distance response and the correlation coefficient of the columns written. NumPy only.

Example: a 1 um bead in water at 25 C, the stage driven at 32 Hz by 100 nm, read in volts:
  scripts/driven_trace.py --drive-frequency 32 --drive-amplitude 100 --volts-per-nm 0.002 \\
      --out driven.csv
"""

import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from synthetic_trace import BOLTZMANN, ou, water_viscosity  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--samples", type=int, default=1 << 18)
    p.add_argument("--sample-rate", type=float, default=100000.0, help="Hz")
    p.add_argument("--bead-diameter", type=float, default=1.0, help="um")
    p.add_argument("--temperature", type=float, default=25.0, help="C")
    p.add_argument("--stiffness", type=float, default=0.05, help="pN/nm along x")
    p.add_argument("--y-stiffness", type=float, default=0.04, help="pN/nm along y")
    p.add_argument("--drive-frequency", type=float, default=0.0, help="Hz; 0: no drive")
    p.add_argument("--drive-amplitude", type=float, default=100.0, help="nm")
    p.add_argument("--driven", choices=["stage", "trap"], default="stage")
    p.add_argument("--crosstalk", type=float, default=0.0)
    p.add_argument("--volts-per-nm", type=float, default=0.0,
                   help="write the positions in volts at this response instead of nm")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if a.samples < 256 or not a.sample_rate > 0:
        sys.exit("driven_trace: --samples must be at least 256 and --sample-rate positive")
    if not 0 <= a.drive_frequency < a.sample_rate / 2:
        sys.exit("driven_trace: --drive-frequency must be below half the sample rate")

    rng = np.random.default_rng(a.seed)
    eta = water_viscosity(a.temperature)
    gamma_pn = 3 * math.pi * eta * a.bead_diameter * 1e-6 * 1e3  # pN s/nm
    kt = BOLTZMANN * (a.temperature + 273.15) * 1e21  # pN nm
    diffusion = kt / gamma_pn  # nm^2/s
    fs, n = a.sample_rate, a.samples
    rate_x, rate_y = a.stiffness / gamma_pn, a.y_stiffness / gamma_pn
    x = ou(n, rate_x, diffusion, fs, rng)
    y = ou(n, rate_y, diffusion, fs, rng)
    t = np.arange(n) / fs
    fc = rate_x / (2 * math.pi)
    truth = {"sampleRate": fs, "samples": n, "seed": a.seed,
             "stiffness_pN_per_nm": a.stiffness, "yStiffness_pN_per_nm": a.y_stiffness,
             "drag_pN_s_per_nm": gamma_pn, "diffusion_nm2_per_s": diffusion,
             "cornerFrequency_Hz": fc, "viscosity_Pa_s": eta,
             "beadDiameter_um": a.bead_diameter, "temperature_C": a.temperature}
    stage = np.zeros(n)
    if a.drive_frequency > 0:
        fd, amp = a.drive_frequency, a.drive_amplitude
        w, wc = 2 * math.pi * fd, 2 * math.pi * fc
        stage = amp * np.sin(w * t)
        # The steady response of dx/dt = -wc x + v(t) (stage: the fluid's velocity) or of
        # dx/dt = -wc (x - x_trap(t)) (trap), exact at every sample.
        if a.driven == "stage":
            gain, lag = w / math.hypot(w, wc), math.atan2(wc, w)
        else:
            gain, lag = wc / math.hypot(w, wc), -math.atan2(w, wc)
        x = x + amp * gain * np.sin(w * t + lag)
        truth.update({"driveFrequency_Hz": fd, "driveAmplitude_nm": amp, "driven": a.driven,
                      "linePower_nm2": amp * amp * gain * gain / 2})
    if a.crosstalk != 0:
        x, y = x + a.crosstalk * y, y + a.crosstalk * x
    vx, vy = diffusion / rate_x, diffusion / rate_y
    e = a.crosstalk
    truth["crosstalk"] = e
    truth["correlation"] = e * (vx + vy) / math.sqrt((vx + e * e * vy) * (vy + e * e * vx))
    unit = "nm"
    if a.volts_per_nm > 0:
        x, y = x * a.volts_per_nm, y * a.volts_per_nm
        unit = "V"
        truth["distanceResponse_nm_per_V"] = 1 / a.volts_per_nm
    truth["unit"] = unit
    with open(a.out, "w") as out:
        out.write("time,x,y,stage\n")
        np.savetxt(out, np.column_stack([t, x, y, stage]), delimiter=",", fmt="%.9g")
    json.dump(truth, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
