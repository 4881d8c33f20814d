import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "devnode"))

from devnode import DevNode  # noqa: E402

# A contract of the test suite, known to the node by its ABI alone.
TEST_CONTRACT = "testcontract"
TEST_ABI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "testcontract.abi.json")


@pytest.fixture(scope="module")
def shared_node():
    node = DevNode(port=0, contracts={TEST_CONTRACT: TEST_ABI}).start()
    yield node
    node.stop()


@pytest.fixture
def node(shared_node):
    """A running node in its configured state, with no fault switched on; the account
    `testcontract` runs the contract of tests/data/testcontract.abi.json."""
    shared_node.reset()
    return shared_node
