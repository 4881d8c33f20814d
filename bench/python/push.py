"""Workload 9: token transfers pushed one after another to the local node, end to end
through tovi, with where the time goes; and reads made concurrently, from one asyncio
loop (tovi.aio) and from a pool of threads (tovi.api). python push.py OUT.json [COUNT]

The node runs in a process of its own (tovi keeps the interpreter lock while it waits
for an answer). It is the repository's stand-in node, written in Python, which checks
every signature in Python: its share of the time is reported apart."""

import asyncio
import concurrent.futures
import json
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools" / "devnode"))

import tovi  # noqa: E402
import tovi.aio  # noqa: E402
from devnode.process import NodeProcess  # noqa: E402
from tovi.chain import Transaction, push_action  # noqa: E402
from tovi.crypto import PrivateKey  # noqa: E402

AUTH = [{"actor": "alice", "permission": "active"}]


def transfer(i, memo):
    return {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": f"{memo} {i}"}


def step_by_step(client, key, count):
    """Each transfer through Transaction, link, sign and send, timed step by step."""
    spent = {"build": 0.0, "link (get_info)": 0.0, "sign": 0.0, "send (push_transaction)": 0.0}
    wall0, cpu0 = time.perf_counter(), time.process_time()
    for i in range(count):
        t0 = time.perf_counter()
        tx = Transaction({"actions": [{"account": "eosio.token", "name": "transfer", "authorization": AUTH,
                                       "data": transfer(i, "steps")}]})
        t1 = time.perf_counter()
        tx.link(client)
        t2 = time.perf_counter()
        signed = tx.sign(key)
        t3 = time.perf_counter()
        answer = signed.send()
        t4 = time.perf_counter()
        assert answer["processed"]["action_traces"][0]["act"]["name"] == "transfer"
        spent["build"] += t1 - t0
        spent["link (get_info)"] += t2 - t1
        spent["sign"] += t3 - t2
        spent["send (push_transaction)"] += t4 - t3
    wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
    return {
        "transfers": count,
        "seconds": wall,
        "transfers_per_sec": count / wall,
        "client_cpu_seconds": cpu,
        "per_transfer_ms": {k: v / count * 1e3 for k, v in spent.items()},
        "share": {k: v / wall for k, v in spent.items()},
    }


def one_call(client, key, count):
    """The same transfers through push_action: one call links, signs, sends and reads."""
    wall0, cpu0 = time.perf_counter(), time.process_time()
    for i in range(count):
        push_action(client, "alice", key, "eosio.token", "transfer", transfer(i, "push_action"))
    wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
    return {"transfers": count, "seconds": wall, "transfers_per_sec": count / wall, "client_cpu_seconds": cpu}


def round_trip_ms(client, count=200):
    """A bare get_info: the node's HTTP handling without any transaction work."""
    t0 = time.perf_counter()
    for _ in range(count):
        client.get("/v1/chain/get_info")
    return (time.perf_counter() - t0) / count * 1e3


READ = ("/v1/chain/get_account", {"account_name": "alice"})
POOL_THREADS = 32


def concurrent_reads(url, count):
    """The same `count` get_account reads, all in flight at once: awaited from one event
    loop in one thread, and with the blocking client in a pool of POOL_THREADS threads."""

    async def from_one_loop():
        client = tovi.aio.AsyncAPIClient(url)
        await client.call(*READ)  # connection set up before timing
        t0 = time.perf_counter()
        answers = await asyncio.gather(*[client.call(*READ) for _ in range(count)])
        seconds = time.perf_counter() - t0
        assert all(a["account_name"] == "alice" for a in answers)
        return seconds

    loop_seconds = asyncio.run(from_one_loop())
    client = tovi.api.APIClient(url)
    with concurrent.futures.ThreadPoolExecutor(POOL_THREADS) as pool:
        list(pool.map(lambda _: client.call(*READ), range(POOL_THREADS)))  # warm connections
        t0 = time.perf_counter()
        answers = list(pool.map(lambda _: client.call(*READ), range(count)))
        pool_seconds = time.perf_counter() - t0
    assert all(a["account_name"] == "alice" for a in answers)
    return {"requests": count, "pool_threads": POOL_THREADS,
            "aio_requests_per_sec": count / loop_seconds, "pool_requests_per_sec": count / pool_seconds}


def main():
    out = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    key = PrivateKey.eosio_dev()
    with NodeProcess() as node:
        client = tovi.api.APIClient(node.url)
        client.get("/v1/chain/get_info")  # connection set up before timing
        report = {
            "get_info_round_trip_ms": round_trip_ms(client),
            "step_by_step": step_by_step(client, key, count),
            "push_action": one_call(client, key, count),
            "concurrent_reads": concurrent_reads(node.url, count),
        }
        signature_checker = "coincurve" if _importable("coincurve") else "ecdsa (pure Python)"
        report["node"] = f"tools/devnode (Python), signatures checked with {signature_checker}"
    out.write_text(json.dumps(report, indent=1))


def _importable(name):
    import importlib.util

    return importlib.util.find_spec(name) is not None


if __name__ == "__main__":
    main()
