#!/usr/bin/python3
"""A reader of a sender's frames as NumPy arrays, OpenCV style: no OpenGL code, no window needed.

    PYTHONPATH=build/python /usr/bin/python3 examples/numpy_reader.py --name "Velto Demo" --frames 100

Each frame comes from velto.Receiver.receive_array into one reused array (RGBA, the top row first);
for OpenCV it becomes BGR, the order OpenCV's functions expect. It prints the frames per second and
the mean colour, writes the last frame with --save (any image format OpenCV writes; PNG keeps it
exact), and shows frames in an OpenCV window with --show when a display exists.
"""
import argparse
import sys
import time

import velto

WAIT_SECONDS = 0.02


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="Velto Demo")
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--wait", type=float, default=10.0, help="seconds to wait for the sender")
    parser.add_argument("--save", help="write the last frame to this image file (needs OpenCV)")
    parser.add_argument("--show", action="store_true", help="show the frames in an OpenCV window")
    args = parser.parse_args()

    frame, received = None, 0
    deadline = time.monotonic() + args.wait
    with velto.Receiver(args.name) as receiver:
        started = time.monotonic()
        while received < args.frames:
            frame = receiver.receive_array(out=frame)  # no allocation while the size stays
            if frame is None:
                if time.monotonic() > deadline:
                    print("numpy reader: no sender named %r" % args.name, flush=True)
                    return 1
                time.sleep(WAIT_SECONDS)
                continue
            received += 1
            if args.show:
                import cv2
                cv2.imshow("velto: " + receiver.name, cv2.cvtColor(frame, cv2.COLOR_RGBA2BGR))
                cv2.waitKey(1)
        elapsed = time.monotonic() - started
    mean = frame.reshape(-1, 4).mean(axis=0)
    print("numpy reader: %d frames of %dx%d in %.2f s, %.1f per second; mean RGBA %s"
          % (received, frame.shape[1], frame.shape[0], elapsed, received / elapsed,
             " ".join("%.1f" % value for value in mean)), flush=True)
    if args.save:
        import cv2
        if not cv2.imwrite(args.save, cv2.cvtColor(frame, cv2.COLOR_RGBA2BGRA)):
            print("numpy reader: cannot write %s" % args.save, flush=True)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
