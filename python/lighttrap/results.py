"""The calibration's results as objects: attribute access in snake_case, every measured quantity
a ``Measured`` (value, error, unit), a short repr, ``plot()``, ``to_dict()`` and
``to_dataframe()`` (pandas, Debian's python3-pandas).

The dict form of earlier releases still works for one release: ``result["chiSquare"]`` gives
the summary's own value with a DeprecationWarning; use ``result.chi_square``.
"""

from __future__ import annotations

import copy
import re
import warnings
from collections.abc import Iterator, Mapping
from typing import Any, NamedTuple

import numpy as np

__all__ = ["AllanFit", "CalibrationResult", "ForceCurve", "Measured", "Result", "SpectrumFit"]


class Measured(NamedTuple):
    """A measured quantity: value and standard error (None where they cannot be given, never
    0, which would claim an exact value) and its unit."""

    value: float | None
    error: float | None
    unit: str = ""

    def __repr__(self) -> str:
        if self.value is None:
            return "n/a"
        text = f"{self.value:.4g}"
        if self.error is not None:
            text += f" ± {self.error:.2g}"
        return text + (f" {self.unit}" if self.unit else "")


def snake(name: str) -> str:
    """chiSquare is chi_square, timeFor5Percent time_for_5_percent."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[a-z])(?=[0-9])", "_", name).lower()


class Units(NamedTuple):
    """The length and time a result is measured in."""

    length: str
    time: str

    @staticmethod
    def of(sample_rate: float) -> Units:
        """The model's pixels and steps per sample; with a sample rate, seconds of the trace."""
        return Units("px", "step") if sample_rate == 1 else Units("x", "s")

    def unit(self, key: str) -> str:
        """The unit of a summary's quantity, by its name (drag 1: stiffness is a rate)."""
        length, time = self.length, self.time
        table = {
            "stiffness": f"1/{time}", "cornerFrequency": f"1/{time}", "frequency": f"1/{time}",
            "diffusion": f"{length}²/{time}", "variance": f"{length}²",
            "offset": length, "restPoint": length, "mean": length, "slope": f"{length}·{time}/px",
            "tau": time, "minTau": time, "rate": "1/sample", "c2": f"1/{length}²",
        }
        return table.get(key, "")


def _converted(key: str, value: Any, units: Units) -> Any:
    if isinstance(value, Mapping) and set(value) == {"value", "error"}:
        return Measured(value["value"], value["error"], units.unit(key))
    if isinstance(value, Mapping):
        return Result(dict(value), units)
    if isinstance(value, list) and value and all(isinstance(v, Mapping) for v in value):
        return [_converted(key, v, units) for v in value]
    return value


class Result(Mapping[str, Any]):
    """A result: each of the summary's fields as an attribute in snake_case."""

    def __init__(self, raw: dict[str, Any], units: Units) -> None:
        self._raw = raw
        self._units = units
        for key, value in raw.items():
            setattr(self, snake(key), _converted(key, value, units))

    def to_dict(self) -> dict[str, Any]:
        """The result as the summary's dict (camelCase keys, measured as {"value", "error"})."""
        return copy.deepcopy(self._raw)

    def to_dataframe(self) -> Any:
        """The measured quantities as a pandas DataFrame: quantity, value, error, unit."""
        import pandas as pd

        rows = [(name, m.value, m.error, m.unit) for name, m in vars(self).items()
                if isinstance(m, Measured)]
        return pd.DataFrame(rows, columns=["quantity", "value", "error", "unit"])

    def _shown(self) -> list[str]:
        return [f"{name}={m!r}" for name, m in vars(self).items() if isinstance(m, Measured)]

    def __repr__(self) -> str:
        shown = self._shown()
        if "valid" in self._raw:
            shown.append(f"valid={self._raw['valid']}")
        return f"{type(self).__name__}({', '.join(shown)})"

    # The dict form, kept for one release.
    def __getitem__(self, key: str) -> Any:
        warnings.warn(f"result[{key!r}] is the dict form, kept for one release: use "
                      f"result.{snake(key)}, or result.to_dict()", DeprecationWarning,
                      stacklevel=2)
        return self._raw[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._raw)

    def __len__(self) -> int:
        return len(self._raw)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Result):
            return _same(self._raw, other._raw)
        if isinstance(other, Mapping):
            return _same(self._raw, dict(other))
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]


def _same(a: Any, b: Any) -> bool:
    """Equality of summaries that may hold arrays."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return bool(np.array_equal(a, b))
    if isinstance(a, Mapping) and isinstance(b, Mapping):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return bool(a == b)


class SpectrumFit(Result):
    """The blocked spectrum and its Lorentzian fit: frequency, power, error and model arrays,
    residuals ((power − model)/error, NaN outside the fit range), lines, fit_range, and the
    trap behind the fit: stiffness, diffusion, corner_frequency (each Measured), chi_square,
    degrees_of_freedom, backing (the chance of a χ² at least this large if the model holds)."""

    frequency: np.ndarray
    power: np.ndarray
    error: np.ndarray
    model: np.ndarray | None
    fit_range: tuple[float, float] | None
    stiffness: Measured
    diffusion: Measured
    corner_frequency: Measured

    def __init__(self, raw: dict[str, Any], units: Units) -> None:
        super().__init__(raw, units)
        self.residuals = np.full(len(self.frequency), np.nan)
        if self.model is not None and self.fit_range is not None:
            low, high = self.fit_range
            inside = (self.frequency >= low) & (self.frequency <= high)
            self.residuals[inside] = ((self.power - self.model) / self.error)[inside]

    def _shown(self) -> list[str]:
        shown = [f"stiffness={self.stiffness!r}", f"corner_frequency={self.corner_frequency!r}"]
        if self.fit_range is not None:
            shown.append(f"fit_range=({self.fit_range[0]:.3g}, {self.fit_range[1]:.3g}) "
                         f"1/{self._units.time}")
        backing = self._raw.get("backing")
        shown.append(f"backing={'n/a' if backing is None else format(backing, '.2g')}")
        return shown

    def to_dataframe(self) -> Any:
        """The spectrum's points: frequency, power, error, model, residual, in_fit."""
        import pandas as pd

        return pd.DataFrame({
            "frequency": self.frequency, "power": self.power, "error": self.error,
            "model": self.model if self.model is not None else np.nan,
            "residual": self.residuals, "in_fit": ~np.isnan(self.residuals)})

    def plot(self, axes: Any = None) -> Any:
        """The spectrum with its errors, the fit, the fit range shaded and the residuals in it;
        see lighttrap.calib.plot_spectrum."""
        from .calib import plot_spectrum

        return plot_spectrum(self, axes)


class AllanFit(Result):
    """The overlapping Allan variance (tau, variance, error arrays, in time units) and the
    trapped bead's form fitted to it (``fit``: stiffness, diffusion, min_tau, chi_square...)."""

    tau: np.ndarray
    variance: np.ndarray
    error: np.ndarray
    fit: Any  # a Result: stiffness, diffusion, min_tau, points, chi_square, valid

    def _shown(self) -> list[str]:
        return [f"stiffness={self.fit.stiffness!r}", f"diffusion={self.fit.diffusion!r}",
                f"points={self.fit.points}"]

    def to_dataframe(self) -> Any:
        """The Allan variance's points: tau, variance, error."""
        import pandas as pd

        return pd.DataFrame({"tau": self.tau, "variance": self.variance, "error": self.error})

    def plot(self, axes: Any = None) -> Any:
        """The Allan variance with its errors on log axes, and the fitted form's stiffness."""
        import matplotlib.pyplot as plt

        if axes is None:
            _, axes = plt.subplots(figsize=(6, 4))
        axes.errorbar(self.tau, self.variance, yerr=self.error, fmt=".", label="Allan variance")
        axes.set(xscale="log", yscale="log", xlabel=f"τ ({self._units.time})",
                 ylabel=f"Allan variance ({self._units.length}²)")
        if self.fit.valid and self.fit.min_tau:
            axes.axvline(self.fit.min_tau, color="grey", lw=0.5, label="fit from")
        axes.set_title(f"κ = {self.fit.stiffness!r}")
        axes.legend()
        return axes


class ForceCurve(Result):
    """The mean positions against the applied forces, u = u0 + s·F: offset, slope and
    stiffness = −1/s (each Measured), chi_square, degrees_of_freedom, backing; with the data
    fitted (force, position, position_error) and the residuals in units of their errors."""

    offset: Measured
    slope: Measured
    stiffness: Measured
    chi_square: float | None

    def __init__(self, raw: dict[str, Any], units: Units, force: Any, position: Any,
                 error: Any) -> None:
        super().__init__(raw, units)
        self.force = np.asarray(force, dtype=float)
        self.position = np.asarray(position, dtype=float)
        self.position_error = np.asarray(error, dtype=float)
        self.line: np.ndarray | None = None
        self.residuals: np.ndarray | None = None
        if self.offset.value is not None and self.slope.value is not None:
            self.line = self.offset.value + self.slope.value * self.force
            self.residuals = (self.position - self.line) / self.position_error

    def plot(self, axes: Any = None) -> Any:
        """The positions with their errors against force, the fitted line, and the residuals."""
        import matplotlib.pyplot as plt

        if axes is None:
            _, axes = plt.subplots(2, 1, sharex=True, figsize=(6, 5),
                                   gridspec_kw={"height_ratios": [3, 1]})
        top, bottom = axes
        top.errorbar(self.force, self.position, yerr=self.position_error, fmt="o", ms=3)
        if self.line is not None and self.residuals is not None:
            top.plot(self.force, self.line, label=f"κ = {self.stiffness!r}")
            bottom.plot(self.force, self.residuals, ".")
            bottom.axhline(0, color="grey", lw=0.5)
            top.legend()
        top.set(ylabel=f"position ({self._units.length})")
        bottom.set(xlabel="force", ylabel="(data − fit)/σ")
        return np.asarray(axes)


class CalibrationResult(Result):
    """A calibration's summary (the tool's summary.json): agreement, flags, force_curve,
    jitter, equipartition, harmonicity, spectrum, drift, allan, escape, each as attributes."""

    def _shown(self) -> list[str]:
        rows = self._raw.get("agreement", [])
        shown = [f"{row['method']}={Measured(**row['stiffness'], unit=self._units.unit('stiffness'))!r}"
                 for row in rows]
        raised = [flag["name"] for flag in self._raw.get("flags", []) if flag.get("raised")]
        shown.append(f"flags={raised}")
        return shown

    def to_dataframe(self) -> Any:
        """The methods' agreement table: method, stiffness value and error, unit, rests on."""
        import pandas as pd

        unit = self._units.unit("stiffness")
        return pd.DataFrame(
            [(row["method"], row["stiffness"]["value"], row["stiffness"]["error"], unit,
              row.get("restsOn")) for row in self._raw.get("agreement", [])],
            columns=["method", "stiffness", "error", "unit", "rests_on"])

    def plot(self, axes: Any = None) -> Any:
        """The force curve's levels with the fitted line, and the methods' stiffnesses."""
        import matplotlib.pyplot as plt

        if axes is None:
            _, axes = plt.subplots(1, 2, figsize=(10, 4))
        left, right = axes
        levels = self._raw.get("forceCurve", {}).get("levels", [])
        if levels:
            keys = levels[0].keys()
            force = next((k for k in keys if "force" in k.lower()), None)
            mean = next((k for k in keys if "mean" in k.lower()), None)
            if force and mean:
                left.plot([lv[force] for lv in levels], [lv[mean] for lv in levels], "o")
                left.set(xlabel=force, ylabel=mean, title="force curve")
        table = self.to_dataframe()
        shown = table.dropna(subset=["stiffness"])
        right.errorbar(range(len(shown)), shown["stiffness"], yerr=shown["error"].fillna(0),
                       fmt="o")
        right.set_xticks(range(len(shown)), shown["method"], rotation=30)
        right.set(ylabel=f"stiffness ({self._units.unit('stiffness')})", title="methods")
        return np.asarray(axes)
