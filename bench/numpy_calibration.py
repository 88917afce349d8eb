"""A NumPy/SciPy calibration of one recorded trace: the periodogram, an aliased Lorentzian fit
over its blocked points and an octave Allan variance. The yardstick for the calibration tool.

Usage: /usr/bin/python3 bench/numpy_calibration.py TRACE.npy SAMPLE_RATE
"""

import sys

import numpy as np
from scipy.optimize import curve_fit


def periodogram(x, fs):
    n = x.size
    spectrum = np.fft.rfft(x - x.mean())
    power = 2 * np.abs(spectrum[1:]) ** 2 / (n * fs)
    if n % 2 == 0:
        power[-1] /= 2
    frequency = np.arange(1, n // 2 + 1) * fs / n
    return frequency, power


def blocked(frequency, power, bins):
    m = power.size // bins * bins
    return frequency[:m].reshape(-1, bins).mean(1), power[:m].reshape(-1, bins).mean(1)


def aliased_lorentzian(f, kappa, diffusion, fs):
    a = kappa / fs
    return 2 * diffusion / (kappa * fs) * np.sinh(a) / (np.cosh(a) - np.cos(2 * np.pi * f / fs))


def allan(x, fs):
    prefix = np.concatenate(([0.0], np.cumsum(x - x.mean())))
    taus, values = [], []
    m = 1
    while 4 * m <= x.size:
        d = (prefix[2 * m:] - 2 * prefix[m:-m] + prefix[:-2 * m]) / m
        taus.append(m / fs)
        values.append(0.5 * np.mean(d * d))
        m *= 2
    return np.array(taus), np.array(values)


def main():
    x = np.load(sys.argv[1])
    fs = float(sys.argv[2])
    frequency, power = periodogram(x, fs)
    f, p = blocked(frequency, power, 8)
    # The closed form 1/P = a + b·f² gives the start: f_c = √(a/b), D = π²/b.
    low = f < fs / 8
    b, a = np.polyfit(f[low] ** 2, 1 / p[low], 1)
    guess = (2 * np.pi * np.sqrt(abs(a / b)), np.pi ** 2 / abs(b))
    model = lambda f, k, d: aliased_lorentzian(f, k, d, fs)
    # Weights from the model, not the points: a block's scatter is its mean's over √8.
    (kappa, diffusion), cov = curve_fit(model, f, p, p0=guess, sigma=model(f, *guess) / np.sqrt(8))
    taus, values = allan(x, fs)
    print(f"kappa {kappa:.6g} ± {np.sqrt(cov[0, 0]):.2g}, D {diffusion:.6g}, "
          f"allan points {taus.size}")


if __name__ == "__main__":
    main()
