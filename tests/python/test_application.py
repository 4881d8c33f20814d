"""A small application against the local node, as a user would write it: a treasury
account that needs two signers, prepared offline and signed in separate steps, sent and
followed by its own ID; a push whose answer is lost, found again by its ID; names as keys
in the node's order."""

import copy
import json
from datetime import timedelta

import pytest

import tovi.api
from devnode import DEFAULT_CONFIG
from tovi import Name
from tovi.api import APIClient
from tovi.chain import Action, SignedTransaction, Transaction, push_action, wait_for
from tovi.crypto import PrivateKey
from tovi.time import TimePointSec

DEV_KEY = PrivateKey.eosio_dev()
FIRST, SECOND = PrivateKey.generate(), PrivateKey.generate()
# Permissions whose names sort differently as text and as the chain sorts them would
# show a wrong order; the node lists an account's permissions by value.
EXTRA_PERMISSIONS = ["zeta", "a1", "a.b", "m", "b12345"]


@pytest.fixture(scope="module")
def app_node(tmp_path_factory):
    from devnode.process import NodeProcess

    config = copy.deepcopy(DEFAULT_CONFIG)
    key = lambda k: {"key": str(k.public_key), "weight": 1}  # noqa: E731
    permissions = {
        "owner": {"parent": "", "threshold": 1, "keys": [{"key": DEFAULT_CONFIG["default_key"], "weight": 1}]},
        "active": {"parent": "owner", "threshold": 2, "keys": [key(FIRST), key(SECOND)]},
    }
    for name in EXTRA_PERMISSIONS:
        permissions[name] = {"parent": "active", "threshold": 1, "keys": [key(FIRST)]}
    config["accounts"].append({"name": "treasury", "permissions": permissions})
    config["tokens"][0]["balances"]["treasury"] = "500.0000 SYS"
    path = tmp_path_factory.mktemp("app") / "config.json"
    path.write_text(json.dumps(config))
    with NodeProcess(extra_args=["--config", str(path)]) as running:
        yield running


def transfer(frm, to, amount, memo=""):
    return {"from": frm, "to": to, "quantity": amount, "memo": memo}


def test_two_signers_offline_then_sent_and_followed_by_its_own_id(app_node):
    client = APIClient(app_node.url)
    # What an online machine hands the offline one: the chain, a recent block, a deadline.
    info = client.get("/v1/chain/get_info")
    chain_id, ref_block = info["chain_id"], info["last_irreversible_block_id"]
    expiration = TimePointSec(info["head_block_time"]).to_datetime() + timedelta(minutes=5)

    # Offline: build, prepare and sign with the first key.
    pay = Action("eosio.token", "transfer", "treasury@active", transfer("treasury", "alice", "1.2500 SYS", "rent"))
    tx = Transaction({"actions": [pay]})
    tx.prepare(chain_id, ref_block, expiration)
    first = tx.sign(FIRST)
    carried = bytes(first)  # to the second signer, as bytes

    # The second signer reads it back, checks what it signs, and adds a signature.
    received = SignedTransaction.from_bytes(carried)
    assert received.transaction.actions == [pay] and received.id == tx.id
    both = received.sign(SECOND, chain_id=chain_id)
    assert len(both.signatures) == 2
    assert [s.recover(tx.signing_digest(chain_id)) for s in both.signatures] == [FIRST.public_key, SECOND.public_key]

    # One signature is not enough for a threshold of 2: the node refuses it.
    with pytest.raises(tovi.chain.PushError):
        first.send(client=client)

    answer = both.send(client=client)
    assert answer["transaction_id"] == tx.id == both.id
    status = wait_for(client, tx.id, until="executed", timeout=30)
    assert status["state"] in ("IN_BLOCK", "IRREVERSIBLE")
    balance = client.call("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "treasury"})
    assert balance == ["498.7500 SYS"]


def test_signature_made_elsewhere_and_push_action_with_both_keys(app_node):
    client = APIClient(app_node.url)
    tx = Transaction({"actions": [Action("eosio.token", "transfer", ("treasury", "active"),
                                         transfer("treasury", "bob", "0.0100 SYS", "cosigned"))]})
    head = TimePointSec(client.get("/v1/chain/get_info")["head_block_time"]).to_datetime()
    tx.link(client, expire_in=60)
    assert timedelta(seconds=60) <= tx.expiration.to_datetime() - head <= timedelta(seconds=62)
    # A hardware wallet signs the digest; its signature is added as it comes back.
    from_wallet = SECOND.sign(tx.signing_digest(tx.chain_id))
    signed = tx.sign(FIRST).with_signatures(str(from_wallet))
    assert signed.send()["transaction_id"] == tx.id

    answer = push_action(client, "treasury", [FIRST, SECOND], "eosio.token", "transfer",
                         transfer("treasury", "bob", "0.0100 SYS", "both keys"))
    assert answer["processed"]["receipt"]["status"] == "executed"
    # A single-key permission of the same account, chosen by name; the node checks
    # that the signature matches the permission named.
    answer = push_action(client, "treasury", FIRST, "eosio.token", "transfer",
                         transfer("treasury", "bob", "0.0100 SYS"), permission="zeta")
    assert answer["processed"]["action_traces"][0]["act"]["authorization"] == [
        {"actor": "treasury", "permission": "zeta"}]
    with pytest.raises(ValueError) as info:
        push_action(client, "treasury", SECOND, "eosio.token", "transfer",
                    transfer("treasury", "bob", "0.0100 SYS"), authorization=["treasury@zeta"])
    assert info.value.transaction_id and isinstance(info.value, tovi.chain.PushError)


def test_lost_answer_recovered_by_the_id_on_the_exception(app_node):
    # The node runs the push, sends its answer's head, then nothing: the answer is lost.
    app_node.set_fault("stall_after_headers", path="/v1/chain/push_transaction", count=1)
    impatient = APIClient(app_node.url, stall_timeout=1.0, retries=0)
    with pytest.raises(tovi.api.TimeoutError) as info:
        push_action(impatient, "alice", DEV_KEY, "eosio.token", "transfer", transfer("alice", "bob", "0.0001 SYS", "lost"))
    lost_id = info.value.transaction_id
    assert len(lost_id) == 64
    # What became of it: the node ran it.
    status = wait_for(APIClient(app_node.url), lost_id, until="executed", timeout=30)
    assert status["state"] in ("IN_BLOCK", "IRREVERSIBLE")


def test_names_as_keys_in_the_nodes_order(app_node):
    client = APIClient(app_node.url)
    account = client.call("/v1/chain/get_account", {"account_name": "treasury"})
    listed = [p["perm_name"] for p in account["permissions"]]
    assert sorted(Name(p) for p in listed) == listed
    assert sorted(map(Name, EXTRA_PERMISSIONS + ["owner", "active"])) == listed
    by_name = {Name(p["perm_name"]): p["required_auth"]["threshold"] for p in account["permissions"]}
    assert by_name["active"] == 2 and by_name[Name("zeta")] == 1
    assert {Name(p) for p in listed} == set(listed)
