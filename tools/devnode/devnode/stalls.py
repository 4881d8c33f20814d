"""Answers that never complete, to see a client's time limits at work.

  accept_and_wait      read the request and never answer (nor run it)
  stall_after_headers  run the request, send the answer's head, then nothing
  drip                 run the request and send its answer one byte a second
  endless_chunk_ext    a chunked answer whose first chunk's extension never ends

Each is held until the client hangs up, the fault is changed (its generation moves on),
the node stops, or LONGEST_STALL has passed; then the connection is closed.
"""

import json
import select
import socket
import time

MODES = ("accept_and_wait", "stall_after_headers", "drip", "endless_chunk_ext")
LONGEST_STALL = 600.0
DRIP_INTERVAL = 1.0
# The endless extension is sent in pieces of this size, with a short pause between them,
# so that the node itself does not spin.
CHUNK_EXT_PIECE = 16 * 1024
CHUNK_EXT_PAUSE = 0.005
_REASONS = {200: "OK", 202: "Accepted", 400: "Bad Request", 404: "Not Found", 500: "Internal Server Error"}


def run(mode, handler, node, faults, path, body):
    """Serves one request of `handler` with the stall `mode`; the connection is closed
    afterwards."""
    handler.close_connection = True
    sock = handler.connection
    generation = faults.generation
    give_up = time.monotonic() + LONGEST_STALL

    def held():
        return faults.generation == generation and not node.stopping.is_set() and time.monotonic() < give_up

    try:
        if mode == "accept_and_wait":
            _hold(sock, held)
        elif mode == "stall_after_headers":
            status, payload = _answer(node, path, body)
            sock.sendall(_head(status, {"Content-Type": "application/json", "Content-Length": len(payload)}))
            _hold(sock, held)
        elif mode == "drip":
            status, payload = _answer(node, path, body)
            data = _head(status, {"Content-Type": "application/json", "Content-Length": len(payload)}) + payload
            for i in range(len(data)):
                if not held():
                    break
                sock.sendall(data[i:i + 1])
                if _hold(sock, held, DRIP_INTERVAL):
                    break
        elif mode == "endless_chunk_ext":
            sock.sendall(_head(200, {"Content-Type": "application/json", "Transfer-Encoding": "chunked"}) + b"1;")
            sock.settimeout(0.5)
            piece = b"x" * CHUNK_EXT_PIECE
            while held():
                try:
                    sock.sendall(piece)
                except socket.timeout:  # the client stopped reading; see whether it is gone
                    continue
                time.sleep(CHUNK_EXT_PAUSE)
        else:
            raise ValueError(f"not a stall mode: {mode}")
    except OSError:  # the client hung up
        pass
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _answer(node, path, body):
    status, answer = node.dispatch(path, body)
    return status, json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _head(status, headers):
    lines = [f"HTTP/1.1 {status} {_REASONS.get(status, 'Unknown')}", "Server: devnode", "Connection: close"]
    lines += [f"{k}: {v}" for k, v in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")


def _hold(sock, held, seconds=None):
    """Waits while `held()` (and at most `seconds`); true when the client hung up."""
    end = None if seconds is None else time.monotonic() + seconds
    while held() and (end is None or time.monotonic() < end):
        readable, _, _ = select.select([sock], [], [], 0.05)
        if readable:
            try:
                if sock.recv(1, socket.MSG_PEEK) == b"":
                    return True
            except OSError:
                return True
            time.sleep(0.05)  # the client sent more; it is not read while the answer stalls
    return False
