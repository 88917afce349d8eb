#!/usr/bin/python3
"""Truth-known position traces of a trapped bead, as an instrument would record them.

The bead is an overdamped Ornstein-Uhlenbeck process (stiffness kappa, drag gamma, D = kT/gamma)
sampled exactly; on top of it, one detector effect at a time:

  ideal       the sampled position itself
  floor       plus white detector noise carrying --floor of the position's variance
  exposure    each sample the position averaged over the exposure (a camera's frame)
  photodiode  the spectrum multiplied by alpha^2 + (1 - alpha^2)/(1 + (f/f_diode)^2)
  hydrodynamic  the bead's frequency-dependent drag and inertia (Berg-Sorensen & Flyvbjerg
              2004) instead of the Lorentzian, drawn from its spectrum folded at the sample
              rate (a polystyrene bead, 1050 kg/m^3, in water, 997 kg/m^3); with
              --distance-to-surface, the drag near that wall
  walk        no trap at all: a free random walk with the same D
  scale       the ideal trace read with a detector scale off by --scale-error

and two at once: photodiode+floor, hydrodynamic+photodiode, exposure+floor (the filter on the
bead's motion, the floor added after it).

Writes a CSV with a header (time,x) in the chosen unit, and prints the truth as JSON on
standard output. NumPy only.

Example: a 100 kHz photodiode trace of a 1 um bead in water at 25 C, in volts:
  scripts/synthetic_trace.py --model photodiode --sample-rate 100000 --stiffness 0.05 \\
      --volts-per-nm 0.002 --out pd.csv
"""

import argparse
import json
import math
import sys

import numpy as np

BOLTZMANN = 1.380649e-23  # J/K


def water_viscosity(celsius):
    """Water's viscosity in Pa s at 0.1 MPa: the correlation of Kestin, Sokolov & Wakeham,
    J. Phys. Chem. Ref. Data 7, 941 (1978), relative to 1.002 mPa s at 20 C."""
    d = 20.0 - celsius
    log_ratio = d / (celsius + 96.0) * (1.2378 - 1.303e-3 * d + 3.06e-6 * d * d + 2.55e-8 * d ** 3)
    return 1.002e-3 * 10 ** log_ratio


def driven(n, kappa, diffusion, rate, rng, f_drive, amplitude, sub=16):
    """An OU trace whose fluid (the stage) moves as amplitude*sin(2 pi f_drive t): the bead's
    position relative to the trap obeys dx/dt = -kappa*x + v_stage(t) + noise."""
    dt = 1.0 / (rate * sub)
    c = math.exp(-kappa * dt)
    variance = diffusion / kappa
    kick = math.sqrt(variance * (1 - c * c))
    t = (np.arange(n * sub) + 0.5) * dt
    velocity = amplitude * 2 * math.pi * f_drive * np.cos(2 * math.pi * f_drive * t)
    drive = (1 - c) / kappa * velocity + kick * rng.standard_normal(n * sub)
    # x[i] = c^(i+1) x0 + sum c^(i-j) drive[j], in chunks as in ou().
    m = n * sub
    x = np.empty(m)
    v = math.sqrt(variance) * rng.standard_normal()
    chunk = max(1, min(4096, int(200.0 / max(kappa * dt, 1e-300))))
    powers = c ** np.arange(1, chunk + 1)
    for start in range(0, m, chunk):
        stop = min(m, start + chunk)
        k = stop - start
        x[start:stop] = powers[:k] * (v + np.cumsum(drive[start:stop] / powers[:k]))
        v = x[stop - 1]
    return x[sub - 1 :: sub]


def ou(n, kappa, diffusion, rate, rng, oversample=1):
    """n samples at `rate` of an OU process with relaxation rate kappa/gamma (1/s) and D (nm^2/s);
    with oversample > 1, each sample is the mean of that many equally spaced sub-samples over
    the sample time (a full-frame exposure)."""
    dt = 1.0 / (rate * oversample)
    c = math.exp(-kappa * dt)
    variance = diffusion / kappa
    kick = math.sqrt(variance * (1 - c * c))
    m = n * oversample
    noise = rng.standard_normal(m) * kick
    x = np.empty(m)
    x[0] = math.sqrt(variance) * rng.standard_normal()
    # A first-order recursion, in chunks short enough that c^chunk stays far from underflow.
    chunk = max(1, min(4096, int(200.0 / max(kappa * dt, 1e-300))))
    powers = c ** np.arange(1, chunk + 1)
    for start in range(1, m, chunk):
        stop = min(m, start + chunk)
        k = stop - start
        drive = noise[start - 1 : stop - 1]
        # x[start + j] = c^(j+1) x[start-1] + sum_{i<=j} c^(j-i) drive[i]
        x[start:stop] = powers[:k] * (x[start - 1] + np.cumsum(drive / powers[:k]))
    if oversample > 1:
        x = x.reshape(n, oversample).mean(axis=1)
    return x


def hydrodynamic_power(f, fc, diffusion, f_nu, f_m, wall=0.0):
    """The one-sided spectrum of a bead with Stokes's drag on an oscillating sphere; with wall,
    the distance of its centre from a wall in radii, the drag near it (fc and diffusion the
    bulk's). f_m is gamma0/(2 pi m*) with half the displaced fluid in m*."""
    f = np.abs(f)
    r = np.sqrt(f / f_nu)
    if wall > 0:
        # gamma/gamma0 = stokes/near: the displaced fluid's half mass is in stokes's -2i r^2/9.
        stokes = 1 + (1 - 1j) * r - 2j / 9 * r * r
        reach = 1 - np.exp(-(1 - 1j) * (2 * wall - 1) * r)
        near = 1 - 9 / (16 * wall) * (1 - (1 - 1j) / 3 * r + 2j / 9 * r * r - 4 / 3 * reach)
        g = stokes / near
        bead_mass = 1 / f_m - 2 / (9 * f_nu)
        a = fc + f * g.imag - f * f * bead_mass
        b = f * g.real
        return diffusion / math.pi ** 2 * g.real / (a * a + b * b)
    a = fc - f * r - f * f / f_m
    b = f + f * r
    return diffusion / math.pi ** 2 * (1 + r) / (a * a + b * b)


def hydrodynamic_trace(n, fs, fc, diffusion, f_nu, f_m, rng, wall=0.0):
    """A Gaussian trace whose spectrum is the hydrodynamic one folded at fs, by drawing its
    Fourier coefficients."""
    f = np.fft.rfftfreq(n, 1 / fs)
    p = np.zeros_like(f)
    for j in range(-64, 65):
        p += hydrodynamic_power(f + j * fs, fc, diffusion, f_nu, f_m, wall)
    edge = 64.5 * fs
    # The images beyond fall as 1/f^2: their sum is P(edge) times the images counted.
    p += 2 * hydrodynamic_power(edge, fc, diffusion, f_nu, f_m, wall) * (edge / fs)
    # E|X_k|^2 = n*fs*P/2 for the one-sided P; the Nyquist coefficient is real.
    x = (rng.standard_normal(f.size) + 1j * rng.standard_normal(f.size)) * np.sqrt(n * fs * p / 4)
    x[0] = 0
    if n % 2 == 0:
        x[-1] = rng.standard_normal() * math.sqrt(n * fs * p[-1] / 2)
    return np.fft.irfft(x, n)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--model", default="ideal",
                   choices=["ideal", "floor", "exposure", "photodiode", "hydrodynamic", "walk",
                            "scale", "photodiode+floor", "hydrodynamic+photodiode",
                            "exposure+floor"])
    p.add_argument("--samples", type=int, default=1 << 18)
    p.add_argument("--sample-rate", type=float, default=100000.0, help="Hz")
    p.add_argument("--bead-diameter", type=float, default=1.0, help="um")
    p.add_argument("--temperature", type=float, default=25.0, help="C")
    p.add_argument("--distance-to-surface", type=float, default=0.0,
                   help="hydrodynamic: from the bead's centre to a wall, um (default: none)")
    p.add_argument("--stiffness", type=float, default=0.05, help="pN/nm")
    p.add_argument("--floor", type=float, default=0.05, help="floor: share of the variance")
    p.add_argument("--f-diode", type=float, default=10000.0, help="photodiode: Hz")
    p.add_argument("--alpha", type=float, default=0.3, help="photodiode: share passed at once")
    p.add_argument("--scale-error", type=float, default=1.1, help="scale: factor on the reading")
    p.add_argument("--drive-frequency", type=float, default=0.0,
                   help="ideal: the stage driven at this frequency (Hz)")
    p.add_argument("--drive-amplitude", type=float, default=0.0, help="ideal: drive amplitude, nm")
    p.add_argument("--volts-per-nm", type=float, default=0.0,
                   help="write volts at this response instead of nm")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if a.samples < 256 or not a.sample_rate > 0:
        sys.exit("synthetic_trace: --samples must be at least 256 and --sample-rate positive")
    if a.distance_to_surface and not a.distance_to_surface > a.bead_diameter / 2:
        sys.exit("synthetic_trace: --distance-to-surface must exceed the bead's radius")
    parts = a.model.split("+")
    base = parts[0] if parts[0] in ("hydrodynamic", "exposure") else "ideal"
    if a.model in ("walk", "scale"):
        base = a.model

    rng = np.random.default_rng(a.seed)
    eta = water_viscosity(a.temperature)
    radius_m = a.bead_diameter * 1e-6 / 2
    gamma = 6 * math.pi * eta * radius_m  # N s/m
    gamma_pn = gamma * 1e3  # pN s/nm: 1 N s/m is 1e12 pN s per 1e9 nm
    kt = BOLTZMANN * (a.temperature + 273.15)  # J
    diffusion = kt / gamma * 1e18  # nm^2/s
    rate = a.stiffness / gamma_pn  # kappa/gamma, 1/s
    fs = a.sample_rate
    n = a.samples
    truth = {"model": a.model, "sampleRate": fs, "samples": n, "seed": a.seed,
             "stiffness_pN_per_nm": a.stiffness, "drag_pN_s_per_nm": gamma_pn,
             "diffusion_nm2_per_s": diffusion, "cornerFrequency_Hz": rate / (2 * math.pi),
             "relaxationRate_per_s": rate, "viscosity_Pa_s": eta,
             "beadDiameter_um": a.bead_diameter, "temperature_C": a.temperature}

    if base == "walk":
        x = np.cumsum(rng.standard_normal(n) * math.sqrt(2 * diffusion / fs))
        truth["stiffness_pN_per_nm"] = 0.0
        truth["relaxationRate_per_s"] = 0.0
        truth["cornerFrequency_Hz"] = 0.0
    elif base == "hydrodynamic":
        radius = radius_m
        volume = 4 / 3 * math.pi * radius ** 3
        f_nu = eta / 997.0 / (math.pi * radius * radius)
        f_m = gamma / (2 * math.pi * (1050.0 + 997.0 / 2) * volume)
        wall = a.distance_to_surface / (a.bead_diameter / 2)
        x = hydrodynamic_trace(n, fs, rate / (2 * math.pi), diffusion, f_nu, f_m, rng, wall)
        truth["fNu_Hz"] = f_nu
        truth["fMass_Hz"] = f_m
        if wall > 0:
            # The stiffness and the bulk's drag as given; near the wall the drag at zero
            # frequency is the bulk's over 1 - 9R/16l.
            truth["distanceToSurface_um"] = a.distance_to_surface
            truth["staticDragFactor"] = 1 / (1 - 9 / (16 * wall))
    elif base == "exposure":
        x = ou(n, rate, diffusion, fs, rng, oversample=32)
        truth["exposure_s"] = 1 / fs
    elif a.drive_frequency > 0:
        x = driven(n, rate, diffusion, fs, rng, a.drive_frequency, a.drive_amplitude)
        truth["driveFrequency_Hz"] = a.drive_frequency
        truth["driveAmplitude_nm"] = a.drive_amplitude
    else:
        x = ou(n, rate, diffusion, fs, rng)
    if "photodiode" in parts:
        spectrum = np.fft.rfft(x)
        f = np.fft.rfftfreq(n, 1 / fs)
        gain = a.alpha ** 2 + (1 - a.alpha ** 2) / (1 + (f / a.f_diode) ** 2)
        x = np.fft.irfft(spectrum * np.sqrt(gain), n)
        truth["fDiode_Hz"] = a.f_diode
        truth["alpha"] = a.alpha
    if "floor" in parts:
        sd = math.sqrt(a.floor * diffusion / rate)
        x = x + sd * rng.standard_normal(n)
        truth["floorVariance_nm2"] = sd * sd
    if base == "scale":
        x = x * a.scale_error
        truth["scaleError"] = a.scale_error

    unit = "nm"
    if a.volts_per_nm > 0:
        x = x * a.volts_per_nm
        unit = "V"
        truth["distanceResponse_nm_per_V"] = 1 / a.volts_per_nm
    truth["unit"] = unit
    t = np.arange(n) / fs
    with open(a.out, "w") as out:
        out.write("time,x\n")
        np.savetxt(out, np.column_stack([t, x]), delimiter=",", fmt="%.9g")
    json.dump(truth, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
