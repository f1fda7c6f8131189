#!/usr/bin/python3
"""A VeltoSDK receiver: copies every frame of a sender into its own OpenGL texture, headless.

    PYTHONPATH=build/python /usr/bin/python3 examples/receiver.py --name "Velto Demo" --png frame.png

It waits for the sender, receives for --seconds, prints the frames per second, writes the last
received frame as a PNG, and exits 0 only when that frame is exactly the frame the sender drew.
"""
import argparse
import struct
import sys
import time
import zlib

from headless_gl import HeadlessContext, TextureTarget, make_texture, read_texture
from OpenGL import GL
import pattern
import VeltoSDK


def write_png(path, rgba_bottom_up, width, height):
    """An 8-bit RGBA PNG; OpenGL's rows start at the bottom, PNG's at the top."""
    stride = width * 4
    rows = [rgba_bottom_up[y * stride:(y + 1) * stride] for y in range(height - 1, -1, -1)]
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) +
                  chunk(b"IEND", b""))


def wait_for_sender(receiver, name, timeout):
    """The sender's size once it is published; (0, 0) when it did not appear in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        width, height = receiver.GetWidth(name), receiver.GetHeight(name)
        if width and height:
            return width, height
        time.sleep(0.01)
    return 0, 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="Velto Demo")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--wait", type=float, default=10.0, help="seconds to wait for the sender")
    parser.add_argument("--png", default="received.png")
    args = parser.parse_args()

    with HeadlessContext():
        receiver = VeltoSDK.VeltoReceiver()
        width, height = wait_for_sender(receiver, args.name, args.wait)
        if not width:
            print("receiver: no sender named %r" % args.name, flush=True)
            return 1
        texture = make_texture(width, height)
        target = TextureTarget(texture)
        receiver.pyCreateReceiver(args.name, width, height, False)

        frames, calls, last_frame = set(), 0, None
        started = time.monotonic()
        while time.monotonic() - started < args.seconds:
            calls += 1
            if not receiver.pyReceiveTexture(args.name, width, height, texture, GL.GL_TEXTURE_2D, False, 0):
                continue  # no connection now: the sender is gone or busy; the next call tries again
            if (receiver.GetWidth(args.name), receiver.GetHeight(args.name)) != (width, height):
                # The sender changed size: this call only reconnected. Follow with a new texture.
                width, height = receiver.GetWidth(args.name), receiver.GetHeight(args.name)
                target.release()
                GL.glDeleteTextures(1, [texture])
                texture = make_texture(width, height)
                target = TextureTarget(texture)
                continue
            last_frame = pattern.decode_counter(target.read_row(1, width), width)
            frames.add(last_frame)
        elapsed = time.monotonic() - started

        print("receiver: %d frames in %.2f s, %.1f frames per second (%d calls)"
              % (len(frames), elapsed, len(frames) / elapsed, calls), flush=True)
        received = read_texture(texture, width, height)
        target.release()
        receiver.ReleaseReceiver()

    write_png(args.png, received, width, height)
    print("receiver: wrote %s (%d x %d)" % (args.png, width, height), flush=True)
    if last_frame is None:
        print("receiver: no frame received", flush=True)
        return 1
    frame = pattern.decode_counter(received[width * 4:width * 8], width)
    if received != pattern.expected_frame(frame, width, height):
        print("receiver: frame %d differs from what the sender drew" % frame, flush=True)
        return 1
    print("receiver: frame %d is exactly what the sender drew" % frame, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
