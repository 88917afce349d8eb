"""Type stubs of the compiled part of lighttrap; the package re-exports these names."""

import os
from types import ModuleType
from collections.abc import Callable
from typing import Generic, Literal, SupportsIndex, TypeVar, overload

import numpy as np
import numpy.typing as npt

StrPath = str | os.PathLike[str]

__version__: str
PALETTE: npt.NDArray[np.uint8]
"""The 16-colour palette, (16, 3) RGB, read-only: PALETTE[sim.screen] is the screen in colour."""
TRACE_DTYPE: np.dtype[np.void]
"""The record of one trace row: step (the step's number since start-up), stepCount (the cycle
counter, 0..800), beadX, beadY, targetX, targetY, crossingCount (16-bit, wraps) and
crossingTotal (unwrapped)."""
PHOTON_DTYPE: np.dtype[np.void]
"""The record of one photon slot: slot, color, dirX, dirY, trail (11 x 2), head, inside."""
calib: ModuleType
"""The compiled estimators and method; lighttrap.calib is their typed front."""

_Trace = TypeVar("_Trace", npt.NDArray[np.void], None)

class RunResult(Generic[_Trace]):
    """How one call of Simulation.run ended; RunResult[NDArray] when run with a trace (the
    default), RunResult[None] with trace=False."""

    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    @property
    def steps(self) -> int:
        """Steps finished in this run."""
    @property
    def ended(self) -> bool:
        """Whether the program has ended."""
    @property
    def exit_code(self) -> int | None:
        """The exit code once the program has ended (0 or 106), else None."""
    @property
    def waiting(self) -> Literal["key", "console"] | None:
        """'key' or 'console' when the program waits for that input, else None."""
    @property
    def stopped(self) -> bool:
        """Whether Simulation.stop() ended it early."""
    @property
    def trace(self) -> _Trace:
        """The per-step trace of this run (structured array of TRACE_DTYPE), or None; its
        step counts from start-up, so that the traces of successive runs join into one."""

class Simulation:
    """The program on an in-memory screen, run in pieces."""

    def __init__(
        self,
        size: tuple[SupportsIndex, SupportsIndex] | str = (640, 480),
        *,
        seed: SupportsIndex | None = None,
    ) -> None:
        """Starts the program on a screen of size (width, height), or "WxH"; sides 1..8192;
        with a seed, its random source where the calibration's first run of that seed starts."""
    def press(self, *keys: str) -> None:
        """Presses keys, in order, named as in the headless tool's key scripts."""
    def type(self, text: str) -> None:
        """Types console text for the reflection prompt; an unfinished last line is ended."""
    @overload
    def run(
        self,
        steps: SupportsIndex,
        keys: str | None = None,
        console: str | None = None,
        *,
        trace: Literal[True] = True,
        trace_file: StrPath | None = None,
        progress: Callable[[int, int], object] | None = None,
    ) -> RunResult[npt.NDArray[np.void]]:
        """Runs at most `steps` steps; ends early when the program ends or waits for input."""
    @overload
    def run(
        self,
        steps: SupportsIndex,
        keys: str | None = None,
        console: str | None = None,
        *,
        trace: Literal[False],
        trace_file: StrPath | None = None,
        progress: Callable[[int, int], object] | None = None,
    ) -> RunResult[None]: ...
    @overload
    def run(
        self,
        steps: SupportsIndex,
        keys: str | None = None,
        console: str | None = None,
        *,
        trace: bool,
        trace_file: StrPath | None = None,
        progress: Callable[[int, int], object] | None = None,
    ) -> RunResult[npt.NDArray[np.void]] | RunResult[None]: ...
    def stop(self) -> None:
        """Ends the run in progress at its next step, or the next run at once when none is."""
    @property
    def state(self) -> dict[str, int | float | bool]:
        """The state's fields as in the headless tool's state JSON, photons left out."""
    @property
    def photons(self) -> npt.NDArray[np.void]:
        """The 401 photon slots as a structured array of PHOTON_DTYPE (a copy)."""
    @property
    def screen(self) -> npt.NDArray[np.uint8]:
        """The screen, a read-only (height, width) view of palette indices."""
    def save(self, path: StrPath) -> None:
        """Writes what Simulation.load needs to make this simulation again, bit for bit."""
    @staticmethod
    def load(path: StrPath) -> Simulation:
        """The simulation a file of Simulation.save describes, where it stood, bit for bit."""
    def copy(self) -> Simulation:
        """An independent simulation where this one stands, bit for bit (a replay of its input)."""
    def __copy__(self) -> Simulation: ...
    def __deepcopy__(self, memo: dict[int, object]) -> Simulation: ...
    def __getstate__(self) -> tuple[object, ...]: ...
    def __setstate__(self, state: tuple[object, ...]) -> None: ...
    def save_state(self, path: StrPath) -> None:
        """Writes the state JSON that the headless tool's --state writes."""
    def save_png(self, path: StrPath) -> None:
        """Writes the screen as the palette PNG that the headless tool's --screen writes."""
    @property
    def size(self) -> tuple[int, int]:
        """The screen's (width, height)."""
    @property
    def steps_done(self) -> int:
        """Steps finished since start-up."""
    @property
    def ended(self) -> bool:
        """Whether the program has ended."""
    @property
    def exit_code(self) -> int | None:
        """The exit code once the program has ended (0 or 106), else None."""
    @property
    def waiting(self) -> Literal["key", "console"] | None:
        """'key' or 'console' when the program waits for input not yet given, else None."""
