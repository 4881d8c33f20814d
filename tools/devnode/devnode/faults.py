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
A fault may be limited to one request path and to a number of requests, after which the
node answers normally again.
"""

import gzip
import threading

MODES = ("none", "non_json", "not_found_text", "oversized", "drop", "deep_json", "truncated")
OVERSIZED_BYTES = 10 * 1024 * 1024 + 4096
DEEP_JSON_LEVELS = 100_000


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self.mode, self.path, self.count = "none", None, None
        self._oversized = self._oversized_gz = None
        self._deep = None

    def set(self, mode="none", path=None, count=None):
        if mode not in MODES:
            raise ValueError(f"unknown fault mode {mode!r}; known: {', '.join(MODES)}")
        if path is not None and not isinstance(path, str):
            raise ValueError("fault path must be a string")
        if count is not None and (isinstance(count, bool) or not isinstance(count, int) or count < 1):
            raise ValueError("fault count must be a positive integer")
        with self._lock:
            self.mode, self.path, self.count = mode, path, count

    def state(self):
        with self._lock:
            return {"mode": self.mode, "path": self.path, "count": self.count}

    def take(self, path):
        """The fault to apply to a request for `path` (counting it down), or "none"."""
        with self._lock:
            if self.mode == "none" or (self.path is not None and self.path != path):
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
