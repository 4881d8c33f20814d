"""What every value class shares: pickle and copy, and use in place of its text where
Python data is packed."""

import copy
import json
import pathlib
import pickle

import pytest

import tovi
from tovi import Asset, ExtendedAsset, Name, Symbol
from tovi.abi import ABI
from tovi.chain import Action, PermissionLevel, Transaction
from tovi.crypto import PrivateKey, PublicKey, Signature
from tovi.time import TimePoint, TimePointSec

TRANSFER = {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": "hi"}


def transfer_action():
    return Action("eosio.token", "transfer", ("alice", "active"), TRANSFER)


def unlinked_transaction():
    return Transaction({"expiration": "2024-01-02T03:04:05", "ref_block_num": 7, "delay_sec": 300,
                        "context_free_actions": [{"account": "a", "name": "b", "authorization": [], "data": "01"}],
                        "actions": [transfer_action().to_dict()], "transaction_extensions": [[1, "beef"]]})


def linked(client):
    tx = Transaction({"actions": [transfer_action().to_dict()]})
    tx.link(client)
    return tx


ROOT = pathlib.Path(__file__).resolve().parents[2]

VALUES = {
    "Name": lambda _: Name("eosio.token"),
    "Name of any value": lambda _: Name.from_int(2**64 - 1),
    "TimePoint": lambda _: TimePoint("2024-01-02T03:04:05.123456"),
    "TimePoint before 1970": lambda _: TimePoint("1969-12-31T23:59:59.999999"),
    "TimePointSec": lambda _: TimePointSec("2106-02-07T06:28:15"),
    "PublicKey": lambda _: PublicKey("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"),
    "PublicKey R1": lambda _: PrivateKey.generate("R1").public_key,
    "PublicKey WebAuthn": lambda _: PublicKey(
        "PUB_WA_3jFc2NHqgCHfa4df33kBbqzair5C41fuWbYb9sKeQAsPcheNdmmcJMQAPAbSFQSs6xTM"),
    "PrivateKey": lambda _: PrivateKey.eosio_dev(),
    "PrivateKey R1": lambda _: PrivateKey.generate("R1"),
    "Signature": lambda _: PrivateKey.eosio_dev().sign(bytes(32)),
    "Symbol": lambda _: Symbol("4,EOS"),
    "Asset": lambda _: Asset("-1.2345 EOS"),
    "ExtendedAsset": lambda _: ExtendedAsset("1.0000 EOS", "eosio.token"),
    "PermissionLevel": lambda _: PermissionLevel("alice", "active"),
    "Action": lambda _: transfer_action(),
    "Transaction": lambda _: unlinked_transaction(),
    "linked Transaction": lambda client: linked(client),
    "SignedTransaction": lambda client: linked(client).sign(PrivateKey.eosio_dev()),
    # The system contract's ABI, with an extension of the document kept through pickling.
    "ABI": lambda _: ABI(json.dumps({**json.loads((ROOT / "core" / "abi" / "eosio.abi.json").read_text()),
                                     "abi_extensions": [[65535, "00ff"]]})),
}


def same(a, b):
    """Equal as the class defines it, or (for transactions, which have no equality) in
    every form they show."""
    assert type(a) is type(b)
    if isinstance(a, Transaction):
        assert bytes(a) == bytes(b) and a.to_dict() == b.to_dict() and repr(a) == repr(b)
    elif isinstance(a, ABI):
        assert bytes(a) == bytes(b) and a.to_json() == b.to_json()
    elif type(a).__name__ == "SignedTransaction":
        assert a.to_dict() == b.to_dict()
    else:
        assert a == b and str(a) == str(b) and bytes(a) == bytes(b)


@pytest.mark.parametrize("name", VALUES)
def test_pickle_and_copy_round_trips(name, request):
    client = request.getfixturevalue("client") if "Transaction" in name and name != "Transaction" else None
    value = VALUES[name](client)
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        same(pickle.loads(pickle.dumps(value, protocol)), value)
    same(copy.copy(value), value)
    same(copy.deepcopy({"v": [value]})["v"][0], value)


def test_linked_transaction_keeps_its_chain_but_not_its_client(client):
    tx = linked(client)
    again = pickle.loads(pickle.dumps(tx))
    key = PrivateKey.eosio_dev()
    # The chain ID comes along: the signature is the one the original gives.
    assert again.sign(key).to_dict() == tx.sign(key).to_dict()
    with pytest.raises(RuntimeError):
        again.sign(key).send()
    assert "client: None" in repr(pickle.loads(pickle.dumps(tx.sign(key))))


@pytest.mark.parametrize("state", [b"", (b"", None), ("x", None, [], b"", False), None])
def test_restore_refuses_states_it_did_not_make(state):
    for cls in (TimePoint, Transaction, Name):
        with pytest.raises(ValueError, match="^not a state that tovi saved$"):
            tovi._restore(cls, state)


def test_restore_refuses_what_no_call_can_make(client):
    """States of the right shape that no object of tovi's holds: an instant with no date,
    a body marked compressed that is not, repeated or empty signatures, a signature that
    recovers to no key, no chain ID."""
    from tovi.chain import SignedTransaction

    packed, chain_id, signatures, cfd, compressed = linked(client).sign(PrivateKey.eosio_dev()).__reduce__()[1][1]
    assert type(tovi._restore(SignedTransaction, (packed, chain_id, signatures, cfd, compressed))) is SignedTransaction
    impossible = [
        (TimePoint, (2**60).to_bytes(8, "little")),
        (SignedTransaction, (packed, chain_id, signatures, cfd, True)),
        (SignedTransaction, (packed, chain_id, signatures * 3, cfd, False)),
        (SignedTransaction, (packed, chain_id, [bytes(66)], cfd, False)),
        (SignedTransaction, (packed, chain_id, [], cfd, False)),
        (SignedTransaction, (packed, None, signatures, cfd, False)),
    ]
    for cls, state in impossible:
        with pytest.raises(ValueError, match="^not a state that tovi saved$"):
            tovi._restore(cls, state)


def test_name_value():
    n = Name("eosio")
    assert n.value == int(n) == 0x5530EA0000000000
    assert Name.from_int(n.value) == n and repr(Name.from_int(0)) == "<tovi.Name: >"
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            Name.from_int(bad)
    with pytest.raises(TypeError):
        Name.from_int("eosio")


def test_objects_pack_as_their_text():
    key = PublicKey("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV")
    cases = [
        ("eosio.token", "transfer", {"from": Name("alice"), "to": Name("bob"), "quantity": Asset("1.0000 SYS"),
                                     "memo": "hi"}),
        ("eosio.token", "open", {"owner": Name("alice"), "symbol": Symbol("4,SYS"), "ram_payer": "alice"}),
        ("eosio", "regproducer", {"producer": "alice", "producer_key": key, "url": "", "location": 0}),
        ("eosio", "setschedule", {"start_time": TimePointSec("2024-01-02T03:04:05"), "continuous_rate": 0.5}),
    ]
    for account, name, data in cases:
        as_text = {k: v if isinstance(v, (str, int, float)) else str(v) for k, v in data.items()}
        assert Action(account, name, [], data) == Action(account, name, [], as_text), name
    # A TimePoint goes with its microseconds; a time_point_sec field drops the fraction.
    start = Action("eosio", "setschedule", [], {"start_time": TimePoint("2024-01-02T03:04:05.123456"),
                                                 "continuous_rate": 0.5})
    assert start.decode_data()["start_time"] == "2024-01-02T03:04:05.000"
    tx = Transaction({"expiration": TimePointSec("2024-01-02T03:04:05"), "actions": []})
    assert tx.expiration == TimePointSec("2024-01-02T03:04:05")


def test_exceptions_pickle_whole(client):
    # An error raised in a worker process arrives in the parent as it was raised: its
    # class, text, notes and fields.
    from tovi.chain import push_action

    raised = []
    with pytest.raises(Exception) as refused:
        push_action(client, "alice", PrivateKey.eosio_dev(), "eosio.token", "transfer",
                    {"from": "alice", "to": "bob", "quantity": "999999999.0000 SYS", "memo": "x"})
    raised.append(refused.value)
    with pytest.raises(Exception) as unreachable:
        tovi.api.APIClient("http://127.0.0.1:1", timeout=2).get("/v1/chain/get_info")
    raised.append(unreachable.value)
    with pytest.raises(ValueError) as bad_data:
        Action("eosio.token", "transfer", [], {"from": "alice", "to": "Bad", "quantity": "1.0000 SYS", "memo": ""})
    raised.append(bad_data.value)
    for e in raised:
        again = pickle.loads(pickle.dumps(e))
        assert type(again) is type(e) and str(again) == str(e) and again.args == e.args
        assert vars(again) == vars(e) and getattr(again, "__notes__", None) == getattr(e, "__notes__", None)
