"""Senders of one name created at the same moment, in many processes or in one, all succeed, each
under a name of its own ("X", "X_1", "X_2", ...)."""
import os
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "programs"))
from running_program import PYTHON, end_process  # noqa: E402

PER_PROCESS = 20
PROCESSES = 3

# Waits for "go" on standard input, then makes its senders as fast as it can; prints their names.
CREATOR = """
import sys, velto
sys.stdin.readline()
senders = []
for _ in range(%d):
    try:
        senders.append(velto.Sender("X", 16, 16))
    except velto.VeltoError as error:
        print("failed", error, flush=True)
print("names", " ".join(sender.name for sender in senders), flush=True)
sys.stdin.readline()
""" % PER_PROCESS

LISTER = "import velto; print(' '.join(sorted(info.name for info in velto.senders())))"


def write_settings(path, values):
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]"]
    lines += ['"%s"=dword:%08x' % item for item in sorted(values.items())]
    path.write_text("\n".join(lines) + "\n")


def package_environment(build_dir, **extra):
    here = os.path.dirname(__file__)
    path = os.pathsep.join([os.path.join(build_dir, "python"), os.path.join(here, "..", "..", "python")])
    return dict(os.environ, PYTHONPATH=path, **extra)


def listed_names(env):
    listed = subprocess.run([PYTHON, "-c", LISTER], env=env, capture_output=True, text=True, timeout=60)
    assert listed.returncode == 0, listed.stderr
    return listed.stdout.split()


@pytest.mark.parametrize("mode", ["interop", "memory"])
def test_processes_creating_one_name_at_once_all_succeed_with_distinct_names(isolated_environment, build_dir,
                                                                             mode):
    settings = {"MaxSenders": 64}
    if mode == "memory":
        settings["MemoryShare"] = 1
    write_settings(isolated_environment / "user.reg", settings)
    env = package_environment(build_dir)
    creators = [subprocess.Popen([PYTHON, "-c", CREATOR], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True) for _ in range(PROCESSES)]
    try:
        for creator in creators:
            creator.stdin.write("go\n")
            creator.stdin.flush()
        names, printed = [], []
        for creator in creators:
            for line in creator.stdout:
                printed.append(line.rstrip())
                if line.startswith("names"):
                    names += line.split()[1:]
                    break
        assert not [line for line in printed if line.startswith("failed")], printed
        assert len(names) == PROCESSES * PER_PROCESS, printed
        assert len(set(names)) == len(names), sorted(names)
        assert sorted(listed_names(env)) == sorted(names)
    finally:
        for creator in creators:
            creator.kill()
            creator.wait(30)
            creator.stdin.close()
            creator.stdout.close()


def plugin_environment(build_dir):
    folder = os.path.join(build_dir, "gstreamer")
    if not os.path.exists(os.path.join(folder, "libgstvelto.so")):
        pytest.skip("the GStreamer plugin was not built (no GStreamer development files)")
    return package_environment(build_dir, GST_PLUGIN_PATH=folder)


def wait_for_names(env, wanted, seconds=30):
    deadline = time.monotonic() + seconds
    names = []
    while time.monotonic() < deadline:
        names = listed_names(env)
        if len(names) >= wanted:
            break
        time.sleep(0.1)  # polling another process's progress, bounded by the deadline
    return names


SINK = "videotestsrc is-live=true ! video/x-raw,width=32,height=16,framerate=30/1 ! veltosink sender=X"


@pytest.mark.parametrize("layout", ["two-processes", "one-pipeline"])
def test_veltosinks_of_one_name_started_together_each_publish(isolated_environment, build_dir, layout):
    env = plugin_environment(build_dir)
    if layout == "two-processes":
        commands = [["gst-launch-1.0", "-q"] + SINK.split()] * 2
    else:
        pipeline = ("videotestsrc is-live=true ! video/x-raw,width=32,height=16,framerate=30/1 ! tee name=t "
                    "t. ! queue ! veltosink sender=X t. ! queue ! veltosink sender=X")
        commands = [["gst-launch-1.0", "-q"] + pipeline.split()]
    launched = [subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True) for command in commands]
    try:
        names = wait_for_names(env, 2)
        assert sorted(names) == ["X", "X_1"], names
        for process in launched:
            assert process.poll() is None, process.stdout.read()
    finally:
        for process in launched:
            end_process(process)
            process.stdout.close()
