"""What an editor's type checker learns from the package: the types of a run's trace, of the
results' fields, and of a wrong call."""

import os
import pathlib
import subprocess
import sys

import pytest
from conftest import SOURCE

import lighttrap

CHECKED = '''
import lighttrap
from lighttrap import calib
sim = lighttrap.Simulation(seed=1)
reveal_type(sim.run(10).trace)
reveal_type(sim.run(10, trace=False).trace)
reveal_type(calib.fit_spectrum([1.0]).stiffness)
calib.calibrate(steps=1000).force_curve
calib.calibrate(stepz=1000)
sim.run(10, trace="yes")
'''

EXPECTED = [
    ':5: note: Revealed type is "numpy.ndarray[Any, numpy.dtype[numpy.void]]"',
    ':6: note: Revealed type is "None"',
    ':7: note: Revealed type is "Tuple[Union[builtins.float, None], Union[builtins.float, None], '
    'builtins.str, fallback=lighttrap.results.Measured]"',
    ':9: error: Unexpected keyword argument "stepz" for "calibrate"',
    ':10: error: No overload variant of "run" of "Simulation" matches argument types',
]


def test_a_type_checker_sees_the_calls_and_their_results(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "use.py").write_text(CHECKED)
    package = str(pathlib.Path(lighttrap.__file__).parents[1])
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(SOURCE / "pyproject.toml"),
         "--cache-dir", str(tmp_path / "cache"), str(tmp_path / "use.py")],
        capture_output=True, text=True, env=dict(os.environ, MYPYPATH=package), cwd=tmp_path)
    for line in EXPECTED:
        assert line in done.stdout, done.stdout
