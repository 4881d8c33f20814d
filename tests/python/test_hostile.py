"""A node that answers badly (too large, not JSON, nested too deep, cut short, or not at
all): every network operation raises its own error with the client's text of the cause,
and the same client and objects work normally afterwards."""

import itertools

import pytest

from tovi.chain import Action, Transaction, push_action
from tovi.crypto import PrivateKey

INFO = "/v1/chain/get_info"
PUSH = "/v1/chain/push_transaction"
KEY = PrivateKey.eosio_dev()
_memos = itertools.count()

# Fault mode, the kind of HttpError it gives, and the start of that error's text (None:
# the HTTP client's own wording). An error page that is not JSON is an HTTP error with
# its status and the page's start; an answer cut short is a dropped connection.
FAULTS = [
    ("oversized", "json", "response body exceeds 10485760 bytes"),
    ("non_json", "json", "expected value at line 1 column 1"),
    ("not_found_text", "connection", 'http status: 404 - error: "Not Found"'),
    ("deep_json", "json", "recursion limit exceeded at line 1 column 1025"),
    ("truncated", "connection", "transfer closed with "),
    ("drop", "connection", None),
]


def transfer_tx(client=None):
    data = {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": f"hostile {next(_memos)}"}
    tx = Transaction({"actions": [Action("eosio.token", "transfer", ("alice", "active"), data).to_dict()]})
    if client is not None:
        tx.link(client)
    return tx


def push(client, memo=None):
    data = {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": memo or f"hostile {next(_memos)}"}
    return push_action(client, "alice", KEY, "eosio.token", "transfer", data)


@pytest.mark.parametrize("mode, kind, detail", FAULTS, ids=[f[0] for f in FAULTS])
def test_api_client(client, fresh_node, mode, kind, detail):
    exc, prefix = (ValueError, "JSON error: ") if kind == "json" else (RuntimeError, "HTTP error: ")
    for call in (lambda: client.get(INFO),
                 lambda: client.call("/v1/chain/get_account", {"account_name": "bob"})):
        fresh_node.set_fault(mode)
        with pytest.raises(exc) as info:
            call()
        fresh_node.set_fault("none")
        assert str(info.value).startswith(prefix + (detail or ""))
        assert len(str(info.value)) > len(prefix)
        assert "chain_id" in client.get(INFO)


@pytest.mark.parametrize("mode, kind, detail", FAULTS, ids=[f[0] for f in FAULTS])
def test_link_send_and_push_action(client, fresh_node, mode, kind, detail):
    cause = "details: " + (detail or "")

    # link: the transaction stays as it was and links afterwards.
    tx = transfer_tx()
    before = bytes(tx)
    fresh_node.set_fault(mode, path=INFO)
    with pytest.raises(RuntimeError) as info:
        tx.link(client)
    assert str(info.value).startswith("network error: cannot get chain info\n" + cause)
    assert bytes(tx) == before
    fresh_node.set_fault("none")
    tx.link(client)
    assert tx.ref_block_num != 0

    # send: the same client sends the next transaction.
    signed = transfer_tx(client).sign(KEY)
    fresh_node.set_fault(mode, path=PUSH)
    with pytest.raises(RuntimeError) as info:
        signed.send()
    text = str(info.value)
    assert text.startswith('network error: Could not push transaction: {"signatures":["SIG_K1_')
    assert info.value.transaction_id == signed.id
    assert "\n" + cause in text
    fresh_node.set_fault("none")
    assert "processed" in transfer_tx(client).sign(KEY).send()

    # push_action, failing on either of its two requests.
    for path, message in ((INFO, "cannot get chain info\n"), (PUSH, "Could not push transaction: {")):
        fresh_node.set_fault(mode, path=path)
        with pytest.raises(ValueError) as info:
            push(client)
        assert str(info.value).startswith("network error: " + message)
        # Only a push that was sent has an ID to look its outcome up with.
        sent = path == PUSH
        assert hasattr(info.value, "transaction_id") is sent
        if sent:
            assert len(info.value.transaction_id) == 64
        fresh_node.set_fault("none")
    assert "processed" in push(client)

