"""The requests whose answers keep the stand-in node honest: one or more for every
endpoint tools/devnode serves, successes and failures. tools/record_node_answers.py
records the real node's answers to them (tests/data/node_answers.json); the stand-in's
shape test (tests/devnode/test_real_shapes.py) asks the stand-in the same and compares."""

import hashlib
import json
import urllib.error
import urllib.request

from tovi.api import APIClient
from tovi.chain import Action, Transaction
from tovi.crypto import PrivateKey

DEV_KEY = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3"


def ask(url, path, body=None):
    """(status, answer as JSON) of one request, whatever its status."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url + path, data=data, method="GET" if body is None else "POST",
                                     headers={"content-type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status, json.loads(answer.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def _signed(client, quantity, memo):
    tx = Transaction({"actions": [Action("eosio.token", "transfer", ("alice", "active"),
                                         {"from": "alice", "to": "bob", "quantity": quantity, "memo": memo}).to_dict()]})
    tx.link(client)
    return tx.sign(PrivateKey(DEV_KEY)).to_dict(), hashlib.sha256(bytes(tx)).hexdigest()


def _unauthorized(client, account):
    """The body of a transaction of one action without authorization, to an account
    without code (it runs and does nothing)."""
    tx = Transaction({"actions": [{"account": account, "name": "nothing", "authorization": [], "data": ""}]})
    tx.link(client)
    return tx.sign().to_dict()


def collect(url, memo="answers", read_only_url=None):
    """{case: {"path", "status", "answer"}} of the node at `url` (bootstrapped as
    localchain does, or the stand-in with its defaults); read-only transactions go to
    `read_only_url` (an API node with read-only threads: producers refuse them), or to
    `url`."""
    client = APIClient(url)
    out = {}

    def case(name, path, body=None):
        status, answer = ask(url, path, body)
        out[name] = {"path": path, "status": status, "answer": answer}
        return answer

    case("get_info", "/v1/chain/get_info")
    case("get_account", "/v1/chain/get_account", {"account_name": "alice"})
    case("get_account unknown", "/v1/chain/get_account", {"account_name": "nobody"})
    case("get_currency_balance", "/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "alice", "symbol": "SYS"})
    case("get_table_rows accounts", "/v1/chain/get_table_rows",
         {"code": "eosio.token", "scope": "alice", "table": "accounts", "json": True})
    case("get_table_rows stat", "/v1/chain/get_table_rows", {"code": "eosio.token", "scope": "SYS", "table": "stat", "json": True})
    raw = case("get_raw_abi", "/v1/chain/get_raw_abi", {"account_name": "eosio.token"})
    case("get_raw_abi same hash", "/v1/chain/get_raw_abi", {"account_name": "eosio.token", "abi_hash": raw.get("abi_hash")})
    case("get_raw_abi without abi", "/v1/chain/get_raw_abi", {"account_name": "alice"})
    case("get_abi", "/v1/chain/get_abi", {"account_name": "eosio.token"})
    body, txid = _signed(client, "1.0000 SYS", memo + " push")
    case("push_transaction", "/v1/chain/push_transaction", body)
    case("push_transaction duplicate", "/v1/chain/push_transaction", body)
    case("push_transaction refused", "/v1/chain/push_transaction", _signed(client, "9999999.0000 SYS", memo)[0])
    case("send_transaction2", "/v1/chain/send_transaction2",
         {"transaction": _signed(client, "1.0000 SYS", memo + " send2")[0], "return_failure_trace": True, "retry_trx": False})
    case("send_transaction2 failure trace", "/v1/chain/send_transaction2",
         {"transaction": _signed(client, "9999999.0000 SYS", memo + " trace")[0], "return_failure_trace": True,
          "retry_trx": False})
    case("send_transaction2 refused", "/v1/chain/send_transaction2",
         {"transaction": _signed(client, "9999999.0000 SYS", memo + " refused")[0], "return_failure_trace": False,
          "retry_trx": False})
    case("compute_transaction", "/v1/chain/compute_transaction",
         {"transaction": _signed(client, "1.0000 SYS", memo + " dry run")[0]})
    case("compute_transaction without authorization", "/v1/chain/compute_transaction",
         {"transaction": _unauthorized(client, "alice")})
    status, answer = ask(read_only_url or url, "/v1/chain/send_read_only_transaction",
                         {"transaction": _unauthorized(APIClient(read_only_url or url), "alice")})
    out["send_read_only_transaction"] = {"path": "/v1/chain/send_read_only_transaction", "status": status,
                                         "answer": answer}
    case("get_transaction_status", "/v1/chain/get_transaction_status", {"id": txid})
    case("get_transaction_status unknown", "/v1/chain/get_transaction_status", {"id": "ab" * 32})
    case("unknown path", "/v1/chain/nothing", {})
    return out


def shape(value):
    """The shape of a JSON value: its kind, an object's members' shapes, a list's first
    element's shape."""
    if isinstance(value, dict):
        return {k: shape(v) for k, v in value.items()}
    if isinstance(value, list):
        return [shape(value[0])] if value else []
    if isinstance(value, bool) or value is None:
        return type(value).__name__
    if isinstance(value, (int, float)):
        return "number"
    return "string"


def differences(real, ours, path="$"):
    """Where the stand-in's shape departs from the real node's: (path, real, stand-in)."""
    if isinstance(real, dict) and isinstance(ours, dict):
        out = []
        for key in real.keys() | ours.keys():
            if key not in ours:
                out.append((f"{path}.{key}", "present", "missing"))
            elif key not in real:
                out.append((f"{path}.{key}", "missing", "present"))
            else:
                out += differences(real[key], ours[key], f"{path}.{key}")
        return out
    if isinstance(real, list) and isinstance(ours, list):
        return differences(real[0], ours[0], path + "[0]") if real and ours else []
    if real != ours:
        return [(path, json.dumps(real)[:60], json.dumps(ours)[:60])]
    return []
