"""The build of a wheel: the project's own CMake builds the targets that the CMake component
"velto_wheel" lists (python/CMakeLists.txt) and installs them into the wheel; setuptools adds the
velto package's Python files and the metadata of pyproject.toml.

    /usr/bin/python3 -m pip install --no-build-isolation .

VELTO_CMAKE_ARGS (extra configure arguments) and VELTO_BUILD_JOBS are read from the environment.
"""
import os
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# setup.cfg keeps setuptools' files in build/pip, which must exist before it writes the metadata.
os.makedirs(os.path.join(ROOT, "build", "pip"), exist_ok=True)


class CMakeBuild(build_ext):
    """Builds every binary of the wheel with CMake instead of compiling extensions itself."""

    def run(self):
        build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DPython3_EXECUTABLE=" + sys.executable, "-DVELTO_TESTS=OFF"]
        configure += shlex.split(os.environ.get("VELTO_CMAKE_ARGS", ""))
        subprocess.check_call(configure)
        targets = self._wheel_targets(build_dir)
        jobs = os.environ.get("VELTO_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", build_dir, "-j", jobs, "--target"] + targets)
        subprocess.check_call(["cmake", "--install", build_dir, "--component", "velto_wheel",
                               "--prefix", os.path.abspath(self.build_lib)])

    @staticmethod
    def _wheel_targets(build_dir):
        # Written at configure time from the VELTO_WHEEL_TARGETS property.
        with open(os.path.join(build_dir, "velto_wheel_targets.txt")) as listing:
            return listing.read().split()

    def get_outputs(self):
        return []


# One placeholder extension makes the wheel platform-specific; CMakeBuild builds the real ones.
setup(ext_modules=[Extension("VeltoSDK", sources=[])], cmdclass={"build_ext": CMakeBuild})
