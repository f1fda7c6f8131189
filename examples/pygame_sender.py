#!/usr/bin/python3
"""A VeltoSDK sender in a pygame window: draws the moving test pattern into a texture, shows it in the
window and publishes every frame.

    PYTHONPATH=build/python /usr/bin/python3 examples/pygame_sender.py --name "pygame" --size 640x360

It uses VeltoSDK itself: PyOpenGL hands out texture names as numpy.uint32, which the module takes as
they are. It prints "ready" once the first frame is out; it ends when the window is closed, after
--seconds or --frames, or on SIGTERM.
"""
import argparse
import os
import signal
import sys
import time

os.environ.setdefault("PYOPENGL_PLATFORM", "glx")  # pygame's window context on X11 is a GLX one
os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")

import pygame  # noqa: E402
from OpenGL import GL  # noqa: E402

from gl_textures import TextureTarget, draw_pattern, show_texture  # noqa: E402
import VeltoSDK  # noqa: E402


def new_texture(width, height):
    texture = GL.glGenTextures(1)  # a numpy.uint32
    GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
    GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MIN_FILTER, GL.GL_NEAREST)
    GL.glTexParameteri(GL.GL_TEXTURE_2D, GL.GL_TEXTURE_MAG_FILTER, GL.GL_NEAREST)
    GL.glTexImage2D(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA8, width, height, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, None)
    GL.glBindTexture(GL.GL_TEXTURE_2D, 0)
    return texture


def size(text):
    width, height = (int(part) for part in text.lower().split("x"))
    return width, height


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="pygame")
    parser.add_argument("--size", type=size, default=(640, 360), help="WIDTHxHEIGHT of the texture and the window")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--frames", type=int)
    args = parser.parse_args()
    width, height = args.size
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    pygame.display.init()
    pygame.display.set_mode((width, height), pygame.OPENGL | pygame.DOUBLEBUF)
    pygame.display.set_caption("VeltoSDK sender: " + args.name)
    texture = new_texture(width, height)
    target = TextureTarget(int(texture))
    sender = VeltoSDK.VeltoSender()
    if not sender.CreateSender(args.name, width, height, 0):
        print("pygame sender: CreateSender failed", flush=True)
        return 1
    frame, started = 0, time.monotonic()
    while not stopping and (args.frames is None or frame < args.frames) and \
            (args.seconds is None or time.monotonic() - started < args.seconds):
        if any(event.type == pygame.QUIT for event in pygame.event.get()):
            break
        draw_pattern(target, frame, width, height)
        # Arguments: texture, its target, its size, invert (flip vertically), host FBO (bound again after).
        if sender.SendTexture(texture, GL.GL_TEXTURE_2D, width, height, False, 0):
            if frame == 0:
                print("ready", flush=True)
            frame += 1
        show_texture(target, width, height, width, height)
        pygame.display.flip()
    sender.ReleaseSender(0)
    target.release()
    pygame.display.quit()
    print("pygame sender: %d frames" % frame, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
