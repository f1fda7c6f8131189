#!/usr/bin/python3
"""A sender or a receiver in one of moderngl's standalone contexts, without any window: EGL (a
context without a surface, the usual headless setup on Linux servers) or GLX (needs an X display).

    PYTHONPATH=build/python /usr/bin/python3 examples/moderngl_headless.py send Camera --backend egl
    PYTHONPATH=build/python /usr/bin/python3 examples/moderngl_headless.py receive Camera --frames 10

The sender draws the moving test pattern into a moderngl texture and publishes it by its GL name,
texture.glo; it prints the name it got, then "ready" once the first frame is out. The receiver takes
frames into a moderngl texture of the sender's size and prints "received N frames of WxH" at the
end; --save writes the last frame (an .npy array, the top row first). --module VeltoSDK does the
same with the module's VeltoSender and VeltoReceiver instead of the velto package.
"""
import argparse
import signal
import sys
import time

import moderngl
import numpy as np

from velto import pattern


def standalone_context(backend):
    """moderngl's standalone context, current on this thread: "egl" (no surface) or "glx" (moderngl's
    default on Linux, which takes no backend name)."""
    if backend == "egl":
        return moderngl.create_standalone_context(backend="egl")
    return moderngl.create_standalone_context()


def draw_pattern(framebuffer, frame, width, height):
    """The pattern's rectangles as clears of parts of the framebuffer: exact colours."""
    for x, y, w, h, colour in pattern.frame_rectangles(frame % pattern.FRAME_PERIOD, width, height):
        framebuffer.clear(*(channel / 255.0 for channel in colour), viewport=(x, y, w, h))


class PackageSide:
    """The velto package's Sender and Receiver."""

    def __init__(self, role, name, width, height):
        import velto
        self.endpoint = velto.Sender(name, width, height) if role == "send" else velto.Receiver(name)
        self.name = self.endpoint.name

    def send(self, texture):
        return self.endpoint.send(texture.glo)

    def size(self):
        return self.endpoint.width, self.endpoint.height

    def receive(self, texture):
        return self.endpoint.receive_texture(texture.glo)

    def close(self):
        self.endpoint.close()


class ModuleSide:
    """VeltoSDK's VeltoSender and VeltoReceiver (which name no failure: see the lines they print)."""

    GL_TEXTURE_2D = 0x0DE1

    def __init__(self, role, name, width, height):
        import VeltoSDK
        self.width, self.height = width, height
        if role == "send":
            self.endpoint = VeltoSDK.VeltoSender()
            if not self.endpoint.CreateSender(name, width, height, 0):
                raise RuntimeError("VeltoSDK could not publish %r" % name)
            self.name = name  # VeltoSDK does not tell the name it got
        else:
            self.endpoint = VeltoSDK.VeltoReceiver()
            self.name = name
            self.endpoint.pyCreateReceiver(name, 0, 0, False)

    def send(self, texture):
        return self.endpoint.SendTexture(texture.glo, self.GL_TEXTURE_2D, self.width, self.height, False, 0)

    def size(self):
        return self.endpoint.GetWidth(self.name), self.endpoint.GetHeight(self.name)

    def receive(self, texture):
        width, height = texture.size
        return self.endpoint.pyReceiveTexture(self.name, width, height, texture.glo, self.GL_TEXTURE_2D, False, 0) \
            and self.size() == (width, height)

    def close(self):
        if hasattr(self.endpoint, "ReleaseSender"):
            self.endpoint.ReleaseSender(0)
        else:
            self.endpoint.ReleaseReceiver()


def send(context, side, width, height, keep_going):
    texture = context.texture((width, height), 4)
    framebuffer = context.framebuffer(color_attachments=[texture])
    frame = 0
    while keep_going(frame):
        draw_pattern(framebuffer, frame, width, height)
        context.finish()
        if side.send(texture):
            if frame == 0:
                print("ready", flush=True)
            frame += 1
        time.sleep(0.005)
    framebuffer.release()
    texture.release()
    print("sent %d frames" % frame, flush=True)


def receive(context, side, keep_going, save):
    texture, frames, picture = None, 0, None
    while keep_going(frames):
        width, height = side.size()
        if width == 0:
            time.sleep(0.01)  # no sender yet, or any more
            continue
        if texture is None or texture.size != (width, height):
            if texture is not None:
                texture.release()
            texture = context.texture((width, height), 4)
        if side.receive(texture):
            frames += 1
            # GL's rows, the bottom one first: flipped into picture order.
            picture = np.frombuffer(texture.read(), np.uint8).reshape(height, width, 4)[::-1]
        time.sleep(0.005)
    if texture is not None:
        print("received %d frames of %dx%d" % (frames, *texture.size), flush=True)
        texture.release()
    if save and picture is not None:
        np.save(save, picture)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("role", choices=["send", "receive"], help="publish the test pattern, or receive a sender")
    parser.add_argument("name", help="the sender's name")
    parser.add_argument("--backend", choices=["egl", "glx"], default="egl", help="moderngl's standalone backend")
    parser.add_argument("--module", choices=["velto", "VeltoSDK"], default="velto",
                        help="the velto package (default) or the VeltoSDK module")
    parser.add_argument("--size", default="640x360", help="WIDTHxHEIGHT of a sender's texture")
    parser.add_argument("--frames", type=int, help="end after this many frames")
    parser.add_argument("--seconds", type=float, help="end after this many seconds")
    parser.add_argument("--save", help="the receiver's last frame into this .npy file")
    args = parser.parse_args()
    width, height = (int(part) for part in args.size.split("x"))
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    started = time.monotonic()

    def keep_going(frames):
        return not stopping and (args.frames is None or frames < args.frames) and \
            (args.seconds is None or time.monotonic() - started < args.seconds)

    context = standalone_context(args.backend)
    side = (PackageSide if args.module == "velto" else ModuleSide)(args.role, args.name, width, height)
    try:
        if args.role == "send":
            print("published as %r" % side.name, flush=True)
            send(context, side, width, height, keep_going)
        else:
            receive(context, side, keep_going, args.save)
    finally:
        side.close()
        context.release()
    return 0


if __name__ == "__main__":
    sys.exit(main())
