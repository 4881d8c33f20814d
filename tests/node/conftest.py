"""The suite against the chain's real node (`make test-node`): a producer and an API
node on free ports, a fresh chain bootstrapped through tovi (tools/localchain), the
test contracts of the node's folder deployed. Skipped when there is no node."""

import json
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "localchain"))

from localchain import LocalChain, NodeNotFound, find_node  # noqa: E402

try:
    NODE_DIR = find_node()
except NodeNotFound as missing:
    NODE_DIR = None
    pytest.skip(f"no real node: {missing}", allow_module_level=True)

# Accounts of the node's test contracts (their folder names are no account names).
CONTRACTS = {
    "actresults": "action_results",
    "gettabletest": "get_table_test",
    "seckeytest": "get_table_seckey_test",
    "nestedcont": "nested_container_multi_index",
}


def contract_abi_json(contract):
    return json.loads((NODE_DIR / "contracts" / f"{contract}.abi").read_text())


@pytest.fixture(scope="session")
def chain():
    """The session's chain: bootstrapped (alice and bob hold SYS), test contracts deployed;
    `chain.abis` maps their accounts to tovi ABIs."""
    with LocalChain(NODE_DIR) as running:
        try:
            running.bootstrap()
            running.abis = {}
            for account, contract in CONTRACTS.items():
                running.create_account(account)
                running.abis[account] = running.deploy(account, *running.contract(contract))
            running.wait_api_node()
        except BaseException:
            print(running.log_tail(), file=sys.stderr)
            raise
        yield running


@pytest.fixture
def fresh_chain():
    """A chain of its own for the test, bootstrapped, stopped at the end of the test."""
    with LocalChain(NODE_DIR) as running:
        running.bootstrap()
        yield running
