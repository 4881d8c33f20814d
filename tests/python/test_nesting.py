"""Deeply nested data, from Python or from a node, ends in an exception (RecursionError, or
the JSON reader's nesting limit), never in a crashed process."""

import subprocess
import sys
import textwrap
import threading

import pytest

from tovi.abi import ABI
from tovi.api import APIClient
from tovi.chain import Action, Transaction, push_action
from tovi.crypto import PrivateKey

DEPTH = 1_000_000
UNREACHABLE = "http://127.0.0.1:1"


def _nest(wrap):
    value = None
    for _ in range(DEPTH):
        value = wrap(value)
    return value


@pytest.fixture(scope="module", params=["list", "dict"])
def deep(request):
    value = _nest((lambda v: [v]) if request.param == "list" else (lambda v: {"a": v}))
    yield value
    del value


def _calls(value):
    """Every method that takes free-form Python data, given `value` (a RecursionError is
    raised directly, except by APIClient.call, which raises its display text as
    ValueError), and one that prints a value it rejects."""
    client = APIClient(UNREACHABLE)
    key = PrivateKey.eosio_dev()
    return [
        (lambda: client.call("/v1/chain/get_info", value), ValueError, "RecursionError: "),
        (lambda: Action("eosio.token", "transfer", [], value), RecursionError, ""),
        (lambda: Action("eosio.token", "transfer", [], {"from": "alice", "memo": value}), RecursionError, ""),
        (lambda: Transaction(value), RecursionError, ""),
        (lambda: Transaction({"actions": [value]}), RecursionError, ""),
        (lambda: push_action(client, "alice", key, "eosio.token", "transfer", value), RecursionError, ""),
        (lambda: Action("eosio.token", "transfer", [value], b""), RecursionError, ""),
    ]


def _check(calls):
    for call, exc, prefix in calls:
        with pytest.raises(exc) as info:
            call()
        assert str(info.value).startswith(prefix)


def test_deep_python_data_raises(deep):
    _check(_calls(deep))


def test_deep_python_data_raises_in_a_thread(deep):
    # A thread has a stack of its own, with its own limit.
    errors = []

    def work():
        try:
            _check(_calls(deep))
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    old = threading.stack_size(1024 * 1024)
    try:
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert errors == []


def test_deep_answers_from_a_node(client, fresh_node):
    # The reader takes 1024 levels and refuses a deeper document.
    for depth, ok in ((1024, True), (1025, False)):
        value = []
        for _ in range(depth - 1):
            value = [value]
        if ok:
            answer = client.call("/devnode/echo", value)
            for _ in range(depth - 1):
                (answer,) = answer
            assert answer == []
        else:
            with pytest.raises(ValueError, match="^JSON error: recursion limit exceeded"):
                client.call("/devnode/echo", value)
    fresh_node.set_fault("deep_json")
    with pytest.raises(ValueError, match="^JSON error: recursion limit exceeded"):
        client.get("/v1/chain/get_info")


def test_deep_abi_text():
    deep = "[" * 100_000 + "]" * 100_000
    for text in (deep, '{"version":"eosio::abi/1.1","structs":' + deep + "}"):
        with pytest.raises(ValueError, match="^cannot deserialize ABIDefinition from JSON: "):
            ABI(text)
    # A member the document does not define is skipped, however deep.
    ABI('{"version":"eosio::abi/1.1","comment":' + deep + "}")


SMALL_STACK_SCRIPT = textwrap.dedent("""
    import asyncio, sys, threading
    from tovi.abi import ABI
    from tovi.aio import AsyncAPIClient
    from tovi.api import APIClient
    from tovi.chain import Action, Transaction, push_action
    from tovi.crypto import PrivateKey
    url, stack = sys.argv[1], int(sys.argv[2])
    client, key, results = APIClient(url), PrivateKey.eosio_dev(), []
    abi_text = ('{"version":"eosio::abi/1.1","structs":[{"name":"s","base":"","fields":[{"name":"a","type":"uint8[]"}]}],'
                '"actions":[{"name":"s","type":"s","ricardian_contract":""}]}')

    def nest(depth):
        value = []
        for _ in range(depth - 1):
            value = [value]
        return value

    async def aio_get():
        aio = AsyncAPIClient(url)
        return await aio.get("/v1/chain/get_info")

    def attempt(call):
        try:
            call()
            results.append("ok")
        except Exception as exc:
            results.append(f"{type(exc).__name__}: {str(exc).splitlines()[0]}")

    def work():
        abi = ABI(abi_text)
        attempt(lambda: ABI.from_bytes(bytes(abi)))
        attempt(lambda: abi.decode("s", abi.encode("s", {"a": [1, 2]})))
        attempt(lambda: Action("eosio.token", "transfer", [], {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": ""}))
        attempt(lambda: Transaction({"actions": [{"account": "a", "name": "b", "authorization": [], "data": ""}]}))
        attempt(lambda: client.get("/v1/chain/get_info"))
        attempt(lambda: client.get_abi("testcontract"))
        attempt(lambda: Transaction({}).link(client))
        attempt(lambda: push_action(client, "alice", key, "testcontract", "hi", {"user": "small" if stack else "usual"}))
        attempt(lambda: asyncio.run(aio_get()))
        attempt(lambda: client.call("/devnode/echo", nest(30)))
        attempt(lambda: ABI("[" * 2000 + "]" * 2000))
        # Deep answers, refused before they are read on a small stack, by the reader's
        # 1024 levels on the usual one.
        client.call("/devnode/fault", {"mode": "deep_json"})
        attempt(lambda: client.get("/v1/chain/get_info"))
        attempt(lambda: Transaction({}).link(client))
        attempt(lambda: asyncio.run(aio_get()))
        client.call("/devnode/fault", {"mode": "none"})

    threading.stack_size(stack)
    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    print("\\n".join(results))
""")


@pytest.mark.parametrize("stack", [256 * 1024, 0])
def test_small_thread_stack_reads_shallow_json_and_refuses_deep(fresh_node, stack):
    # A JSON text is measured before it is read on a small stack: what is shallow is read
    # there as on any thread (ABIs, values, every kind of network call), and only a deep
    # answer is refused, as RecursionError, before it is read. An ABI document's reader
    # does not recurse: a deep one is refused as malformed on any stack.
    done = subprocess.run([sys.executable, "-c", SMALL_STACK_SCRIPT, fresh_node.url, str(stack)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:10] == ["ok"] * 10, lines
    assert lines[10].startswith("ValueError: cannot deserialize ABIDefinition from JSON: invalid type: sequence")
    if stack:
        assert lines[11:] == ["RecursionError: not enough stack left on this thread to read a JSON document"] * 3
    else:
        deep = "JSON error: recursion limit exceeded at line 1 column 1025"
        assert lines[11] == "ValueError: " + deep
        assert lines[12] == "HTTPError: network error: cannot get chain info"
        assert lines[13] == "ValueError: " + deep
