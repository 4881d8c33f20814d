"""The peer of the interop tests: a long-running Node.js process (peer.mjs) built on an
independent TypeScript implementation of the chain's formats, installed from npm on first
use (`install`)."""

import hashlib
import json
import os
import pathlib
import queue
import shutil
import subprocess
import threading

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
STAMP = HERE / "node_modules" / ".tovi-install-stamp"
SKIP = "node/npm not available: interop tests skipped"
INSTALL_TIMEOUT = 300  # seconds; npm's own retries are kept short below
ANSWER_TIMEOUT = 60


def _lock_digest():
    text = (HERE / "package.json").read_bytes() + b"\0" + (HERE / "package-lock.json").read_bytes()
    return hashlib.sha256(text).hexdigest()


def install():
    """Runs `npm ci` when node_modules is missing or was installed from another lock file.
    Returns None on success, or the reason for skipping."""
    node, npm = shutil.which("node"), shutil.which("npm")
    if node is None or npm is None:
        return f"{SKIP} (no {'node' if node is None else 'npm'} on PATH)"
    digest = _lock_digest()
    if STAMP.is_file() and STAMP.read_text().strip() == digest:
        return None
    command = [npm, "ci", "--no-audit", "--no-fund", "--loglevel=error",
               "--fetch-retries=1", "--fetch-timeout=20000", "--fetch-retry-maxtimeout=10000"]
    try:
        done = subprocess.run(command, cwd=HERE, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=INSTALL_TIMEOUT, env={**os.environ, "npm_config_update_notifier": "false"})
    except subprocess.TimeoutExpired:
        return f"{SKIP} (npm ci took longer than {INSTALL_TIMEOUT} s)"
    except OSError as error:
        return f"{SKIP} (npm ci could not run: {error})"
    if done.returncode != 0:
        lines = [line.removeprefix("npm error").strip() for line in (done.stderr or done.stdout).splitlines()]
        return f"{SKIP} (npm ci failed: {' / '.join([line for line in lines if line][:2])})"
    STAMP.write_text(digest + "\n")
    return None


class PeerError(Exception):
    """The peer refused a request; the text is its error message."""


def _js_safe(value):
    """Integers from 2^53 on as text: JavaScript reads JSON numbers as doubles, its integer
    library takes numbers below 2^53 only, and the peer takes 64- and 128-bit integers as
    text too."""
    if isinstance(value, dict):
        return {k: _js_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_js_safe(v) for v in value]
    if isinstance(value, int) and not isinstance(value, bool) and abs(value) >= 2**53:
        return str(value)
    return value


class Peer:
    """One long-running `node peer.mjs` (or another script speaking the same protocol):
    requests and answers are JSON lines."""

    def __init__(self, script=None, args=None):
        script = pathlib.Path(script).resolve() if script else HERE / "peer.mjs"
        args = [str(ROOT / "core" / "abi")] if args is None else list(args)
        self._proc = subprocess.Popen(
            [shutil.which("node"), str(script), *args],
            cwd=HERE, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, encoding="utf-8", bufsize=1)
        self._answers = queue.Queue()
        self._next_id = 0
        # A reader thread, so that a silent peer makes a test fail after a timeout instead
        # of hanging the session.
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            self._answers.put(json.loads(line))
        self._answers.put(None)

    def __call__(self, op, **request):
        self._next_id += 1
        self._proc.stdin.write(json.dumps({"id": self._next_id, "op": op, **_js_safe(request)}) + "\n")
        self._proc.stdin.flush()
        try:
            answer = self._answers.get(timeout=ANSWER_TIMEOUT)
        except queue.Empty:
            raise RuntimeError(f"the peer did not answer {op!r} within {ANSWER_TIMEOUT} s") from None
        if answer is None:
            raise RuntimeError(f"the peer stopped: {self._proc.stderr.read()}")
        assert answer["id"] == self._next_id, answer
        if not answer["ok"]:
            raise PeerError(answer["error"])
        return answer["result"]

    def close(self):
        self._proc.stdin.close()
        try:
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._proc.stdout.close()
        self._proc.stderr.close()
