"""SelectSenderPanel from a Python program: where VeltoReceiver finds VeltoPanel, and how its
message reaches the program (split like a Windows command line, never through a shell)."""
import os
import shutil
import subprocess
import time

import pytest

import VeltoSDK

PANEL_KEY = "HKEY_CURRENT_USER\\Software\\Quorrin\\VeltoPanel"


def write_panel_values(hive, **values):
    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    lines = ["Windows Registry Editor Version 5.00", "", "[" + PANEL_KEY + "]"]
    lines += [quoted(name) + "=" + quoted(value) for name, value in values.items()]
    hive.write_text("\n".join(lines) + "\n")


def fake_panel(folder, record):
    """A program named VeltoPanel that writes its arguments, one per line, into record."""
    folder.mkdir(exist_ok=True)
    program = folder / "VeltoPanel"
    program.write_text('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "%s.part" && mv "%s.part" "%s"\n'
                       % (record, record, record))
    program.chmod(0o755)
    return program


def wait_for_file(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            return None
        time.sleep(0.001)
    return path.read_text().splitlines()


def test_install_path_program_gets_the_message_as_split_arguments(isolated_environment):
    record = isolated_environment / "args"
    never = isolated_environment / "never"
    write_panel_values(isolated_environment / "user.reg",
                       InstallPath=str(fake_panel(isolated_environment / "installed", record)))
    message = 'one "two words" three\\ "a\\"b" $(touch %s) ;rm' % never
    assert VeltoSDK.VeltoReceiver().SelectSenderPanel(message) is True
    assert wait_for_file(record) == ["one", "two words", "three\\", 'a"b', "$(touch", str(never) + ")", ";rm"]
    assert not never.exists()


def test_found_in_the_working_directory(isolated_environment, monkeypatch):
    record = isolated_environment / "args"
    work = isolated_environment / "work"
    fake_panel(work, record)
    monkeypatch.chdir(work)
    assert VeltoSDK.VeltoReceiver().SelectSenderPanel(None) is True
    assert wait_for_file(record) == []


def test_found_beside_the_interpreter(isolated_environment, build_dir):
    record = isolated_environment / "args"
    folder = isolated_environment / "bin"
    fake_panel(folder, record)
    interpreter = folder / "python3"
    shutil.copy2(os.path.realpath("/usr/bin/python3"), interpreter)
    environment = dict(os.environ, PYTHONPATH=os.path.join(build_dir, "python"))
    script = "import VeltoSDK; print(VeltoSDK.VeltoReceiver().SelectSenderPanel('beside'))"
    result = subprocess.run([str(interpreter), "-c", script], env=environment, cwd=str(isolated_environment),
                            capture_output=True, text=True, timeout=30)
    assert result.stdout == "True\n", result.stderr
    assert wait_for_file(record) == ["beside"]


@pytest.mark.parametrize("install_path", [None, "/nonexistent/VeltoPanel"])
def test_no_program_found_is_false(isolated_environment, monkeypatch, install_path):
    if install_path:
        write_panel_values(isolated_environment / "user.reg", InstallPath=install_path)
    empty = isolated_environment / "empty"
    empty.mkdir()
    monkeypatch.chdir(empty)
    assert VeltoSDK.VeltoReceiver().SelectSenderPanel("") is False


def test_message_over_511_bytes_starts_nothing(isolated_environment):
    record = isolated_environment / "args"
    write_panel_values(isolated_environment / "user.reg",
                       InstallPath=str(fake_panel(isolated_environment / "installed", record)))
    receiver = VeltoSDK.VeltoReceiver()
    assert receiver.SelectSenderPanel("m" * 512) is False
    assert receiver.SelectSenderPanel("m" * 511) is True
    assert wait_for_file(record) == ["m" * 511]


def test_registered_panel_is_found(isolated_environment, build_dir):
    panel = os.path.join(build_dir, "bin", "VeltoPanel")
    result = subprocess.run([panel, "--register"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "VeltoPanel: InstallPath = %s\n" % os.path.realpath(panel)
    assert VeltoSDK.VeltoReceiver().SelectSenderPanel("--cancel") is True
