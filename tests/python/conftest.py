"""Shared fixtures: the source tree, the headless tool and the whole-run cases it is checked by."""

import dataclasses
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("LIGHTTRAP_SOURCE", pathlib.Path(__file__).parents[2]))
RUNS = SOURCE / "tests" / "runs"


@dataclasses.dataclass(frozen=True)
class Case:
    """One line of the whole-run cases: a key script, a step count, a size and console text."""

    name: str
    keys: str
    steps: int
    size: str
    console: str | None
    digests: dict[str, str]


def _cases() -> dict[str, Case]:
    digests = {}
    for line in (RUNS / "digests.txt").read_text().splitlines():
        name, *fields = line.split()
        digests[name] = dict(field.split("=", 1) for field in fields)
    # Through the one reader of the table, which gives the console text as the tool takes it.
    out = subprocess.run(["bash", RUNS / "cases.sh"], capture_output=True, check=True).stdout
    fields = out.decode().split("\0")[:-1]
    cases = {}
    for i in range(0, len(fields), 5):
        name, keys, steps, size, console = fields[i : i + 5]
        text = console.replace("\\n", "\n") if console else None
        cases[name] = Case(
            name, pathlib.Path(keys).read_text(), int(steps), size, text, digests[name]
        )
    return cases


CASES = _cases()


def digest(path: pathlib.Path) -> str:
    """The first 16 hex digits of the file's SHA-256, as the recorded digests hold them."""
    return hashlib.sha256(path.read_bytes()).hexdigest()[:16]


@pytest.fixture(scope="session")
def headless() -> str:
    """The headless tool of this build."""
    tool = os.environ.get("LIGHTTRAP_HEADLESS") or shutil.which("lighttrap-headless")
    if not tool:
        pytest.skip("no lighttrap-headless (set LIGHTTRAP_HEADLESS)")
    return tool


def run_headless(tool: str, case: Case, out: pathlib.Path) -> int:
    """Runs a case through the headless tool, writing state.json, screen.png and trace.csv."""
    args = [tool, "--steps", str(case.steps), "--size", case.size, "--keys-file", "-"]
    args += ["--state", out / "state.json", "--screen", out / "screen.png"]
    args += ["--trace", out / "trace.csv"]
    if case.console is not None:
        # The console option takes the tool's escapes; the text here holds none but line ends.
        args += ["--console", case.console.replace("\n", "\\n")]
    return subprocess.run(args, input=case.keys.encode(), check=False).returncode


def run_script(code: str) -> subprocess.CompletedProcess:
    """Runs Python code in a process of its own; a hang fails the test instead of the suite."""
    try:
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=120)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"the process hung: {hung.stderr}")
