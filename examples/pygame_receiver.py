#!/usr/bin/python3
"""A VeltoSDK receiver in a pygame window: copies every frame of a sender into its texture and shows it.

    PYTHONPATH=build/python /usr/bin/python3 examples/pygame_receiver.py --name "Velto Demo"

It uses VeltoSDK itself: the receiver learns the sender's size with GetWidth/GetHeight, and a True
result of pyReceiveTexture is either a frame or a new connection (compare the size again). With
--save it writes the last received frame (numpy .npy, RGBA, the top row first) when it ends: after
--frames received frames, --seconds, the window closing or SIGTERM.
"""
import argparse
import os
import signal
import sys
import time

os.environ.setdefault("PYOPENGL_PLATFORM", "glx")
os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")

import numpy  # noqa: E402
import pygame  # noqa: E402
from OpenGL import GL  # noqa: E402

from gl_textures import TextureTarget, picture_of, show_texture  # noqa: E402
from pygame_sender import new_texture  # noqa: E402
import VeltoSDK  # noqa: E402

WAIT_SECONDS = 0.02


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="Velto Demo")
    parser.add_argument("--window", default="640x360", help="WIDTHxHEIGHT of the window")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--frames", type=int)
    parser.add_argument("--save", help="write the last received frame to this .npy file")
    args = parser.parse_args()
    window = tuple(int(part) for part in args.window.split("x"))
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    pygame.display.init()
    pygame.display.set_mode(window, pygame.OPENGL | pygame.DOUBLEBUF)
    pygame.display.set_caption("VeltoSDK receiver: " + args.name)
    receiver = VeltoSDK.VeltoReceiver()
    width = height = 0
    texture = target = None
    received, started = 0, time.monotonic()
    while not stopping and (args.frames is None or received < args.frames) and \
            (args.seconds is None or time.monotonic() - started < args.seconds):
        if any(event.type == pygame.QUIT for event in pygame.event.get()):
            break
        size = receiver.GetWidth(args.name), receiver.GetHeight(args.name)
        if 0 in size:
            time.sleep(WAIT_SECONDS)  # no such sender (yet)
            continue
        if size != (width, height):  # first frame, or the sender changed its size: a texture to match
            if target is not None:
                target.release()
                GL.glDeleteTextures(1, [texture])
            width, height = size
            texture = new_texture(width, height)
            target = TextureTarget(int(texture))
        # Arguments: name, the size we expect, texture, its target, invert, host FBO.
        if receiver.pyReceiveTexture(args.name, width, height, texture, GL.GL_TEXTURE_2D, False, 0) and \
                (receiver.GetWidth(args.name), receiver.GetHeight(args.name)) == (width, height):
            received += 1
        show_texture(target, width, height, *window)
        pygame.display.flip()
    if args.save and target is not None and received:
        numpy.save(args.save, picture_of(texture, width, height))
    receiver.ReleaseReceiver()
    pygame.display.quit()
    print("pygame receiver: %d frames" % received, flush=True)
    return 0 if received else 1


if __name__ == "__main__":
    sys.exit(main())
