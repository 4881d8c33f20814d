import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "devnode"))

from devnode.process import NodeProcess  # noqa: E402


@pytest.fixture(scope="session")
def node():
    """A local stand-in node on a free loopback port, shared by the session. It runs in a
    process of its own: tovi keeps the interpreter lock while it waits for an answer."""
    with NodeProcess() as running:
        yield running


@pytest.fixture
def fresh_node(node):
    """The shared node, back in its configured state and without faults."""
    node.reset()
    yield node
    node.reset()


@pytest.fixture
def client(fresh_node):
    import tovi.api

    return tovi.api.APIClient(fresh_node.url)
