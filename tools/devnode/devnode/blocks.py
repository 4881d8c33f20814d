"""The node's block clock: block numbers, times and IDs follow from wall time alone.

A block is produced every 500 ms from the moment the node starts. Block n's ID holds n
big-endian in its first 4 bytes (as on the real chain, where clients take the reference
block number from there); the other 28 bytes are a hash of the chain ID and n, so IDs
are stable for a given chain and need no storage.
"""

import datetime
import hashlib
import time

BLOCK_INTERVAL_MS = 500
_EPOCH = datetime.datetime(1970, 1, 1)


def wall_clock_ms():
    return time.time_ns() // 1_000_000


def format_time_ms(ms):
    """"YYYY-MM-DDTHH:MM:SS.mmm", UTC."""
    moment = _EPOCH + datetime.timedelta(milliseconds=ms)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{ms % 1000:03d}"


def format_time_sec(seconds):
    return format_time_ms(seconds * 1000)


class BlockClock:
    """Maps wall time to the head block, and block numbers to IDs and times."""

    def __init__(self, chain_id, start_block, lib_lag, clock=wall_clock_ms):
        if lib_lag < 1 or start_block <= lib_lag:
            raise ValueError("need lib_lag >= 1 and start_block > lib_lag")
        self.chain_id = chain_id
        self.start_block = start_block
        self.lib_lag = lib_lag
        self.clock = clock
        # Block times sit on 500 ms slots, like the real chain's block timestamps.
        now = clock()
        self.start_ms = now - now % BLOCK_INTERVAL_MS

    def head_num(self):
        elapsed = max(0, self.clock() - self.start_ms)
        return self.start_block + elapsed // BLOCK_INTERVAL_MS

    def lib_num(self, head=None):
        return (self.head_num() if head is None else head) - self.lib_lag

    def block_time_ms(self, num):
        return self.start_ms + (num - self.start_block) * BLOCK_INTERVAL_MS

    def block_id(self, num):
        tail = hashlib.sha256(self.chain_id + num.to_bytes(8, "big")).digest()[:28]
        return num.to_bytes(4, "big") + tail

    def ref_block_prefix(self, num):
        return int.from_bytes(self.block_id(num)[8:12], "little")

    def find_ref_block(self, ref_block_num, head, window):
        """The newest block within `window` blocks of the head whose number has these low
        16 bits, or None."""
        num = head - ((head - ref_block_num) & 0xFFFF)
        if num < 1 or num < head - window:
            return None
        return num
