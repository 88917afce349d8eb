"""The examples people copy: the README's, the notebook and the cluster sweep, each run as it is."""

import os
import re
import subprocess
import sys

from conftest import SOURCE


def test_the_readme_example_draws_its_figure(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    section = readme.split("## From Python", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len([line for line in code.splitlines() if line.strip()]) <= 10
    (tmp_path / "docs").mkdir()
    env = dict(os.environ, MPLBACKEND="Agg")
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, check=True)
    assert (tmp_path / "docs" / "python.png").stat().st_size > 10000
