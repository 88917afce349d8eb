"""The examples people copy: the documented one, the notebook and the cluster sweep, each run as it is."""

import os
import re
import subprocess
import sys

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
    client = nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    printed = "".join(output.get("text", "") for cell in notebook.cells
                      for output in cell.get("outputs", []))
    assert "force-curve stiffness" in printed and "spectrum stiffness" in printed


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
