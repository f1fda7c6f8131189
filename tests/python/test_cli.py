"""The velto command as scripts and people use it: exit statuses, one line on standard error for a
system that cannot be reached, standard output that holds only what was asked (JSON that parses
whatever the library prints), plain text into pipes and escapes only on a terminal, quiet ends on
Ctrl-C and closed pipes, arguments refused by the parser, and a description for everything."""
import json
import os
import pty
import select
import signal
import subprocess
import time

import pytest

import velto

from programs.running_program import PYTHON, RunningProgram, python_environment

W, H = 32, 24


@pytest.fixture
def environment(build_dir):
    return python_environment(build_dir)


@pytest.fixture
def refused_folder(isolated_environment, environment):
    folder = isolated_environment / "shared"
    folder.mkdir()
    os.chmod(folder, 0o755)
    return dict(environment, VELTO_OBJECTS_DIR=str(folder))


@pytest.fixture
def pattern(environment):
    started = []

    def start(name):
        program = RunningProgram([PYTHON, "-m", "velto", "send-pattern", name, "--size", "%dx%d" % (W, H),
                                  "--fps", "100"], env=environment)
        started.append(program)
        program.wait_for("ready")
        return program

    yield start
    for program in started:
        program.close()


def velto_run(environment, *arguments, timeout=60):
    result = subprocess.run([PYTHON, "-m", "velto"] + [str(argument) for argument in arguments], env=environment,
                            capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


def noisy_hive(isolated_environment):
    """A MaxSenders the library answers with a printf line on standard output whenever it lists."""
    with open(isolated_environment / "user.reg", "w") as hive:
        hive.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]\r\n"
                   "\"MaxSenders\"=dword:ffffffff\r\n")


REFUSED = "velto: objects folder %s refused: other users may enter it"

CASES = [
    # what, arguments, exit status, standard output (None: any), what standard error holds (lines; None: any)
    ("list, refused folder", ["list"], 1, "", ["refused"]),
    ("list --json, refused folder", ["list", "--json"], 1, "", ["refused"]),
    ("info, refused folder", ["info", "Cam"], 1, "", ["refused"]),
    ("info of no sender", ["info", "Nobody"], 1, "", ["velto: no sender is called 'Nobody'"]),
    ("activate no sender", ["activate", "Nobody"], 1, "", ["velto: no sender is called 'Nobody'"]),
    ("watch --interval -1", ["watch", "--interval", "-1"], 2, "", None),
    ("watch --count 0", ["watch", "--count", "0"], 2, "", None),
    ("send-pattern --fps -1", ["send-pattern", "Cam", "--fps", "-1"], 2, "", None),
    ("send-pattern with no name", ["send-pattern", ""], 2, "", None),
    ("send-pattern --size 0x4", ["send-pattern", "Cam", "--size", "0x4"], 2, "", None),
    ("settings --max-senders 5000", ["settings", "--max-senders", "5000"], 2, "", None),
    ("settings --dx9 no", ["settings", "--dx9", "no"], 2, "", None),
    ("--version", ["--version"], 0, "velto %s\n" % velto.__version__, []),
]


@pytest.mark.parametrize("what, arguments, code, stdout, stderr", CASES, ids=[case[0] for case in CASES])
def test_exit_statuses_and_what_each_stream_holds(environment, refused_folder, what, arguments, code, stdout,
                                                  stderr):
    used = refused_folder if "refused" in what else environment
    got_code, got_stdout, got_stderr = velto_run(used, *arguments)
    assert (got_code, got_stdout) == (code, stdout), got_stderr
    lines = got_stderr.splitlines()
    if code == 2:
        assert lines[0].startswith("usage: velto") and lines[-1].startswith("velto "), got_stderr
    elif stderr == ["refused"]:
        assert lines == [REFUSED % used["VELTO_OBJECTS_DIR"] +
                         "; set VELTO_OBJECTS_DIR to a folder of your own with mode 0700"]
    elif stderr is not None:
        assert lines == stderr


def test_output_is_only_what_was_asked_whatever_the_library_prints(environment, pattern, isolated_environment):
    pattern("Cam")
    pattern("Other")
    noisy_hive(isolated_environment)
    code, stdout, stderr = velto_run(environment, "list", "--json")
    assert code == 0 and [entry["name"] for entry in json.loads(stdout)] == ["Cam", "Other"]
    assert stderr == ""
    other = ({"Cam", "Other"} - {velto.active_sender().name}).pop()
    code, stdout, _ = velto_run(environment, "info", other, "--json")
    info = json.loads(stdout)
    assert (code, info["name"], info["width"], info["height"], info["active"]) == (0, other, W, H, False)
    assert info["share_handle"] < 2 ** 32 and info["share_handle"] >> 31, "the 32 bits of the record"
    # With --verbose the library's lines are shown, on standard error only.
    code, stdout, stderr = velto_run(environment, "--verbose", "list", "--json")
    assert code == 0 and len(json.loads(stdout)) == 2 and "MaxSenders" in stderr
    assert velto_run(environment, "activate", other)[:2] == (0, "")
    assert velto.active_sender().name == other
    code, stdout, _ = velto_run(environment, "info", other)
    assert code == 0 and "active:       yes" in stdout.splitlines()


def test_watch_is_plain_text_into_a_pipe_and_redraws_in_place_on_a_terminal(environment, pattern):
    pattern("Cam")
    code, stdout, _ = velto_run(environment, "watch", "--count", "2", "--interval", "0")
    assert code == 0 and "\x1b" not in stdout and stdout.count("Cam") == 2
    controller, terminal = pty.openpty()
    try:
        program = subprocess.Popen([PYTHON, "-m", "velto", "watch", "--count", "2", "--interval", "0"], env=environment,
                                   stdin=subprocess.DEVNULL, stdout=terminal, stderr=subprocess.DEVNULL)
        os.close(terminal)
        terminal = None
        shown = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 1)
            if ready:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the program ended and closed its side
                    break
                if not chunk:
                    break
                shown += chunk
        assert program.wait(30) == 0
        assert shown.count(b"Cam") == 2 and b"\x1b[H" in shown
    finally:
        os.close(controller)
        if terminal is not None:
            os.close(terminal)


@pytest.mark.parametrize("arguments, first_line", [
    (["watch", "--interval", "0.01"], "no senders"),
    (["send-pattern", "Sigint", "--size", "8x8"], "sending 'Sigint' 8x8"),
])
def test_ctrl_c_ends_quietly(environment, arguments, first_line):
    program = subprocess.Popen([PYTHON, "-m", "velto"] + arguments, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert program.stdout.readline().rstrip("\n") == first_line
        program.send_signal(signal.SIGINT)
        stdout, stderr = program.communicate(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait(10)
    assert program.returncode == 0 and stderr == "", stderr


def test_a_closed_pipe_ends_quietly(environment, pattern):
    pattern("Cam")
    program = subprocess.Popen([PYTHON, "-m", "velto", "watch", "--interval", "0"], env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert program.stdout.readline()  # like `velto watch | head -1`
        program.stdout.close()
        assert program.wait(30) == 0
        assert program.stderr.read() == b""
    finally:
        if program.poll() is None:
            program.kill()
            program.wait(10)
        program.stderr.close()


def test_doctor_tells_the_path_of_frames_in_one_place(environment, isolated_environment):
    code, stdout, stderr = velto_run(environment, "doctor")
    fields = dict(line.split(":", 1) for line in stdout.splitlines())
    assert code == 0 and stderr == "", stderr
    assert fields["objects folder"].strip() == environment["VELTO_OBJECTS_DIR"]
    assert fields["settings hive"].strip() == environment["VELTO_REGISTRY"]
    assert fields["settings"].strip().startswith("share mode interop")
    assert "memory" in fields["textures"] and ("links" in fields["frames"] or "copies" in fields["frames"])
    assert {"velto", "OpenGL", "GStreamer"} <= set(fields)
    assert velto.senders() == [], "its probe sender is gone"


def test_every_subcommand_and_argument_is_described():
    from velto import cli

    top = cli.parser()
    [commands] = [action for action in top._actions if action.dest == "command"]
    for name, command in commands.choices.items():
        assert command.description, name
        for action in command._actions:
            assert action.help, (name, action.dest)
    assert {"list", "watch", "info", "activate", "doctor", "send-pattern", "show", "settings"} <= set(commands.choices)
