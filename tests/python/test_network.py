"""The network layer: requests leave the interpreter free while they wait, Ctrl-C ends
them, time limits end stalls, reads fail over to further endpoints, pushes are never
sent twice by the client, errors carry what a program acts on, pushes can be followed
until final."""

import hashlib
import http.server
import itertools
import json
import re
import signal
import socket
import threading
import time

import pytest

import tovi
from tovi.api import APIClient, HTTPError
from tovi.api import TimeoutError as ApiTimeoutError
from tovi.chain import Action, PushError, Transaction, push_action, wait_for
from tovi.crypto import PrivateKey

INFO = "/v1/chain/get_info"
PUSH = "/v1/chain/push_transaction"
SEND2 = "/v1/chain/send_transaction2"
KEY = PrivateKey.eosio_dev()
_memos = itertools.count()


def transfer(quantity="0.0001 SYS"):
    return {"from": "alice", "to": "bob", "quantity": quantity, "memo": f"network {next(_memos)}"}


def transfer_tx(client=None, quantity="0.0001 SYS"):
    action = Action("eosio.token", "transfer", ("alice", "active"), transfer(quantity))
    tx = Transaction({"actions": [action.to_dict()]})
    if client is not None:
        tx.link(client)
    return tx


def closed_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}"


@pytest.fixture
def quick(fresh_node):
    """A client of the node with short limits and no retries."""
    return APIClient(fresh_node.url, stall_timeout=0.3, timeout=1.0, retries=0)


# ---- time limits

STALL = "HTTP error: stall_timeout reached: no progress for 0.3 s"
TOTAL = "HTTP error: timeout reached: no answer within 1 s"
CASES = [
    # mode, operation, path the fault is set on, cause
    ("accept_and_wait", "get", INFO, STALL),
    ("stall_after_headers", "get", INFO, STALL),
    ("drip", "get", INFO, TOTAL),
    ("endless_chunk_ext", "get", INFO, STALL),
    ("accept_and_wait", "call", "/v1/chain/get_account", STALL),
    ("stall_after_headers", "link", INFO, STALL),
    ("drip", "send", PUSH, TOTAL),
    ("endless_chunk_ext", "push_action", PUSH, STALL),
]


@pytest.mark.parametrize("operation", ["get", "send"])
def test_a_drip_ends_at_the_stall_limit_without_a_whole_request_limit(fresh_node, operation):
    # A byte a second is too little progress for a stall limit of 1.5 s: the low-speed
    # rule ends the request although bytes keep coming and there is no overall limit.
    client = APIClient(fresh_node.url, stall_timeout=1.5, timeout=None, retries=0)
    signed = transfer_tx(client).sign(KEY)
    fresh_node.set_fault("drip", path=INFO if operation == "get" else PUSH)
    started = time.monotonic()
    with pytest.raises(ApiTimeoutError) as info:
        client.get(INFO) if operation == "get" else signed.send()
    assert time.monotonic() - started < 4
    assert re.search(r"stall_timeout reached: only \d+ bytes? in 1\.5 s$", str(info.value)), str(info.value)
    fresh_node.set_fault("none")


def test_the_text_after_several_tries_says_how_many_and_how_long(fresh_node):
    client = APIClient(fresh_node.url, stall_timeout=0.3, timeout=None, retries=2)
    fresh_node.set_fault("accept_and_wait", path=INFO)
    with pytest.raises(ApiTimeoutError) as info:
        client.get(INFO)
    assert re.fullmatch(r"HTTP error: stall_timeout reached: no progress for 0\.3 s \(3 tries in \d+(\.\d)? s\)",
                        str(info.value)), str(info.value)
    fresh_node.set_fault("none")


@pytest.mark.parametrize("mode, operation, path, cause", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_each_stall_ends_within_its_limit(fresh_node, mode, operation, path, cause):
    # A drip of a byte a second is no stall: the whole-request limit ends it.
    quick = APIClient(fresh_node.url, stall_timeout=2.0 if mode == "drip" else 0.3, timeout=1.0, retries=0)
    signed = transfer_tx(quick).sign(KEY)
    run = {
        "get": lambda: quick.get(INFO),
        "call": lambda: quick.call("/v1/chain/get_account", {"account_name": "bob"}),
        "link": lambda: transfer_tx().link(quick),
        "send": signed.send,
        "push_action": lambda: push_action(quick, "alice", KEY, "eosio.token", "transfer", transfer()),
    }[operation]
    fresh_node.set_fault(mode, path=path)
    started = time.monotonic()
    with pytest.raises(ApiTimeoutError) as info:
        run()
    took = time.monotonic() - started
    assert took < 3, took
    text = str(info.value)
    detail = cause.removeprefix("HTTP error: ")
    if operation in ("get", "call"):
        assert text == cause
    else:
        assert "\ndetails: " + detail in text
    # The Parts' exception types stay: RuntimeError, and ValueError for push_action.
    assert isinstance(info.value, ValueError if operation == "push_action" else RuntimeError)
    assert isinstance(info.value, HTTPError) and info.value.url.startswith(fresh_node.url)
    fresh_node.set_fault("none")
    assert "chain_id" in quick.get(INFO)
    signed_again = transfer_tx(quick).sign(KEY)
    assert signed_again.send()["processed"]["receipt"]["status"] == "executed"


def test_limits_are_settings(fresh_node):
    assert "chain_id" in APIClient(fresh_node.url, timeout=None, connect_timeout=None, stall_timeout=None).get(INFO)
    for bad, exc in [({"timeout": 0}, ValueError), ({"stall_timeout": -1.5}, ValueError),
                     ({"connect_timeout": float("nan")}, ValueError), ({"retries": -1}, ValueError),
                     ({"retries": 101}, ValueError), ({"timeout": "1"}, TypeError),
                     ({"fallbacks": "http://x"}, TypeError), ({"fallbacks": [1]}, TypeError),
                     ({"retries": 1.5}, TypeError)]:
        with pytest.raises(exc):
            APIClient(fresh_node.url, **bad)
    with pytest.raises(TypeError):
        APIClient(fresh_node.url, 5.0)  # the settings are keyword-only


# ---- the interpreter stays free

def test_other_threads_run_during_a_slow_request(quick, fresh_node):
    count = [0]
    stop = threading.Event()

    def ticker():  # a few hundred ticks a second, when the interpreter lets it run
        while not stop.is_set():
            count[0] += 1
            time.sleep(0.002)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        def rate(wait):
            before, started = count[0], time.monotonic()
            wait()
            return (count[0] - before) / (time.monotonic() - started)

        slow = APIClient(fresh_node.url, stall_timeout=0.8, retries=0)
        baseline = rate(lambda: time.sleep(0.8))
        fresh_node.set_fault("accept_and_wait")

        def stalled():
            with pytest.raises(ApiTimeoutError):
                slow.get(INFO)

        during = rate(stalled)
    finally:
        stop.set()
        thread.join()
    assert during >= 0.8 * baseline, (during, baseline)


class _Handler(http.server.BaseHTTPRequestHandler):
    answers = {}

    def do_GET(self):
        self._answer()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self._answer()

    def _answer(self):
        # An answer is JSON data, or (status, content type, body bytes).
        answer = self.answers.get(self.path, {"path": self.path})
        status, kind, body = answer if isinstance(answer, tuple) else (200, "application/json", json.dumps(answer).encode())
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def in_process_server():
    """An http.server in a thread of this process."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def test_a_server_in_a_thread_of_this_process_answers(in_process_server, fresh_node):
    client = APIClient(in_process_server, timeout=10.0)
    assert client.get("/hello") == {"path": "/hello"}
    assert client.call("/x", {"a": 1}) == {"path": "/x"}
    # A 2xx answer to a push that is not a push result is no success.
    _Handler.answers = {INFO: APIClient(fresh_node.url).get(INFO), PUSH: {"ok": True}}
    try:
        tx = transfer_tx(client)
        with pytest.raises(RuntimeError) as info:
            tx.sign(KEY).send()
        assert str(info.value) == 'Nodeos error: not a push result: {"ok":true}'
    finally:
        _Handler.answers = {}


def test_answers_of_something_in_front_of_the_node_are_http_errors(in_process_server, fresh_node):
    # Error pages in HTML or text, and a 503 whose JSON is not the node's error object:
    # HTTPErrors with the status and the start of the body, for reads and pushes alike.
    client = APIClient(in_process_server, retries=0)
    page = b"<html><head><title>429 Too Many Requests</title></head>" + b"<p>slow down</p>" * 100 + b"</html>"
    _Handler.answers = {"/page": (429, "text/html", page), "/text": (404, "text/plain", b"no such thing\n"),
                        INFO: APIClient(fresh_node.url).get(INFO), PUSH: (503, "application/json", b'{"message":"busy"}')}
    try:
        with pytest.raises(HTTPError) as info:
            client.get("/page")
        assert (info.value.status, info.value.chain_error) == (429, None)
        assert str(info.value) == ('HTTP error: http status: 429 - error: "' + page[:100].decode() + '…" (' +
                                   str(len(page)) + " characters)")
        with pytest.raises(HTTPError) as info:
            client.call("/text", {})
        assert str(info.value) == 'HTTP error: http status: 404 - error: "no such thing\\n"'
        with pytest.raises(HTTPError) as info:
            push_action(client, "alice", KEY, "eosio.token", "transfer",
                        {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": ""})
        assert isinstance(info.value, ValueError) and not isinstance(info.value, PushError)
        assert info.value.status == 503 and "Unhandled case" not in str(info.value)
        assert str(info.value).endswith("\ndetails: http status: 503 - error: null")
    finally:
        _Handler.answers = {}


@pytest.mark.parametrize(
    "transaction_id, shown",
    [("ab", '"ab"'), ("x" * 64, '"' + "x" * 64 + '"'), ("a" * 65, '"' + "a" * 65 + '"'),
     ("a" * 2**20, '"' + "a" * 100 + '…" (1048576 characters)')],
)
def test_wait_for_refuses_an_id_that_is_none_before_asking(client, fresh_node, transaction_id, shown):
    with pytest.raises(ValueError) as info:
        wait_for(client, transaction_id)
    assert type(info.value) is ValueError
    assert str(info.value) == f"invalid transaction ID {shown}: expected 64 hex digits"
    assert "/v1/chain/get_transaction_status" not in fresh_node.requests(0)


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
def test_ctrl_c_ends_a_stalled_request(fresh_node):
    client = APIClient(fresh_node.url, stall_timeout=None, timeout=None, retries=0)
    fresh_node.set_fault("accept_and_wait")
    sent = []

    def interrupt():
        time.sleep(0.3)
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    # A shell that starts the suite in the background ignores SIGINT for it, and Python
    # then leaves it ignored: Ctrl-C's own handler is put in place for the test.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        for call in (lambda: client.get(INFO), lambda: transfer_tx().link(client)):
            sent.clear()
            helper = threading.Thread(target=interrupt)
            helper.start()
            with pytest.raises(KeyboardInterrupt):
                call()
            noticed = time.monotonic()
            helper.join()
            assert noticed - sent[0] < 0.5, noticed - sent[0]
    finally:
        signal.signal(signal.SIGINT, previous)
    fresh_node.set_fault("none")
    assert "chain_id" in client.get(INFO)


def test_sixteen_threads_share_one_client_under_limits(fresh_node):
    client = APIClient(fresh_node.url, stall_timeout=0.3, retries=0)
    fresh_node.set_fault("accept_and_wait", path="/v1/chain/get_account")
    outcomes, errors = [], []
    lock = threading.Lock()
    start = threading.Barrier(16)

    def work(n):
        start.wait()
        for i in range(6):
            try:
                if (n + i) % 3:
                    ok = client.get(INFO)["chain_id"] != ""
                else:
                    with pytest.raises(ApiTimeoutError):
                        client.call("/v1/chain/get_account", {"account_name": "bob"})
                    ok = True
                with lock:
                    outcomes.append(ok)
            except BaseException as exc:  # noqa: BLE001 - checked below
                errors.append(exc)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(16)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert time.monotonic() - started < 15
    assert not errors, errors[:3]
    assert outcomes == [True] * 96


# ---- several endpoints

def test_reads_fail_over_and_pushes_are_not_sent_twice(fresh_node):
    first, second = fresh_node.urls
    client = APIClient(first, fallbacks=[second], stall_timeout=0.3, retries=0)
    tx = transfer_tx(client)
    signed = tx.sign(KEY)

    # A stalled first endpoint: reads go on to the second...
    fresh_node.set_fault("accept_and_wait", listener=0)
    assert "chain_id" in client.get(INFO)
    transfer_tx(client)
    assert fresh_node.requests(0)[INFO] == 3 and fresh_node.requests(1)[INFO] == 2
    # ... a push that reached it is not sent on.
    with pytest.raises(ApiTimeoutError):
        signed.send()
    assert fresh_node.requests(0)[PUSH] == 1 and PUSH not in fresh_node.requests(1)

    # A first endpoint that refuses connections: the push goes to the next.
    down = APIClient(closed_url(), fallbacks=[second], retries=0)
    answer = transfer_tx(down).sign(KEY).send()
    assert answer["processed"]["receipt"]["status"] == "executed"
    assert fresh_node.requests(1)[PUSH] == 1
    push_action(down, "alice", KEY, "eosio.token", "transfer", transfer())

    # Retries: a node that drops every second request still answers every read.
    fresh_node.reset()
    fresh_node.set_fault("drop", every=2)
    retrying = APIClient(first, retries=1)
    assert all("chain_id" in retrying.get(INFO) for _ in range(6))
    assert fresh_node.requests(0)[INFO] == 11  # every second one dropped and tried again


def test_repr_masks_the_password():
    client = APIClient("http://user:secret@127.0.0.1:1/", fallbacks=("http://a:b@127.0.0.1:2//",))
    assert repr(client) == str(client) == "<tovi.api.APIClient: http://user:***@127.0.0.1:1>"
    assert (client.endpoint, client.fallbacks) == ("http://user:secret@127.0.0.1:1", ("http://a:b@127.0.0.1:2",))


@pytest.mark.parametrize(
    "path, shown",
    [
        ("@127.0.0.1:1/x", '"@127.0.0.1:1/x"'),
        # A private key given as the path is not repeated back, nor a long path whole.
        ("PVT_K1_2bfGi9rYsXQSXXTvJbDAPhHLQUojjaNLomdm3cEJ1XTzMqUt3V", '"PVT_K1_..."'),
        ("5KQrvJXh1AMhadCbfZqHVxTv1yBSxt1GpMmRYLsVmBgSovBGwBs", '"..."'),
        ("x" * 1000, '"' + "x" * 100 + '…" (1000 characters)'),
    ],
)
def test_paths_must_begin_with_a_slash(client, fresh_node, path, shown):
    with pytest.raises(HTTPError) as info:
        client.get(path)
    assert str(info.value) == 'HTTP error: request path must begin with "/": ' + shown
    # The URL is the endpoint and the path as given (masked as the message masks it).
    assert info.value.url == fresh_node.url + (path if len(path) == 1000 else shown.strip('"'))
    assert fresh_node.requests(0) == {}


@pytest.mark.parametrize(
    "endpoint, shown",
    [
        ("http://PVT_K1_2bfGi9rYsXQSXXTvJbDAPhHLQUojjaNLomdm3cEJ1XTzMqUt3V", "PVT_K1_..."),
        ("http://5KQrvJXh1AMhadCbfZqHVxTv1yBSxt1GpMmRYLsVmBgSovBGwBs", "..."),
    ],
)
def test_a_private_key_given_as_the_endpoint_is_not_shown(endpoint, shown):
    with pytest.raises(HTTPError) as info:
        APIClient(endpoint, retries=0).get(INFO)
    assert "PVT_K1_2b" not in str(info.value) and "5KQrvJX" not in str(info.value)
    assert info.value.url == "http://" + shown + INFO


# ---- errors a program can act on

@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.get(INFO),
        lambda c: c.call("/v1/chain/get_account", {"account_name": "alice"}),
        lambda c: transfer_tx().link(c),
        lambda c: push_action(c, "alice", PrivateKey.eosio_dev(), "eosio.token", "transfer",
                              {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": ""}),
        lambda c: wait_for(c, "ab" * 32),
    ],
)
def test_a_dead_node_gives_an_error_that_says_it_once_and_pickles(call):
    import pickle

    with pytest.raises(HTTPError) as info:
        call(APIClient(closed_url(), retries=0))
    text = str(info.value)
    curl_text = text.rsplit("\n", 1)[-1].split(": ", 1)[-1]
    assert "onnect" in curl_text and text.count(curl_text) == 1, text
    # Each class has a name of its own under which its module holds it.
    cls = type(info.value)
    assert getattr(__import__(cls.__module__, fromlist=["x"]), cls.__name__) is cls
    again = pickle.loads(pickle.dumps(info.value))
    assert type(again) is cls and str(again) == text and again.url == info.value.url


def test_error_fields(client, fresh_node):
    with pytest.raises(HTTPError) as info:
        client.get("/v1/chain/nothing")
    e = info.value
    assert isinstance(e, RuntimeError) and not isinstance(e, ApiTimeoutError)
    assert (e.status, e.url) == (404, fresh_node.url + "/v1/chain/nothing")
    assert e.chain_error["what"] == "unspecified" and str(e).startswith("HTTP error: http status: 404 - error: ")

    with pytest.raises(HTTPError) as info:
        APIClient(closed_url(), retries=0).get(INFO)
    assert info.value.status is None and info.value.chain_error is None

    fresh_node.set_fault("non_json")
    with pytest.raises(ValueError) as info:
        client.get(INFO)
    assert not isinstance(info.value, HTTPError) and str(info.value).startswith("JSON error: ")


def test_refusals_are_push_errors(client, fresh_node):
    too_much = "9999999.0000 SYS"
    # One wording on every path: the node's error once, never the request body; the
    # answer's status and URL, the node's code, name and error object on each.
    paths = {
        "send": (lambda: transfer_tx(client, too_much).sign(KEY).send(), 500, "push_transaction"),
        "push_action": (lambda: push_action(client, "alice", KEY, "eosio.token", "transfer", transfer(too_much)),
                        500, "push_transaction"),
        "failed trace": (lambda: transfer_tx(client, too_much).sign(KEY).send(retry_blocks=2), 202, "send_transaction2"),
        "send_transaction2": (lambda: transfer_tx(client, too_much).sign(KEY).send(retry_blocks=2, return_failure_trace=False),
                              500, "send_transaction2"),
    }
    for path, (call, status, endpoint) in paths.items():
        with pytest.raises(PushError) as info:
            call()
        e = info.value
        assert isinstance(e, RuntimeError) and isinstance(e, ValueError) and isinstance(e, HTTPError), path
        assert str(e) == ('Nodeos error: "eosio_assert_message assertion failure"\n'
                          '"assertion failure with message: overdrawn balance"'), path
        assert (e.code, e.name, e.status, e.url) == (3050003, "eosio_assert_message_exception", status,
                                                     f"{fresh_node.url}/v1/chain/{endpoint}"), path
        assert e.chain_error["code"] == 3050003, path

    # Network failures of push_action are ValueError and HTTPError at once.
    with pytest.raises(ValueError) as info:
        push_action(APIClient(closed_url(), retries=0), "alice", KEY, "eosio.token", "transfer", transfer())
    assert isinstance(info.value, HTTPError) and not isinstance(info.value, PushError)


def test_expiration_never_wraps(client, fresh_node):
    fresh_node.override_info(head_block_time="2106-02-07T06:26:16.000")
    tx = transfer_tx()
    with pytest.raises(RuntimeError) as info:
        tx.link(client)
    assert str(info.value) == ("Nodeos error: chain info 'head_block_time' leaves no room for an expiration "
                               "120 s later: 2106-02-07T06:26:16.000")
    assert tx.expiration == tovi.time.TimePointSec("1970-01-01T00:00:00")


# ---- pushes that are tracked

def test_send_with_retries_and_wait_for(client, fresh_node):
    tx = transfer_tx(client)
    answer = tx.sign(KEY).send(retry_blocks=3)
    assert fresh_node.requests(0)[SEND2] == 1 and PUSH not in fresh_node.requests(0)
    trx_id = answer["transaction_id"]
    assert trx_id == hashlib.sha256(bytes(tx)).hexdigest()

    executed = wait_for(client, trx_id, until="executed", timeout=10.0)
    assert executed["state"] in ("IN_BLOCK", "IRREVERSIBLE")
    final = wait_for(client, trx_id)
    assert final["state"] == "IRREVERSIBLE" and final["irreversible_number"] >= final["block_number"]

    with pytest.raises(ValueError):
        wait_for(client, trx_id, until="final")
    with pytest.raises(ApiTimeoutError) as info:
        wait_for(client, "00" * 32, timeout=0.3)
    assert str(info.value) == f"transaction {'00' * 32} not irreversible within 0.3 s (last state: UNKNOWN)"

    # A refused transaction is FAILED on the node: wait_for says so.
    refused = transfer_tx(client, "9999999.0000 SYS")
    with pytest.raises(PushError):
        refused.sign(KEY).send(retry_blocks=3)
    with pytest.raises(PushError) as info:
        wait_for(client, hashlib.sha256(bytes(refused)).hexdigest())
    assert str(info.value).endswith(" failed")
