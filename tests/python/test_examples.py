"""The examples people copy: the documented one, the notebook and the cluster sweep, each run as it is."""

import json
import os
import re
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest
from conftest import SOURCE


def test_the_documented_example_draws_its_figure(tmp_path):
    page = (SOURCE / "docs" / "python.md").read_text()
    code = re.search(r"```python\n(.*?)```", page, re.S).group(1)
    assert len([line for line in code.splitlines() if line.strip()]) <= 10
    env = dict(os.environ, MPLBACKEND="Agg")
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, check=True)
    assert (tmp_path / "python.png").stat().st_size > 10000


def test_the_notebook_runs_from_top_to_bottom(tmp_path, monkeypatch):
    import nbclient
    import nbformat

    notebook = nbformat.read(SOURCE / "examples" / "beam_widths.ipynb", as_version=4)
    assert all(not cell.get("outputs") for cell in notebook.cells if cell.cell_type == "code"), \
        "the notebook is stored without outputs"
    monkeypatch.setenv("LIGHTTRAP_QUICK", "1")
    monkeypatch.setenv("MPLBACKEND", "Agg")
    # The kernel is the interpreter running the tests (a venv's too), not whichever Python an
    # installed "python3" kernel names.
    kernel = tmp_path / "jupyter" / "kernels" / "this-python"
    kernel.mkdir(parents=True)
    (kernel / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "this Python", "language": "python"}))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path / "jupyter"))
    notebook.cells.append(nbformat.v4.new_code_cell("import sys; print('kernel', sys.executable)"))
    client = nbclient.NotebookClient(notebook, timeout=120, kernel_name="this-python",
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    printed = "".join(output.get("text", "") for cell in notebook.cells
                      for output in cell.get("outputs", []))
    assert "force-curve stiffness" in printed and "spectrum stiffness" in printed
    assert f"kernel {sys.executable}\n" in printed
    assert "DeprecationWarning" not in printed, "the notebook uses the results' attributes"


def test_the_cluster_sweep_equals_the_serial_one(monkeypatch):
    from distributed import Client, LocalCluster

    examples = str(SOURCE / "examples")
    # Worker processes import the example by name, as they would on a real cluster.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([examples, os.environ.get("PYTHONPATH", "")]))
    monkeypatch.syspath_prepend(examples)
    import dask_sweep

    options = dict(steps=4096, settle=2000, forces=[-0.02, 0.0, 0.02], escape_ramps=1,
                   ramp_rate=1e-4, jobs=1)
    serial = dask_sweep.sweep(None, [-2, 2], [1, 2], **options)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        distributed = dask_sweep.sweep(client, [-2, 2], [1, 2], **options)
    assert distributed == serial
    assert [(row["widthPresses"], row["seed"]) for row in serial] == [(-2, 1), (-2, 2), (2, 1),
                                                                      (2, 2)]


def test_the_cluster_sweep_runs_from_its_command_line():
    done = subprocess.run(
        [sys.executable, str(SOURCE / "examples" / "dask_sweep.py"), "--workers", "1",
         "--widths", "0", "--seeds", "1", "--steps", "8192"],
        capture_output=True, text=True, check=True, timeout=120)
    assert re.fullmatch(r"w \+0 seed 1: force \S+ ± \S+, spectrum .+\n", done.stdout), done.stdout


def run_on_a_worker(steps: int, keys: str):
    """A simulation's run on a worker, its RunResult sent back whole."""
    import lighttrap

    return lighttrap.Simulation((320, 200), seed=3).run(steps, keys=keys)


@pytest.fixture
def separate_cluster(tmp_path):
    """A Dask scheduler and two workers started as the programs a cluster runs, on 127.0.0.1."""
    commands = [shutil.which("dask-scheduler"), shutil.which("dask-worker")]
    if None in commands:
        pytest.skip("dask-scheduler and dask-worker are not installed (Debian's python3-distributed)")
    scheduler_file = tmp_path / "scheduler.json"
    here = os.path.dirname(__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(SOURCE / "examples"), here, os.environ.get("PYTHONPATH", "")]))
    logs = open(tmp_path / "cluster.log", "w")
    started = [subprocess.Popen([commands[0], "--host", "127.0.0.1", "--port", "0",
                                 "--no-dashboard", "--scheduler-file", str(scheduler_file)],
                                env=env, stdout=logs, stderr=subprocess.STDOUT)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            if started[0].poll() is not None:
                break
            time.sleep(0.1)
        assert scheduler_file.exists(), (tmp_path / "cluster.log").read_text()
        for _ in range(2):
            started.append(subprocess.Popen(
                [commands[1], "--scheduler-file", str(scheduler_file), "--host", "127.0.0.1",
                 "--nthreads", "1", "--no-dashboard"], env=env, stdout=logs,
                stderr=subprocess.STDOUT))
        yield scheduler_file
    finally:
        for process in reversed(started):
            process.terminate()
        for process in started:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
        logs.close()


def test_a_cluster_of_separate_programs_runs_the_sweep_and_returns_runs(separate_cluster,
                                                                        monkeypatch):
    from distributed import Client

    import lighttrap

    monkeypatch.syspath_prepend(str(SOURCE / "examples"))
    import dask_sweep

    options = dict(steps=4096, settle=2000, forces=[-0.02, 0.0, 0.02], escape_ramps=1,
                   ramp_rate=1e-4, jobs=1)
    serial = dask_sweep.sweep(None, [-2, 2], [1, 2], **options)
    with Client(scheduler_file=str(separate_cluster), timeout=60) as client:
        client.wait_for_workers(2, timeout=60)
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2 and all("127.0.0.1" in address for address in workers)
        assert dask_sweep.sweep(client, [-2, 2], [1, 2], **options) == serial
        returned = client.submit(run_on_a_worker, 2000, "0:d 500:w", pure=False).result()
    here = run_on_a_worker(2000, "0:d 500:w")
    assert isinstance(returned, lighttrap.RunResult) and repr(returned) == repr(here)
    np.testing.assert_array_equal(returned.trace, here.trace)
