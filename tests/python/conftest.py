"""Shared fixtures: every test runs in its own objects folder and registry hive."""
import os

import pytest


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "alone: measures processes racing for bounded locks; tools/run_tests.sh runs these after "
                   "the others, one at a time, so that the rest of the suite does not take their time slices")


@pytest.fixture(autouse=True)
def isolated_environment(tmp_path, monkeypatch):
    objects = tmp_path / "objects"
    objects.mkdir(mode=0o700)
    monkeypatch.setenv("VELTO_OBJECTS_DIR", str(objects))
    monkeypatch.setenv("VELTO_REGISTRY", str(tmp_path / "user.reg"))
    monkeypatch.delenv("DISPLAY", raising=False)
    yield tmp_path


@pytest.fixture
def build_dir():
    # Absolute: some tests run programs from another working directory.
    return os.path.abspath(
        os.environ.get("VELTO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
