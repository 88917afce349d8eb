"""The compiled part of the lighttrap package, built by the project's CMake build.

setuptools runs this for pip: the module is the CMake target lighttrap_python, built with the
interpreter pip runs under and copied to where setuptools packs it.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).parent.resolve()


def project_version() -> str:
    """The version in the top CMakeLists.txt, the one place it is kept."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(lighttrap VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    """An extension whose sources CMake knows; setuptools gets none."""

    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures and builds the module target, then copies it into the package."""

    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DLIGHTTRAP_PYTHON=ON",
            "-DLIGHTTRAP_WINDOW=OFF",
            "-DLIGHTTRAP_TESTS=OFF",
            "-DLIGHTTRAP_BENCH=OFF",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "lighttrap_python",
                        "-j", jobs], check=True)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build / "python" / "lighttrap" / target.name, target)
        # The version CMake wrote from the project's, beside the module.
        shutil.copyfile(build / "python" / "lighttrap" / "_version.py",
                        target.parent / "_version.py")


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("lighttrap._core")],
    cmdclass={"build_ext": CMakeBuild},
)
