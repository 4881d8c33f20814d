"""tovi.ship against the real node's state-history endpoint: its ABI is the one recorded
in tests/data, and its blocks, traces and deltas read as the node's API shows them."""

import json
import pathlib

import tovi.abi
from tovi.chain import Action
from tovi.ship import BlockStream, Fork

RECORDED_ABI = pathlib.Path(__file__).resolve().parents[1] / "data" / "ship_abi.json"


def test_blocks_traces_and_deltas_from_the_real_node(chain):
    token = chain.client.get_abi("eosio.token")
    answer = chain.push(Action("eosio.token", "transfer", ("alice", "active"),
                               {"from": "alice", "to": "bob", "quantity": "0.0042 SYS", "memo": "through ship"},
                               abi=token))
    # A field of its own keeps this transaction apart from the same action pushed by
    # other tests in the same second (it would be a duplicate).
    results = chain.push(Action("actresults", "actionresret", ("actresults", "active"), {},
                                abi=chain.abis["actresults"]), max_cpu_usage_ms=77)
    first = answer["processed"]["block_num"] - 3
    last = results["processed"]["block_num"]
    chain.wait_blocks(1)

    # Contract ABIs from the node: the feed shows an account's ABI only in the block
    # that sets it, long before these.
    # A window of 2 blocks: the node waits on the acks all the way.
    stream = BlockStream(f"ws://127.0.0.1:{chain.ship_port}", start_block=first, end_block=last + 1, timeout=30, window=2,
                         client=chain.client)
    blocks = list(stream)
    assert not [b for b in blocks if isinstance(b, Fork)]
    assert [b.number for b in blocks] == list(range(first, last + 1))
    # The node's own document, as recorded: if the node changes it, record it again.
    assert json.loads(stream.abi.to_json()) == json.loads(tovi.abi.ABI(RECORDED_ABI.read_text()).to_json())
    for block in blocks:
        assert block.id == chain.client.call("/v1/chain/get_block", {"block_num_or_id": block.number})["id"]
        assert block.signed_block()["previous"] == block.previous

    transfer_block = next(b for b in blocks if b.number == answer["processed"]["block_num"])
    traces = [t for _, t in transfer_block.traces() if t["id"] == answer["transaction_id"]]
    assert len(traces) == 1
    acts = [a for _, a in traces[0]["action_traces"]]
    assert [a["receiver"] for a in acts] == ["eosio.token", "alice", "bob"]
    assert acts[0]["act"]["data"] == {"from": "alice", "to": "bob", "quantity": "0.0042 SYS", "memo": "through ship"}
    rows = [row["data"][1] for _, delta in transfer_block.deltas() if delta["name"] == "contract_row"
            for row in delta["rows"]]
    balances = {r["scope"]: r["value"]["balance"] for r in rows if (r["code"], r["table"]) == ("eosio.token", "accounts")}
    assert set(balances) >= {"alice", "bob"}

    results_block = next(b for b in blocks if b.number == last)
    traces = [t for _, t in results_block.traces() if t["id"] == results["transaction_id"]]
    (kind, action), = traces[0]["action_traces"]
    assert kind == "action_trace_v1"
    assert action["return_value"] == 10 and "return_value_error" not in action
