"""Read-only transactions and dry runs (APIClient.send_read_only_transaction,
compute_transaction) against the stand-in node, whose contracts return what their data
files say: return values decoded for every action trace, inline ones included."""

import json

import pytest

import tovi.api
from tovi.abi import ABI
from tovi.chain import Action, Transaction

READER = {
    "version": "eosio::abi/1.2",
    "structs": [
        {"name": "empty", "base": "", "fields": []},
        {"name": "balance", "base": "", "fields": [{"name": "owner", "type": "name"},
                                                    {"name": "amount", "type": "asset"}]},
    ],
    "actions": [{"name": "getbal", "type": "empty", "ricardian_contract": ""},
                {"name": "fanout", "type": "empty", "ricardian_contract": ""},
                {"name": "silent", "type": "empty", "ricardian_contract": ""},
                {"name": "garbled", "type": "empty", "ricardian_contract": ""}],
    "action_results": [{"name": "getbal", "result_type": "balance"}, {"name": "fanout", "result_type": "uint32"},
                       {"name": "garbled", "result_type": "balance"}],
}
READER_ABI = ABI(json.dumps(READER))
HELPER = {
    "version": "eosio::abi/1.2",
    "structs": [{"name": "echo", "base": "", "fields": [{"name": "text", "type": "string"}]}],
    "actions": [{"name": "echo", "type": "echo", "ricardian_contract": ""}],
    "action_results": [{"name": "echo", "result_type": "string[]"}],
}


@pytest.fixture(scope="module")
def run_node(tmp_path_factory):
    from devnode.process import NodeProcess

    folder = tmp_path_factory.mktemp("runs")
    reader, helper = READER_ABI, ABI(json.dumps(HELPER))

    def echo(text):
        return {"account": "helper", "name": "echo", "authorization": [],
                "data": helper.encode("echo", {"text": text}).hex()}

    reader_data = {"actions": {
        "getbal": {"return_value": reader.encode("balance", {"owner": "alice", "amount": "12.5000 SYS"}).hex()},
        # fanout sends two inline actions to another contract, whose values its own ABI reads.
        "fanout": {"return_value": reader.encode("uint32", 7).hex(), "inline": [echo("one"), echo("two")]},
        "garbled": {"return_value": "05"},
    }}
    helper_data = {"actions": {"echo": {"return_value": helper.encode("string[]", ["a", "b"]).hex(),
                                        "inline": []}}}
    for name, doc, data in (("reader", READER, reader_data), ("helper", HELPER, helper_data)):
        (folder / f"{name}.abi").write_text(json.dumps(doc))
        (folder / f"{name}.data.json").write_text(json.dumps(data))
    contracts = {name: str(folder / f"{name}.abi") for name in ("reader", "helper")}
    with NodeProcess(contracts=contracts) as running:
        yield running


@pytest.fixture
def run_client(run_node):
    return tovi.api.APIClient(run_node.url)


def test_read_only_return_values_of_every_trace(run_client):
    ran = run_client.send_read_only_transaction(Action("reader", "getbal", [], {}, abi=READER_ABI))
    assert ran.succeeded and ran.failure is None
    assert ran.return_value == {"owner": "alice", "amount": "12.5000 SYS"}
    assert ran.cpu_usage_us == 0 and ran.net_usage > 0 and ran.elapsed_us >= 0
    assert len(ran.transaction_id) == 64 and ran.to_dict()["transaction_id"] == ran.transaction_id
    assert repr(ran) == f"<tovi.api.TransactionResult: {ran.transaction_id} ran>"

    fan = run_client.send_read_only_transaction([Action("reader", "fanout", [], {}, abi=READER_ABI), Action("reader", "silent", [], {}, abi=READER_ABI)])
    # The node lists traces by ordinal: the transaction's actions first, then what each sent.
    assert [(t["action_ordinal"], t["creator_action_ordinal"], t["act"]["name"]) for t in fan.traces] == [
        (1, 0, "fanout"), (2, 0, "silent"), (3, 1, "echo"), (4, 1, "echo")]
    assert fan.return_values == [7, None, ["a", "b"], ["a", "b"]]
    # Each decoded value is what the node's own reading gives.
    assert [t.get("return_value_data") for t in fan.traces] == fan.return_values


def test_dry_runs_check_no_authorization_but_need_one(run_client):
    tx = Transaction({"actions": [Action("reader", "getbal", ("alice", "active"), {}, abi=READER_ABI).to_dict()]})
    dry = run_client.compute_transaction(tx)
    assert dry.succeeded and dry.cpu_usage_us > 0 and dry.return_value["amount"] == "12.5000 SYS"
    assert tx.chain_id is None  # linked as a copy
    # Signed elsewhere and sent as it is.
    tx.link(run_client)
    assert run_client.compute_transaction(tx.sign()).transaction_id == tx.id
    refused = run_client.compute_transaction(Action("reader", "getbal", [], {}, abi=READER_ABI))
    assert not refused.succeeded and refused.failure["name"] == "tx_no_auths"
    assert refused.traces == [] and refused.return_value is None and refused.cpu_usage_us is None
    assert repr(refused).endswith(" failed>")


def test_refusals(run_client):
    with pytest.raises(ValueError, match="stream ended") as garbled:
        run_client.send_read_only_transaction(Action("reader", "garbled", [], {}, abi=READER_ABI))
    assert garbled.value.__notes__ == ["return value of reader::garbled (traces[0])"]
    with pytest.raises(TypeError, match="tx must be a Transaction"):
        run_client.send_read_only_transaction("reader")
    with pytest.raises(TypeError, match=r"tx\[1\] must be an Action"):
        run_client.compute_transaction([Action("reader", "getbal", [], {}, abi=READER_ABI), 5])
    with pytest.raises(tovi.api.HTTPError, match="unknown_transaction_compression|Invalid value"):
        run_client.call("/v1/chain/compute_transaction", {"transaction": 1})


def test_awaited_runs_give_the_same_results(run_node, run_client):
    import asyncio

    from tovi.aio import AsyncAPIClient

    async def main():
        aclient = AsyncAPIClient(run_node.url)
        fan = await aclient.send_read_only_transaction([Action("reader", "fanout", [], {}, abi=READER_ABI)])
        dry = await aclient.compute_transaction(Action("reader", "getbal", ("alice", "active"), {}, abi=READER_ABI))
        refused = await aclient.compute_transaction(Action("reader", "getbal", [], {}, abi=READER_ABI))
        with pytest.raises(ValueError, match="stream ended"):
            await aclient.send_read_only_transaction(Action("reader", "garbled", [], {}, abi=READER_ABI))
        with pytest.raises(TypeError):
            aclient.compute_transaction(None)
        return fan, dry, refused

    fan, dry, refused = asyncio.run(main())
    assert fan.return_values == [7, ["a", "b"], ["a", "b"]]
    assert dry.return_value == {"owner": "alice", "amount": "12.5000 SYS"} and dry.succeeded
    assert refused.failure["name"] == "tx_no_auths"
