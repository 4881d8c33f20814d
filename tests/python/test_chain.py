import json

import pytest
from ecdsa import SECP256k1, VerifyingKey
from ecdsa.util import sigdecode_string

import tovi
from tovi.chain import Action, PermissionLevel, SignedTransaction, Transaction, push_action
from tovi.crypto import PrivateKey, PublicKey

TRANSFER = {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": "hi"}
DEV_PUBLIC = "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"


def transfer(authorization=("alice", "active"), data=None):
    return Action("eosio.token", "transfer", authorization, TRANSFER if data is None else data)


# ---- PermissionLevel


def test_permission_level_forms_and_equality():
    p = PermissionLevel("eosio", "active")
    assert (str(p), repr(p)) == ("eosio@active", "<tovi.PermissionLevel: eosio@active>")
    assert (p.actor, p.permission) == ("eosio", "active")
    assert bytes(p) == bytes.fromhex("0000000000ea305500000000a8ed3232")
    assert p == ("eosio", "active")
    assert p != ["eosio", "active"]
    assert p == {"actor": "eosio", "permission": "active"}
    assert p != {"actor": "eosio", "permission": "active", "weight": 1}
    assert p != PermissionLevel("eosio", "owner")
    with pytest.raises(TypeError):
        p < p  # noqa: B015
    with pytest.raises(ValueError, match="Name not properly normalized"):
        PermissionLevel("Eosio", "active")


def test_permission_level_from_py():
    p = PermissionLevel("eosio", "active")
    assert PermissionLevel.from_py(("eosio", "active")) == p
    assert PermissionLevel.from_py(p) == p
    with pytest.raises(ValueError) as info:
        PermissionLevel.from_py(["eosio", "active"])
    assert str(info.value) == "Cannot create PermissionLevel from object: ['eosio', 'active'] [<class 'list'>]"


# ---- Action


def test_action_from_bytes():
    a = Action("eosio.token", "transfer", ("eosio", "active"), b"")
    assert [str(level) for level in a.authorization] == ["eosio@active"]
    assert a.data == b""
    assert a == a.to_dict()
    assert bytes(a).hex() == "00a6823403ea3055000000572d3ccdcd010000000000ea305500000000a8ed323200"


def test_action_packs_arguments_with_the_registry():
    a = transfer(authorization=[PermissionLevel("alice", "active"), ("bob", "owner")])
    assert a.decode_data() == TRANSFER
    decoded = a.decoded()
    assert decoded["data"] == TRANSFER and decoded["authorization"][1] == {"actor": "bob", "permission": "owner"}
    assert a == decoded and a == a.to_dict() and a == Action("eosio.token", "transfer", a.authorization, a.data)
    assert repr(a) == "<tovi.Action: eosio.token::transfer(...) [alice@active, bob@owner]>"
    assert str(a) == repr(a)
    assert (a == {"account": "eosio.token"}) is False


def test_action_with_explicit_abi():
    from tovi.abi import ABI

    abi = ABI('{"version":"eosio::abi/1.1","structs":[{"name":"ping","base":"","fields":[{"name":"n","type":"uint8"}]}]}')
    a = Action("someone", "ping", [], b"\x07\xff")
    assert a.decode_data_with_abi(abi) == {"n": 7}
    with pytest.raises(ValueError, match="unknown ABI with name: 'someone'"):
        a.decode_data()
    with pytest.raises(TypeError) as info:
        a.decode_data_with_abi("abi")
    assert str(info.value) == "'str' object is not an instance of 'ABI'"


# Action `act` declared with type `args`; `other` is a struct no action declares.
DECLARED_TYPE_ABI = json.dumps({
    "version": "eosio::abi/1.1",
    "structs": [{"name": "args", "base": "", "fields": [{"name": "x", "type": "uint8"}]},
                {"name": "act", "base": "", "fields": [{"name": "x", "type": "uint64"}]},
                {"name": "other", "base": "", "fields": [{"name": "x", "type": "uint16"}]}],
    "actions": [{"name": "act", "type": "args", "ricardian_contract": ""}],
})


@pytest.mark.parametrize("name, packed", [("act", "01"), ("other", "0100")])
def test_action_arguments_pack_as_the_declared_type(name, packed):
    # The actions table gives the type; an action it does not declare packs as the type
    # named by its name.
    from tovi.abi import ABI

    abi = ABI(DECLARED_TYPE_ABI)
    was = tovi._direct_codec(True)
    try:
        for direct in (True, False):  # Python data read directly, and through JSON
            tovi._direct_codec(direct)
            assert Action("someone", name, [], {"x": 1}, abi=abi).data.hex() == packed
            assert Action("someone", name, [], bytes.fromhex(packed)).decode_data_with_abi(abi) == {"x": 1}
    finally:
        tovi._direct_codec(was)


def test_decode_many_structs_with_many_fields():
    # More member names than the converter remembers between objects, in several objects.
    import json

    from tovi.abi import ABI

    fields = [{"name": f"f{i}", "type": "uint8"} for i in range(40)]
    abi = ABI(json.dumps({
        "version": "eosio::abi/1.1",
        "types": [{"new_type_name": "rows", "type": "row[]"}],
        "structs": [{"name": "row", "base": "", "fields": fields}],
    }))
    data = bytes([3]) + bytes(range(40)) + bytes(range(1, 41)) + bytes(range(2, 42))
    decoded = Action("someone", "rows", [], data).decode_data_with_abi(abi)
    assert decoded == [{f"f{i}": i + k for i in range(40)} for k in range(3)]
    assert [list(row) for row in decoded] == [[f"f{i}" for i in range(40)]] * 3


@pytest.mark.parametrize(
    "authorization, message, notes",
    [
        # The fixed message keeps its text; why the value is no level goes in a note.
        (5, "invalid value for PermissionLevel: 23",
         ["authorization: Cannot create PermissionLevel from object: 5 [<class 'int'>]"]),
        (("Bad", "active"), "invalid value for PermissionLevel: 23",
         ['authorization: Name not properly normalized (given name: "Bad", normalized: ".ad")']),
        ([("alice", "active"), 5], "Cannot create PermissionLevel from object: 5 [<class 'int'>]",
         ["at authorization[1]"]),
        ([("Bad", "active")], 'Name not properly normalized (given name: "Bad", normalized: ".ad")',
         ["at authorization[0]"]),
    ],
)
def test_action_authorization_errors(authorization, message, notes):
    with pytest.raises(ValueError) as info:
        Action("eosio.token", "transfer", authorization, b"")
    assert str(info.value) == message
    assert info.value.__notes__ == notes


@pytest.mark.parametrize(
    "data, message, note",
    [
        ({**TRANSFER, "quantity": "bad"}, "invalid asset", "at data.quantity"),
        ({**TRANSFER, "memo": 5}, 'Antelope type "string"', "at data.memo"),
        ({"from": "alice"}, "missing field 'to'", None),  # the struct itself: its message names the field
    ],
)
def test_action_data_errors_name_their_path(data, message, note):
    with pytest.raises(ValueError, match=message) as info:
        transfer(data=data)
    assert getattr(info.value, "__notes__", None) == (None if note is None else [note])
    # Inside arrays too, and through a transaction's actions.
    vote = {"voter": "alice", "proxy": "", "producers": ["bob", "Bad"]}
    with pytest.raises(ValueError) as info:
        Action("eosio", "voteproducer", [], vote)
    assert info.value.__notes__ == ["at data.producers[1]"]
    action = {"account": "eosio.token", "name": "transfer", "authorization": [], "data": data}
    with pytest.raises(ValueError) as info:
        Transaction({"actions": [transfer().to_dict(), action]})
    assert info.value.__notes__ == [f"at actions[1].{note[3:]}" if note else "at actions[1].data"]


def test_action_data_errors():
    with pytest.raises(ValueError, match="^ABI error: unknown ABI with name: 'nobody'$"):
        Action("nobody", "x", [], {"a": 1})
    with pytest.raises(ValueError, match="^ABI error: encode error: missing field 'to'"):
        Action("eosio.token", "transfer", [], {"from": "alice"})
    with pytest.raises(ValueError, match="Name not properly normalized"):
        Action("Eosio", "transfer", [], b"")
    with pytest.raises(TypeError) as info:
        Action(5, "transfer", [], b"")
    assert info.value.__notes__ == ["while processing 'account'"]


# ---- Transaction


def test_default_transaction():
    tx = Transaction({})
    assert bytes(tx) == bytes(16)
    assert tx.actions == [] and tx.context_free_actions == []
    assert tx.expiration == "1970-01-01T00:00:00.000"
    assert tx.to_dict() == {
        "expiration": "1970-01-01T00:00:00.000",
        "ref_block_num": 0,
        "ref_block_prefix": 0,
        "max_net_usage_words": 0,
        "max_cpu_usage_ms": 0,
        "delay_sec": 0,
        "context_free_actions": [],
        "actions": [],
        "transaction_extensions": [],
    }
    assert repr(tx) == str(tx) == "<tovi.Transaction: []>"


def test_transaction_fields():
    tx = Transaction({"ref_block_num": 5, "actions": [transfer().to_dict()], "transaction_extensions": [[1, "0a0b"]]})
    assert tx.ref_block_num == 5
    assert tx.actions == [transfer()]
    assert tx.transaction_extensions == [(1, b"\x0a\x0b")]
    assert tx.to_dict()["transaction_extensions"] == [(1, "0a0b")]
    assert repr(tx).startswith("<tovi.Transaction: [Action(eosio.token::transfer [alice@active] data=")


@pytest.mark.parametrize(
    "value, message, notes",
    [
        ({"chain_id": "00"}, "unknown field: 'chain_id'", ["at chain_id"]),
        (5, 'cannot convert field to required target type: cannot convert given variant 5 to type "object"', None),
        # A member whose message does not name it is named in a note.
        ({"max_cpu_usage_ms": 256}, "cannot convert field to required target type: integer out of range",
         ["at max_cpu_usage_ms"]),
    ],
)
def test_transaction_errors(value, message, notes):
    with pytest.raises(ValueError) as info:
        Transaction(value)
    assert str(info.value).startswith(message)
    assert getattr(info.value, "__notes__", None) == notes


def test_sign_needs_a_link():
    with pytest.raises(ValueError, match="^unlinked transaction: cannot sign transaction$"):
        Transaction({}).sign(PrivateKey.eosio_dev())
    with pytest.raises(TypeError):
        SignedTransaction()


def test_link_sign_and_send(client, fresh_node):
    tx = Transaction({"actions": [transfer().to_dict()]})
    before = client.call("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "bob"})
    tx.link(client)
    info = client.get("/v1/chain/get_info")
    assert tx.expiration.year >= 2024
    signed = tx.sign(PrivateKey.eosio_dev())
    body = signed.to_dict()
    assert list(body) == ["signatures", "compression", "packed_content_free_data", "packed_trx"]
    assert body["compression"] is False and body["packed_content_free_data"] == ""
    assert body["packed_trx"] == bytes(tx).hex()
    assert repr(signed).startswith("<tovi.SignedTransaction: Transaction { expiration: TimePointSec(")
    assert "chain_id: Some(Checksum256([" in repr(signed) and "client: Some(APIClient {" in repr(signed)
    answer = signed.send()
    assert answer["processed"]["action_traces"][0]["act"]["name"] == "transfer"
    after = client.call("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "bob"})
    assert before != after
    assert info["chain_id"]


def test_signatures_verify_independently(client, fresh_node):
    import hashlib

    tx = Transaction({"actions": [transfer().to_dict()]})
    tx.link(client)
    chain_id = bytes.fromhex(client.get("/v1/chain/get_info")["chain_id"])
    digest = hashlib.sha256(chain_id + bytes(tx) + bytes(32)).digest()
    signature = tx.sign(PrivateKey.eosio_dev()).to_dict()["signatures"][0]
    sig_bytes = _signature_bytes(signature)
    assert 31 <= sig_bytes[0] <= 34
    r, s = sig_bytes[1:33], sig_bytes[33:]
    assert r[0] < 0x80 and s[0] < 0x80
    keys = VerifyingKey.from_public_key_recovery_with_digest(
        r + s, digest, SECP256k1, sigdecode=sigdecode_string, allow_truncate=False
    )
    expected = bytes(PublicKey(DEV_PUBLIC))[1:]
    assert expected in [k.to_string("compressed") for k in keys]


def test_r1_keys_sign_transactions(client, fresh_node):
    import hashlib

    from ecdsa import NIST256p

    key = PrivateKey.generate("R1")
    tx = Transaction({"actions": [transfer().to_dict()]})
    tx.link(client)
    chain_id = bytes.fromhex(client.get("/v1/chain/get_info")["chain_id"])
    digest = hashlib.sha256(chain_id + bytes(tx) + bytes(32)).digest()
    for _ in range(8):  # a random nonce each time: each signature in the low-s form, recovering to the key
        (text,) = tx.sign(key).to_dict()["signatures"]
        assert text.startswith("SIG_R1_")
        sig = _signature_bytes(text)
        assert 31 <= sig[0] <= 34 and sig[33] < 0x80
        recovered = VerifyingKey.from_public_key_recovery_with_digest(
            sig[1:], digest, NIST256p, sigdecode=sigdecode_string, allow_truncate=False)[(sig[0] - 27) & 3]
        assert recovered.to_string("compressed") == bytes(key.public_key)[1:]


def _signature_bytes(text):
    """The 65 signature bytes of a SIG_K1_ text (base58, checksum dropped)."""
    alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
    n = 0
    for ch in text[len("SIG_K1_"):]:  # the same length for SIG_R1_
        n = n * 58 + alphabet.index(ch)
    return n.to_bytes(69, "big")[:65]


def test_link_failures(fresh_node, client):
    tx = Transaction({})
    with pytest.raises(RuntimeError) as info:
        tx.link(tovi.api.APIClient("http://127.0.0.1:1"))
    assert str(info.value).startswith("network error: cannot get chain info")
    assert tx.expiration == "1970-01-01T00:00:00.000"
    with pytest.raises(TypeError) as info:
        tx.link("http://127.0.0.1:8888")
    assert str(info.value) == "'str' object is not an instance of 'APIClient'"
    assert info.value.__notes__ == ["while processing 'client'"]


def test_send_of_unlinked_and_node_errors(fresh_node, client):
    tx = Transaction({"actions": [transfer(data={**TRANSFER, "quantity": "999999999.0000 SYS"}).to_dict()]})
    tx.link(client)
    with pytest.raises(RuntimeError, match="^Nodeos error: (?s:.*)overdrawn balance"):
        tx.sign(PrivateKey.eosio_dev()).send()


def test_push_action(fresh_node, client):
    balance = lambda who: client.call(  # noqa: E731
        "/v1/chain/get_currency_balance", {"code": "eosio.token", "account": who}
    )
    before = balance("bob")
    answer = push_action(client, "alice", PrivateKey.eosio_dev(), "eosio.token", "transfer", TRANSFER)
    assert answer["processed"]["receipt"]["status"] == "executed"
    assert balance("bob") != before
    with pytest.raises(ValueError) as info:
        push_action(client, "alice", PrivateKey.eosio_dev(), "eosio.token", "transfer",
                    {**TRANSFER, "quantity": "999999999.0000 SYS"})
    assert str(info.value).startswith("Nodeos error: ")
    assert "overdrawn balance" in str(info.value)


def test_push_action_argument_errors():
    key = PrivateKey.eosio_dev()
    # A contract that does not ship with tovi: its ABI is asked of the node first.
    with pytest.raises(ValueError) as info:
        push_action(tovi.api.APIClient("http://127.0.0.1:1"), "alice", key, "nobody", "x", {})
    assert str(info.value) == "invalid action: ABI error: unknown ABI with name: 'nobody'"
    assert info.value.__notes__[0].startswith("cannot fetch the ABI of account 'nobody': ")
    with pytest.raises(TypeError) as info:
        push_action("client", "alice", key, "eosio.token", "transfer", TRANSFER)
    assert info.value.__notes__ == ["while processing 'client'"]
    with pytest.raises(TypeError) as info:
        push_action(tovi.local, "alice", "key", "eosio.token", "transfer", TRANSFER)
    assert info.value.__notes__ == ["while processing 'signing_key'"]
    with pytest.raises(ValueError, match="Name not properly normalized"):
        push_action(tovi.local, "Alice", key, "eosio.token", "transfer", TRANSFER)
    with pytest.raises(ValueError, match="^invalid action: ") as info:
        push_action(tovi.local, "alice", key, "eosio.token", "transfer", {**TRANSFER, "quantity": 5})
    assert info.value.__notes__ == ["at args.quantity"]
    assert push_action.__text_signature__ == (
        '(client, actor, signing_key, contract, action, args, *, abi=None, permission="active", authorization=None, '
        "strict=None)"
    )


def test_link_field_arithmetic(fresh_node, client):
    block_id = "00010203" + "00" * 4 + "78563412" + "00" * 20
    fresh_node.override_info(last_irreversible_block_id=block_id, head_block_time="2024-01-01T00:00:00.000")
    tx = Transaction({})
    tx.link(client)
    assert tx.ref_block_num == 0x0203
    assert tx.ref_block_prefix == 0x12345678
    assert tx.expiration == "2024-01-01T00:02:00.000"


@pytest.mark.parametrize(
    "members, message",
    [
        ({"last_irreversible_block_id": None}, "Nodeos error: chain info 'last_irreversible_block_id' is not a string"),
        ({"last_irreversible_block_id": 5}, "Nodeos error: chain info 'last_irreversible_block_id' is not a string"),
        ({"last_irreversible_block_id": "zz" * 32},
         "Nodeos error: chain info 'last_irreversible_block_id' is not an hex value"),
        ({"chain_id": None}, "Nodeos error: chain info 'chain_id' is not a string"),
        ({"chain_id": "a" * 63}, "invalid chain id: " + "a" * 63 + ": Odd number of digits"),
        ({"head_block_time": None}, "Nodeos error: chain info 'head_block_time' is not a string"),
        ({"head_block_time": "yesterday"}, "cannot parse date/time: input contains invalid characters"),
    ],
)
def test_link_with_malformed_chain_info(fresh_node, client, members, message):
    fresh_node.override_info(**members)
    tx = Transaction({"ref_block_num": 7})
    with pytest.raises(RuntimeError) as info:
        tx.link(client)
    assert str(info.value) == message
    # Fields change in order: a bad chain id or time comes after the reference block.
    assert (tx.ref_block_num != 7) == ("chain_id" in members or "head_block_time" in members)
    assert tx.expiration == "1970-01-01T00:00:00.000"


@pytest.mark.parametrize("given", [
    "alice@active", ("alice", "active"), {"actor": "alice", "permission": "active"},
    PermissionLevel("alice", "active"), ["alice@active"],
])
def test_permission_level_in_every_form_it_is_written(given):
    action = Action("eosio.token", "transfer", given, b"")
    assert action.authorization == [PermissionLevel("alice", "active")]
    assert Transaction({"actions": [action]}).actions == [action]


@pytest.mark.parametrize("given", ["alice", "alice@active@x", "alice@Active", {"actor": "alice"}, ["alice", "active"]])
def test_permission_level_forms_refused(given):
    with pytest.raises(ValueError):
        PermissionLevel.from_py(given)


@pytest.mark.parametrize("direct", [True, False])
def test_strict_refuses_a_member_that_names_no_field(direct):
    import tovi
    from tovi.abi import ABI

    abi = ABI('{"version": "eosio::abi/1.1", "structs": [{"name": "base", "base": "", "fields": [{"name": "id", '
              '"type": "uint8"}]}, {"name": "user", "base": "base", "fields": [{"name": "nickname", "type": '
              '"string$"}]}, {"name": "pair", "base": "", "fields": [{"name": "a", "type": "user"}]}]}')
    was = tovi._direct_codec(direct)
    try:
        value = {"a": {"id": 1, "nick_name": "x"}}
        assert abi.encode("pair", value) == bytes([1])  # left out, as peers and nodes do
        with pytest.raises(ValueError) as info:
            abi.encode("pair", value, strict=True)
        assert "unknown field 'nick_name' in input object for struct 'user' (its fields: id, nickname)" in str(info.value)
        assert abi.encode("pair", {"a": {"id": 1, "nickname": "x"}}, strict=True) == b"\x01\x01x"
        assert tovi.abi.set_strict_default(True) is False
        try:
            with pytest.raises(ValueError):
                abi.encode("pair", value)
            assert abi.encode("pair", value, strict=False) == bytes([1])
            with pytest.raises(ValueError, match="unknown field 'nick'"):
                Action("eosio.token", "transfer", "alice@active",
                       {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": "", "nick": 1})
        finally:
            tovi.abi.set_strict_default(False)
    finally:
        tovi._direct_codec(was)


def test_offline_preparation_and_reading_back_refuse_bad_input():
    tx = Transaction({"actions": [Action("eosio.token", "open", "alice@active", b"\x00")]})
    good_id, block = "ab" * 32, (515).to_bytes(4, "big").hex() + "00" * 4 + "78563412" + "00" * 20
    tx.prepare(good_id, block, "2030-01-01T00:00:00")
    assert (tx.ref_block_num, tx.ref_block_prefix, tx.chain_id) == (515, 0x12345678, good_id)
    assert str(tx.expiration) == "2030-01-01T00:00:00.000"
    for args, message in [
        (("ab" * 31, block, "2030-01-01T00:00:00"), "invalid chain id: " + "ab" * 31),
        ((good_id, "zz" * 32, "2030-01-01T00:00:00"), "invalid reference block id: " + "zz" * 32),
        ((good_id, block, "2030-13-01T00:00:00"), None),
    ]:
        with pytest.raises(ValueError) as info:
            Transaction({}).prepare(*args)
        if message:
            assert str(info.value).startswith(message)
        else:
            assert info.value.__notes__ == ["while processing 'expiration'"]
    for cls, value in [(Transaction, tx), (Action, tx.actions[0]), (SignedTransaction, tx.sign())]:
        assert bytes(cls.from_bytes(bytes(value))) == bytes(value)
        with pytest.raises(ValueError, match=f"^decode error: 1 byte left over after the value of type `{cls.__name__}`"):
            cls.from_bytes(bytes(value) + b"\x00")
        with pytest.raises(ValueError):
            cls.from_bytes(bytes(value)[:-1])
    assert Transaction.from_bytes(bytes(tx)).chain_id is None  # read back unlinked
