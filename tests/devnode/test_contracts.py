"""Contracts known by their ABI, binary ABIs, and the ABI endpoints of the local node."""

import base64
import hashlib
import json
import os
import struct
import subprocess
import sys

import pytest
from txbuild import action, asset, call, name, string, varuint
from test_devnode import error_of, push

from devnode import DevNode, abi
from devnode.abivalues import MAX_DEPTH, AbiValues
from devnode.codec import DecodeError

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_ABI = os.path.join(HERE, "..", "data", "testcontract.abi.json")
DEVNODE = os.path.join(HERE, "..", "..", "tools", "devnode")
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()


def test_binary_abi_layout():
    doc = {"version": "eosio::abi/1.1",
           "types": [{"new_type_name": "id", "type": "uint64"}],
           "structs": [{"name": "s", "fields": [{"name": "a", "type": "id"}]}],
           "actions": [{"name": "act", "type": "s"}],
           "tables": [{"name": "tab", "index_type": "i64", "key_names": ["k"], "key_types": ["uint64"], "type": "s"}],
           "ricardian_clauses": [["c", "b"]],
           "error_messages": [{"error_code": 5, "error_msg": "e"}],
           "abi_extensions": [[1, "ff"]],
           "variants": [{"name": "v", "types": ["s", "id"]}],
           "action_results": [{"name": "act", "result_type": "id"}]}
    head = (string("eosio::abi/1.1")
            + varuint(1) + string("id") + string("uint64")
            + varuint(1) + string("s") + string("") + varuint(1) + string("a") + string("id")
            + varuint(1) + name("act") + string("s") + string("")
            + varuint(1) + name("tab") + string("i64") + varuint(1) + string("k") + varuint(1) + string("uint64")
            + string("s")
            + varuint(1) + string("c") + string("b")
            + varuint(1) + struct.pack("<Q", 5) + string("e")
            + varuint(1) + struct.pack("<H", 1) + varuint(1) + b"\xff")
    tail = varuint(1) + string("v") + varuint(2) + string("s") + string("id") + varuint(1) + name("act") + string("id")
    assert abi.to_binary(doc) == head + tail

    full = abi.from_binary(head + tail)
    assert list(full) == list(abi.MEMBERS)
    assert full == abi.normalize(doc)
    assert full["structs"] == [{"name": "s", "base": "", "fields": [{"name": "a", "type": "id"}]}]
    # Binary ABIs written before variants and action results end after the extensions.
    assert abi.from_binary(head) == {**full, "variants": [], "action_results": []}
    for broken in (head[:-1], head + tail + b"\0"):
        with pytest.raises(abi.AbiError):
            abi.from_binary(broken)


@pytest.mark.parametrize("doc, message", [
    ({}, "lacks 'version'"),
    ({"version": "eosio::abi/2.0"}, "unsupported ABI version"),
    ({"version": "eosio::abi/1.2", "actions": [{"name": "Hi", "type": "x"}]}, "not a valid name"),
    ({"version": "eosio::abi/1.2", "structs": [{"name": "s"}]}, "lacks 'fields'"),
    ({"version": "eosio::abi/1.2", "structs": [{"name": "s", "fields": [{"name": "a", "type": "nope"}]}]},
     "unknown type 'nope'"),
    ({"version": "eosio::abi/1.2", "types": [{"new_type_name": "a", "type": "b"}, {"new_type_name": "b", "type": "a"}]},
     "circular alias"),
    ({"version": "eosio::abi/1.2", "structs": [{"name": "s", "base": "s", "fields": []}]}, "circular base"),
])
def test_unusable_abis_are_refused_when_the_node_starts(doc, message):
    with pytest.raises(ValueError, match=message):
        DevNode(contracts={"mine": doc})


@pytest.mark.parametrize("account", ["testcontract", "eosio.token"])
def test_get_raw_abi_and_get_abi(node, account):
    raw_path, abi_path = "/v1/chain/get_raw_abi", "/v1/chain/get_abi"
    status, raw = call(node.url, raw_path, {"account_name": account})
    assert status == 200 and list(raw) == ["account_name", "code_hash", "abi_hash", "abi"]
    binary = base64.b64decode(raw["abi"], validate=True)
    assert raw["abi_hash"] == hashlib.sha256(binary).hexdigest()
    assert raw["account_name"] == account and raw["code_hash"] != "0" * 64
    status, doc = call(node.url, abi_path, {"account_name": account})
    assert status == 200 and doc["abi"] == abi.from_binary(binary)
    assert account != "eosio.token" or [a["name"] for a in doc["abi"]["actions"]] == [
        "close", "create", "issue", "issuefixed", "open", "retire", "setmaxsupply", "transfer"]

    # A client that has the ABI already names its hash and gets no second copy.
    _, same = call(node.url, raw_path, {"account_name": account, "abi_hash": raw["abi_hash"].upper()})
    assert same == {k: raw[k] for k in ("account_name", "code_hash", "abi_hash")}
    _, stale = call(node.url, raw_path, {"account_name": account, "abi_hash": "00" * 32})
    assert stale == raw


def test_abi_endpoints_for_accounts_without_abi_and_bad_requests(node):
    _, raw = call(node.url, "/v1/chain/get_raw_abi", {"account_name": "alice"})
    assert raw == {"account_name": "alice", "code_hash": "0" * 64, "abi_hash": EMPTY_SHA256, "abi": ""}
    assert call(node.url, "/v1/chain/get_abi", {"account_name": "alice"}) == (200, {"account_name": "alice"})
    for path in ("/v1/chain/get_raw_abi", "/v1/chain/get_abi"):
        status, answer = call(node.url, path, {"account_name": "nobody"})
        assert (status, answer["error"]["name"]) == (500, "account_query_exception")
        status, answer = call(node.url, path, {})
        assert (status, answer["error"]["name"]) == (400, "invalid_http_request")
    status, answer = call(node.url, "/v1/chain/get_raw_abi", {"account_name": "alice", "abi_hash": "xyz"})
    assert (status, answer["error"]["name"]) == (400, "invalid_http_request")


def point(x, y):
    return struct.pack("<ii", x, y)


RECORD = (name("alice")
          + point(3, -4) + string("home")                           # place: labeled_point (base point)
          + varuint(1) + point(5, 6) + string("pin")                 # shape: variant, labeled_point
          + b"\x01" + string("a note")                               # note: string?
          + varuint(2) + name("bob") + name("carol")                 # friends: account_list = name[]
          + varuint(2) + struct.pack("<HH", 7, 65535)                # scores: uint16[]
          + bytes([1, 2, 3, 4])                                      # digest: uint8[4], no count
          + point(0, 1) + point(2, 3))                               # corners: point[2]
RECORD_JSON = {"owner": "alice", "place": {"x": 3, "y": -4, "label": "home"},
               "shape": ["labeled_point", {"x": 5, "y": 6, "label": "pin"}], "note": "a note",
               "friends": ["bob", "carol"], "scores": [7, 65535], "digest": [1, 2, 3, 4],
               "corners": [{"x": 0, "y": 1}, {"x": 2, "y": 3}]}


@pytest.mark.parametrize("act, data, expected", [
    ("hi", name("alice"), {"user": "alice"}),
    ("record", RECORD, RECORD_JSON),
    ("record", RECORD + asset("1.0000 SYS"), {**RECORD_JSON, "amount": "1.0000 SYS"}),
], ids=["hi", "record", "record with extension"])
def test_contract_actions_print_their_arguments(node, act, data, expected):
    status, answer = push(node, [action("testcontract", act, [("bob", "active")], data)])
    assert status == 202, answer
    (trace,) = answer["processed"]["action_traces"]
    assert trace["console"] == f"{act} {json.dumps(expected, separators=(',', ':'))}"
    assert trace["act"]["data"] == expected and trace["act"]["hex_data"] == data.hex()
    assert trace["receipt"]["receiver"] == "testcontract" and trace["receipt"]["code_sequence"] == 1


@pytest.mark.parametrize("act, data, name_, message", [
    ("nothere", b"", "eosio_assert_code_exception", "assertion failure with error code: 8000000000000000000"),
    ("hi", b"\0\0", "eosio_assert_message_exception", "cannot read the arguments of hi"),
    ("record", RECORD[:-16], "eosio_assert_message_exception", "cannot read field 'corners'"),
    ("record", name("a") + point(0, 0) + string("") + varuint(4), "eosio_assert_message_exception",
     "invalid index 4 of variant shape"),
], ids=["unknown action", "short", "field missing", "variant index"])
def test_contract_refuses_what_its_abi_cannot_read(node, act, data, name_, message):
    status, answer = push(node, [action("testcontract", act, [("bob", "active")], data)])
    assert status == 500 and error_of(answer)[0] == name_
    assert message in error_of(answer)[1]


DEV_KEY = bytes.fromhex("02c0ded2bc1f1305fb0faac5e6c03ee3a1924234985427b6167ca569d13df435cf")
VALUES_ABI = {
    "version": "eosio::abi/1.2",
    "types": [{"new_type_name": "pair", "type": "uint8[2]"}, {"new_type_name": "a", "type": "e[]"},
              {"new_type_name": "b", "type": "a[]"}],
    "structs": [{"name": "p", "base": "", "fields": [{"name": "x", "type": "int8"}, {"name": "y", "type": "int8$"}]},
                {"name": "e", "base": "", "fields": []},
                {"name": "chain", "base": "", "fields": [{"name": "next", "type": "chain?"}]}],
    "variants": [{"name": "v", "types": ["p", "pair", "string?"]}],
}


@pytest.mark.parametrize("type_, hex_, expected", [
    ("bool", "01", True),
    ("int8", "ff", -1),
    ("int128", "ff" * 16, "-1"),
    ("uint128", "ff" * 16, str(2**128 - 1)),
    ("uint64", "ff" * 8, 2**64 - 1),
    ("varint32", "01", -1),
    ("varuint32", "ac02", 300),
    ("float32", "cdcccc3d", 0.10000000149011612),
    ("float64", "000000000000f87f", None),
    ("bytes", "02abcd", "abcd"),
    ("string", "03e282ac", "\u20ac"),
    ("time_point", "00cf0bde9c620600", "2026-12-14T19:15:40.000"),
    ("time_point_sec", "01000000", "1970-01-01T00:00:01"),
    ("block_timestamp_type", "03000000", "2000-01-01T00:00:01.500"),
    ("checksum160", "11" * 20, "11" * 20),
    ("public_key", "00" + DEV_KEY.hex(), "PUB_K1_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63"),
    ("name", "00a6823403ea3055", "eosio.token"),
    ("symbol_code", "535953" + "00" * 5, "SYS"),
    ("symbol", "04535953" + "00" * 5, "4,SYS"),
    ("asset", asset("-0.0500 EOS").hex(), "-0.0500 EOS"),
    ("extended_asset", asset("1 X").hex() + name("eosio.token").hex(), {"quantity": "1 X", "contract": "eosio.token"}),
    ("pair", "0102", [1, 2]),
    ("pair[]", "0201020304", [[1, 2], [3, 4]]),
    ("uint8[2][1]", "0201020304", [[2, 1]]),
    ("p[2]", "0102" + "0304", [{"x": 1, "y": 2}, {"x": 3, "y": 4}]),
    ("p", "05", {"x": 5}),
    ("p?", "00", None),
    ("v[2]", "010506" + "020101" + "61", [["pair", [5, 6]], ["string?", "a"]]),
    ("chain", "010100", {"next": {"next": {"next": None}}}),
])
def test_values_of_any_type(type_, hex_, expected):
    assert AbiValues(VALUES_ABI).decode(type_, bytes.fromhex(hex_)) == expected


@pytest.mark.parametrize("type_, data, message", [
    ("bool", b"\x02", "invalid bool"),
    ("p?", b"\x02", "invalid optional flag"),
    ("uint8[]", b"\x03\x01", "stream ended"),
    ("uint8[3]", b"\x01\x02", "stream ended"),
    ("v", b"\x03", "invalid index 3 of variant v"),
    ("public_key", b"\x03" + bytes(33), "unknown key type 3"),
    ("chain", b"\x01" * (MAX_DEPTH + 1), "nest more than"),
    # Values without bytes: 1000 lists of 1000 empty structs from 2 kB.
    ("b", varuint(1000) + varuint(1000) * 1000, "more than 1000000 values"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_values_that_cannot_be_read(type_, data, message):
    with pytest.raises(DecodeError, match=message):
        AbiValues(VALUES_ABI).decode(type_, data)


def test_command_line_contracts(tmp_path):
    proc = subprocess.Popen([sys.executable, DEVNODE, "--port", "0", "--contract", f"mine={TEST_ABI}"],
                            stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().split()[3]
        status, answer = call(url, "/v1/chain/get_abi", {"account_name": "mine"})
        assert status == 200 and answer["abi"]["actions"][0]["name"] == "hi"
        assert call(url, "/v1/chain/get_account", {"account_name": "mine"})[0] == 200
    finally:
        proc.terminate()
        proc.wait(timeout=10)

    bad = tmp_path / "bad.abi.json"
    bad.write_text('{"version": "eosio::abi/1.2", "types": [{"new_type_name": "x", "type": "nope"}]}')
    for arg in (f"mine={bad}", f"mine={tmp_path / 'missing.json'}", "mine", f"Bad={TEST_ABI}"):
        done = subprocess.run([sys.executable, DEVNODE, "--port", "0", "--contract", arg],
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 2 and "devnode: error:" in done.stderr, (arg, done.stderr)
