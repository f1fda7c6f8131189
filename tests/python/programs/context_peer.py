"""A sender or a receiver in a GL context of a chosen kind, for the headless-context tests.

    context_peer.py KIND send|receive velto|VeltoSDK NAME WIDTHxHEIGHT FRAMES [SAVE.npy]

KIND: egl-surfaceless (moderngl's standalone EGL context, no surface), egl-pbuffer (an EGL pbuffer),
glx (moderngl's standalone GLX context) or hidden-window (a pygame OpenGL window that is never
shown). The sender publishes velto's test pattern from a texture, prints "ready" after FRAMES frames
and goes on until SIGTERM; the receiver takes FRAMES frames into a texture of the sender's size and
saves the last one, the top row first. Both then print "done N" and end (at the latest after 30 s).
"""
import os
import signal
import sys
import time

KIND = sys.argv[1]
os.environ["PYOPENGL_PLATFORM"] = "egl" if KIND.startswith("egl") else "glx"
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "examples")
sys.path.insert(0, EXAMPLES)

import numpy as np  # noqa: E402
from OpenGL import GL  # noqa: E402

from moderngl_headless import ModuleSide, PackageSide, standalone_context  # noqa: E402
from velto import pattern  # noqa: E402

SECONDS = 30


def make_context(kind):
    """The context, current on this thread; its release function."""
    if kind in ("egl-surfaceless", "glx"):
        context = standalone_context(kind.split("-")[0])
        return context.release
    if kind == "egl-pbuffer":
        import headless_gl
        context = headless_gl.HeadlessContext()
        context.__enter__()
        return lambda: context.__exit__(None, None, None)
    if kind == "hidden-window":
        os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
        import pygame
        pygame.display.init()
        pygame.display.set_mode((32, 32), pygame.OPENGL | pygame.HIDDEN)
        return pygame.display.quit
    raise SystemExit("unknown context kind " + kind)


class Texture:
    """A GL texture with the two attributes the example's sides use (moderngl's names)."""

    def __init__(self, width, height):
        self.size = (width, height)
        self.glo = int(GL.glGenTextures(1))
        GL.glBindTexture(GL.GL_TEXTURE_2D, self.glo)
        GL.glTexImage2D(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA8, width, height, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, None)
        GL.glBindTexture(GL.GL_TEXTURE_2D, 0)

    def write(self, rows):
        GL.glBindTexture(GL.GL_TEXTURE_2D, self.glo)
        GL.glTexSubImage2D(GL.GL_TEXTURE_2D, 0, 0, 0, *self.size, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, rows)
        GL.glBindTexture(GL.GL_TEXTURE_2D, 0)

    def picture(self):
        GL.glBindTexture(GL.GL_TEXTURE_2D, self.glo)
        GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, 1)
        rows = GL.glGetTexImage(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE)
        GL.glBindTexture(GL.GL_TEXTURE_2D, 0)
        width, height = self.size
        return np.frombuffer(rows, np.uint8).reshape(height, width, 4)[::-1]  # GL's bottom row first

    def release(self):
        GL.glDeleteTextures([self.glo])


def send(side, width, height, frames, deadline):
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    texture = Texture(width, height)
    sent = 0
    while not stopping and time.monotonic() < deadline:
        texture.write(pattern.expected_frame(sent, width, height))
        if side.send(texture):
            sent += 1
            if sent == frames:
                print("ready", flush=True)
        time.sleep(0.002)
    texture.release()
    return sent


def receive(side, frames, deadline, save):
    texture, received = None, 0
    while received < frames and time.monotonic() < deadline:
        size = tuple(side.size())
        if size[0] == 0:
            time.sleep(0.01)  # the sender is not there yet
            continue
        if texture is None or texture.size != size:
            texture = Texture(*size)
        if side.receive(texture):
            received += 1
    if texture is not None:
        np.save(save, texture.picture())
        texture.release()
    return received


def main():
    role, module, name, size, frames = sys.argv[2:7]
    width, height = (int(part) for part in size.split("x"))
    release = make_context(KIND)
    deadline = time.monotonic() + SECONDS
    side = (PackageSide if module == "velto" else ModuleSide)(role, name, width, height)
    try:
        if role == "send":
            done = send(side, width, height, int(frames), deadline)
        else:
            done = receive(side, int(frames), deadline, sys.argv[7])
    finally:
        side.close()
        release()
    print("done %d" % done, flush=True)


if __name__ == "__main__":
    main()
