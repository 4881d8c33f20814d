"""send_transaction2 and get_transaction_status: where a transaction stands, from the
block it ran in to the last irreversible block, on a node whose clock the test moves."""

import datetime
import hashlib

import pytest
from txbuild import call, head_seconds, signed_body, tapos, transaction, transfer

from devnode import DevNode

SEND2 = "/v1/chain/send_transaction2"
STATUS = "/v1/chain/get_transaction_status"


class Clock:
    def __init__(self):
        self.ms = 1_700_000_000_000

    def __call__(self):
        return self.ms


@pytest.fixture
def timed():
    """A node on a clock of the test's (blocks every 500 ms, irreversible 2 blocks later)."""
    clock = Clock()
    with DevNode(clock=clock) as node:
        yield node, clock


def body(node, memo, expire_in=60):
    _, info = call(node.url, "/v1/chain/get_info")
    packed = transaction(head_seconds(info) + expire_in, *tapos(info), [transfer("alice", "bob", "1.0000 SYS", memo)])
    return packed, signed_body(packed, info["chain_id"])


def status(node, trx_id):
    code, answer = call(node.url, STATUS, {"id": trx_id})
    assert code == 200, answer
    return answer


def test_states_from_executed_to_irreversible(timed):
    node, clock = timed
    packed, signed = body(node, "tracked")
    code, answer = call(node.url, SEND2, {"return_failure_trace": True, "retry_trx": True,
                                          "retry_trx_num_blocks": 0, "transaction": signed})
    assert code == 202, answer
    trx_id = hashlib.sha256(packed).hexdigest()
    assert answer["transaction_id"] == trx_id and answer["processed"]["except"] is None

    first = status(node, trx_id)
    assert first["state"] == "LOCALLY_APPLIED"
    assert first["block_number"] == first["head_number"] + 1
    expiration = datetime.datetime.fromtimestamp(int.from_bytes(packed[:4], "little"), datetime.UTC)
    assert first["expiration"] == expiration.strftime("%Y-%m-%dT%H:%M:%S.000")
    states = []
    for _ in range(4):
        clock.ms += 500
        now = status(node, trx_id)
        states.append((now["state"], now["head_number"] - now["block_number"],
                       now["head_number"] - now["irreversible_number"]))
    assert states == [("IN_BLOCK", 0, 2), ("IN_BLOCK", 1, 2), ("IRREVERSIBLE", 2, 2), ("IRREVERSIBLE", 3, 2)]

    # Other IDs are unknown; the answer still tells the head and the irreversible block.
    unknown = status(node, "00" * 32)
    assert unknown["state"] == "UNKNOWN" and "block_number" not in unknown
    assert unknown["irreversible_number"] == unknown["head_number"] - 2
    assert call(node.url, STATUS, {"id": "xyz"})[0] == 400
    assert call(node.url, STATUS, {})[0] == 400


def test_refusals_as_failure_traces(timed):
    node, _ = timed
    packed, signed = body(node, "refused", expire_in=4000)  # past the lifetime limit
    trx_id = hashlib.sha256(packed).hexdigest()

    # Asked for it, the refusal is a trace whose "except" holds the node's error...
    code, answer = call(node.url, SEND2, {"transaction": signed})
    assert code == 202, answer
    assert answer["transaction_id"] == trx_id
    except_ = answer["processed"]["except"]
    assert except_["name"] == "tx_exp_too_far_exception" and except_["code"] == 3040006
    assert except_["message"] == "Transaction Expiration Too Far"
    assert except_["stack"][0]["format"].startswith("Transaction expiration is too far in the future")
    assert status(node, trx_id)["state"] == "FAILED"
    # ... otherwise the usual error answer.
    code, answer = call(node.url, SEND2, {"return_failure_trace": False, "transaction": signed})
    assert code == 500 and answer["error"]["name"] == "tx_exp_too_far_exception"

    # A duplicate of an executed transaction is refused, and it stays executed.
    packed, signed = body(node, "twice")
    assert call(node.url, SEND2, {"transaction": signed})[0] == 202
    code, answer = call(node.url, SEND2, {"transaction": signed})
    assert code == 202 and answer["processed"]["except"]["name"] == "tx_duplicate"
    assert status(node, hashlib.sha256(packed).hexdigest())["state"] == "LOCALLY_APPLIED"

    # Malformed requests are answered as such.
    for bad in ({}, {"transaction": 5}, {"transaction": signed, "retry_trx_num_blocks": -1},
                {"transaction": dict(signed, packed_trx="zz")}):
        code, answer = call(node.url, SEND2, bad)
        assert code == 400 and answer["error"]["name"] == "invalid_http_request", bad
