import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "devnode"))

from devnode.process import NodeProcess  # noqa: E402

# A contract of the test suite that the node knows by its ABI alone: its actions succeed
# and print their arguments.
TEST_CONTRACT = "testcontract"
TEST_ABI = pathlib.Path(__file__).resolve().parents[1] / "data" / "testcontract.abi.json"


@pytest.fixture(scope="session")
def node():
    """A local stand-in node on a free loopback port, shared by the session, with the
    account `testcontract` running the test contract, and a second listener of the same
    chain (`urls[1]`) for clients with several endpoints. It runs in a process of its
    own, so that its speed does not depend on the tests' threads."""
    with NodeProcess(contracts={TEST_CONTRACT: TEST_ABI}, extra_args=["--mirrors", "1"]) as running:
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


@pytest.fixture
def start_node():
    """Starts a node of its own: `start_node(contracts={"name": abi_path})` gives a running
    NodeProcess (stopped at the end of the test)."""
    started = []

    def start(**kwargs):
        started.append(NodeProcess(**kwargs).start())
        return started[-1]

    yield start
    for running in started:
        running.stop()
