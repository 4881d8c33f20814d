"""Soak: 10,000 transfers pushed from 8 threads through two endpoints of one chain, the
first of which drops every 50th request. Reads fail over by themselves; a push the node
may have seen is never sent again by the client, so the program checks the
transaction's status and sends the same signed transaction again only when the node
does not know it. In the end every transfer ran exactly once, the client sent each push
exactly as often as the program asked, and memory stayed flat.

Run with `make test-soak` (several minutes: the local node checks every signature in
pure Python)."""

import hashlib
import os
import pathlib
import sys
import threading
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "devnode"))

from devnode.process import NodeProcess  # noqa: E402

import tovi  # noqa: E402
from tovi.api import APIClient, HTTPError  # noqa: E402
from tovi.chain import Action, PushError, Transaction  # noqa: E402
from tovi.crypto import PrivateKey  # noqa: E402

TRANSFERS = int(os.environ.get("SOAK_TRANSFERS", "10000"))
THREADS = 8
FAIL_EVERY = 50
KEY = PrivateKey.eosio_dev()
PUSH = "/v1/chain/push_transaction"
INFO = "/v1/chain/get_info"


def rss_bytes():
    with open("/proc/self/statm") as fh:
        return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def balance(client, account):
    (text,) = client.call("/v1/chain/get_currency_balance",
                          {"code": "eosio.token", "account": account, "symbol": "SYS"})
    return round(float(text.split()[0]) * 10_000)


@pytest.fixture(scope="module")
def node():
    with NodeProcess(extra_args=["--mirrors", "1"]) as running:
        yield running


@pytest.mark.timeout(3600)
def test_transfers_through_a_failing_endpoint(node):
    node.set_fault("drop", every=FAIL_EVERY, listener=0)
    client = APIClient(node.urls[0], fallbacks=[node.urls[1]], timeout=60.0, stall_timeout=20.0)
    before = {who: balance(client, who) for who in ("alice", "bob")}

    lock = threading.Lock()
    counts = {"sends": 0, "resent": 0, "done": 0, "push_errors": 0}
    failures = []
    rss = {}

    def status_of(trx_id):
        return client.call("/v1/chain/get_transaction_status", {"id": trx_id})["state"]

    def transfer(n):
        data = {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": f"soak {n}"}
        tx = Transaction({"actions": [Action("eosio.token", "transfer", ("alice", "active"), data).to_dict()]})
        tx.link(client)
        signed = tx.sign(KEY)
        trx_id = hashlib.sha256(bytes(tx)).hexdigest()
        for attempt in range(5):
            with lock:
                counts["sends"] += 1
                counts["resent"] += attempt > 0
            try:
                answer = signed.send()
                assert answer["transaction_id"] == trx_id
                return
            except PushError:
                # Refused (a duplicate, if an earlier send went through after all).
                with lock:
                    counts["push_errors"] += 1
                if status_of(trx_id) != "UNKNOWN":
                    return
                raise
            except HTTPError:
                # The node may or may not have seen it: ask before sending it again.
                if status_of(trx_id) != "UNKNOWN":
                    return
        raise AssertionError(f"transfer {n} not through after 5 sends")

    def worker(first):
        try:
            for n in range(first, TRANSFERS, THREADS):
                transfer(n)
                with lock:
                    counts["done"] += 1
                    done = counts["done"]
                if done == TRANSFERS // 10:
                    rss["warm"] = rss_bytes()
        except BaseException as exc:  # noqa: BLE001 - reported by the main thread
            failures.append(exc)

    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(t,)) for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rss["end"] = rss_bytes()
    took = time.monotonic() - started
    assert not failures, failures[:3]

    node.set_fault("none", listener=0)
    after = {who: balance(client, who) for who in ("alice", "bob")}
    # Every transfer ran exactly once.
    assert before["alice"] - after["alice"] == TRANSFERS
    assert after["bob"] - before["bob"] == TRANSFERS
    # The client sent each push exactly as often as it was asked to.
    pushes = sum(node.requests(i).get(PUSH, 0) for i in (0, 1))
    assert pushes == counts["sends"], (pushes, counts)
    # The failing endpoint did fail, and was used all along.
    assert counts["resent"] > 0 and node.requests(0).get(INFO, 0) > 0
    growth = rss["end"] - rss["warm"]
    print(f"\n{TRANSFERS} transfers in {took:.0f} s ({TRANSFERS / took:.0f}/s), {counts}, "
          f"RSS {rss['warm'] / 2**20:.1f} -> {rss['end'] / 2**20:.1f} MiB")
    # Flat: no more than a few bytes a transfer, with room for the allocator's own slack.
    assert growth < 16 * 2**20, growth
