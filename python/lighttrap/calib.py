"""The calibration from Python: every estimator of lighttrap-calibrate on any NumPy trace with a
sample rate, and ``calibrate(...)``, the tool's whole method with its options as keywords.

Results are objects (lighttrap.results): the tool's summary.json fields as attributes in
snake_case, each measured quantity a ``Measured(value, error, unit)`` whose value or error is
None where it cannot be given (never 0, which would claim an exact value), with a short repr,
``plot()``, ``to_dict()`` (the summary's own dict) and ``to_dataframe()``. Item access in the
dict form of earlier releases still works, with a DeprecationWarning. With a sample rate, stiffnesses are per unit time, diffusion
coefficients in length² per unit time and frequencies in cycles per unit time; without one
(``sample_rate=1``), per sample, as the model's steps. Every array is a NumPy array.

Every call releases the GIL while it computes, so that calls in threads run at once.
"""

from __future__ import annotations

import operator
import os
from collections.abc import Iterable
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

from .results import AllanFit, CalibrationResult, ForceCurve, Measured, Result, SpectrumFit, Units

try:
    from ._core import calib as _calib
except ImportError as error:  # a build without the calibration tool
    raise ImportError("this lighttrap was built without the calibration "
                      "(configure with -DLIGHTTRAP_CALIBRATE=ON)") from error

__all__ = [
    "AllanFit",
    "CalibrationResult",
    "ForceCurve",
    "Measured",
    "Result",
    "SpectrumFit",
    "allan",
    "analyse",
    "calibrate",
    "drift",
    "equipartition",
    "fit_force_curve",
    "fit_spectrum",
    "harmonicity",
    "mean_estimate",
    "periodogram",
    "plot_spectrum",
    "remove_lines",
]

ArrayLike = npt.ArrayLike

def _whole(value: Any, name: str) -> int:
    """A whole number as Python indices take it (NumPy's integers too), named by its keyword."""
    if isinstance(value, (bool, np.bool_)) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} needs a whole number, not {type(value).__name__} {value!r}")
    return operator.index(value)


def _real(value: Any, name: str) -> float:
    """A real number (NumPy's too), named by its keyword."""
    if isinstance(value, (bool, np.bool_, complex, np.complexfloating)) or not isinstance(
            value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} needs a real number, not {type(value).__name__} {value!r}")
    return float(value)


Path = str | os.PathLike[str]
Interval = tuple[float, float]


def calibrate(
    *,
    out: Path | None = None,
    beams: Literal["single", "dual"] | None = None,
    width_presses: int | None = None,
    beam_width: float | None = None,
    collimated: bool | None = None,
    beam_height: int | None = None,
    axis: Literal["x", "y"] | None = None,
    forces: ArrayLike | str | None = None,
    seed: int | None = None,
    settle: int | None = None,
    steps: int | None = None,
    precision: float | None = None,
    pilot_steps: int | None = None,
    ramp_rate: float | None = None,
    ramp_limit: float | None = None,
    escape_ramps: int | None = None,
    fit_max_force: float | None = None,
    block: int | None = None,
    fit_range: Interval | None = None,
    exclude: Iterable[Interval] | None = None,
    drift_lag: int | None = None,
    allan_min_tau: int | None = None,
    save_traces: bool | None = None,
    jobs: int | None = None,
    input: Path | None = None,  # noqa: A002 - the tool's own name for it
    column: str | None = None,
    sample_rate: float | None = None,
    scale: float | None = None,
    dataset: str | None = None,
    spectrum_model: str | None = None,
    exposure: float | str | None = None,
    bead_diameter: float | None = None,
    temperature: float | None = None,
    viscosity: float | None = None,
    distance_to_surface: float | None = None,
    input_unit: str | None = None,
    drive_frequency: float | None = None,
    drive_amplitude: float | None = None,
    drive_column: str | None = None,
) -> CalibrationResult:
    """Calibrates the trap as ``lighttrap-calibrate`` does; returns its summary as an object.

    The keywords are the tool's options with ``_`` for ``-``; None (the default) leaves the
    tool's default. The model's setup: beams ("dual"), width_presses (0) or beam_width
    (radians), collimated (False), beam_height (0 pixels), axis ("x"). Its runs: forces (a list
    or array of force levels, or the tool's "FROM:STEP:TO" text; by default the axis's own),
    seed (1), settle (20000 steps), steps (262144 per level) or precision (a wanted relative
    error, with pilot_steps), ramp_rate, ramp_limit, escape_ramps (3), fit_max_force,
    save_traces, jobs (the cores). The analysis: block (8 bins), fit_range ((low, high)),
    exclude (a list of (low, high)), drift_lag, allan_min_tau. Or, with ``input`` (a recorded
    trace file, CSV or .npy), column, sample_rate and scale instead of the model's keywords.
    For a recorded trace also spectrum_model, exposure, bead_diameter, temperature, viscosity,
    distance_to_surface, input_unit, drive_frequency, drive_amplitude (or drive_column, the
    stage's position as recorded), and dataset (see the tool's man page); column may name
    several, "x,y". Numbers may be NumPy's. The tool's checks apply, their messages naming the keyword.

    With ``out`` the tool's files (summary.json, summary.txt, the CSV tables, the figures) are
    written there as the tool writes them: the directory is replaced whole, and only when it is
    empty or holds nothing but an earlier output's files. The result never depends on ``jobs``. The runs
    have no point at which to stop early: Ctrl+C takes effect when the calibration is over.

    Raises TypeError for an unknown keyword or a value of the wrong kind, ValueError for a
    value the tool refuses or an unusable input trace, OSError when the input cannot be read or
    the output cannot be written.
    """
    if isinstance(input, (str, os.PathLike)) and os.fspath(input) != "":
        os.stat(input)  # a missing or unreadable file is an OSError, as in Python
    units = Units("x", "s") if input is not None and sample_rate not in (None, 1) else Units.of(1)
    return CalibrationResult(_calib.calibrate(
        out=out, beams=beams, width_presses=width_presses, beam_width=beam_width,
        collimated=collimated, beam_height=beam_height, axis=axis, forces=forces, seed=seed,
        settle=settle, steps=steps, precision=precision, pilot_steps=pilot_steps,
        ramp_rate=ramp_rate, ramp_limit=ramp_limit, escape_ramps=escape_ramps,
        fit_max_force=fit_max_force, block=block, fit_range=fit_range,
        exclude=None if exclude is None else list(exclude), drift_lag=drift_lag,
        allan_min_tau=allan_min_tau, save_traces=save_traces, jobs=jobs, input=input,
        column=column, sample_rate=sample_rate, scale=scale, dataset=dataset,
        spectrum_model=spectrum_model, exposure=exposure, bead_diameter=bead_diameter,
        temperature=temperature, viscosity=viscosity, distance_to_surface=distance_to_surface,
        input_unit=input_unit, drive_frequency=drive_frequency, drive_amplitude=drive_amplitude,
        drive_column=drive_column), units)


def analyse(
    x: ArrayLike,
    sample_rate: float = 1.0,
    *,
    scale: float | None = None,
    block: int | None = None,
    fit_range: Interval | None = None,
    exclude: Iterable[Interval] | None = None,
    drift_lag: int | None = None,
    allan_min_tau: int | None = None,
    spectrum_model: str | None = None,
    exposure: float | str | None = None,
    bead_diameter: float | None = None,
    temperature: float | None = None,
    viscosity: float | None = None,
    distance_to_surface: float | None = None,
    input_unit: str | None = None,
    drive_frequency: float | None = None,
    drive_amplitude: float | None = None,
) -> CalibrationResult:
    """Calibrates a recorded trace as ``lighttrap-calibrate --input`` does, from an array.

    ``x`` is the position trace (at least 256 samples, as the tool needs), ``sample_rate`` its
    samples per time unit; the keywords are the tool's analysis options, None leaving the
    tool's default. Returns the summary as a CalibrationResult: the fluctuation methods
    (spectrum, drift, Allan variance, equipartition, harmonicity) and their agreement, without
    the model's force levels; with bead_diameter, the physical calibration.
    """
    return CalibrationResult(_calib.analyse(
        x, sample_rate, scale=scale, block=block, fit_range=fit_range,
        exclude=None if exclude is None else list(exclude), drift_lag=drift_lag,
        allan_min_tau=allan_min_tau, spectrum_model=spectrum_model, exposure=exposure,
        bead_diameter=bead_diameter, temperature=temperature, viscosity=viscosity,
        distance_to_surface=distance_to_surface, input_unit=input_unit,
        drive_frequency=drive_frequency, drive_amplitude=drive_amplitude), Units.of(sample_rate))


def mean_estimate(x: ArrayLike) -> Result:
    """The mean and variance of a correlated trace with their standard errors, from its
    integrated autocorrelation time (tauInt, in samples, with Sokal's window)."""
    return Result(_calib.mean_estimate(x), Units.of(1))


def periodogram(x: ArrayLike, sample_rate: float = 1.0) -> Result:
    """The one-sided power spectrum of the trace, its mean removed: frequency and power arrays,
    scaled so that the sum of power times the frequency step is the trace's variance."""
    rate = _real(sample_rate, "sample_rate")
    return Result(_calib.periodogram(x, rate), Units.of(rate))


def fit_spectrum(
    x: ArrayLike,
    sample_rate: float = 1.0,
    *,
    block: int = 8,
    fit_range: tuple[float, float] | None = None,
    exclude: Iterable[tuple[float, float]] = (),
    find_lines: bool = True,
) -> SpectrumFit:
    """The trace's spectrum fitted with the sampled Lorentzian of a trapped bead, as the tool does.

    Narrow lines are found and left out (with the ranges in ``exclude``), ``block`` bins are
    averaged per point, and the fit runs over ``fit_range`` or, by default, from the lowest
    frequency to five corner frequencies. Returns the blocked spectrum (frequency, power,
    error, and the fitted model at each point), the lines, the fit range and the trap behind
    the fit: stiffness, diffusion and cornerFrequency, each {"value", "error"}, with chiSquare,
    degreesOfFreedom and backing (the chance of a χ² at least this large if the model holds).
    """
    ranges = [(float(low), float(high)) for low, high in exclude]
    span = None if fit_range is None else (float(fit_range[0]), float(fit_range[1]))
    rate = _real(sample_rate, "sample_rate")
    return SpectrumFit(_calib.fit_spectrum(x, rate, _whole(block, "block"), span, ranges,
                                           bool(find_lines)), Units.of(rate))


def remove_lines(
    x: ArrayLike, sample_rate: float = 1.0, ranges: Iterable[tuple[float, float]] | None = None
) -> Result:
    """The trace with a cadence's lines taken out: the Fourier components in ``ranges``
    (frequency units), or by default in the lines fit_spectrum would find. For the estimators
    that work on the trace itself (drift, allan, mean_estimate), which would read an
    oscillation as stiffness. Returns the cleaned trace ``x`` (its mean kept) and the
    ``ranges`` taken out."""
    given = None if ranges is None else [(float(low), float(high)) for low, high in ranges]
    rate = _real(sample_rate, "sample_rate")
    return Result(_calib.remove_lines(x, rate, given), Units.of(rate))


def equipartition(
    diffusion: float,
    variance: float,
    *,
    diffusion_error: float | None = None,
    variance_error: float | None = None,
    reference: float | None = None,
    reference_error: float | None = None,
) -> Result:
    """κ = D/⟨x²⟩ with D from an independent source (the spectrum's), never from κ itself; with
    a reference stiffness (the force fit's) also their ratio. Errors combine as independent;
    a missing one (None) leaves the result's error missing."""
    missing = float("nan")

    def given(value: float | None) -> float:
        return missing if value is None else float(value)

    return Result(_calib.equipartition(
        given(diffusion), given(diffusion_error), given(variance), given(variance_error),
        None if reference is None else float(reference),
        None if reference_error is None else float(reference_error)), Units.of(1))


def allan(x: ArrayLike, sample_rate: float = 1.0, *, min_tau: float | None = None) -> AllanFit:
    """The overlapping Allan variance at τ = 1, 2, 4, … samples (tau in time units, with
    jackknife errors) and the trapped bead's form fitted to it from ``min_tau`` (time units),
    or from where the fitted stiffness has settled."""
    rate = _real(sample_rate, "sample_rate")
    tau = None if min_tau is None else _real(min_tau, "min_tau")
    return AllanFit(_calib.allan(x, rate, tau), Units.of(rate))


def drift(x: ArrayLike, sample_rate: float = 1.0, *, lag: int | None = None) -> Result:
    """The relaxation rate from the drift regressed on position at a lag (in samples) chosen
    where the apparent rate has settled, or at ``lag``: stiffness per time unit, rate per sample."""
    rate = _real(sample_rate, "sample_rate")
    steps = None if lag is None else _whole(lag, "lag")
    if steps is not None and steps < 1:
        raise ValueError(f"lag needs at least 1 sample, not {steps}")
    return Result(_calib.drift(x, rate, steps), Units.of(rate))


def harmonicity(x: ArrayLike, *, tau_int: float | None = None) -> Result:
    """The parabola fitted to the effective potential −ln p(x): ratio = 2⟨x²⟩c₂ is 1 for a
    harmonic trap whatever its stiffness. Samples tau_int apart are counted (by default the
    trace's own integrated time), so that the χ² and backing mean what they say."""
    tau = None if tau_int is None else _real(tau_int, "tau_int")
    return Result(_calib.harmonicity(x, tau), Units.of(1))


def fit_force_curve(force: ArrayLike, position: ArrayLike, error: ArrayLike) -> ForceCurve:
    """The mean positions against the applied forces, u = u0 + s·F by weighted least squares;
    with drag 1 the stiffness is −1/s. ``error`` is each position's standard error."""
    return ForceCurve(_calib.fit_force_curve(force, position, error), Units.of(1), force,
                      position, error)



def plot_spectrum(spectrum: SpectrumFit | dict[str, Any], axes: Any = None) -> Any:
    """Draws a fit_spectrum result: the blocked spectrum with its errors, the fitted Lorentzian,
    the fit range shaded, and below them the residuals in the fit range in units of their
    errors.

    ``axes`` is a pair of matplotlib axes (spectrum, residuals), or None for a new figure.
    Returns the pair. Needs matplotlib (Debian's python3-matplotlib).
    """
    import matplotlib.pyplot as plt
    import numpy as np

    if axes is None:
        _, axes = plt.subplots(2, 1, sharex=True, figsize=(7, 5),
                               gridspec_kw={"height_ratios": [3, 1]})
    top, bottom = axes
    raw = spectrum.to_dict() if isinstance(spectrum, Result) else spectrum
    f, p, e = raw["frequency"], raw["power"], raw["error"]
    top.errorbar(f, p, yerr=e, fmt=".", markersize=3, elinewidth=0.5, label="blocked spectrum")
    top.set(xscale="log", yscale="log", ylabel="power")
    if raw["model"] is not None:
        model = raw["model"]
        top.plot(f, model, label="Lorentzian")
        low, high = raw["fitRange"]
        for ax in axes:
            ax.axvspan(max(low, f[0]), high, color="grey", alpha=0.15, lw=0)
        # Outside the fit range the model is not meant to hold: residuals there would dwarf
        # those that judge the fit.
        inside = (f >= low) & (f <= high)
        bottom.plot(f[inside], ((p - model) / e)[inside], ".", markersize=3)
        bottom.axhline(0, color="grey", lw=0.5)
    bottom.set(xlabel="frequency", ylabel="(data − fit)/σ")
    top.legend()
    return np.asarray(axes)
