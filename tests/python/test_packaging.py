"""What `pip install .` puts into site-packages, checked without a second build: setuptools' share
(the velto package's Python files) and the CMake component velto_wheel of this build, installed into a
folder, import and run from elsewhere as an installation does."""
import os
import subprocess

import pytest

from programs.running_program import PYTHON

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


@pytest.fixture
def installed(build_dir, tmp_path):
    site = tmp_path / "site-packages"
    subprocess.run([PYTHON, "setup.py", "-q", "build_py", "--build-lib", str(site)], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["cmake", "--install", build_dir, "--component", "velto_wheel", "--prefix", str(site)], check=True,
                   stdout=subprocess.DEVNULL)
    return site


def test_the_wheel_holds_both_modules_and_the_panel(installed, build_dir):
    names = sorted(path.name.split(".")[0] for path in installed.iterdir())
    assert names == ["VeltoSDK", "VeltoSDK-stubs", "velto"]
    # Type checkers find the stubs of both native modules and the package's marker.
    assert (installed / "VeltoSDK-stubs" / "__init__.pyi").exists()
    assert (installed / "velto" / "py.typed").exists() and (installed / "velto" / "_native.pyi").exists()
    assert os.access(installed / "velto" / "bin" / "VeltoPanel", os.X_OK)
    assert sorted(path.name.split(".")[0] for path in (installed / "velto").glob("_native*.so")) == ["_native"]
    # The GStreamer plugin joins them where GStreamer's development files were found.
    plugin = installed / "velto" / "gstreamer" / "libgstvelto.so"
    with open(os.path.join(build_dir, "velto_wheel_targets.txt")) as targets:
        built = targets.read().split()
    assert built == ["VeltoSDK", "velto_native", "VeltoPanel"] + (["gstvelto"] if "gstvelto" in built else [])
    assert plugin.exists() == ("gstvelto" in built)


def test_an_installation_imports_and_runs_from_another_folder(installed, tmp_path):
    environment = dict(os.environ, PYTHONPATH=str(installed))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shown = subprocess.run([PYTHON, "-c", "import VeltoSDK, velto; print(VeltoSDK.__file__); print(velto.__file__)"],
                           cwd=elsewhere, env=environment, capture_output=True, text=True, check=True)
    assert all(line.startswith(str(installed)) for line in shown.stdout.split())
    listing = subprocess.run([PYTHON, "-m", "velto", "list"], cwd=elsewhere, env=environment, capture_output=True,
                             text=True)
    assert (listing.returncode, listing.stdout) == (0, "no senders\n")


def test_an_installed_plugin_is_found_through_the_package_folder(installed, build_dir, tmp_path):
    # The README's GST_PLUGIN_PATH line for a pip installation, run against this installation.
    if not (installed / "velto" / "gstreamer" / "libgstvelto.so").exists():
        pytest.skip("the GStreamer plugin was not built (no GStreamer development files)")
    environment = dict(os.environ, PYTHONPATH=str(installed), GST_REGISTRY=str(tmp_path / "registry.bin"))
    folder = subprocess.run([PYTHON, "-c", "import os, velto; print(os.path.join(os.path.dirname(velto.__file__), "
                             "'gstreamer'))"], env=environment, capture_output=True, text=True, check=True)
    environment["GST_PLUGIN_PATH"] = folder.stdout.strip()
    for element in ("veltosink", "veltosrc"):
        inspected = subprocess.run(["gst-inspect-1.0", element], env=environment, capture_output=True, text=True,
                                   timeout=60)
        assert inspected.returncode == 0 and str(installed / "velto" / "gstreamer") in inspected.stdout, element
