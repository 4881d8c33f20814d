"""tovi.ship against the local node's state-history feed (tools/devnode ship): blocks in
order, forks named before their replacements, reconnections that lose and repeat
nothing, the window the node is held to, limits and Ctrl-C."""

import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import tovi.abi
import tovi.ship
from tovi.ship import BlockStream, Fork

DEVNODE = pathlib.Path(__file__).resolve().parents[2] / "tools" / "devnode"
sys.path.insert(0, str(DEVNODE))

from devnode.ship import ACCOUNTS, START_BALANCE, FeedChain  # noqa: E402

TOKEN_ABI = tovi.abi.ABI((DEVNODE / "devnode" / "abis" / "eosio.token.abi.json").read_text())


class Feed:
    """A feed process of its own; `lines()` gives what it logged once stopped."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, str(DEVNODE), "ship", *args], stdout=subprocess.PIPE,
                                     text=True)
        first = self.proc.stdout.readline()
        match = re.search(r"on (ws://\S+)", first)
        if not match:
            self.proc.kill()
            raise RuntimeError(f"the feed did not start: {first!r}")
        self.url = match.group(1)
        self._lines = None

    def lines(self):
        if self._lines is None:
            self.proc.terminate()
            self._lines = self.proc.stdout.read().splitlines()
            self.proc.wait()
        return self._lines

    def stop(self):
        self.lines()


@pytest.fixture
def feed():
    started = []

    def start(*args):
        started.append(Feed(*args))
        return started[-1]

    yield start
    for running in started:
        running.stop()


class Consumer:
    """What an indexer keeps: the blocks it holds, the balances the deltas give, and what
    each block changed, so that a fork undoes it."""

    def __init__(self):
        self.ids = {}
        self.balances = {a: START_BALANCE for a in ACCOUNTS}
        self.undo = {}
        self.handed_out = []  # every block number taken, in order
        self.forks = []

    def take(self, event):
        if isinstance(event, Fork):
            self.forks.append(event)
            for number, block_id in event.rolled_back:  # newest first
                assert self.ids.pop(number) == block_id
                self.balances.update(self.undo.pop(number))
            return
        assert event.number not in self.ids, f"block {event.number} repeated without a fork"
        if event.number - 1 in self.ids:
            assert event.previous == self.ids[event.number - 1]
        self.ids[event.number] = event.id
        self.handed_out.append(event.number)
        before = {}
        for _, delta in event.deltas():
            if delta["name"] == "account":
                continue
            assert delta["name"] == "contract_row"
            for row in delta["rows"]:
                _, contract_row = row["data"]
                account = contract_row["scope"]
                before.setdefault(account, self.balances[account])
                # Read with the token contract's ABI, which the feed's first block set.
                self.balances[account] = int(contract_row["value"]["balance"].split()[0].replace(".", ""))
        self.undo[event.number] = before


def expected_chain(count, forks):
    chain = FeedChain(count)
    for at, depth in forks:
        chain.fork(at - depth + 1, at)
    return chain


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_blocks_come_in_order_with_their_payloads(feed, client):
    running = feed("--blocks", "40")
    stream = BlockStream(running.url, start_block=1, end_block=31, window=4)
    assert stream.abi is None and stream.connections == 0
    blocks = list(stream)
    chain = FeedChain(40)
    assert [b.number for b in blocks] == list(range(1, 31))
    assert [b.id for b in blocks] == [chain.block_id(n).hex() for n in range(1, 31)]
    last = blocks[-1]
    assert (last.previous, last.head, last.last_irreversible) == (chain.block_id(29).hex(), 32, 20)
    assert (last.head_id, last.last_irreversible_id) == (chain.block_id(32).hex(), chain.block_id(20).hex())
    assert stream.abi.table_type("account_metadata") == "account_metadata" and stream.connections == 1
    assert repr(last) == f"<tovi.ship.Block: 30 {last.id[:16]}>"

    header = last.signed_block()
    assert header["previous"] == last.previous and len(header["transactions"]) == 3
    traces = last.traces()
    assert len(traces) == 3 and traces[0][0] == "transaction_trace_v0"
    actions = traces[0][1]["action_traces"]
    assert [a[0] for a in actions] == ["action_trace_v1"] * 3
    act = actions[0][1]["act"]
    frm, to, amount, memo = chain.transfers(30)[0]
    assert (act["account"], act["name"]) == ("eosio.token", "transfer")
    # Read with the token contract's ABI that block 1's account row set.
    transfer = {"from": frm, "to": to, "quantity": f"{amount / 10000:.4f} SYS", "memo": memo}
    assert act["data"] == transfer and "data_error" not in act
    assert actions[0][1]["return_value"] == b""
    (_, delta), = last.deltas()
    row = delta["rows"][0]["data"]
    assert row[0] == "contract_row_v0" and row[1]["value"] == {"balance": f"{chain.balances(30)[row[1]['scope']] / 10000:.4f} SYS"}
    assert blocks[0].deltas()[0][1]["name"] == "account"
    assert last.raw_block is not None and last.raw_traces is not None

    # The action traces cut out one by one read as the traces do, and many blocks' go
    # into Arrow columns at once.
    pieces = [piece for b in blocks for piece in b.raw_actions()]
    assert len(pieces) == 30 * 3 * 3
    first = stream.abi.decode("action_trace", pieces[-9])
    assert first[0] == "action_trace_v1" and first[1]["receipt"] == actions[0][1]["receipt"]
    assert bytes.fromhex(first[1]["act"]["data"]) == TOKEN_ABI.encode("transfer", transfer)
    columns = stream.abi.decode_columns("action_trace", pieces)
    assert columns.num_rows == len(pieces)

    # From block 5 on the feed shows no ABI: contract payloads stay bytes, with the
    # reason, unless a client of the chain's HTTP API gives the node's.
    later = next(BlockStream(running.url, start_block=5))
    act = later.traces()[0][1]["action_traces"][0][1]["act"]
    assert isinstance(act["data"], bytes) and TOKEN_ABI.decode("transfer", act["data"])["memo"] == "block 5 #0"
    assert act["data_error"] == "no ABI for eosio.token in the feed (and no client to ask the node)"
    row = later.deltas()[0][1]["rows"][0]["data"][1]
    assert isinstance(row["value"], bytes) and row["value_error"] == act["data_error"]
    with_client = next(BlockStream(running.url, start_block=5, client=client))
    assert with_client.traces()[0][1]["action_traces"][0][1]["act"]["data"]["memo"] == "block 5 #0"

    # Payloads not asked for are absent.
    bare = next(BlockStream(running.url, start_block=5, fetch_block=False, fetch_traces=False, fetch_deltas=False))
    assert (bare.number, bare.raw_block, bare.traces(), bare.deltas(), bare.signed_block()) == (5, None, None, None, None)


def test_forks_are_named_before_the_blocks_that_replace_them(feed):
    running = feed("--blocks", "120", "--fork", "40:3", "--fork", "90:7")
    consumer = Consumer()
    for event in BlockStream(running.url, start_block=1, end_block=121):
        if isinstance(event, Fork):
            # The blocks rolled back are those handed out above the fork point, newest first.
            assert consumer.handed_out[-1] == event.rolled_back[0][0]
        consumer.take(event)
    assert [(f.block_num, [n for n, _ in f.rolled_back]) for f in consumer.forks] == [
        (38, [40, 39, 38]), (84, [90, 89, 88, 87, 86, 85, 84])]
    assert repr(consumer.forks[0]) == "<tovi.ship.Fork: 3 blocks from 38 rolled back>"
    chain = expected_chain(120, [(40, 3), (90, 7)])
    assert consumer.ids == {n: chain.block_id(n).hex() for n in range(1, 121)}
    assert consumer.balances == chain.balances()


def test_a_dropped_connection_resumes_with_have_positions_on_the_next_endpoint(feed):
    dead = socket.socket()
    dead.bind(("127.0.0.1", 0))  # bound, never listening: refuses connections
    dead_url = f"ws://127.0.0.1:{dead.getsockname()[1]}"
    first = feed("--blocks", "80", "--drop", "30")
    second = feed("--blocks", "80", "--branch-from", "26")  # on another fork from block 26
    try:
        stream = BlockStream(first.url, fallbacks=[dead_url, second.url], start_block=1, end_block=61, window=8)
        consumer = Consumer()
        for event in stream:
            consumer.take(event)
        assert stream.endpoint == second.url and stream.connections == 2
    finally:
        dead.close()
    # The second node was asked for block 31 on, naming the blocks above the last
    # irreversible one (21 to 30): it went back to 26, the first it has otherwise.
    assert [line for line in second.lines() if line.startswith("request")] == ["request 26 61 8 10"]
    assert [(f.block_num, len(f.rolled_back)) for f in consumer.forks] == [(26, 5)]
    chain = FeedChain(80)
    chain.fork(26, 80)
    assert consumer.ids == {n: chain.block_id(n).hex() for n in range(1, 61)}
    assert consumer.balances == chain.balances(60)


def test_the_node_is_held_to_the_window_while_the_consumer_is_slow(feed):
    running = feed("--blocks", "200", "--check-acks")
    stream = BlockStream(running.url, start_block=1, end_block=41, window=4)
    taken = 0
    for block in stream:
        taken += 1
        if taken <= 10:
            time.sleep(0.05)  # a slow consumer: the node waits on its window meanwhile
    assert taken == 40
    lines = running.lines()
    assert not [line for line in lines if line.startswith("violation")]
    assert [line for line in lines if line.startswith("request")] == ["request 1 41 4 0"]


def test_a_stalled_node_is_left_for_the_next_endpoint(feed):
    running = feed("--blocks", "60", "--stall", "10", "--stall-seconds", "10")
    stream = BlockStream(running.url, fallbacks=[running.url], start_block=1, end_block=21, stall_timeout=0.5)
    started = time.monotonic()
    numbers = [b.number for b in stream]
    assert numbers == list(range(1, 21))
    # Left after the stall limit, long before the node would have gone on.
    assert stream.connections == 2 and time.monotonic() - started < 8


def test_devnode_serves_the_nodes_own_abi():
    recorded = pathlib.Path(__file__).resolve().parents[1] / "data" / "ship_abi.json"
    assert (DEVNODE / "devnode" / "abis" / "ship.abi.json").read_bytes() == recorded.read_bytes()


def test_endpoint_and_limit_errors():
    cases = [
        (lambda: BlockStream("http://127.0.0.1:1"), ValueError,
         "invalid state-history endpoint 'http://127.0.0.1:1': only ws:// endpoints are served by the node's "
         "state-history plugin"),
        (lambda: BlockStream("ws://127.0.0.1:99999"), ValueError,
         "invalid state-history endpoint 'ws://127.0.0.1:99999': the port must be a number from 1 to 65535"),
        (lambda: BlockStream("ws://127.0.0.1:1", stall_timeout=0), ValueError,
         "stall_timeout must be a positive number of seconds or None, not 0"),
        (lambda: BlockStream("ws://127.0.0.1:1", window=0), ValueError, "window must be from 1 to 1024 blocks, not 0"),
        (lambda: BlockStream("ws://127.0.0.1:1", start_block=-1), ValueError,
         "start_block must be a block number from 0 to 4294967295, not -1"),
        (lambda: BlockStream("ws://127.0.0.1:1", fallbacks="ws://x:1"), TypeError, "expected an iterable of str, not str"),
    ]
    for make, exc, text in cases:
        with pytest.raises(exc) as info:
            make()
        assert str(info.value).startswith(text), str(info.value)

    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    url = f"ws://127.0.0.1:{closed.getsockname()[1]}"
    try:
        with pytest.raises(ConnectionError, match=f"^state-history connection to {url} failed: "):
            next(BlockStream(url, retries=0))
    finally:
        closed.close()


def test_timeout_bounds_one_wait(feed):
    running = feed("--blocks", "5")
    stream = BlockStream(running.url, start_block=1, timeout=0.5)
    assert [next(stream).number for _ in range(5)] == [1, 2, 3, 4, 5]
    started = time.monotonic()
    with pytest.raises(TimeoutError, match=r"^timeout reached: no block within 0\.5 s$"):
        next(stream)  # the chain ends at 5: nothing more comes
    assert time.monotonic() - started < 1.0


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
def test_ctrl_c_ends_a_wait(feed):
    running = feed("--blocks", "3")
    stream = BlockStream(running.url, start_block=1, stall_timeout=None)
    assert [next(stream).number for _ in range(3)] == [1, 2, 3]
    sent = []

    def interrupt():
        time.sleep(0.3)
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        helper = threading.Thread(target=interrupt)
        helper.start()
        with pytest.raises(KeyboardInterrupt):
            next(stream)
        noticed = time.monotonic()
        helper.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    # The wait looks for signals every 50 ms; the bound leaves room for a loaded machine,
    # as the client's own Ctrl-C test does.
    assert noticed - sent[0] < 0.5, noticed - sent[0]


@pytest.mark.timeout(600)
def test_thousands_of_blocks_through_two_forks_and_a_dropped_connection(feed):
    count, forks = 3000, [(1200, 5), (2400, 9)]
    running = feed("--blocks", str(count), "--fork", "1200:5", "--fork", "2400:9", "--drop", "1800")
    consumer = Consumer()
    stream = BlockStream(running.url, fallbacks=[running.url], start_block=1, end_block=count + 1)
    memory = {}
    for event in stream:
        consumer.take(event)
        if not isinstance(event, Fork) and event.number in (500, count):
            memory[event.number] = rss_bytes()
    chain = expected_chain(count, forks)
    # The final state is the chain's; every block of it was handed out, and none twice
    # except the replacements, each after the fork that named its predecessor.
    assert consumer.ids == {n: chain.block_id(n).hex() for n in range(1, count + 1)}
    assert consumer.balances == chain.balances()
    assert [f.block_num for f in consumer.forks] == [1196, 2392]
    replaced = [n for f in consumer.forks for n, _ in f.rolled_back]
    assert sorted(consumer.handed_out) == sorted(list(range(1, count + 1)) + replaced)
    assert stream.connections == 2
    # Memory is flat: 2,500 blocks later the process holds what it held at block 500,
    # give or take the interpreter's own noise.
    assert memory[count] - memory[500] < 8 * 1024 * 1024, memory
