#!/usr/bin/python3
"""A velto receiver in a pyglet window: every frame of a sender goes into a pyglet texture (by its GL
name, texture.id), which the window shows.

    PYTHONPATH=build/python /usr/bin/python3 examples/pyglet_receiver.py --name "Velto Demo"

The receiver follows its sender: when the sender changes size, receive_texture returns False and
receiver.width/height say which texture it needs. With --save, the last received frame is written
(numpy .npy, RGBA, the top row first) when it ends: after --frames frames, --seconds, or the window closing.
"""
import argparse
import ctypes
import sys
import time

import numpy
import pyglet
from pyglet import gl

import velto


def exact_texture(width, height):
    """A pyglet texture of exactly width x height: a rectangle texture unless both are powers of two (a
    plain pyglet texture would be rounded up to powers of two, with the picture in a corner)."""
    return pyglet.image.Texture.create(width, height, rectangle=True)


def picture_of(texture):
    """The texture as numpy (height, width, 4) RGBA, the top row first."""
    gl.glBindTexture(texture.target, texture.id)
    width, height = gl.GLint(), gl.GLint()
    gl.glGetTexLevelParameteriv(texture.target, 0, gl.GL_TEXTURE_WIDTH, ctypes.byref(width))
    gl.glGetTexLevelParameteriv(texture.target, 0, gl.GL_TEXTURE_HEIGHT, ctypes.byref(height))
    pixels = (ctypes.c_ubyte * (width.value * height.value * 4))()
    gl.glPixelStorei(gl.GL_PACK_ALIGNMENT, 1)
    gl.glGetTexImage(texture.target, 0, gl.GL_RGBA, gl.GL_UNSIGNED_BYTE, pixels)
    rows = numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(height.value, width.value, 4)
    return numpy.ascontiguousarray(rows[::-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="Velto Demo")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--frames", type=int)
    parser.add_argument("--save", help="write the last received frame to this .npy file")
    args = parser.parse_args()

    window = pyglet.window.Window(640, 360, caption="velto pyglet receiver: " + args.name, resizable=True)
    receiver = velto.Receiver(args.name)
    state = {"texture": None, "frames": 0, "started": time.monotonic()}

    def fitting_texture():
        texture = state["texture"]
        if texture is None or (texture.width, texture.height) != (receiver.width, receiver.height):
            texture = state["texture"] = exact_texture(receiver.width, receiver.height)
        return texture

    def tick(_):
        if (args.frames is not None and state["frames"] >= args.frames) or \
                (args.seconds is not None and time.monotonic() - state["started"] > args.seconds):
            window.close()
            pyglet.app.exit()
            return
        window.switch_to()
        if receiver.width:
            texture = fitting_texture()
            if receiver.receive_texture(texture.id, texture.target):
                state["frames"] += 1

    @window.event
    def on_draw():
        window.clear()
        if state["texture"] is not None:
            state["texture"].blit(0, 0, width=window.width, height=window.height)

    pyglet.clock.schedule_interval(tick, 1 / 120)
    pyglet.app.run()
    if args.save and state["frames"]:
        window.switch_to()
        numpy.save(args.save, picture_of(state["texture"]))
    receiver.close()
    print("pyglet receiver: %d frames" % state["frames"], flush=True)
    return 0 if state["frames"] else 1


if __name__ == "__main__":
    sys.exit(main())
