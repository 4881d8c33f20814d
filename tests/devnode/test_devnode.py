import gzip
import hashlib
import http.client
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request
import zlib

import pytest
from txbuild import (DEV_WIF, action, asset, call, head_seconds, name, secret_from_wif, sign_digest,
                     signed_body, string, symbol, tapos, transaction, transfer)

from devnode import DEV_PUBLIC_KEY, DevNode
from devnode.keys import RECOVERY_BACKENDS, parse_public_key, parse_signature, recover_public_key
from devnode.ripemd160 import ripemd160_pure

PUSH = "/v1/chain/push_transaction"
OTHER_SECRET = hashlib.sha256(b"not a key of any account").digest()


def push(node, actions, *, secrets=(None,), expire_in=60, ref=None):
    status, info = call(node.url, "/v1/chain/get_info")
    ref_num, ref_prefix = ref or tapos(info)
    packed = transaction(head_seconds(info) + expire_in, ref_num, ref_prefix, actions)
    return call(node.url, PUSH, signed_body(packed, info["chain_id"], secrets))


def balance(node, account):
    status, rows = call(node.url, "/v1/chain/get_currency_balance",
                        {"code": "eosio.token", "account": account, "symbol": "SYS"})
    assert status == 200
    return rows


def error_of(answer):
    return answer["error"]["name"], answer["error"]["details"][0]["message"]


def test_encoder_matches_known_name_values():
    # The tests' own encoder must be right for the node checks to mean anything.
    assert name("eosio.token").hex() == "00a6823403ea3055"
    assert name("a").hex() == "0000000000000030"
    assert asset("1.0000 EOS").hex() == "102700000000000004454f5300000000"


def test_get_info_follows_the_block_clock():
    now = [1_700_000_000_250]
    with DevNode(clock=lambda: now[0]) as node:
        _, first = call(node.url, "/v1/chain/get_info")
        now[0] += 1_250
        _, later = call(node.url, "/v1/chain/get_info")
    assert later["head_block_num"] == first["head_block_num"] + 3  # slots start on the 500 ms grid
    for info in (first, later):
        head, lib = info["head_block_num"], info["last_irreversible_block_num"]
        assert 1 <= lib < head
        assert int(info["head_block_id"][:8], 16) == head
        assert int(info["last_irreversible_block_id"][:8], 16) == lib
        assert len(bytes.fromhex(info["chain_id"])) == 32
    assert first["head_block_time"] == "2023-11-14T22:13:20.000"
    assert later["head_block_time"] == "2023-11-14T22:13:21.500"


def test_get_info_advances_with_wall_time(node):
    _, first = call(node.url, "/v1/chain/get_info")
    time.sleep(0.6)
    _, later = call(node.url, "/v1/chain/get_info")
    assert later["head_block_num"] > first["head_block_num"]
    assert later["head_block_id"] != first["head_block_id"]


def test_transfer_is_executed_and_traced(node):
    status, answer = push(node, [transfer("alice", "bob", "1.2345 SYS", "for lunch")])
    assert status == 202, answer
    processed = answer["processed"]
    assert processed["receipt"]["status"] == "executed"
    (trace,) = processed["action_traces"]
    assert trace["console"] == ""  # as the chain's token contract
    assert trace["act"]["data"] == {"from": "alice", "to": "bob", "quantity": "1.2345 SYS", "memo": "for lunch"}
    assert trace["act"]["authorization"] == [{"actor": "alice", "permission": "active"}]
    assert trace["receipt"]["receiver"] == "eosio.token"
    assert [(t["receiver"], t["console"]) for t in trace["inline_traces"]] == [("alice", ""), ("bob", "")]
    assert answer["transaction_id"] == processed["id"] == trace["trx_id"]
    assert balance(node, "alice") == ["999998.7655 SYS"]
    assert balance(node, "bob") == ["1000001.2345 SYS"]


@pytest.mark.parametrize("compressed", [False, True])
def test_transaction_id_is_the_hash_of_the_packed_transaction(node, compressed):
    _, info = call(node.url, "/v1/chain/get_info")
    packed = transaction(head_seconds(info) + 60, *tapos(info), [transfer("bob", "carol", "2.0000 SYS")])
    body = signed_body(packed, info["chain_id"])
    if compressed:
        body.update(compression="zlib", packed_trx=zlib.compress(packed).hex())
    status, answer = call(node.url, PUSH, body)
    assert status == 202
    assert answer["transaction_id"] == hashlib.sha256(packed).hexdigest()
    assert balance(node, "carol") == ["2.0000 SYS"]


@pytest.mark.parametrize("case, kwargs, actions, expected", [
    ("expired", {"expire_in": -1}, None, ("expired_tx_exception", None)),
    # The head time is read in whole seconds, and blocks may pass before the push.
    ("too far ahead", {"expire_in": 3610}, None, ("tx_exp_too_far_exception", None)),
    ("unknown reference block", {"ref": (1, 0x12345678)}, None, ("invalid_ref_block_exception", None)),
    ("wrong key", {"secrets": (OTHER_SECRET,)}, None, ("unsatisfied_authorization", None)),
    ("no signature", {"secrets": ()}, None, ("unsatisfied_authorization", None)),
    ("extra key", {"secrets": (None, OTHER_SECRET)}, None, ("tx_irrelevant_sig", None)),
    ("overdrawn", {}, [transfer("alice", "bob", "1000000.0001 SYS")],
     ("eosio_assert_message_exception", "assertion failure with message: overdrawn balance")),
    ("precision", {}, [transfer("alice", "bob", "1.00 SYS")],
     ("eosio_assert_message_exception", "assertion failure with message: symbol precision mismatch")),
    ("to self", {}, [transfer("alice", "alice", "1.0000 SYS")],
     ("eosio_assert_message_exception", "assertion failure with message: cannot transfer to self")),
    ("unknown recipient", {}, [transfer("alice", "nobody", "1.0000 SYS")],
     ("eosio_assert_message_exception", "assertion failure with message: to account does not exist")),
    ("long memo", {}, [transfer("alice", "bob", "1.0000 SYS", "m" * 257)],
     ("eosio_assert_message_exception", "assertion failure with message: memo has more than 256 bytes")),
    ("not the sender's authority", {}, [transfer("alice", "bob", "1.0000 SYS", actor="bob")],
     ("missing_auth_exception", "missing authority of alice")),
    ("unknown action", {}, [action("eosio.token", "steal", [("alice", "active")], b"")],
     ("eosio_assert_code_exception", None)),
    ("short action data", {}, [action("eosio.token", "transfer", [("alice", "active")], name("alice"))],
     ("eosio_assert_message_exception", None)),
    ("unknown contract account", {}, [action("nobody", "hi", [("alice", "active")], b"")],
     ("transaction_exception", "action's code account 'nobody' does not exist")),
    ("unknown permission", {}, [action("eosio.token", "transfer", [("alice", "admin")], b"")],
     ("transaction_exception", None)),
    ("no authorization", {}, [action("eosio.token", "transfer", [], b"")], ("tx_no_auths", None)),
    # The first action alone would succeed: nothing of it may remain.
    ("second action fails", {}, [transfer("alice", "bob", "5.0000 SYS"), transfer("carol", "bob", "1.0000 SYS")],
     ("eosio_assert_message_exception", "assertion failure with message: no balance object found")),
])
def test_rejected_transactions(node, case, kwargs, actions, expected):
    status, answer = push(node, actions or [transfer("alice", "bob", "1.0000 SYS")], **kwargs)
    assert status == 500, answer
    assert answer["code"] == 500 and answer["message"] == "Internal Service Error"
    assert isinstance(answer["error"]["code"], int) and answer["error"]["what"]
    got_name, got_message = error_of(answer)
    assert got_name == expected[0]
    if expected[1] is not None:
        assert got_message == expected[1]
    assert balance(node, "alice") == ["1000000.0000 SYS"]
    assert balance(node, "bob") == ["1000000.0000 SYS"]


def test_duplicate_transaction_is_rejected_and_failed_ones_are_not_remembered(node):
    _, info = call(node.url, "/v1/chain/get_info")
    packed = transaction(head_seconds(info) + 60, *tapos(info), [transfer("alice", "bob", "1.0000 SYS")])
    body = signed_body(packed, info["chain_id"])
    assert call(node.url, PUSH, body)[0] == 202
    status, answer = call(node.url, PUSH, body)
    assert (status, error_of(answer)[0]) == (500, "tx_duplicate")

    # A transaction that failed did not happen, so the same one may come again.
    failing = transaction(head_seconds(info) + 60, *tapos(info), [transfer("carol", "bob", "1.0000 SYS")])
    body = signed_body(failing, info["chain_id"])
    for _ in range(2):
        status, answer = call(node.url, PUSH, body)
        assert error_of(answer) == ("eosio_assert_message_exception",
                                    "assertion failure with message: no balance object found")


@pytest.mark.parametrize("raw, status, name_", [
    (b"not json", 400, "invalid_http_request"),
    (b"[]", 400, "invalid_http_request"),
    (b'{"signatures": []}', 400, "invalid_http_request"),
    (b'{"signatures": "SIG", "packed_trx": ""}', 400, "invalid_http_request"),
    (b'{"signatures": [], "packed_trx": "0g"}', 400, "invalid_http_request"),
    (b'{"signatures": [], "packed_trx": "00"}', 500, "unpack_exception"),
    (b'{"signatures": ["SIG_K1_abc"], "packed_trx": ""}', 500, "unpack_exception"),
    (b'{"signatures": [], "compression": "lzma", "packed_trx": ""}', 500, "unknown_transaction_compression"),
])
def test_malformed_push_bodies(node, raw, status, name_):
    got_status, answer = call(node.url, PUSH, raw=raw)
    assert (got_status, answer["error"]["name"]) == (status, name_)
    assert answer["code"] == status


def test_trailing_bytes_and_bad_signatures(node):
    _, info = call(node.url, "/v1/chain/get_info")
    packed = transaction(head_seconds(info) + 60, *tapos(info), [transfer("alice", "bob", "1.0000 SYS")])
    body = signed_body(packed + b"\0", info["chain_id"])
    status, answer = call(node.url, PUSH, body)
    assert (status, error_of(answer)[0]) == (500, "unpack_exception")

    body = signed_body(packed, info["chain_id"])
    sig = body["signatures"][0]
    body["signatures"] = [sig[:-1] + ("1" if sig[-1] != "1" else "2")]  # checksum no longer matches
    status, answer = call(node.url, PUSH, body)
    assert (status, error_of(answer)[0]) == (500, "assert_exception")


def test_token_lifecycle(node):
    def ok(*actions):
        status, answer = push(node, list(actions))
        assert status == 202, answer
        return answer

    def fails(message, *actions):
        status, answer = push(node, list(actions))
        assert error_of(answer) == ("eosio_assert_message_exception", "assertion failure with message: " + message)

    token = [("eosio.token", "active")]
    ok(action("eosio.token", "create", token, name("carol") + asset("1000.00 TOK")))
    fails("token with symbol already exists",
          action("eosio.token", "create", token, name("carol") + asset("5.00 TOK")))
    carol = [("carol", "active")]
    fails("tokens can only be issued to issuer account",
          action("eosio.token", "issue", carol, name("dave") + asset("1.00 TOK") + string("")))
    fails("quantity exceeds available supply",
          action("eosio.token", "issue", carol, name("carol") + asset("1000.01 TOK") + string("")))
    ok(action("eosio.token", "issue", carol, name("carol") + asset("600.00 TOK") + string("hi")))
    ok(action("eosio.token", "transfer", carol,
              name("carol") + name("dave") + asset("100.00 TOK") + string("")))
    ok(action("eosio.token", "retire", carol, asset("50.00 TOK") + string("")))
    ok(action("eosio.token", "open", [("erin", "active")], name("erin") + symbol("2,TOK") + name("erin")))
    fails("Cannot close because the balance is not zero.",
          action("eosio.token", "close", [("dave", "active")], name("dave") + symbol("2,TOK")))
    ok(action("eosio.token", "close", [("erin", "active")], name("erin") + symbol("2,TOK")))

    status, stat = call(node.url, "/v1/chain/get_table_rows",
                        {"code": "eosio.token", "scope": "TOK", "table": "stat", "json": True})
    assert stat == {"rows": [{"supply": "550.00 TOK", "max_supply": "1000.00 TOK", "issuer": "carol"}],
                    "more": False, "next_key": ""}
    status, rows = call(node.url, "/v1/chain/get_table_rows",
                        {"code": "eosio.token", "scope": "carol", "table": "accounts", "json": True})
    assert rows["rows"] == [{"balance": "450.00 TOK"}]
    assert call(node.url, "/v1/chain/get_currency_balance",
                {"code": "eosio.token", "account": "erin"})[1] == []


def test_account_queries_and_unknown_paths(node):
    status, account = call(node.url, "/v1/chain/get_account", {"account_name": "alice"})
    assert status == 200
    assert account["core_liquid_balance"] == "1000000.0000 SYS"
    perms = {p["perm_name"]: p for p in account["permissions"]}
    assert perms["active"]["parent"] == "owner"
    assert perms["active"]["required_auth"]["keys"] == [{"key": DEV_PUBLIC_KEY, "weight": 1}]

    status, answer = call(node.url, "/v1/chain/get_account", {"account_name": "nobody"})
    assert (status, answer["code"], answer["error"]["name"]) == (500, 500, "account_query_exception")

    status, answer = call(node.url, "/v1/chain/no_such_thing", {})
    assert (status, answer["code"], answer["message"]) == (404, 404, "Not Found")
    assert answer["error"]["details"][0]["message"] == "Unknown Endpoint"


def _raw_get(url, path, headers=None):
    with urllib.request.urlopen(urllib.request.Request(url + path, headers=headers or {})) as resp:
        return resp.status, resp.headers, resp.read()


def test_fault_modes(node):
    info = "/v1/chain/get_info"
    node.set_fault("non_json")
    status, _, body = _raw_get(node.url, info)
    assert status == 200
    with pytest.raises(ValueError):
        json.loads(body)

    node.set_fault("not_found_text")
    with pytest.raises(urllib.error.HTTPError) as err:
        _raw_get(node.url, info)
    assert err.value.code == 404 and err.value.read() == b"Not Found"
    assert err.value.headers["Content-Type"] == "text/plain"

    node.set_fault("oversized")
    status, _, body = _raw_get(node.url, info)
    assert len(body) > 10 * 1024 * 1024 and isinstance(json.loads(body), dict)

    node.set_fault("drop")
    with pytest.raises((urllib.error.URLError, http.client.HTTPException, ConnectionError)):
        _raw_get(node.url, info)

    node.set_fault("deep_json")
    status, _, body = _raw_get(node.url, info, {"Accept-Encoding": "gzip"})
    body = gzip.decompress(body)
    assert body == b"[" * 100_000 + b"]" * 100_000

    node.set_fault("truncated")
    conn = http.client.HTTPConnection("127.0.0.1", node.port)
    conn.request("GET", info, headers={"Accept-Encoding": "gzip"})
    resp = conn.getresponse()
    assert resp.status == 200 and resp.headers.get("Content-Encoding") is None
    with pytest.raises(http.client.IncompleteRead) as err:
        resp.read()
    assert err.value.partial.startswith(b'{"server_version":') and err.value.expected > 0
    conn.close()

    # Limited to one path and one request, switched through the control endpoint.
    assert call(node.url, "/devnode/fault", {"mode": "drop", "path": info, "count": 1})[0] == 200
    assert call(node.url, "/v1/chain/get_account", {"account_name": "bob"})[0] == 200
    with pytest.raises((urllib.error.URLError, http.client.HTTPException, ConnectionError)):
        _raw_get(node.url, info)
    assert _raw_get(node.url, info)[0] == 200
    assert call(node.url, "/devnode/fault", {"mode": "bogus"})[0] == 400


def test_keep_alive_gzip_and_stop():
    node = DevNode().start()
    conn = http.client.HTTPConnection("127.0.0.1", node.port)
    try:
        conn.request("GET", "/v1/chain/get_info", headers={"Accept-Encoding": "gzip"})
        resp = conn.getresponse()
        assert resp.headers["Content-Encoding"] == "gzip"
        assert "chain_id" in json.loads(gzip.decompress(resp.read()))
        sock = conn.sock
        conn.request("POST", "/v1/chain/get_account", body=json.dumps({"account_name": "bob"}),
                     headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        assert resp.status == 200 and json.loads(resp.read())["account_name"] == "bob"
        assert conn.sock is sock  # the same connection served both
        node.stop()
        # A stopped node must not go on answering over connections kept alive.
        with pytest.raises((http.client.HTTPException, ConnectionError)):
            conn.request("GET", "/v1/chain/get_info")
            conn.getresponse()
    finally:
        conn.close()
        node.stop()


@pytest.mark.parametrize("backend", sorted(RECOVERY_BACKENDS))
def test_key_recovery_and_text_forms(backend):
    secret = secret_from_wif(DEV_WIF)
    dev_key = parse_public_key(DEV_PUBLIC_KEY)
    for i in range(8):
        digest = hashlib.sha256(b"%d" % i).digest()
        sig = parse_signature(sign_digest(secret, digest))
        assert recover_public_key(sig, digest, backend) == dev_key
    assert parse_public_key("PUB_K1_6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5BoDq63") == dev_key


def test_pure_ripemd160_matches_reference_values():
    assert ripemd160_pure(b"").hex() == "9c1185a5c5e9fc54612808977ee8f548b2258d31"
    assert ripemd160_pure(b"abc").hex() == "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"
    message = b"12345678901234567890123456789012345678901234567890123456789012345678901234567890"
    assert ripemd160_pure(message).hex() == "9b752e45573d4b39f4dbd3323cab82bf63326bfb"


def test_command_line_node_serves(tmp_path):
    config = tmp_path / "node.json"
    config.write_text(json.dumps({"chain_id": "ab" * 32}))
    script = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "devnode")
    proc = subprocess.Popen([sys.executable, script, "--port", "0", "--config", str(config),
                             "--fault", "not_found_text", "--fault-path", "/v1/chain/get_account"],
                            stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        url = line.split()[3]
        assert url.startswith("http://127.0.0.1:")
        assert call(url, "/v1/chain/get_info")[1]["chain_id"] == "ab" * 32
        with pytest.raises(urllib.error.HTTPError) as err:
            _raw_get(url, "/v1/chain/get_account")
        assert err.value.read() == b"Not Found"
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_command_line_busy_port_says_so(tmp_path):
    import socket

    script = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "devnode")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = subprocess.run([sys.executable, script, "--port", str(port)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and "Traceback" not in done.stderr
    assert done.stderr.startswith(f"devnode: cannot listen on 127.0.0.1:{port}: Address already in use (another program")
