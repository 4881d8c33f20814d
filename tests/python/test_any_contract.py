"""A contract of the test suite's own (tests/data/testcontract.abi.json), end to end
against the local node: its ABI fetched from the node and cached, actions packed with
it, pushed, and their arguments seen in the trace."""

import base64
import json
import pathlib
import subprocess
import sys
import urllib.request

import pytest

import tovi
from tovi.abi import ABI
from tovi.api import APIClient
from tovi.chain import Action, Transaction, push_action
from tovi.crypto import PrivateKey

TEST_ABI_TEXT = (pathlib.Path(__file__).resolve().parents[1] / "data" / "testcontract.abi.json").read_text()
RECORD = {"owner": "alice", "place": {"x": 1, "y": 2, "label": "p"}, "shape": ["point", {"x": 3, "y": 4}],
          "note": None, "friends": ["bob"], "scores": [5], "digest": [1, 2, 3, 4],
          "corners": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "amount": "1.0000 SYS"}

# A proxy in a process of its own (the module keeps the interpreter lock while it waits
# for a node): it forwards every request to the node and keeps each exchange for
# GET /proxy/log.
PROXY = r"""
import json, sys, urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
target, log = sys.argv[1], []
class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        body = json.dumps(log).encode()
        self.send_response(200); self.send_header("content-length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        request = self.rfile.read(int(self.headers["content-length"]))
        forwarded = urllib.request.Request(target + self.path, data=request, method="POST",
                                           headers={"content-type": "application/json"})
        try:
            with urllib.request.urlopen(forwarded) as answer:
                status, body = answer.status, answer.read()
        except urllib.error.HTTPError as error:
            status, body = error.code, error.read()
        log.append({"path": self.path, "request": json.loads(request), "answer": json.loads(body)})
        self.send_response(status); self.send_header("content-length", str(len(body))); self.end_headers()
        self.wfile.write(body)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
"""


@pytest.fixture
def proxy(fresh_node):
    process = subprocess.Popen([sys.executable, "-c", PROXY, fresh_node.url], stdout=subprocess.PIPE, text=True)
    try:
        url = f"http://127.0.0.1:{process.stdout.readline().strip()}"
        yield url, lambda: json.loads(urllib.request.urlopen(url + "/proxy/log", timeout=10).read())
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def test_get_abi_fetches_and_caches(proxy):
    url, exchanges = proxy
    client = APIClient(url)
    abi = client.get_abi("testcontract")
    raw = base64.b64decode(exchanges()[0]["answer"]["abi"])
    assert bytes(abi) == raw
    assert json.loads(abi.to_json())["structs"] == json.loads(TEST_ABI_TEXT)["structs"]

    # The second request names the cached document; the node leaves it out.
    again = client.get_abi("testcontract")
    second = exchanges()[1]
    assert second["request"] == {"account_name": "testcontract", "abi_hash": exchanges()[0]["answer"]["abi_hash"]}
    assert "abi" not in second["answer"]
    assert bytes(again) == raw

    # refresh asks for the document again; another client has a cache of its own.
    client.get_abi("testcontract", refresh=True)
    APIClient(url).get_abi("testcontract")
    assert [("abi_hash" in e["request"], "abi" in e["answer"]) for e in exchanges()[2:]] == [(False, True), (False, True)]


def test_get_abi_errors(client):
    with pytest.raises(ValueError, match="^account 'alice' has no ABI$"):
        client.get_abi("alice")
    with pytest.raises(RuntimeError, match="^HTTP error: http status: 500") as info:
        client.get_abi("nosuchacct")
    assert info.value.__notes__ == ["cannot fetch the ABI of account 'nosuchacct'"]
    with pytest.raises(ValueError, match="Name not properly normalized"):
        client.get_abi("Alice")
    with pytest.raises(TypeError):
        client.get_abi("alice", True)


def test_actions_of_a_fetched_abi_reach_the_trace(client):
    abi = client.get_abi("testcontract")
    action = Action("testcontract", "record", ("alice", "active"), RECORD, abi=abi)
    assert action.data == abi.encode("record", RECORD)
    assert action.decode_data_with_abi(abi) == RECORD
    tx = Transaction({"actions": [action.to_dict()]})
    tx.link(client)
    answer = tx.sign(PrivateKey.eosio_dev()).send()
    trace = answer["processed"]["action_traces"][0]
    assert trace["console"] == "record " + json.dumps(RECORD, separators=(",", ":"))
    assert trace["act"]["data"] == RECORD
    assert bytes.fromhex(trace["act"]["hex_data"]) == action.data


def test_push_action_fetches_the_abi_of_a_contract_it_does_not_ship(fresh_node, client):
    key = PrivateKey.eosio_dev()
    assert push_action(client, "alice", key, "testcontract", "hi", {"user": "alice"})["processed"]
    assert push_action(client, "alice", key, "testcontract", "record", RECORD)["processed"]
    # With an ABI of the caller's, nothing is fetched.
    before = fresh_node.requests().get("/v1/chain/get_raw_abi", 0)
    assert push_action(client, "alice", key, "testcontract", "hi", {"user": "bob"}, abi=ABI(TEST_ABI_TEXT))["processed"]
    assert fresh_node.requests().get("/v1/chain/get_raw_abi", 0) == before
    # Packed as the type the caller's ABI declares for the action, not the struct named
    # after it (a string there: the node would refuse its bytes as a name).
    declared = json.loads(TEST_ABI_TEXT)
    declared["structs"] = [{**s, "name": "greeting"} if s["name"] == "hi" else s for s in declared["structs"]]
    declared["structs"].append({"name": "hi", "base": "", "fields": [{"name": "user", "type": "string"}]})
    declared["actions"] = [{**a, "type": "greeting"} if a["name"] == "hi" else a for a in declared["actions"]]
    pushed = push_action(client, "alice", key, "testcontract", "hi", {"user": "carol"}, abi=ABI(json.dumps(declared)))
    assert pushed["processed"]["action_traces"][0]["act"]["data"] == {"user": "carol"}
    # The shipped ABIs keep priority: eosio.token is never asked for.
    push_action(client, "alice", key, "eosio.token", "transfer",
                {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": ""})
    assert fresh_node.requests().get("/v1/chain/get_raw_abi", 0) == before
    # Arguments that do not fit the fetched ABI fail before anything is sent.
    with pytest.raises(ValueError, match="missing field 'user'"):
        push_action(client, "alice", key, "testcontract", "hi", {})
    with pytest.raises(ValueError) as info:
        push_action(client, "alice", key, "alice", "hi", {"user": "alice"})
    assert str(info.value) == "invalid action: ABI error: unknown ABI with name: 'alice'"
    assert info.value.__notes__ == ["account 'alice' has no ABI"]


def test_one_cache_shared_by_threads(client):
    import concurrent.futures

    reference = bytes(client.get_abi("testcontract"))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        fetched = list(pool.map(lambda i: bytes(client.get_abi("testcontract" if i % 2 else "eosio.token")), range(64)))
    assert fetched[1::2] == [reference] * 32
    assert len(set(fetched[0::2])) == 1
