#!/usr/bin/python3
"""Copies per distinct frame of a Python consumer: the loop that copies every call
(receive_array(out=)), the one that copies only new frames (receive_array(out=, wait=)) and the frame
iterator (Receiver.frames()), each against the same paced sender in the same run, taking turns round
by round. A distinct frame is told by the frame counter the test pattern carries in its pixels, so
the count does not trust the library's own numbers.

    PYTHONPATH=build/python /usr/bin/python3 bench/velto_frames_once.py [--size 1920x1080] [--seconds 2]
        [--rounds 3] [--sender-fps 30] [--mode interop|cpu|memory]

A `velto send-pattern` process sends; the objects folder and the hive are temporary. Prints, per loop,
the medians of copies per distinct frame (1.00: each frame copied once), distinct frames per second, and
the process's CPU seconds per second of the loop.
"""
import argparse
import statistics
import time

from pattern_sender_run import pattern_sender_run


def run_loop(take, seconds, pattern):
    """(copies, distinct frames, CPU seconds) of calling take() for that long; take returns a picture or None."""
    copies, seen = 0, set()
    cpu_before = time.process_time()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        picture = take()
        if picture is not None:
            copies += 1
            seen.add(pattern.decode_array(picture))
    return copies, len(seen), time.process_time() - cpu_before


def measure(args, width, height):
    """Per loop: the copies per distinct frame, distinct frames per second and CPU seconds per second of
    each round."""
    import numpy
    import velto
    from velto import pattern

    picture = numpy.empty((height, width, 4), numpy.uint8)
    with velto.Receiver("Bench") as receiver:
        receiver.receive_array(out=picture, wait=10)
        frames = receiver.frames(timeout=1.0)
        loops = {
            "receive_array(out=) every call": lambda: receiver.receive_array(out=picture),
            "receive_array(out=, wait=1)": lambda: receiver.receive_array(out=picture, wait=1.0),
            "for picture in frames()": lambda: next(frames, None),
        }
        figures = {name: {"copies": [], "fps": [], "cpu": []} for name in loops}
        for _ in range(args.rounds):
            for name, take in loops.items():
                copies, distinct, cpu = run_loop(take, args.seconds, pattern)
                figures[name]["copies"].append(copies / distinct if distinct else float("nan"))
                figures[name]["fps"].append(distinct / args.seconds)
                figures[name]["cpu"].append(cpu / args.seconds)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sender-fps", default="30")
    parser.add_argument("--mode", choices=["interop", "cpu", "memory"], default="interop")
    args = parser.parse_args()
    width, height = (int(part) for part in args.size.split("x"))
    with pattern_sender_run("Bench", args.size, args.sender_fps, args.mode):
        figures = measure(args, width, height)
    print("%s, %s, sender at %s fps, medians of %d rounds of %.1f s:" % (args.size, args.mode, args.sender_fps,
                                                                      args.rounds, args.seconds))
    print("  %-34s %18s %14s %12s" % ("loop", "copies per frame", "distinct fps", "CPU s/s"))
    for name, values in figures.items():
        print("  %-34s %18.2f %14.1f %12.2f" % (name, statistics.median(values["copies"]),
                                               statistics.median(values["fps"]), statistics.median(values["cpu"])))


if __name__ == "__main__":
    main()
