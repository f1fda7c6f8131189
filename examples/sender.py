#!/usr/bin/python3
"""A VeltoSDK sender: draws a moving pattern with OpenGL, headless, and publishes every frame.

    PYTHONPATH=build/python /usr/bin/python3 examples/sender.py --name "Velto Demo" --seconds 10

It prints one line "ready" once the sender is published and its first frame is out, and a summary
when it stops (after --seconds, or on SIGTERM or Ctrl-C).
"""
import argparse
import signal
import sys
import time

from headless_gl import HeadlessContext, TextureTarget, make_texture
from gl_textures import draw_pattern
from OpenGL import GL
import pattern
import VeltoSDK


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="Velto Demo")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--seconds", type=float, default=30.0)
    args = parser.parse_args()

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    with HeadlessContext():
        texture = make_texture(args.width, args.height)
        target = TextureTarget(texture)
        sender = VeltoSDK.VeltoSender()
        if not sender.CreateSender(args.name, args.width, args.height, 0):
            print("sender: CreateSender failed", flush=True)
            return 1
        frame = 0
        started = time.monotonic()
        try:
            while not stopping and time.monotonic() - started < args.seconds:
                draw_pattern(target, frame % pattern.FRAME_PERIOD, args.width, args.height)
                if sender.SendTexture(texture, GL.GL_TEXTURE_2D, args.width, args.height, False, 0):
                    if frame == 0:
                        print("ready", flush=True)
                    frame += 1
        except KeyboardInterrupt:
            pass
        elapsed = time.monotonic() - started
        sender.ReleaseSender(0)
        target.release()
        print("sender: %d frames in %.2f s, %.1f frames per second" % (frame, elapsed, frame / max(elapsed, 1e-9)),
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
