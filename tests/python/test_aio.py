"""The asyncio client: the answers and errors of the blocking client, awaited; requests
that end at once when cancelled at any stage; time limits of its own and the caller's;
many requests from one loop that stays responsive, without threads; the transaction
flows, and a push cancelled after it was sent reported as an unknown outcome."""

import asyncio
import gc
import itertools
import os
import socket
import threading
import time

import pytest

from tovi.abi import ABI
from tovi.aio import AsyncAPIClient, OutcomeUnknown
from tovi.api import APIClient, HTTPError
from tovi.api import TimeoutError as ApiTimeoutError
from tovi.chain import Action, PushError, Transaction
from tovi.crypto import PrivateKey

INFO = "/v1/chain/get_info"
PUSH = "/v1/chain/push_transaction"


def run(coro):
    return asyncio.run(coro)


def closed_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}"


async def outcome(future):
    """The answer, or the exception's type and text, as the blocking client's tests compare them."""
    try:
        return await future
    except Exception as e:  # noqa: BLE001
        return type(e), str(e), getattr(e, "status", None)


def blocking_outcome(call):
    try:
        return call()
    except Exception as e:  # noqa: BLE001
        return type(e), str(e), getattr(e, "status", None)


def waited_for_a_cpu():
    """Seconds this thread has spent ready to run while the machine gave it no CPU (the
    kernel's run-queue time; 0 where it does not tell)."""
    try:
        with open(f"/proc/self/task/{threading.get_native_id()}/schedstat") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, IndexError, ValueError):
        return 0.0


def test_answers_and_errors_are_the_blocking_clients(fresh_node):
    sync = APIClient(fresh_node.url, retries=0)
    cases = [
        ("get", (INFO,)),
        ("call", ("/v1/chain/get_account", {"account_name": "alice"})),
        ("call", ("/v1/chain/get_account", {"account_name": "nobody"})),  # 500, the node's error
        ("get", ("/v1/chain/nothing",)),  # 404
        ("get", ("no/slash",)),
    ]

    async def main():
        client = AsyncAPIClient(fresh_node.url, retries=0)
        got = [await outcome(getattr(client, name)(*args)) for name, args in cases]
        fresh_node.set_fault("non_json")
        got.append(await outcome(client.get(INFO)))
        assert client._running() == 0
        return got

    got = run(main())
    fresh_node.set_fault("none")
    expected = [blocking_outcome(lambda: getattr(sync, name)(*args)) for name, args in cases]
    fresh_node.set_fault("non_json")
    expected.append(blocking_outcome(lambda: sync.get(INFO)))
    fresh_node.set_fault("none")
    for a, b in zip(got, expected, strict=True):
        if isinstance(a, dict):  # the head block moves on between the two
            assert a.keys() == b.keys()
        else:
            assert a == b
    assert got[2][0] is HTTPError and got[2][2] == 500
    assert got[5][0] is ValueError and got[5][1].startswith("JSON error: ")


def test_get_abi_uses_the_cache_and_refresh(fresh_node):
    async def main():
        client = AsyncAPIClient(fresh_node.url)
        first = await client.get_abi("eosio.token")
        again = await client.get_abi("eosio.token")
        fresh = await client.get_abi("eosio.token", refresh=True)
        with pytest.raises(ValueError, match="not properly normalized"):
            client.get_abi("NOT A NAME")
        return first, again, fresh

    before = fresh_node.requests(0).get("/v1/chain/get_raw_abi", 0)
    first, again, fresh = run(main())
    assert isinstance(first, ABI) and first.to_json() == again.to_json() == fresh.to_json()
    assert first is not again  # each a copy of the cached one
    assert fresh_node.requests(0)["/v1/chain/get_raw_abi"] - before == 3


def test_reads_fail_over_pushes_do_not_and_a_client_moves_between_loops(fresh_node):
    client = AsyncAPIClient(closed_url(), fallbacks=[fresh_node.url], retries=0)
    for _ in range(2):  # two event loops, one after the other
        assert "chain_id" in run(_await(client, INFO))
    with pytest.raises(RuntimeError, match="no running event loop"):
        client.get(INFO)

    # A request left behind on a loop that is closed does not hold the client; one left
    # on a loop still open does.
    hung = AsyncAPIClient(fresh_node.url, stall_timeout=None)
    fresh_node.set_fault("accept_and_wait", path="/v1/chain/get_account")

    async def leave_one():
        hung.call("/v1/chain/get_account", {"account_name": "alice"})
        await asyncio.sleep(0.1)

    other = asyncio.new_event_loop()
    other.run_until_complete(leave_one())
    with pytest.raises(RuntimeError, match="^this AsyncAPIClient has requests running on another event loop$"):
        run(_await(hung, INFO))
    other.close()
    assert "chain_id" in run(_await(hung, INFO))
    fresh_node.set_fault("none")

    # A stalled first endpoint: a read goes on to the second, a push that reached it does not.
    first, second = fresh_node.urls
    stalled = AsyncAPIClient(first, fallbacks=[second], stall_timeout=0.3, retries=0)
    fresh_node.set_fault("accept_and_wait", listener=0)
    assert "chain_id" in run(_await(stalled, INFO))
    with pytest.raises(ApiTimeoutError):
        run(_call(stalled, PUSH, {"signatures": [], "packed_trx": "00"}))
    assert fresh_node.requests(0)[PUSH] == 1 and PUSH not in fresh_node.requests(1)

    # Retries: a node that drops every second request still answers every read, after
    # the back-off, as the blocking client does.
    fresh_node.reset()
    fresh_node.set_fault("drop", every=2)
    retrying = AsyncAPIClient(first, retries=1)

    async def six_reads():
        return [await retrying.get(INFO) for _ in range(6)]

    assert all("chain_id" in answer for answer in run(six_reads()))
    assert fresh_node.requests(0)[INFO] == 11


async def _call(client, path, params):
    return await client.call(path, params)


async def _await(client, path):
    return await client.get(path)


# ---- time limits and stalls

STALL = "HTTP error: stall_timeout reached: no progress for 0.3 s"
TOTAL = "HTTP error: timeout reached: no answer within 1 s"
STALLS = [
    ("accept_and_wait", STALL),
    ("stall_after_headers", STALL),
    ("drip", TOTAL),
    ("endless_chunk_ext", STALL),
]


def test_each_stall_ends_within_its_limit(fresh_node):
    async def one(mode, cause):
        client = AsyncAPIClient(fresh_node.url, stall_timeout=2.0 if mode == "drip" else 0.3, timeout=1.0,
                                retries=0)
        fresh_node.set_fault(mode, path=INFO)
        started, waited = time.monotonic(), waited_for_a_cpu()
        with pytest.raises(ApiTimeoutError) as info:
            await client.call(INFO, {}) if mode == "accept_and_wait" else await client.get(INFO)
        took = time.monotonic() - started - (waited_for_a_cpu() - waited)
        assert took < 3, (mode, took)
        assert str(info.value) == cause and info.value.url == fresh_node.url + INFO
        fresh_node.set_fault("none")
        assert "chain_id" in await client.get(INFO)
        assert client._running() == 0

    for mode, cause in STALLS:
        run(one(mode, cause))


def test_the_callers_timeout_ends_a_request_without_limits(fresh_node):
    async def main():
        client = AsyncAPIClient(fresh_node.url, timeout=None, stall_timeout=None, connect_timeout=None)
        fresh_node.set_fault("accept_and_wait", path=INFO)
        started, waited = time.monotonic(), waited_for_a_cpu()
        with pytest.raises(TimeoutError):
            async with asyncio.timeout(0.3):
                await client.get(INFO)
        # Less the time a loaded machine gave the thread no CPU.
        took = time.monotonic() - started - (waited_for_a_cpu() - waited)
        await asyncio.sleep(0)  # the future's done callbacks
        assert client._running() == 0 and took < 1, took
        fresh_node.set_fault("none")
        assert "chain_id" in await client.get(INFO)

    run(main())


# ---- cancellation at each stage, seen from the server's side

class Server:
    """A listening socket on the loopback that does, for each connection, only what a
    stage needs; `closed` is set once the client's end of the connection is gone."""

    def __init__(self, stage):
        self.stage = stage
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.reached = threading.Event()
        self.closed = threading.Event()
        self.held = []
        if stage == "connecting":
            # A backlog that is already full: the client's connect waits for an accept
            # that never comes.
            self.sock.listen(0)
            for _ in range(3):
                c = socket.socket()
                c.setblocking(False)
                c.connect_ex(self.sock.getsockname())
                self.held.append(c)
            self.reached.set()
            return
        if stage == "sending":
            # A small window (set before listening, so that the connection starts with
            # it): the client's body fills it and the buffers long before its end.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.listen(4)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.sock.accept()
        self.held.append(conn)
        if self.stage == "sending":
            time.sleep(0.3)  # nothing read yet: the client's body fills the buffers
            self.reached.set()
            # The client is gone once its end resets or closes; only then does reading finish.
            conn.settimeout(10)
            try:
                while conn.recv(1 << 20):
                    pass
            except OSError:
                pass
            self.closed.set()
            return
        request = b""
        while b"\r\n\r\n" not in request:
            request += conn.recv(65536)
        if self.stage == "body":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":")
        self.reached.set()
        conn.settimeout(10)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        self.closed.set()

    def close(self):
        for c in self.held:
            c.close()
        self.sock.close()


@pytest.mark.parametrize("stage", ["connecting", "sending", "head", "body"])
def test_cancelling_ends_the_request_at_once(stage):
    server = Server(stage)
    try:
        async def main():
            client = AsyncAPIClient(server.url, timeout=None, stall_timeout=None, connect_timeout=None, retries=0)
            if stage == "sending":
                task = asyncio.ensure_future(client.call("/v1/chain/push_transaction", {"x": "y" * (32 << 20)}))
            else:
                task = asyncio.ensure_future(client.get(INFO))
            while not server.reached.is_set():
                await asyncio.sleep(0.01)
            await asyncio.sleep(0.05)
            assert not task.done() and client._running() == 1
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            await asyncio.sleep(0)  # the future's done callbacks
            assert client._running() == 0
            # The connection is closed now, not when some limit would have ended it.
            if stage != "connecting":
                assert await asyncio.to_thread(server.closed.wait, 2)
            return client

        client = run(main())
        if stage == "connecting":
            # The pending connection was given up: nothing of the client is left.
            assert client._running() == 0
    finally:
        server.close()


# ---- many requests from one loop

def threads_of_process():
    return len(os.listdir("/proc/self/task"))


def test_a_thousand_concurrent_requests_keep_the_loop_responsive(fresh_node):
    # The test process holds the whole suite's objects: a full collection of them takes
    # longer than the ticker may be late (60 ms and more here), whatever the loop runs.
    # Frozen, they stay out of the collections that the requests' own objects start.
    gc.collect()
    gc.freeze()
    try:
        run(_thousand_requests(fresh_node))
    finally:
        gc.unfreeze()


async def _thousand_requests(fresh_node):
    client = AsyncAPIClient(fresh_node.url)
    loop = asyncio.get_running_loop()
    late = []
    stop = asyncio.Event()

    async def ticker():
        # How late each tick is, less the time the machine kept the thread from running
        # (other jobs on a loaded machine): what is left is the loop being held, by
        # work or by a call that blocks.
        while not stop.is_set():
            before, waited = loop.time(), waited_for_a_cpu()
            await asyncio.sleep(0.01)
            late.append(loop.time() - before - 0.01 - (waited_for_a_cpu() - waited))

    tick = asyncio.create_task(ticker())
    threads_before = threads_of_process()
    accounts = ["alice", "bob", "eosio", "eosio.token"]
    calls = [client.call("/v1/chain/get_account", {"account_name": accounts[i % 4]}) for i in range(1000)]
    threads_during = threads_of_process()
    answers = await asyncio.gather(*calls)
    stop.set()
    await tick
    assert [a["account_name"] for a in answers] == [accounts[i % 4] for i in range(1000)]
    assert max(late) < 0.05, max(late)
    assert threads_during - threads_before == 0
    assert client._running() == 0


def test_uvloop_where_available(fresh_node):
    uvloop = pytest.importorskip("uvloop")

    async def main():
        client = AsyncAPIClient(fresh_node.url)
        answers = await asyncio.gather(*[client.get(INFO) for _ in range(50)])
        assert all("chain_id" in a for a in answers)
        pushed = await client.push_action("alice", KEY, "eosio.token", "transfer", transfer())
        assert pushed["processed"]["receipt"]["status"] == "executed"
        fresh_node.set_fault("accept_and_wait", path=INFO)
        with pytest.raises(TimeoutError):
            async with asyncio.timeout(0.3):
                await client.get(INFO)
        await asyncio.sleep(0)
        assert client._running() == 0
        fresh_node.set_fault("none")
        assert "chain_id" in await client.get(INFO)

    uvloop.run(main())


# ---- the transaction flows

KEY = PrivateKey.eosio_dev()
_memos = itertools.count()


def transfer(quantity="0.0001 SYS"):
    return {"from": "alice", "to": "bob", "quantity": quantity, "memo": f"aio {next(_memos)}"}


def transfer_tx():
    return Transaction({"actions": [Action("eosio.token", "transfer", ("alice", "active"), transfer()).to_dict()]})


def test_link_send_push_action_and_wait_for(fresh_node):
    async def main():
        client = AsyncAPIClient(fresh_node.url)
        tx = transfer_tx()
        assert await client.link(tx) is None
        assert tx.chain_id == (await client.get(INFO))["chain_id"]
        sent = await client.send(tx.sign(KEY))
        assert sent["transaction_id"] == tx.id
        assert (await client.wait_for(tx.id, until="executed"))["state"] in ("IN_BLOCK", "EXECUTED", "IRREVERSIBLE")

        pushed = await client.push_action("alice", KEY, "eosio.token", "transfer", transfer())
        assert pushed["processed"]["receipt"]["status"] == "executed"
        assert (await client.wait_for(pushed["transaction_id"]))["state"] == "IRREVERSIBLE"

        # Failures raise as the blocking flows raise them, with the transaction's ID once sent.
        with pytest.raises(PushError) as refused:
            await client.push_action("alice", KEY, "eosio.token", "transfer", transfer("9999999.0000 SYS"))
        assert refused.value.code == 3050003 and len(refused.value.transaction_id) == 64
        expired = transfer_tx()
        expired.prepare(tx.chain_id, "00" * 32, "2020-01-01T00:00:00")
        with pytest.raises(PushError) as refused:
            await client.send(expired.sign(KEY))
        assert refused.value.transaction_id == expired.id
        with pytest.raises(ApiTimeoutError, match="not irreversible within 0.3 s"):
            await client.wait_for("00" * 32, timeout=0.3)
        with pytest.raises(ValueError, match="until must be"):
            client.wait_for(tx.id, until="final")
        with pytest.raises(TypeError):
            client.link("not a transaction")
        assert client._running() == 0

    run(main())


def test_a_push_cancelled_after_it_was_sent_is_an_unknown_outcome(fresh_node):
    async def push(client):
        return await client.push_action("alice", KEY, "eosio.token", "transfer", transfer())

    async def main():
        client = AsyncAPIClient(fresh_node.url, stall_timeout=None, timeout=None)
        # Cancelled before the transaction left (its link waits): a plain cancellation.
        fresh_node.set_fault("accept_and_wait", path=INFO)
        task = asyncio.ensure_future(push(client))
        await asyncio.sleep(0.3)
        task.cancel()
        with pytest.raises(asyncio.CancelledError) as plain:
            await task
        assert not isinstance(plain.value, OutcomeUnknown)

        # Cancelled while the node holds the push: the outcome is unknown, and says so.
        fresh_node.set_fault("stall_after_headers", path=PUSH)  # the node runs it, then stalls
        task = asyncio.ensure_future(push(client))
        while fresh_node.requests(0).get(PUSH, 0) == 0:
            await asyncio.sleep(0.02)
        await asyncio.sleep(0.1)
        task.cancel()
        with pytest.raises(OutcomeUnknown) as unknown:
            await task
        assert task.cancelled() and client._running() == 0
        tx_id = unknown.value.transaction_id
        assert str(unknown.value) == (f"the push of transaction {tx_id} was cancelled after it was sent: "
                                      "its outcome is unknown")
        fresh_node.set_fault("none")
        assert (await client.wait_for(tx_id, until="executed"))["state"] != "UNKNOWN"  # it ran

        # The caller's asyncio.timeout: its TimeoutError, caused by the unknown outcome.
        fresh_node.set_fault("accept_and_wait", path=PUSH)
        with pytest.raises(TimeoutError) as timed_out:
            async with asyncio.timeout(0.5):
                await client.send((await _linked(client)).sign(KEY))
        assert isinstance(timed_out.value.__cause__, OutcomeUnknown)
        assert len(timed_out.value.__cause__.transaction_id) == 64
        fresh_node.set_fault("none")

    run(main())


async def _linked(client):
    tx = transfer_tx()
    await client.link(tx)
    return tx
