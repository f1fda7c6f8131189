#!/usr/bin/python3
"""A velto sender drawn with moderngl in a pygame window: the moving test pattern goes into a moderngl
texture, which is shown in the window and published by its GL name, texture.glo.

    PYTHONPATH=build/python /usr/bin/python3 examples/moderngl_sender.py --name "moderngl" --size 640x360

It prints the name it got published under, "ready" once the first frame is out, and ends when the
window is closed, after --seconds or --frames, or on SIGTERM.
"""
import argparse
import os
import signal
import sys
import time

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")

import moderngl  # noqa: E402
import pygame  # noqa: E402

import velto  # noqa: E402
from moderngl_headless import draw_pattern  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="moderngl")
    parser.add_argument("--size", default="640x360", help="WIDTHxHEIGHT of the texture and the window")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--frames", type=int)
    args = parser.parse_args()
    width, height = (int(part) for part in args.size.split("x"))
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    pygame.display.init()
    pygame.display.set_mode((width, height), pygame.OPENGL | pygame.DOUBLEBUF)
    pygame.display.set_caption("velto moderngl sender: " + args.name)
    context = moderngl.create_context()  # pygame's window context, made current by set_mode
    texture = context.texture((width, height), 4)
    framebuffer = context.framebuffer(color_attachments=[texture])
    frame, started = 0, time.monotonic()
    with velto.Sender(args.name, width, height) as sender:
        print("published as %r" % sender.name, flush=True)
        while not stopping and (args.frames is None or frame < args.frames) and \
                (args.seconds is None or time.monotonic() - started < args.seconds):
            if any(event.type == pygame.QUIT for event in pygame.event.get()):
                break
            draw_pattern(framebuffer, frame, width, height)
            if sender.send(texture.glo):
                if frame == 0:
                    print("ready", flush=True)
                frame += 1
            context.copy_framebuffer(context.screen, framebuffer)
            pygame.display.flip()
    framebuffer.release()
    texture.release()
    pygame.display.quit()
    print("moderngl sender: %d frames" % frame, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
