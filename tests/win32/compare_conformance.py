#!/usr/bin/env python3
"""Compares the conformance program's output on the stand-in with the Windows side's.

usage: compare_conformance.py STAND_IN_OUTPUT WINDOWS_OUTPUT DIFFERENCES_FILE

Lines are "<label>: <result>". Every label must appear on both sides with the same result,
unless the differences file lists it; a listed label whose results agree again is reported
too, so the list stays true. Exits 0 when all is as listed, 1 otherwise.
"""
import sys


def read_lines(path):
    results = {}
    order = []
    with open(path, encoding="utf-8", errors="replace") as stream:
        for raw in stream:
            line = raw.rstrip("\r\n")
            if not line:
                continue
            label, separator, result = line.partition(": ")
            if not separator:
                label, result = line, ""
            if label in results:
                raise SystemExit(f"{path}: label printed twice: {label}")
            results[label] = result
            order.append(label)
    return results, order


def read_differences(path):
    listed = {}
    with open(path, encoding="utf-8") as stream:
        for raw in stream:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            label, separator, reason = line.partition(" | ")
            if not separator or not reason.strip():
                raise SystemExit(f"{path}: a difference needs a label, ' | ' and a reason: {line}")
            listed[label] = reason
    return listed


def main(stand_in_path, windows_path, differences_path):
    stand_in, stand_in_order = read_lines(stand_in_path)
    windows, windows_order = read_lines(windows_path)
    listed = read_differences(differences_path)
    problems = []
    for label in windows_order:
        if label not in stand_in:
            problems.append(f"only on Windows: {label}: {windows[label]}")
    for label in stand_in_order:
        if label not in windows:
            problems.append(f"only on the stand-in: {label}: {stand_in[label]}")
            continue
        same = stand_in[label] == windows[label]
        if not same and label not in listed:
            problems.append(f"differs: {label}\n    windows:  {windows[label]}\n    stand-in: {stand_in[label]}")
        elif same and label in listed:
            problems.append(f"listed as a difference but the same now (remove it from the list): {label}")
    for label in listed:
        if label not in stand_in and label not in windows:
            problems.append(f"listed but never printed: {label}")
    agreeing = sum(1 for label in stand_in_order if label in windows and stand_in[label] == windows[label])
    print(f"{agreeing} of {len(stand_in_order)} lines agree, {len(listed)} differences listed")
    for problem in problems:
        print(problem)
    return 0 if not problems else 1


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
