"""Timing shared by the Python harnesses (tovi and the pure-Python peer): the same loop,
the same warm-up and the same choice of figure for both, like `timeit` (garbage
collection off while a sample runs; single operations written as statements and run in
a loop of their own, with no function call around each)."""

import gc
import itertools
import sys
import time

# Seconds per sample and samples per workload: many short samples, of which the best
# counts, so that a moment of other work on the machine is left out.
SAMPLE_TIME = 0.1
SAMPLES = 12
# Slow operations (one call longer than a sample) stop after this many seconds of
# sampling, once they have three samples.
BUDGET = 3.0
WARM_UP = 0.2


def configure(quick=False):
    global SAMPLE_TIME, SAMPLES, WARM_UP
    if quick:
        SAMPLE_TIME, SAMPLES, WARM_UP = 0.05, 3, 0.05


def measure(batch, ops_per_batch):
    """Calls `batch` (which does `ops_per_batch` operations) repeatedly; returns the best
    rate over the samples, in operations per second, and the seconds per operation."""

    def loop(n):
        for _ in itertools.repeat(None, n):
            batch()

    return _measure_loop(loop, ops_per_batch)


def measure_statement(statement):
    """One operation written as a Python statement, run as timeit runs it: in a loop of
    its own, without a function call around each operation (which would be counted as
    the operation's time). Names in the statement are the caller's, as they are now."""
    caller = sys._getframe(1)
    scope = {**caller.f_globals, **caller.f_locals}
    # As timeit's loop: itertools.repeat, not range, so that no int object is made and
    # freed per operation.
    scope["_repeat"] = itertools.repeat
    exec(f"def _loop(_n):\n    for _ in _repeat(None, _n):\n        {statement}\n", scope)
    result = _measure_loop(scope["_loop"], 1)
    result["statement"] = statement
    return result


def _measure_loop(loop, ops_per_call):
    """`loop(n)` makes n calls of ops_per_call operations each."""
    # Warm-up, which also tells how many calls fill one sample.
    calls, start = 0, time.perf_counter()
    while True:
        loop(1)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= WARM_UP:
            break
    per_sample = max(1, round(calls * SAMPLE_TIME / elapsed))
    best = float("inf")
    enabled = gc.isenabled()
    gc.disable()
    try:
        begin = time.perf_counter()
        for n in range(SAMPLES):
            if n >= 3 and time.perf_counter() - begin > BUDGET:
                break
            t0 = time.perf_counter()
            loop(per_sample)
            best = min(best, (time.perf_counter() - t0) / per_sample)
    finally:
        if enabled:
            gc.enable()
    seconds_per_op = best / ops_per_call
    return {"ops_per_sec": 1.0 / seconds_per_op, "seconds_per_op": seconds_per_op}
