"""Workload 10: a recorded state-history feed read back. python ship.py OUT.json [BLOCKS]

The feed is devnode's (tools/devnode ship: blocks of token transfers, three action
traces each, and their balance rows), streamed once into memory through
tovi.ship.BlockStream; then, from the blocks held, without the network:
- blocks and actions decoded per second into Python objects (Block.traces(): the
  node's ABI for the traces, the token contract's for each action's data);
- actions per second into Arrow columns (Block.raw_actions() cut out, then
  ABI.decode_columns("action_trace", ...) over the whole range), and the cutting alone.
"""

import json
import pathlib
import re
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]

import tovi.ship  # noqa: E402


def best_rate(work, items, rounds=5):
    best = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        work()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return items / best


def main():
    out = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    feed = subprocess.Popen([sys.executable, str(ROOT / "tools" / "devnode"), "ship", "--blocks", str(count)],
                            stdout=subprocess.PIPE, text=True)
    try:
        url = re.search(r"on (ws://\S+)", feed.stdout.readline()).group(1)
        t0 = time.perf_counter()
        stream = tovi.ship.BlockStream(url, start_block=1, end_block=count + 1, window=64)
        blocks = list(stream)
        streamed = time.perf_counter() - t0
    finally:
        feed.terminate()
        feed.wait()
    abi = stream.abi
    actions = sum(len(b.raw_actions()) for b in blocks)

    def to_objects():
        for b in blocks:
            b.traces()

    def cut():
        return [a for b in blocks for a in b.raw_actions()]

    pieces = cut()

    def to_columns():
        abi.decode_columns("action_trace", pieces)

    objects_bps = best_rate(to_objects, len(blocks))
    result = {
        "blocks": len(blocks),
        "actions": actions,
        "streamed_blocks_per_sec": len(blocks) / streamed,
        "objects_blocks_per_sec": objects_bps,
        "objects_actions_per_sec": objects_bps * actions / len(blocks),
        "cut_actions_per_sec": best_rate(cut, actions),
        "columns_actions_per_sec": best_rate(to_columns, actions),
    }
    out.write_text(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
