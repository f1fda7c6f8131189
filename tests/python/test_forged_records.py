"""A sender record whose size nothing backs (written into the record's block by a buggy program of
the same user) is a sender that is not ready: in every share mode the receiver gives no frame,
allocates nothing of the claimed size (its address space is capped), says so in one line, and
takes frames again once the record is true."""
import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "programs"))
from running_program import PYTHON, RunningProgram  # noqa: E402

SIDE = 64
PAGE = os.sysconf("SC_PAGE_SIZE")

SENDER = """
import sys, numpy, velto
sender = velto.Sender("Forged", %d, %d)
assert sender.send_array(numpy.full((%d, %d, 4), 200, numpy.uint8))
print("ready", flush=True)
sys.stdin.readline()
""" % (SIDE, SIDE, SIDE, SIDE)

# Each line on standard input: receive that many times; answers the frames taken and the peak
# resident size in kB. After the first, the address space is capped below the forged frames' sizes.
RECEIVER = """
import resource, sys, velto
receiver = velto.Receiver("Forged")
capped = False
for line in sys.stdin:
    frames = sum(receiver.receive_array() is not None for _ in range(int(line)))
    print("frames", frames, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, flush=True)
    if not capped:  # once the GL context is made, which takes most of the address space
        size = int([line for line in open("/proc/self/status") if line.startswith("VmSize")][0].split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + (768 << 20), resource.RLIM_INFINITY))
        capped = True
"""

FORGED = [(65536, 65536), (16384, 16384), (2 * SIDE, 2 * SIDE), (0xFFFFFFFF, SIDE)]
MODES = {"interop": {}, "cpu": {"CPU": 1}, "memory": {"MemoryShare": 1}}


def write_settings(path, values):
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\Software\\Quorrin\\Velto]"]
    lines += ['"%s"=dword:%08x' % item for item in sorted(values.items())]
    path.write_text("\n".join(lines) + "\n")


def forge(objects, width, height):
    """Writes the size into the record's block ("mapping.Forged": one header page, then the record)."""
    with open(objects / "mapping.Forged", "r+b") as block:
        block.seek(PAGE + 4)
        block.write(struct.pack("<II", width, height))


class Peer:
    def __init__(self, program, env):
        self.process = subprocess.Popen([PYTHON, "-c", program], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.printed = []

    def line(self, starting):
        for line in self.process.stdout:
            self.printed.append(line.rstrip("\n"))
            if line.startswith(starting):
                return line.split()
        raise AssertionError("ended before %r: %r" % (starting, self.printed))

    def tell(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(30)
        self.process.stdin.close()
        self.process.stdout.close()


@pytest.mark.parametrize("mode", sorted(MODES))
def test_a_forged_size_is_a_sender_not_ready_and_nothing_is_allocated_for_it(isolated_environment, build_dir, mode):
    write_settings(isolated_environment / "user.reg", MODES[mode])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(build_dir, "python"),
                                                      os.path.join(os.path.dirname(__file__), "..", "..",
                                                                   "python")]))
    sender = Peer(SENDER, env)
    receiver = None
    try:
        sender.line("ready")
        receiver = Peer(RECEIVER, env)
        receiver.tell("3")
        _, frames, baseline_kb = receiver.line("frames")
        assert int(frames) >= 1, receiver.printed
        for width, height in FORGED:
            forge(isolated_environment / "objects", width, height)
            receiver.tell("5")
            _, frames, peak_kb = receiver.line("frames")
            assert int(frames) == 0, (width, height, receiver.printed)
            # Within a frame of the real size: nothing of the claimed one.
            assert int(peak_kb) - int(baseline_kb) < 32 * 1024, (width, height, peak_kb, baseline_kb)
        forge(isolated_environment / "objects", SIDE, SIDE)
        receiver.tell("5")
        assert int(receiver.line("frames")[1]) >= 1, receiver.printed
        said = [line for line in receiver.printed if "says" in line and "not received" in line]
        assert len(said) == len(set(said)), said  # one line each, once
        assert any("says 65536 x 65536" in line for line in said), receiver.printed
        assert not any("Error" in line or "Traceback" in line for line in receiver.printed), receiver.printed
    finally:
        if receiver is not None:
            receiver.close()
        sender.close()
