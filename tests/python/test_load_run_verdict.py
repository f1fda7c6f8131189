"""bench/load_run.py's memory verdict: a process whose footprint swings with its frame sizes but
stays flat passes, one that leaks fails, and a run too short to sample two cycles is not judged."""
import importlib.util
import os

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SPEC = importlib.util.spec_from_file_location("load_run", os.path.join(HERE, "..", "..", "bench", "load_run.py"))
load_run = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(load_run)

SLACK_KB = 1024
SWING = [90000, 95000, 99000, 92000, 96000]  # kB over one cycle of sizes, the largest frame third


def footprint(samples_kb, cycle=len(SWING)):
    measured = load_run.Footprint(0, cycle)
    measured.samples = [(kb, 40) for kb in samples_kb]
    return measured.growth()


@pytest.mark.parametrize("leak_kb_per_second, fails", [(0, False), (8, False), (60, True), (400, True)])
def test_a_flat_process_passes_and_a_leaking_one_fails(leak_kb_per_second, fails):
    samples = [SWING[second % len(SWING)] + leak_kb_per_second * second for second in range(60)]
    growth_kb, descriptors = footprint(samples)
    assert (growth_kb > SLACK_KB) == fails, growth_kb
    assert descriptors == 0


def test_a_run_too_short_for_two_cycles_is_not_judged():
    assert footprint(SWING * 2)[0] is not None
    assert footprint(SWING[:-1] + SWING) == (None, None)

