import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "devnode"))

from devnode import DevNode  # noqa: E402


@pytest.fixture(scope="module")
def shared_node():
    node = DevNode(port=0).start()
    yield node
    node.stop()


@pytest.fixture
def node(shared_node):
    """A running node in its configured state, with no fault switched on."""
    shared_node.reset()
    return shared_node
