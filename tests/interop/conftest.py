"""Fixtures of the interop tests. Without node or npm, or when the npm install fails (no
registry, say), every test that needs the peer is skipped."""

import pytest

from interop_peer import SKIP, Peer, install


@pytest.fixture(scope="session")
def peer():
    reason = install()
    if reason is not None:
        pytest.skip(reason)
    running = Peer()
    try:
        running("versions")
    except Exception as error:  # the peer itself cannot start: same as a failed install
        running.close()
        pytest.skip(f"{SKIP} (the peer did not start: {error})")
    yield running
    running.close()


@pytest.fixture(scope="session")
def peer_node(peer):
    """The peer's node stand-in: its URL; the chain state comes from `peer("set_info", ...)`."""
    return peer("serve")["url"]
