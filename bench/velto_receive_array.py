#!/usr/bin/python3
"""velto.Receiver.receive_array against the plain way (VeltoSDK.pyReceiveTexture, flipped, into a texture
of one's own EGL context, then glGetTexImage into the same NumPy array): same sender, same run, the ways
taking turns round by round. Both must give exact frames of the test pattern, top row first, before
anything is timed.

    PYTHONPATH=build/python /usr/bin/python3 bench/velto_receive_array.py [--size 1920x1080] [--rounds 7]
        [--frames 60] [--sender-fps 30] [--mode interop|cpu|memory]

A `velto send-pattern` process sends; the objects folder and the hive are temporary. Prints the median
milliseconds per frame of each way and their ratios to the plain way: receive_array without any context
of the caller's, and inside the caller's context (set aside for the package's own headless one and put
back, on every call).
"""
import argparse
import contextlib
import os
import statistics
import sys
import time

os.environ.setdefault("PYOPENGL_PLATFORM", "egl")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))

from pattern_sender_run import pattern_sender_run  # noqa: E402


@contextlib.contextmanager
def released(context):
    """Nothing current on this thread while the block runs; then the context again."""
    from OpenGL import EGL
    EGL.eglMakeCurrent(context.display, EGL.EGL_NO_SURFACE, EGL.EGL_NO_SURFACE, EGL.EGL_NO_CONTEXT)
    try:
        yield
    finally:
        EGL.eglMakeCurrent(context.display, context.surface, context.surface, context.context)


def require_exact(pattern, picture, way):
    import numpy
    expected = pattern.frame_array(pattern.decode_array(picture), picture.shape[1], picture.shape[0])
    if not numpy.array_equal(picture, expected):
        sys.exit("%s gave no exact frame of the test pattern" % way)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--frames", type=int, default=60)
    # Paced: a sender that sends back to back holds the frame's access lock nearly all the time, and
    # receive calls then wait it out. Each receive call copies the current frame, new or not.
    parser.add_argument("--sender-fps", default="30")
    # The share mode both sides take from the temporary hive.
    parser.add_argument("--mode", choices=["interop", "cpu", "memory"], default="interop")
    args = parser.parse_args()
    width, height = (int(part) for part in args.size.split("x"))
    with pattern_sender_run("Bench", args.size, args.sender_fps, args.mode):
        compare(args, width, height)


def compare(args, width, height):
    """Times each way, round by round, and prints their medians and ratios."""
    import numpy
    from OpenGL import GL
    import VeltoSDK
    import velto
    from velto import pattern
    from headless_gl import HeadlessContext, make_texture

    picture = numpy.empty((height, width, 4), numpy.uint8)
    receiver = velto.Receiver("Bench")
    picture = receiver.receive_array(out=picture)
    require_exact(pattern, picture, "receive_array")

    def velto_way():
        receiver.receive_array(out=picture)

    with HeadlessContext() as mine:
        texture = make_texture(width, height)
        plain = VeltoSDK.VeltoReceiver()
        plain.pyReceiveTexture("Bench", width, height, texture, GL.GL_TEXTURE_2D, True, 0)
        GL.glPixelStorei(GL.GL_PACK_ALIGNMENT, 1)

        def plain_way():
            # Flipped while copying, as receive_array does: the array's row 0 is the picture's top.
            plain.pyReceiveTexture("Bench", width, height, texture, GL.GL_TEXTURE_2D, True, 0)
            GL.glBindTexture(GL.GL_TEXTURE_2D, texture)
            GL.glGetTexImage(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, picture)

        plain_way()
        require_exact(pattern, picture, "the plain way")

        def timed(way):
            started = time.perf_counter()
            for _ in range(args.frames):
                way()
            return (time.perf_counter() - started) * 1000.0 / args.frames

        times = {"plain": [], "receive_array": [], "receive_array, caller's context current": []}
        for _ in range(args.rounds):
            times["plain"].append(timed(plain_way))
            # The receiver lives in the package's headless context: with this one current, each call
            # sets it aside and puts it back.
            times["receive_array, caller's context current"].append(timed(velto_way))
            with released(mine):
                times["receive_array"].append(timed(velto_way))
        del plain  # its GL objects belong to this context
    receiver.close()
    plain_ms = statistics.median(times["plain"])
    print("%s, %s, %d frames a round, medians of %d rounds (ms per frame, ratio to plain):"
          % (args.size, args.mode, args.frames, args.rounds))
    for way, measured in times.items():
        print("  %-40s %7.2f  x%.2f" % (way, statistics.median(measured), statistics.median(measured) / plain_ms))


if __name__ == "__main__":
    main()
