"""Answers that never complete, every n-th request faults, and further listeners of the
same chain with faults of their own."""

import socket
import threading
import time
import urllib.error
import urllib.request

import pytest
from txbuild import call

from devnode import DevNode

INFO = "/v1/chain/get_info"


def raw_exchange(node, seconds, path=INFO, port=None):
    """Sends a GET and collects what arrives within `seconds` (or until the node closes)."""
    sock = socket.create_connection(("127.0.0.1", port or node.port))
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    sock.settimeout(0.05)
    got, closed, end = b"", False, time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        if not data:
            closed = True
            break
        got += data
    return sock, got, closed


def status_of(url, path=INFO):
    try:
        with urllib.request.urlopen(url + path) as answer:
            return answer.status
    except urllib.error.HTTPError as err:
        return err.code


def wait_until(condition, seconds=5):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "condition not met in time"
        time.sleep(0.02)


@pytest.mark.parametrize("mode, check", [
    ("accept_and_wait", lambda got: got == b""),
    ("stall_after_headers", lambda got: got.startswith(b"HTTP/1.1 200 OK\r\n") and got.endswith(b"\r\n\r\n")
     and b"Content-Length: " in got),
    ("drip", lambda got: 1 <= len(got) <= 3 and b"HTTP/1.1"[:len(got)] == got),
    ("endless_chunk_ext", lambda got: b"Transfer-Encoding: chunked\r\n\r\n1;xxxx" in got and len(got) > 100_000),
])
def test_stalls_hold_until_released(node, mode, check):
    node.set_fault(mode)
    before = set(threading.enumerate())
    sock, got, closed = raw_exchange(node, 1.2)
    assert not closed and check(got), got[:200]
    serving = set(threading.enumerate()) - before
    assert serving
    # Switching the fault off ends the stall: the connection closes and its thread goes.
    node.set_fault("none")
    sock.settimeout(2)
    while sock.recv(65536):
        pass
    sock.close()
    wait_until(lambda: not any(t.is_alive() for t in serving))
    assert call(node.url, INFO)[0] == 200


def test_a_client_that_hangs_up_ends_its_stall(node):
    node.set_fault("accept_and_wait")
    before = set(threading.enumerate())
    sock, _, _ = raw_exchange(node, 0.2)
    serving = set(threading.enumerate()) - before
    assert serving
    sock.close()
    wait_until(lambda: not any(t.is_alive() for t in serving))


def test_every_nth_request_and_mirrors():
    with DevNode() as node:
        mirror = node.add_listener()
        assert node.urls == [node.url, mirror]
        # The same chain behind both listeners, each with faults and counts of its own.
        call(mirror, "/devnode/fault", {"mode": "not_found_text", "every": 3})
        assert [status_of(mirror) for _ in range(6)] == [200, 200, 404, 200, 200, 404]
        assert [status_of(node.url) for _ in range(3)] == [200, 200, 200]
        _, mirror_stats = call(mirror, "/devnode/stats")
        _, first_stats = call(node.url, "/devnode/stats")
        assert mirror_stats == {"requests": {INFO: 6}} and first_stats == {"requests": {INFO: 3}}
        assert call(node.url, "/devnode/fault")[1]["mode"] == "none"
        assert call(mirror, "/devnode/fault")[1]["every"] == 3
        node.reset()
        assert call(mirror, "/devnode/stats")[1] == {"requests": {}}
        assert call(mirror, "/devnode/fault")[1]["mode"] == "none"
        assert call(mirror, "/devnode/fault", {"mode": "drop", "every": 0})[0] == 400
