"""Type stubs of the compiled part of lighttrap; the package re-exports these names."""

import os
from types import ModuleType
from typing import Literal

import numpy as np
import numpy.typing as npt

StrPath = str | os.PathLike[str]

__version__: str
PALETTE: npt.NDArray[np.uint8]
"""The 16-colour palette, (16, 3) RGB, read-only: PALETTE[sim.screen] is the screen in colour."""
TRACE_DTYPE: np.dtype[np.void]
"""The record of one trace row: step, stepCount, beadX, beadY, targetX, targetY, crossingCount."""
PHOTON_DTYPE: np.dtype[np.void]
"""The record of one photon slot: slot, color, dirX, dirY, trail (11 x 2), head, inside."""
calib: ModuleType
"""The compiled estimators and method; lighttrap.calib is their typed front."""

class RunResult:
    """How one call of Simulation.run ended."""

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
    def trace(self) -> npt.NDArray[np.void] | None:
        """The per-step trace of this run (structured array of TRACE_DTYPE), or None; its
        step counts from start-up, so that the traces of successive runs join into one."""

class Simulation:
    """The program on an in-memory screen, run in pieces."""

    def __init__(self, size: tuple[int, int] | str = (640, 480)) -> None:
        """Starts the program on a screen of size (width, height), or "WxH"; sides 1..8192."""
    def press(self, *keys: str) -> None:
        """Presses keys, in order, named as in the headless tool's key scripts."""
    def type(self, text: str) -> None:
        """Types console text for the reflection prompt; an unfinished last line is ended."""
    def run(
        self,
        steps: int,
        keys: str | None = None,
        console: str | None = None,
        *,
        trace: bool = True,
        trace_file: StrPath | None = None,
    ) -> RunResult:
        """Runs at most `steps` steps; ends early when the program ends or waits for input."""
    @property
    def state(self) -> dict[str, int | float | bool]:
        """The state's fields as in the headless tool's state JSON, photons left out."""
    @property
    def photons(self) -> npt.NDArray[np.void]:
        """The 401 photon slots as a structured array of PHOTON_DTYPE (a copy)."""
    @property
    def screen(self) -> npt.NDArray[np.uint8]:
        """The screen, a read-only (height, width) view of palette indices."""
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
