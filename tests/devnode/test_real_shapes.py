"""The stand-in answers as the chain's real node does: the same requests
(tools/localchain/localchain/answers.py) against tools/devnode, compared with the real
node's recorded answers (tests/data/node_answers.json, tools/record_node_answers.py):
HTTP status, members and the kind of each value, error objects alike. Values are not
compared (IDs, times and block numbers differ by chain)."""

import json
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "localchain"))

from localchain.answers import collect, differences, shape  # noqa: E402

RECORDED = json.loads((ROOT / "tests" / "data" / "node_answers.json").read_text())

# Where the stand-in differs on purpose or has not caught up, and why.
KNOWN = {
    ("get_account", "$.core_liquid_balance"):
        "the real node shows it only when the system contract has set a core symbol; the bootstrapped "
        "chain runs eosio.bios, the stand-in stands for a chain with SYS as its core token",
    ("get_account unknown", "status"):
        "the real node answers an unknown account with 400; tovi's tests of 500 answers without "
        "retry rely on the stand-in's 500 (to change with them)",
    ("get_transaction_status", "$.block_id"): "LOCALLY_APPLIED: the real node names no block yet, the stand-in "
                                              "names the block the transaction will be in",
    ("get_transaction_status", "$.block_number"): "as block_id",
    ("get_transaction_status", "$.block_timestamp"): "as block_id",
    ("get_transaction_status", "$.last_tracked_block_id"):
        "the real node adds it only once it tracks a block of the transaction",
    ("get_transaction_status unknown", "$.last_tracked_block_id"): "as for a tracked transaction",
    ("send_transaction2", "$.processed.action_traces[0].inline_traces"):
        "send_transaction2 of the real node answers with flat traces (notifications as further "
        "action_traces, linked by creator_action_ordinal); the stand-in nests them as push_transaction does",
    ("send_transaction2 failure trace", "$.processed.error_code"):
        "the real node gives a contract's failed check the code 10000000000000000000 (as text); the "
        "stand-in gives null",
    ("send_transaction2 failure trace", "$.processed.except.stack[0].data.s"):
        "the real node's stack entry holds the message's arguments; the stand-in's format has none",
}


@pytest.fixture(scope="module")
def stand_in_answers():
    from devnode import DevNode

    with DevNode(port=0) as node:
        return collect(node.url)


def test_the_recording_covers_every_endpoint_the_stand_in_serves():
    served = {case["path"] for case in RECORDED.values()}
    assert served >= {"/v1/chain/" + p for p in (
        "get_info", "push_transaction", "send_transaction2", "get_transaction_status", "get_account",
        "get_currency_balance", "get_table_rows", "get_raw_abi", "get_abi", "compute_transaction",
        "send_read_only_transaction")}
    # Successes and failures, failures with the node's error object.
    assert {c["status"] for c in RECORDED.values()} >= {200, 202, 400, 404, 500}
    for case in RECORDED.values():
        if case["status"] >= 400:
            assert {"code", "message", "error"} <= case["answer"].keys()
            assert {"code", "name", "what", "details"} <= case["answer"]["error"].keys()


@pytest.mark.parametrize("case", sorted(RECORDED))
def test_the_stand_in_answers_in_the_real_nodes_shape(stand_in_answers, case):
    real, ours = RECORDED[case], stand_in_answers[case]
    found = []
    if real["status"] != ours["status"]:
        found.append(("status", real["status"], ours["status"]))
    found += differences(shape(real["answer"]), shape(ours["answer"]))
    unexplained = [d for d in found if (case, d[0]) not in KNOWN]
    assert unexplained == [], f"{case}: (where, real node, stand-in)"


def test_every_known_difference_is_still_there(stand_in_answers):
    # A difference fixed in the stand-in leaves the list.
    seen = set()
    for case, real in RECORDED.items():
        ours = stand_in_answers[case]
        if real["status"] != ours["status"]:
            seen.add((case, "status"))
        seen |= {(case, d[0]) for d in differences(shape(real["answer"]), shape(ours["answer"]))}
    assert set(KNOWN) - seen == set()
