"""tovi against an independent implementation of the chain's formats (the peer,
interop_peer.py and peer.mjs): packed transactions, signing digests, signatures and key
texts must mean the same on both sides.

Where the peer departs from the chain's rules, the comparison is left out or normalised
(`differences`, `test_wif_variants_that_only_tovi_reads`). Seen so far, with the pinned
version: it writes an absent binary extension field as null; it refuses a WIF with a
single-SHA-256 checksum or another version byte, and an all-zero private key; it accepts a
legacy public key with leading blanks; its asset and name encoders accept texts the chain
refuses (amounts beyond 2^62 - 1, symbol codes over 7 letters, unnormalised names such as
"A" or "a.") and read "+1.0 SYS" as a wrong amount. Values used here avoid those."""

import hashlib
import json
import pathlib
import re
import secrets

import pytest

from tovi.abi import ABI
from tovi.api import APIClient
from tovi.chain import Action, SignedTransaction, Transaction, push_action
from tovi.crypto import PrivateKey, PublicKey, Signature

from interop_peer import PeerError

DEV_LEGACY = "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"
DEV_WIF = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3"
R1_PUBLIC = "PUB_R1_7eQ5VMbyuk3TvqS38ngVGHbqeuHyK9ASXEw5kmDburVcEgJC8Z"

SECONDS_TEXT = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000")

CHAIN_IDS = [
    "5ef3e6cfcd512c47a77ea95b85d8a0c992dfad3a2f45de8fe7012ce048717163",
    "00" * 32,
    "ff" * 32,
    "aca376f206b8fc25a6ed44dbdc66547c36c6c33e3a119ffbeaef943642f0e906",
]

# Values read by tovi's own ABI engine, for texts the peer produced as bytes.
CRYPTO_ABI = json.dumps({
    "version": "eosio::abi/1.1",
    "structs": [{"name": "crypto", "base": "", "fields": [
        {"name": "public_key", "type": "public_key"},
        {"name": "signature", "type": "signature"},
    ]}],
})


def transfer(frm="alice", to="bob", quantity="1.0000 SYS", memo="", auth=None):
    return ("eosio.token", "transfer", auth or [(frm, "active")],
            {"from": frm, "to": to, "quantity": quantity, "memo": memo})


def authority(*keys, accounts=(), waits=()):
    return {
        "threshold": 1,
        "keys": [{"key": key, "weight": 1} for key in keys],
        "accounts": [{"permission": {"actor": a, "permission": p}, "weight": w} for a, p, w in accounts],
        "waits": [{"wait_sec": s, "weight": w} for s, w in waits],
    }


MAX_PARAMS = {
    "max_block_net_usage": 18446744073709551615, "target_block_net_usage_pct": 4294967295,
    "max_transaction_net_usage": 0, "base_per_transaction_net_usage": 1, "net_usage_leeway": 2,
    "context_free_discount_net_usage_num": 3, "context_free_discount_net_usage_den": 4,
    "max_block_cpu_usage": 5, "target_block_cpu_usage_pct": 6, "max_transaction_cpu_usage": 7,
    "min_transaction_cpu_usage": 8, "max_transaction_lifetime": 9, "deferred_trx_expiration_window": 10,
    "max_transaction_delay": 11, "max_inline_action_size": 12, "max_inline_action_depth": 65535,
    "max_authority_depth": 0, "max_action_return_value_size": 4294967295,
}

# Transactions built by tovi: fields other than the action lists, then actions and context-free actions given as
# (account, name, authorization, data) with data as plain values packed through the
# registry's ABIs, or as bytes.
TRANSACTIONS = {
    "default": ({}, [], []),
    "transfer": (
        {"expiration": "2024-01-01T00:00:00", "ref_block_num": 1234, "ref_block_prefix": 3141592653},
        [transfer(memo="hi")], []),
    "several_token_actions": (
        {"expiration": "2030-06-15T12:30:45", "max_net_usage_words": 128, "max_cpu_usage_ms": 30},
        [transfer("alice", "bob", "0.0001 EOS", "päivää 🚀 \"quoted\" \\ \n\t"),
         ("eosio.token", "issue", [("eosio", "active"), ("eosio", "owner")],
          {"to": "eosio", "quantity": "1000000000.0000 SYS", "memo": "m" * 300}),
         ("eosio.token", "open", [("carol", "active")], {"owner": "carol", "symbol": "4,SYS", "ram_payer": "carol"}),
         ("eosio.token", "retire", [("eosio", "active")], {"quantity": "0.000000000000000001 PRECISE", "memo": ""}),
         ("eosio.token", "close", [("carol", "active")], {"owner": "carol", "symbol": "0,A"}),
         ("eosio.token", "create", [("eosio.token", "active")],
          {"issuer": "eosio", "maximum_supply": "4611686018427387903 ABCDEFG"})],
        []),
    "context_free_actions": (
        {"ref_block_num": 7},
        [transfer("bob", "alice", "-1.00000000 WAX", "negative amounts are the contract's business")],
        [("eosio.token", "transfer", [], {"from": "a", "to": "b.c", "quantity": "0 Z", "memo": ""}),
         ("eosio.null", "nonce", [], b"\x01\x02\x03")]),
    "extensions": (
        {"delay_sec": 60, "transaction_extensions": [[0, ""], [1, "0a0b"], [65535, "ff" * 200]]},
        [transfer()], []),
    "header_edges": (
        {"expiration": "2106-02-07T06:28:15", "ref_block_num": 65535, "ref_block_prefix": 4294967295,
         "max_net_usage_words": 4294967295, "max_cpu_usage_ms": 255, "delay_sec": 4294967295},
        [("eosio", "updtrevision", [], {"revision": 255})], []),
    "varint_boundaries": (
        {"expiration": "1970-01-01T00:00:01", "max_net_usage_words": 127, "delay_sec": 16384},
        [("eosio.null", "raw", [(f"a{i}", "active") for i in range(1, 6)] * 26, bytes(range(256)) * 2)], []),
    "system_actions": (
        {"expiration": "2025-03-01T00:00:00", "ref_block_num": 256, "ref_block_prefix": 1},
        [("eosio", "newaccount", [("eosio", "active")],
          {"creator": "eosio", "name": "zzzzzzzzzzzzj",
           "owner": authority(DEV_LEGACY, R1_PUBLIC, accounts=[("eosio", "active", 1)], waits=[(4294967295, 65535)]),
           "active": authority("PUB_K1_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63")}),
         ("eosio", "setparams", [("eosio", "active")], {"params": MAX_PARAMS}),
         ("eosio", "powerup", [("alice", "active")],
          {"payer": "alice", "receiver": "bob", "days": 4294967295, "net_frac": -9223372036854775808,
           "cpu_frac": 9223372036854775807, "max_payment": "-4611686018427387903 A"}),
         ("eosio", "giftram", [("alice", "active")], {"from": "alice", "to": "bob", "bytes": -1, "memo": ""}),
         ("eosio", "setacctcpu", [("eosio", "active")], {"account": "alice", "cpu_weight": None}),
         ("eosio", "setacctnet", [("eosio", "active")], {"account": "alice", "net_weight": -9223372036854775807}),
         ("eosio", "regproducer", [("alice", "active")],
          {"producer": "alice", "producer_key": DEV_LEGACY, "url": "https://example.invalid/ä", "location": 65535}),
         ("eosio", "regproducer2", [("alice", "active")],
          {"producer": "alice", "producer_authority": ["block_signing_authority_v0", {
              "threshold": 1, "keys": [{"key": DEV_LEGACY, "weight": 1}]}], "url": "", "location": 0}),
         ("eosio", "activate", [("eosio", "active")], {"feature_digest": "ab" * 32}),
         ("eosio", "onerror", [("eosio", "active")],
          {"sender_id": "340282366920938463463374607431768211455", "sent_trx": "00ff" * 70}),
         ("eosio", "setcode", [("eosio", "active")],
          {"account": "eosio", "vmtype": 0, "vmversion": 255, "code": "0061736d01000000"}),
         ("eosio", "setabi", [("eosio", "active")], {"account": "eosio", "abi": "", "memo": "with memo"}),
         ("eosio", "setschedule", [("eosio", "active")], {"start_time": "2106-02-07T06:28:15", "continuous_rate": 0.1}),
         ("eosio", "voteproducer", [("alice", "active")],
          {"voter": "alice", "proxy": "", "producers": ["a", "b.c", "zzzzzzzzzzzz", "1"]}),
         ("eosio", "init", [("eosio", "active")], {"version": 4294967295, "core": "18,LONGSYM"}),
         ("eosio", "canceldelay", [("eosio", "active")],
          {"canceling_auth": {"actor": "eosio", "permission": "owner"}, "trx_id": "00" * 31 + "01"})],
        []),
}


def build(case):
    fields, actions, cfa = TRANSACTIONS[case]
    make = lambda parts: Action(*parts).to_dict()  # noqa: E731
    return Transaction(dict(fields, actions=[make(a) for a in actions], context_free_actions=[make(a) for a in cfa]))


def differences(ours, theirs, path="$"):
    """Where two decoded values differ. The two sides write some numbers differently in JSON
    (64- and 128-bit integers and floats as numbers or as text), so a number and a text
    agree when they denote the same value. The peer also writes a trailing field that the
    data leave out (an ABI binary extension, "type$") as null, where tovi, like the chain,
    leaves it out. A time_point_sec is written with ".000" by tovi and without by the peer."""
    if isinstance(ours, dict) and isinstance(theirs, dict):
        theirs = {k: v for k, v in theirs.items() if k in ours or v is not None}
        if list(ours) != list(theirs):
            return [f"{path}: keys {list(ours)} != {list(theirs)}"]
        return [d for k in ours for d in differences(ours[k], theirs[k], f"{path}.{k}")]
    if isinstance(ours, (list, tuple)) and isinstance(theirs, (list, tuple)):
        if len(ours) != len(theirs):
            return [f"{path}: {len(ours)} items != {len(theirs)}"]
        return [d for i, (a, b) in enumerate(zip(ours, theirs)) for d in differences(a, b, f"{path}[{i}]")]
    if type(ours) is type(theirs) and ours == theirs:
        return []
    if isinstance(ours, (int, float)) and not isinstance(ours, bool) and isinstance(theirs, (int, float, str)):
        try:
            if (int(theirs) == ours) if isinstance(ours, int) else (float(theirs) == ours):
                return []
        except ValueError:
            pass
    if isinstance(ours, str) and isinstance(theirs, (int, float)) and not isinstance(theirs, bool):
        if ours == str(theirs):
            return []
    if isinstance(ours, str) and isinstance(theirs, str) and SECONDS_TEXT.fullmatch(ours) and ours == theirs + ".000":
        return []
    return [f"{path}: {ours!r} != {theirs!r}"]


def seconds(time_point_sec):
    return int.from_bytes(bytes(time_point_sec), "little")


def digest_of(chain_id, tx):
    return hashlib.sha256(bytes.fromhex(chain_id) + bytes(tx) + bytes(32)).hexdigest()


def is_canonical(signature):
    r, s = signature[1:33], signature[33:65]
    return r[0] < 0x80 and not (r[0] == 0 and r[1] < 0x80) and s[0] < 0x80 and not (s[0] == 0 and s[1] < 0x80)


def assert_same_transaction(tx, seen):
    """`seen` is the peer's reading of bytes(tx)."""
    assert seen["repacked"] == bytes(tx).hex()
    ours = tx.to_dict()
    for field in ("ref_block_num", "ref_block_prefix", "max_net_usage_words", "max_cpu_usage_ms", "delay_sec"):
        assert seen[field] == ours[field], field
    assert seen["expiration_seconds"] == seconds(tx.expiration)
    assert seen["transaction_extensions"] == [list(pair) for pair in ours["transaction_extensions"]]
    assert seen["id"] == hashlib.sha256(bytes(tx)).hexdigest()
    for kind in ("context_free_actions", "actions"):
        assert len(seen[kind]) == len(ours[kind])
        for action, record, theirs in zip(getattr(tx, kind), ours[kind], seen[kind]):
            assert {k: theirs[k] for k in ("account", "name", "authorization")} == \
                {k: record[k] for k in ("account", "name", "authorization")}
            assert theirs["hex"] == record["data"]
            if "data" in theirs:  # the peer knows the contract's ABI
                assert theirs["reencoded"] == theirs["hex"]
                assert differences(action.decode_data(), theirs["data"]) == []


@pytest.mark.parametrize("case", TRANSACTIONS)
def test_packed_transactions_read_the_same_on_the_peer(peer, case):
    tx = build(case)
    seen = peer("decode_tx", packed=bytes(tx).hex())
    assert_same_transaction(tx, seen)
    # The peer's reading also matches what was asked for, not only what tovi reports.
    fields, actions, _ = TRANSACTIONS[case]
    for field, value in fields.items():
        if field != "expiration":
            assert seen[field] == value, field
    for (account, name, _, data), theirs in zip(actions, seen["actions"]):
        if not isinstance(data, bytes):
            assert (theirs["account"], theirs["name"]) == (account, name)
            assert "data" in theirs, f"the peer has no ABI for {account}"


def test_signing_digests_agree(peer):
    for case in TRANSACTIONS:
        tx = build(case)
        for chain_id in CHAIN_IDS:
            assert peer("digest", chain_id=chain_id, packed=bytes(tx).hex())["digest"] == digest_of(chain_id, tx), case


def test_ids_and_digests_are_the_peers(peer):
    for case in TRANSACTIONS:
        tx = build(case)
        assert tx.id == peer("decode_tx", packed=bytes(tx).hex())["id"], case
        for chain_id in CHAIN_IDS:
            assert tx.signing_digest(chain_id).hex() == peer("digest", chain_id=chain_id, packed=bytes(tx).hex())["digest"]


def test_signed_transactions_cross_both_ways(peer, peer_keys):
    keys = [PrivateKey(k["private"]) for k in peer_keys[:2]]
    for n, case in enumerate(TRANSACTIONS):
        tx = build(case)
        chain_id = CHAIN_IDS[n % len(CHAIN_IDS)]
        # Two signers in two steps in tovi: the peer reads the packed form and the bytes.
        ours = tx.sign(keys[0], chain_id=chain_id).sign(keys[1], chain_id=chain_id)
        theirs = peer("read_signed", packed=ours.to_dict())
        assert theirs["id"] == ours.id == tx.id
        assert theirs["bytes"] == bytes(ours).hex()
        assert theirs["signatures"] == [str(s) for s in ours.signatures]
        assert SignedTransaction.from_dict(theirs["packed"]).to_dict() == ours.to_dict()
        # Signed by the peer (whose nonces differ: other signatures, as valid), read by
        # tovi and written back byte for byte.
        made = peer("sign_tx", packed=bytes(tx).hex(), chain_id=chain_id, keys=[k["private"] for k in peer_keys[:2]])
        from_bytes = SignedTransaction.from_bytes(bytes.fromhex(made["bytes"]))
        assert bytes(from_bytes).hex() == made["bytes"]
        read = SignedTransaction.from_dict(made["packed"])
        assert read.id == made["id"] == tx.id
        assert read.to_dict()["signatures"] == made["packed"]["signatures"]
        assert read.to_dict()["packed_trx"] == made["packed"]["packed_trx"]
        digest = read.transaction.signing_digest(chain_id)
        assert [s.recover(digest) for s in read.signatures] == [k.public_key for k in keys]


@pytest.fixture(scope="module")
def peer_keys(peer):
    """Random K1 keys made by the peer; tovi parses two from their PVT_K1 text and two from WIF."""
    return peer("keygen", count=4, type="K1")


@pytest.fixture(scope="module")
def peer_r1_keys(peer):
    return peer("keygen", count=2, type="R1")


def signers(peer_keys, peer_r1_keys=()):
    yield PrivateKey.eosio_dev(), PublicKey(DEV_LEGACY)
    for i, key in enumerate(peer_keys):
        yield PrivateKey(key["private"] if i % 2 else key["wif"]), PublicKey(key["public"])
    # R1 keys sign transactions as well: the peer's, and one of tovi's own.
    for key in peer_r1_keys:
        yield PrivateKey(key["private"]), PublicKey(key["public"])
    ours = PrivateKey.generate("R1")
    yield ours, ours.public_key


def chain_info(chain_id, block_num, head_block_time="2024-05-06T07:08:09.500"):
    block_id = block_num.to_bytes(4, "big") + secrets.token_bytes(28)
    return {"chain_id": chain_id, "head_block_num": block_num + 2, "head_block_time": head_block_time,
            "last_irreversible_block_num": block_num, "last_irreversible_block_id": block_id.hex()}


def test_signatures_made_by_tovi_verify_and_recover_on_the_peer(peer, peer_node, peer_keys, peer_r1_keys):
    client = APIClient(peer_node)
    cases = list(TRANSACTIONS)
    for k, (key, public) in enumerate(signers(peer_keys, peer_r1_keys)):
        r1 = str(public).startswith("PUB_R1_")
        for j in range(3):
            case, chain_id = cases[(k * 3 + j) % len(cases)], CHAIN_IDS[(k + j) % len(CHAIN_IDS)]
            info = chain_info(chain_id, block_num=(k * 3 + j) * 70001 + 1)
            peer("set_info", info=info)
            tx = build(case)
            tx.link(client)
            signed = tx.sign(key)
            body = signed.to_dict()
            assert body["packed_trx"] == bytes(tx).hex()
            (signature,) = body["signatures"]
            if not r1:  # R1 signatures take a random nonce
                assert tx.sign(key).to_dict()["signatures"] == [signature]  # deterministic

            seen = peer("decode_tx", packed=body["packed_trx"])
            assert_same_transaction(tx, seen)
            block_id = bytes.fromhex(info["last_irreversible_block_id"])
            assert seen["ref_block_num"] == info["last_irreversible_block_num"] & 0xFFFF
            assert seen["ref_block_prefix"] == int.from_bytes(block_id[8:12], "little")
            assert seen["expiration"] == "2024-05-06T07:10:09"

            digest = peer("digest", chain_id=chain_id, packed=body["packed_trx"])["digest"]
            assert digest == digest_of(chain_id, tx)
            check = peer("verify", digest=digest, signature=signature, public_key=str(public))
            assert check["valid"], (case, str(public))
            assert check["recovered"] == str(public)
            assert check["text"] == signature
            sig = bytes.fromhex(check["bytes"])
            # K1: the chain's canonical rule; R1: s in the lower half of the order.
            assert sig[0] == (1 if r1 else 0) and 31 <= sig[1] <= 34
            assert sig[34] < 0x80 if r1 else is_canonical(sig[1:])


def test_send_and_push_action_reach_the_peer(peer, peer_node):
    client = APIClient(peer_node)
    chain_id = CHAIN_IDS[3]
    peer("set_info", info=chain_info(chain_id, block_num=123456))
    peer("pushes")

    tx = build("system_actions")
    tx.link(client)
    answer = tx.sign(PrivateKey.eosio_dev()).send()
    assert answer["transaction_id"] == hashlib.sha256(bytes(tx)).hexdigest()
    push_action(client, "alice", PrivateKey(DEV_WIF), "eosio.token", "transfer",
                {"from": "alice", "to": "bob", "quantity": "2.5000 SYS", "memo": "pushed"})

    sent, pushed = peer("pushes")
    assert sent["keys"] == pushed["keys"] == ["signatures", "compression", "packed_content_free_data", "packed_trx"]
    assert sent["body"]["compression"] is False and sent["body"]["packed_content_free_data"] == ""
    assert_same_transaction(tx, sent["transaction"])
    (action,) = pushed["transaction"]["actions"]
    assert action["authorization"] == [{"actor": "alice", "permission": "active"}]
    assert action["data"] == {"from": "alice", "to": "bob", "quantity": "2.5000 SYS", "memo": "pushed"}
    for record in (sent, pushed):
        assert record["digest"] == hashlib.sha256(bytes.fromhex(chain_id + record["body"]["packed_trx"]) + bytes(32)).hexdigest()
        assert [s["recovered_legacy"] for s in record["signatures"]] == [DEV_LEGACY]


def test_key_texts_parse_both_ways(peer, peer_keys):
    keys = peer_keys + peer("keygen", count=2, type="R1")
    dev = str(PrivateKey.eosio_dev())
    assert peer("parse", kind="private", text=dev)["public"] == str(PublicKey(DEV_LEGACY))
    assert peer("parse", kind="private", text=DEV_WIF)["text"] == dev
    for key in keys:
        # Peer-made texts read by tovi.
        public, private = PublicKey(key["public"]), PrivateKey(key["private"])
        assert (str(public), bytes(public).hex()) == (key["public"], key["public_bytes"])
        assert (str(private), bytes(private).hex()) == (key["private"], key["private_bytes"])
        if key["type"] == "K1":
            assert str(PublicKey(key["legacy"])) == key["public"]
            assert str(PrivateKey(key["wif"])) == key["private"]
        # tovi's texts read by the peer.
        seen = peer("parse", kind="public", text=str(public))
        assert (seen["text"], seen["bytes"], seen["legacy"]) == (key["public"], key["public_bytes"], key["legacy"])
        seen = peer("parse", kind="private", text=str(private))
        assert (seen["text"], seen["bytes"], seen["public"]) == (key["private"], key["private_bytes"], key["public"])


def test_signature_texts_parse_both_ways(peer, peer_node, peer_keys):
    crypto = ABI(CRYPTO_ABI)
    digest = hashlib.sha256(b"interop").hexdigest()
    made = [(key, peer("sign", private=key["private"], digest=digest)) for key in peer_keys + peer("keygen", count=2, type="R1")]
    for key, signature in made:
        # Peer-made bytes read by tovi's ABI engine give the peer's texts.
        hex_ = peer("encode", abi=json.loads(CRYPTO_ABI), type="crypto",
                    value={"public_key": key["legacy"] or key["public"], "signature": signature["text"]})["hex"]
        decoded = Action("someone", "crypto", [], bytes.fromhex(hex_)).decode_data_with_abi(crypto)
        assert decoded == {"public_key": key["public"], "signature": signature["text"]}
        assert hex_ == key["public_bytes"] + signature["bytes"]
        assert peer("verify", digest=digest, signature=decoded["signature"])["recovered"] == key["public"]

    # tovi-made signature texts read by the peer, and their bytes read back by tovi.
    peer("set_info", info=chain_info(CHAIN_IDS[0], block_num=99))
    tx = build("transfer")
    tx.link(APIClient(peer_node))
    for key, public in signers(peer_keys):
        (text,) = tx.sign(key).to_dict()["signatures"]
        seen = peer("parse", kind="signature", text=text)
        assert seen["text"] == text and seen["type"] == text[4:6]  # K1, and the R1 key of signers()
        back = Action("someone", "crypto", [], bytes(public) + bytes.fromhex(seen["bytes"])).decode_data_with_abi(crypto)
        assert back == {"public_key": str(public), "signature": text}


@pytest.mark.parametrize("kind", ["K1", "R1"])
def test_digest_signatures_verify_both_ways(peer, kind):
    """Keys made on either side: public keys derived from the same private key agree;
    tovi's signatures verify and recover on the peer, the peer's in tovi."""
    theirs = peer("keygen", count=3, type=kind)
    ours = [PrivateKey.generate(kind) for _ in range(3)]
    for key in ours:
        assert peer("parse", kind="private", text=str(key))["public"] == str(key.public_key)
    pairs = [(PrivateKey(k["private"]), k["public"]) for k in theirs] + [(k, str(k.public_key)) for k in ours]
    for i, (private, public_text) in enumerate(pairs):
        public = PublicKey(public_text)
        assert private.public_key == public
        digest = hashlib.sha256(b"interop %d" % i).digest()
        mine = private.sign(digest)
        check = peer("verify", digest=digest.hex(), signature=str(mine), public_key=public_text)
        assert check["valid"] and check["recovered"] == public_text and check["text"] == str(mine)
        signed = peer("sign", private=str(private), digest=digest.hex())
        signature = Signature(signed["text"])
        assert bytes(signature).hex() == signed["bytes"]
        assert public.verify(digest, signature) and signature.recover(digest) == public
        assert not public.verify(bytes(32), signature)


def test_webauthn_keys_and_signatures_agree(peer):
    point = bytes(PrivateKey.generate("R1").public_key)[1:]
    rpid = b"wallet.example.com"
    auth_data = hashlib.sha256(rpid).digest() + bytes([5, 0, 0, 0, 9])
    client_json = b'{"type":"webauthn.get","challenge":"AAAA","origin":"https://wallet.example.com"}'
    compact = bytes(PrivateKey.eosio_dev().sign(bytes(32)))[1:]
    payloads = [
        ("public", point + b"\x01" + bytes([len(rpid)]) + rpid),
        ("public", point + b"\x02\x00"),
        ("signature", compact + bytes([len(auth_data)]) + auth_data + bytes([len(client_json)]) + client_json),
        ("signature", compact + b"\x00" + bytes([0x80, 0x01]) + b"x" * 128),
    ]
    crypto = ABI(CRYPTO_ABI)
    for kind, payload in payloads:
        made = peer("webauthn", kind=kind, payload=payload.hex())
        assert made["bytes"] == "02" + payload.hex()
        value = (PublicKey if kind == "public" else Signature)(made["text"])
        assert str(value) == made["text"] and bytes(value).hex() == made["bytes"]
        seen = peer("parse", kind=kind, text=str(value))
        assert (seen["text"], seen["bytes"]) == (made["text"], made["bytes"])
    # Inside action data, as the chain carries them.
    key = peer("webauthn", kind="public", payload=payloads[0][1].hex())
    sig = peer("webauthn", kind="signature", payload=payloads[2][1].hex())
    hex_ = peer("encode", abi=json.loads(CRYPTO_ABI), type="crypto",
                value={"public_key": key["text"], "signature": sig["text"]})["hex"]
    decoded = Action("someone", "crypto", [], bytes.fromhex(hex_)).decode_data_with_abi(crypto)
    assert decoded == {"public_key": key["text"], "signature": sig["text"]}


def test_peer_made_transactions_pack_the_same_in_tovi(peer):
    transactions = [
        {"expiration": "2024-01-01T00:00:00", "ref_block_num": 1, "ref_block_prefix": 2,
         "actions": [{"account": a, "name": n, "authorization": [{"actor": x, "permission": p} for x, p in auth],
                      "data": data} for a, n, auth, data in TRANSACTIONS["several_token_actions"][1]]},
        {"expiration": "2106-02-07T06:28:15", "ref_block_num": 65535, "ref_block_prefix": 4294967295,
         "max_net_usage_words": 4294967295, "max_cpu_usage_ms": 255, "delay_sec": 300,
         "context_free_actions": [{"account": "eosio.null", "name": "nonce", "authorization": [], "data": "0102"}],
         "actions": [{"account": a, "name": n, "authorization": [{"actor": x, "permission": p} for x, p in auth],
                      "data": data} for a, n, auth, data in TRANSACTIONS["system_actions"][1]],
         "transaction_extensions": [{"type": 7, "data": "beef"}]},
    ]
    for wanted in transactions:
        made = peer("make_tx", tx=wanted)
        record = dict(made["json"])
        record["transaction_extensions"] = [[e["type"], e["data"]] for e in record["transaction_extensions"]]
        tx = Transaction(record)
        assert bytes(tx).hex() == made["packed"]
        assert hashlib.sha256(bytes(tx)).hexdigest() == made["id"]
        # tovi's ABI engine reads the peer's packed transaction as a whole, too.
        whole = Action("transaction", "transaction", [], bytes.fromhex(made["packed"])).decode_data()
        assert differences(whole["actions"], record["actions"]) == []
        seen = peer("decode_tx", packed=made["packed"])
        for action, theirs in zip(tx.actions, seen["actions"]):
            assert differences(action.decode_data(), theirs["data"]) == [], action


@pytest.mark.parametrize("kind, text", [
    ("public", "PUB_K1_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq64"),  # checksum altered
    ("public", "PUB_K1_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq6"),  # one character short
    ("public", "PUB_K1_0MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63"),  # '0' is not base58
    ("public", "PUB_R1_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63"),  # checksum covers the type
    ("public", "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63"),  # K1 checksum in legacy form
    ("public", "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CW"),
    ("public", "PUB_K2_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63"),
    ("private", "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD4"),  # WIF checksum altered
    ("private", "PVT_K1_2wkBET2rRgE8pahuaczxKbhPFFp7gb6Kvp7zHyaJMz1j8qE1M5"),
    ("signature", "SIG_K1_" + "1" * 20),
])
def test_bad_texts_are_refused_on_both_sides(peer, kind, text):
    with pytest.raises(PeerError):
        peer("parse", kind=kind, text=text)
    with pytest.raises(ValueError):
        {"public": PublicKey, "private": PrivateKey, "signature": Signature}[kind](text)


def wif_variant(key, version=0x80, double_sha=True):
    body = bytes([version]) + key
    check = hashlib.sha256(body).digest()
    if double_sha:
        check = hashlib.sha256(check).digest()
    n, text = int.from_bytes(body + check[:4], "big"), ""
    while n:
        n, digit = divmod(n, 58)
        text = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"[digit] + text
    return text


def test_wif_variants_that_only_tovi_reads(peer):
    """tovi takes a WIF checksum made of one SHA-256 as well as of two, and does not check the
    version byte; the peer refuses both (stricter than the chain's legacy key reader, which is
    what tovi follows). Only the peer's side of the comparison is left out: the key must
    still be the one the peer reads from the standard form."""
    standard = peer("parse", kind="private", text=DEV_WIF)
    key = bytes.fromhex(standard["bytes"])[1:]
    assert wif_variant(key) == DEV_WIF
    for text in (wif_variant(key, double_sha=False), wif_variant(key, version=0x81)):
        assert str(PrivateKey(text)) == standard["text"]


# The test contract's ABI without its error messages: the peer writes none (it keeps no
# error messages), so a document that has some would differ there alone.
TEST_ABI_PATH = pathlib.Path(__file__).resolve().parents[1] / "data" / "testcontract.abi.json"

CUSTOM_VALUES = [
    ("record", {"owner": "alice", "place": {"x": 1, "y": -2, "label": "here"}, "shape": ["point", {"x": 3, "y": 4}],
                "note": None, "friends": ["bob", "carol"], "scores": [1, 65535], "digest": [1, 2, 3, 255],
                "corners": [{"x": 0, "y": 0}, {"x": -1, "y": 1}], "amount": "1.0000 SYS"}),
    ("record", {"owner": "bob", "place": {"x": 0, "y": 0, "label": ""}, "shape": ["uint64", 7], "note": "n",
                "friends": [], "scores": [], "digest": [0, 0, 0, 0], "corners": [{"x": 5, "y": 6}, {"x": 7, "y": 8}]}),
    ("point[2]", [{"x": 1, "y": 2}, {"x": -3, "y": 4}]),
    ("shape[2]", [["labeled_point", {"x": 1, "y": 2, "label": "a"}], ["string", "s"]]),
    ("uint8[4]", [9, 8, 7, 6]),
    ("uint16[]?", [1, 2]),
    ("uint16[]?", None),
    ("account_list", ["alice", "bob"]),
]


@pytest.fixture(scope="module")
def custom_doc():
    doc = json.loads(TEST_ABI_PATH.read_text())
    doc.pop("error_messages")
    return doc


def test_custom_abi_has_the_same_binary_form_on_both_sides(peer, custom_doc):
    abi = ABI(json.dumps(custom_doc))
    assert bytes(abi).hex() == peer("encode_abi", abi=custom_doc)["hex"]
    back = ABI.from_bytes(bytes.fromhex(peer("encode_abi", abi=custom_doc)["hex"]))
    assert bytes(back) == bytes(abi)
    # The peer reads tovi's binary form back into the same document.
    read = peer("decode_abi", hex=bytes(abi).hex())["abi"]
    assert [s["name"] for s in read["structs"]] == [s["name"] for s in custom_doc["structs"]]
    assert read["tables"][0]["key_types"] == ["name"]


@pytest.mark.parametrize("type_name, value", CUSTOM_VALUES)
def test_custom_types_encode_the_same(peer, custom_doc, type_name, value):
    # Only encodings are compared: the peer's decoder mishandles sized arrays.
    abi = ABI(json.dumps(custom_doc))
    packed = abi.encode(type_name, value)
    assert packed.hex() == peer("encode", abi=custom_doc, type=type_name, value=value)["hex"]
    assert abi.encode(type_name, abi.decode(type_name, packed)) == packed


def test_action_arguments_pack_as_the_declared_type_on_both_sides(peer):
    # Action `act` is declared with type `args`, and a struct named `act` is there too.
    doc = {"version": "eosio::abi/1.1",
           "structs": [{"name": "args", "base": "", "fields": [{"name": "x", "type": "uint8"}]},
                       {"name": "act", "base": "", "fields": [{"name": "x", "type": "uint64"}]}],
           "actions": [{"name": "act", "type": "args", "ricardian_contract": ""}]}
    theirs = peer("encode_action", abi=doc, account="someone", name="act", value={"x": 1})["hex"]
    assert theirs == "01"
    assert Action("someone", "act", [], {"x": 1}, abi=ABI(json.dumps(doc))).data.hex() == theirs
