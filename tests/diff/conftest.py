"""The peer of the differential tests: one long-lived node process (peer_encode.mjs),
fed a batch of cases per request. It uses the npm install of the interop tests; without
node or npm every test here is skipped."""

import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "interop"))
sys.path.insert(0, str(HERE.parents[1] / "tools" / "devnode"))

from interop_peer import SKIP, Peer, install  # noqa: E402

REPORTS = []


@pytest.fixture(scope="session")
def peer():
    reason = install()
    if reason is not None:
        pytest.skip(reason)
    running = Peer(script=HERE / "peer_encode.mjs", args=[])
    try:
        running("versions")
    except Exception as error:
        running.close()
        pytest.skip(f"{SKIP} (the peer did not start: {error})")
    yield running
    running.close()


@pytest.fixture
def report():
    """Lines a test wants shown at the end of the run (the tallies)."""
    return REPORTS.append


def pytest_terminal_summary(terminalreporter):
    for text in REPORTS:
        terminalreporter.write_line(text)
