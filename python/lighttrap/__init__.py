"""lighttrap: how light holds a glass bead in an optical trap, from Python.

The model is the one the lighttrap programs run, bit for bit: a ``Simulation`` is the program on
an in-memory screen, driven by the key names and key scripts of ``lighttrap-headless``, with its
state, photons, screen and per-step trace as NumPy arrays.

    >>> import lighttrap
    >>> sim = lighttrap.Simulation((640, 480))
    >>> result = sim.run(20000, keys="0:d 100:Right")
    >>> result.trace["beadX"][-1]  # doctest: +SKIP

``lighttrap.calib`` holds the calibration: its estimators on any NumPy trace, and
``calibrate(...)``, the calibration tool's method with its options as keywords, their results
as objects (lighttrap.results) with attributes, plot() and to_dataframe().

A Simulation pickles, copies and saves (save/load) bit for bit, takes a seed for independent
realisations, and reports progress and stops on request; see each docstring.
"""

import sys

try:
    import numpy  # noqa: F401 - the compiled part needs it, and says only "initialization failed"
except ImportError as missing:
    raise ImportError(f"lighttrap needs NumPy, which {sys.executable} does not have: use "
                      "Debian's /usr/bin/python3 with python3-numpy, or a venv made with "
                      "--system-site-packages") from missing

from ._core import PALETTE, PHOTON_DTYPE, TRACE_DTYPE, RunResult, Simulation
from ._version import __version__

__all__ = ["PALETTE", "PHOTON_DTYPE", "TRACE_DTYPE", "RunResult", "Simulation", "__version__"]

try:
    from . import calib  # the estimators and the calibration method, when built with them
except ImportError:
    pass
else:
    __all__.append("calib")
