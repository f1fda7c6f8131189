"""A sender or receiver process for the receiver and share-mode tests, driven line by line.

    /usr/bin/python3 mode_peer.py [egl|glx]

Each command on standard input gets exactly one answer line on standard output that starts with
"= " (the library's own console lines never do). Names are single tokens; "-" is the empty name.

    sender NAME W H [FORMAT]   CreateSender (format 0 unless given); "= True"
    send SEED INVERT [W H]     draws gl_support.pattern(W, H, SEED) (default: the sender's size) and
                               calls SendTexture with that size; "= True"
    recreate NAME W H          CreateSender again on the same VeltoSender; "= True"
    release_sender             ReleaseSender(0)
    send_for SECONDS           SendTexture of the last drawn texture as fast as it goes for that long;
                               "= <calls> <True results>"
    receiver                   a new VeltoReceiver (the previous one is freed)
    create NAME W H USEACTIVE  pyCreateReceiver; "= True"
    receive NAME W H INVERT [TEXTURE]
                               pyReceiveTexture into a W x H texture that starts as zeros ("none"
                               as TEXTURE passes texture 0); "= True <sha256 of the texture> <ms>"
    size NAME                  "= W H" from GetWidth and GetHeight
    panel WORDS...             SelectSenderPanel with the words as its message
    receive_for NAME W H SECONDS
                               pyReceiveTexture as fast as it goes for that long; "= <calls> <True results>"
    release_receiver           ReleaseReceiver; "= <ms>"
    drop_context               ends the process's GL context (the senders and receivers stay)
    free                       frees the VeltoSender and the VeltoReceiver
    glerror                    the GL errors queued on this thread, drained: "= <code> ..." ("= 0" for none)
    send_in STATE SEED         "send SEED 0" with a piece of the caller's GL state set around the call
    receive_in STATE NAME W H  "receive NAME W H 0" likewise; both answer "= <result> <state kept> ..."
                               (STATE: one of CALLER_STATES; it is given up again before the answer)
    quit

Tests drive it through PeerProcess, which also writes the settings file each peer reads.
"""
import contextlib
import gc
import hashlib
import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gl_support  # noqa: E402  (chooses PyOpenGL's platform before OpenGL is imported)
from OpenGL import GL  # noqa: E402
import VeltoSDK  # noqa: E402

SETTINGS_KEY = "HKEY_CURRENT_USER\\Software\\Quorrin\\Velto"
PANEL_KEY = "HKEY_CURRENT_USER\\Software\\Quorrin\\VeltoPanel"


def holds_file_locks(pid):
    """Whether /proc/locks still shows a lock taken by that process."""
    with open("/proc/locks") as locks:
        for line in locks:
            words = line.split()
            if len(words) > 5 and words[1] == "->":
                words = words[1:]
            if len(words) > 4 and words[4] == str(pid):
                return True
    return False


def wait_until_locks_released(pid, seconds=10.0):
    """The kernel drops the file locks of a killed process's mapped files some milliseconds after
    the process was reaped (tens of them on a loaded 2-core machine); until then its objects still
    look alive. Waits, bounded, until none is left."""
    deadline = time.monotonic() + seconds
    while holds_file_locks(pid) and time.monotonic() < deadline:
        time.sleep(0.002)  # the kernel's own deferred work: nothing to wait on but its result


def write_settings(path, values, panel=None):
    """A settings file in the registry-export format: the DWORD values given, and the panel's path."""
    lines = ["Windows Registry Editor Version 5.00", "", "[%s]" % SETTINGS_KEY]
    lines += ['"%s"=dword:%08x' % (name, value) for name, value in sorted(values.items())]
    if panel:
        lines += ["", "[%s]" % PANEL_KEY, '"InstallPath"="%s"' % str(panel).replace("\\", "\\\\")]
    with open(path, "w") as settings:
        settings.write("\r\n".join(lines) + "\r\n")
    os.chmod(path, 0o600)


def expected_digest(width, height, seed, flipped=False):
    image = gl_support.pattern(width, height, seed)
    return hashlib.sha256((image[::-1] if flipped else image).tobytes()).hexdigest()


def blank_digest(width, height):
    return hashlib.sha256(bytes(width * height * 4)).hexdigest()


class LineProcess:
    """A child answering one line per command, each answer marked "= " (anything else it prints is
    kept as output); every wait is bounded and closing always ends it."""

    def __init__(self, argv, environment, timeout=20):
        self.output = []
        self.lines = queue.Queue()
        self.process = subprocess.Popen(argv, env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def is_answer(self, line):
        return line.startswith("= ")

    def answer(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            if line is None:
                raise RuntimeError("the process ended: %s" % "".join(self.output))
            if self.is_answer(line):
                return line.rstrip("\n")[2:]
            self.output.append(line)

    def await_ready(self, timeout, what):
        """Waits for the child's "ready"; ends it and raises when it does not come."""
        try:
            if self.answer(timeout) != "ready":
                raise RuntimeError("%s did not start: %s" % (what, "".join(self.output)))
        except BaseException:
            self.close()
            raise

    def command(self, *words):
        """Sends a command without waiting for its answer (answer() collects it)."""
        self.process.stdin.write(" ".join(str(word) for word in words) + "\n")
        self.process.stdin.flush()

    def call(self, *words, timeout=10):
        self.command(*words)
        return self.answer(timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        wait_until_locks_released(self.process.pid)

    def close(self, goodbye="quit"):
        """Says goodbye (when there is a word for it), ends input, waits a little, then kills."""
        if self.process.poll() is None:
            try:
                if goodbye:
                    self.process.stdin.write(goodbye + "\n")
                self.process.stdin.close()
                self.process.wait(5)
            except (OSError, ValueError, subprocess.TimeoutExpired):
                pass
        self.kill()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass

    def finish(self):
        """Ends the process and returns every line it printed besides its answers."""
        self.close()
        while True:
            try:
                line = self.lines.get(timeout=5)
            except queue.Empty:
                break
            if line is None:
                break
            if not self.is_answer(line):
                self.output.append(line)
        return self.output

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class PeerProcess(LineProcess):
    """This program as a sender or receiver process, with its own settings file."""

    def __init__(self, settings_path, settings=None, context="egl", hide=None, panel=None, timeout=20):
        write_settings(settings_path, settings or {}, panel)
        environment = dict(os.environ, VELTO_REGISTRY=str(settings_path), PYTHONUNBUFFERED="1")
        environment.pop("VELTO_GL_HIDE", None)
        if hide:
            environment["VELTO_GL_HIDE"] = hide
        if context == "glx" and os.environ.get("VELTO_TEST_XDISPLAY"):
            environment["DISPLAY"] = os.environ["VELTO_TEST_XDISPLAY"]
        super().__init__([sys.executable, os.path.abspath(__file__), context], environment)
        self.await_ready(timeout, "the peer")

    def receive(self, name, width, height, invert=False, texture=""):
        """(result, digest, milliseconds) of one pyReceiveTexture."""
        result, digest, elapsed = self.call("receive", name or "-", width, height, int(invert), texture).split()
        return result == "True", digest, float(elapsed)


def token_name(token):
    return "" if token == "-" else token


def flag(token):
    return token in ("1", "True", "true")


def digest(texture, width, height):
    return hashlib.sha256(gl_support.read_texture(texture, width, height).tobytes()).hexdigest()


def repeat_for(seconds, call):
    """(calls, True results) of calling call() back to back for that many seconds."""
    calls = successes = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        calls += 1
        successes += bool(call())
    return calls, successes


def _bound_buffer(target, binding):
    """Caller state: a buffer with a 64-byte store bound where a frame's pixels would go."""
    made = []

    def set_state():
        made.append(int(GL.glGenBuffers(1)))
        GL.glBindBuffer(target, made[-1])
        GL.glBufferData(target, 64, None, GL.GL_STREAM_DRAW)

    def kept():
        return int(GL.glGetIntegerv(binding)) == made[-1]

    def undo():
        GL.glBindBuffer(target, 0)
        GL.glDeleteBuffers(1, [made.pop()])
    return set_state, kept, undo


def _switched_on(switch):
    return (lambda: GL.glEnable(switch)), (lambda: bool(GL.glIsEnabled(switch))), (lambda: GL.glDisable(switch))


def _scissor_box():
    def set_state():
        GL.glEnable(GL.GL_SCISSOR_TEST)
        GL.glScissor(0, 0, 1, 1)

    def kept():
        return bool(GL.glIsEnabled(GL.GL_SCISSOR_TEST)) and [int(v) for v in GL.glGetIntegerv(GL.GL_SCISSOR_BOX)] == \
            [0, 0, 1, 1]
    return set_state, kept, lambda: GL.glDisable(GL.GL_SCISSOR_TEST)


def _texture_bound():
    own = []

    def set_state():
        if not own:
            own.append(gl_support.create_texture(4, 4))
        GL.glBindTexture(GL.GL_TEXTURE_2D, own[0])

    return set_state, lambda: int(GL.glGetIntegerv(GL.GL_TEXTURE_BINDING_2D)) == own[0], \
        lambda: GL.glBindTexture(GL.GL_TEXTURE_2D, 0)


# name: (set, kept, undo), state a GL program may leave set when it calls the library.
CALLER_STATES = {
    "pack": _bound_buffer(GL.GL_PIXEL_PACK_BUFFER, GL.GL_PIXEL_PACK_BUFFER_BINDING),
    "unpack": _bound_buffer(GL.GL_PIXEL_UNPACK_BUFFER, GL.GL_PIXEL_UNPACK_BUFFER_BINDING),
    "scissor": _scissor_box(),
    "srgb": _switched_on(GL.GL_FRAMEBUFFER_SRGB),
    "discard": _switched_on(GL.GL_RASTERIZER_DISCARD),
    "texture": _texture_bound(),
    "colormask": ((lambda: GL.glColorMask(GL.GL_TRUE, GL.GL_FALSE, GL.GL_TRUE, GL.GL_FALSE)),
                  (lambda: [bool(v) for v in GL.glGetBooleanv(GL.GL_COLOR_WRITEMASK)] == [True, False, True, False]),
                  (lambda: GL.glColorMask(GL.GL_TRUE, GL.GL_TRUE, GL.GL_TRUE, GL.GL_TRUE))),
}


def in_caller_state(state, call):
    """(result of call, whether the state was as set afterwards), the state set around the call."""
    set_state, kept, undo = CALLER_STATES[state]
    set_state()
    try:
        result = call()
        return result, kept()
    finally:
        undo()


class Peer:
    def __init__(self):
        self.sender = None
        self.sender_size = (0, 0)
        self.sender_texture = 0
        self.receiver = None
        self.receiver_size = (0, 0)
        self.receiver_texture = 0

    def sender_texture_of(self, width, height):
        if (width, height) != self.sender_size:
            if self.sender_texture:
                gl_support.delete_textures(self.sender_texture)
            self.sender_texture = gl_support.create_texture(width, height)
            self.sender_size = (width, height)
        return self.sender_texture

    def receiver_texture_of(self, width, height):
        if (width, height) != self.receiver_size:
            if self.receiver_texture:
                gl_support.delete_textures(self.receiver_texture)
            self.receiver_texture = gl_support.create_texture(width, height, bytes(width * height * 4))
            self.receiver_size = (width, height)
        return self.receiver_texture

    def do_sender(self, name, width, height, texture_format=0):
        self.sender = VeltoSDK.VeltoSender()
        self.sender_texture_of(int(width), int(height))
        return self.sender.CreateSender(token_name(name), int(width), int(height), int(texture_format))

    def draw(self, seed, size):
        texture = self.sender_texture_of(*size)
        image = gl_support.pattern(size[0], size[1], int(seed))
        GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
        GL.glTexSubImage2D(GL.GL_TEXTURE_2D, 0, 0, 0, size[0], size[1], GL.GL_RGBA, GL.GL_UNSIGNED_BYTE,
                           image.tobytes())
        GL.glBindTexture(GL.GL_TEXTURE_2D, 0)
        return texture

    def do_send(self, seed, invert, width=None, height=None):
        size = (int(width), int(height)) if width else self.sender_size
        texture = self.draw(seed, size)
        return self.sender.SendTexture(texture, GL.GL_TEXTURE_2D, size[0], size[1], flag(invert), 0)

    def do_send_in(self, state, seed):
        size = self.sender_size
        texture = self.draw(seed, size)
        result, kept = in_caller_state(state, lambda: self.sender.SendTexture(
            texture, GL.GL_TEXTURE_2D, size[0], size[1], False, 0))
        return "%s %s" % (result, kept)

    def do_receive_in(self, state, name, width, height):
        width, height = int(width), int(height)
        target = self.receiver_texture_of(width, height)
        result, kept = in_caller_state(state, lambda: self.receiver.pyReceiveTexture(
            token_name(name), width, height, target, GL.GL_TEXTURE_2D, False, 0))
        return "%s %s %s" % (result, kept, digest(target, width, height))

    def do_send_for(self, seconds):
        width, height = self.sender_size
        return "%d %d" % repeat_for(float(seconds), lambda: self.sender.SendTexture(
            self.sender_texture, GL.GL_TEXTURE_2D, width, height, False, 0))

    def do_recreate(self, name, width, height):
        self.sender_texture_of(int(width), int(height))
        return self.sender.CreateSender(token_name(name), int(width), int(height), 0)

    def do_release_sender(self):
        self.sender.ReleaseSender(0)
        return True

    def do_receiver(self):
        self.receiver = None
        self.receiver = VeltoSDK.VeltoReceiver()
        return True

    def do_create(self, name, width, height, use_active):
        return self.receiver.pyCreateReceiver(token_name(name), int(width), int(height), flag(use_active))

    def do_receive(self, name, width, height, invert, texture=""):
        width, height = int(width), int(height)
        target = self.receiver_texture_of(width, height)
        started = time.monotonic()
        result = self.receiver.pyReceiveTexture(token_name(name), width, height, 0 if texture == "none" else target,
                                                GL.GL_TEXTURE_2D, flag(invert), 0)
        elapsed = (time.monotonic() - started) * 1000
        return "%s %s %.1f" % (result, digest(target, width, height), elapsed)

    def do_receive_for(self, name, width, height, seconds):
        width, height = int(width), int(height)
        target = self.receiver_texture_of(width, height)
        return "%d %d" % repeat_for(float(seconds), lambda: self.receiver.pyReceiveTexture(
            token_name(name), width, height, target, GL.GL_TEXTURE_2D, False, 0))

    def do_size(self, name):
        return "%d %d" % (self.receiver.GetWidth(token_name(name)), self.receiver.GetHeight(token_name(name)))

    def do_panel(self, *message):
        return self.receiver.SelectSenderPanel(" ".join(message))

    def do_free(self):
        self.sender = self.receiver = None
        gc.collect()
        return True

    def do_glerror(self):
        codes = []
        for _ in range(16):
            code = GL.glGetError()
            if code == GL.GL_NO_ERROR:
                break
            codes.append(int(code))
        return " ".join(str(code) for code in codes) or "0"

    def do_release_receiver(self):
        started = time.monotonic()
        self.receiver.ReleaseReceiver()
        return "%.1f" % ((time.monotonic() - started) * 1000)


def main():
    context = gl_support.glx_window_context if sys.argv[1:] == ["glx"] else gl_support.egl_pbuffer_context
    with contextlib.ExitStack() as gl_context:
        gl_context.enter_context(context())
        peer = Peer()
        peer.do_drop_context = lambda: gl_context.close() or True
        print("= ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if not words or words[0] == "quit":
                break
            answer = getattr(peer, "do_" + words[0])(*words[1:])
            print("= %s" % (answer,), flush=True)
        peer.sender = peer.receiver = None
    return 0


if __name__ == "__main__":
    sys.exit(main())
