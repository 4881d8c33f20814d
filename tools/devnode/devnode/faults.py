"""Faults a test can switch on to see how a client copes with a misbehaving node.

Modes:
  none            answer normally
  non_json        200 with a body that is not JSON
  not_found_text  404 with the plain-text body "Not Found"
  oversized       200 with a valid JSON body larger than 10 MiB
  drop            close the connection without answering
  deep_json       200 with valid JSON nested 100000 arrays deep
  truncated       the normal answer's head, with its full Content-Length, then half of
                  its body, and the connection closed
Stalls (see stalls.py), each held until the client hangs up, the fault is changed or
the node stops:
  accept_and_wait      read the request and never answer (nor run it)
  stall_after_headers  run the request, send the answer's head, then nothing
  drip                 run the request and send its answer one byte a second
  endless_chunk_ext    a chunked answer whose first chunk's extension never ends
A fault may be limited to one request path, to a number of requests (after which the
node answers normally again), and to every n-th matching request.
"""

import gzip
import threading

MODES = ("none", "non_json", "not_found_text", "oversized", "drop", "deep_json", "truncated",
         "accept_and_wait", "stall_after_headers", "drip", "endless_chunk_ext")
OVERSIZED_BYTES = 10 * 1024 * 1024 + 4096
DEEP_JSON_LEVELS = 100_000


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self.mode, self.path, self.count = "none", None, None
        self.every, self._seen = None, 0
        # Counts every change, so that a stall knows when its fault was switched off.
        self.generation = 0
        self._oversized = self._oversized_gz = None
        self._deep = None

    def set(self, mode="none", path=None, count=None, every=None):
        if mode not in MODES:
            raise ValueError(f"unknown fault mode {mode!r}; known: {', '.join(MODES)}")
        if path is not None and not isinstance(path, str):
            raise ValueError("fault path must be a string")
        for name, value in (("count", count), ("every", every)):
            if value is not None and (isinstance(value, bool) or not isinstance(value, int) or value < 1):
                raise ValueError(f"fault {name} must be a positive integer")
        with self._lock:
            self.mode, self.path, self.count = mode, path, count
            self.every, self._seen = every, 0
            self.generation += 1

    def state(self):
        with self._lock:
            return {"mode": self.mode, "path": self.path, "count": self.count, "every": self.every}

    def take(self, path):
        """The fault to apply to a request for `path` (counting it down), or "none"."""
        with self._lock:
            if self.mode == "none" or (self.path is not None and self.path != path):
                return "none"
            if self.every is not None:
                self._seen += 1
                if self._seen % self.every:
                    return "none"
            mode = self.mode
            if self.count is not None:
                self.count -= 1
                if self.count == 0:
                    self.mode, self.path, self.count = "none", None, None
            return mode

    def oversized_body(self):
        if self._oversized is None:
            filler = b"x" * OVERSIZED_BYTES
            self._oversized = b'{"padding":"' + filler + b'"}'
        return self._oversized

    def oversized_gzip(self):
        if self._oversized_gz is None:
            self._oversized_gz = gzip.compress(self.oversized_body(), compresslevel=5)
        return self._oversized_gz

    def deep_body(self):
        if self._deep is None:
            self._deep = b"[" * DEEP_JSON_LEVELS + b"]" * DEEP_JSON_LEVELS
        return self._deep
