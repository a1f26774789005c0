"""Builds the scancolor package with the project's own CMake build.

    /usr/bin/python3 -m pip install --no-build-isolation --break-system-packages ./python

The compiled module links the project's static internal libraries, so the
sources of the whole repository (one folder up) are needed; nothing is
downloaded: pybind11 and NumPy come from Debian's packages.
"""

import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    """Configures the repository with SCANCOLOR_BUILD_PYTHON and builds the module."""

    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        jobs = os.environ.get("SCANCOLOR_JOBS", "6")
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DSCANCOLOR_BUILD_PYTHON=ON",
            "-DSCANCOLOR_BUILD_TESTS=OFF",
            "-DSCANCOLOR_BUILD_TOOLS=OFF",
            "-DSCANCOLOR_BUILD_BENCH=OFF",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DSCANCOLOR_PYTHON_INSTALL_DIR=" + os.path.dirname(target),
        ]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", build_dir, "-j" + jobs, "--target", "_scancolor"])
        subprocess.check_call(["cmake", "--install", build_dir, "--component", "python"])


setup(
    name="scancolor",
    version="0.1.0",
    description="scancolor's colour engines on NumPy arrays, and batches on Dask",
    packages=["scancolor", "scancolor.view"],
    package_data={"scancolor.view": ["static/*"]},
    ext_modules=[Extension("scancolor._scancolor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
