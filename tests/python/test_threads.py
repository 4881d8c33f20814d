"""Many threads sharing one client and the same ABI, Action and Transaction objects: packing
with the registry ABIs, decoding, signing, reading and linking at once. Network calls
let go of the interpreter while they wait, so `link` may meet a concurrent reader (on a
free-threaded build any call may), and the only errors allowed are the borrow errors.
Either way: no crash and no corrupted object."""

import threading

from tovi.abi import ABI
from tovi.api import APIClient
from tovi.chain import Action, PermissionLevel, Transaction, push_action
from tovi.crypto import PrivateKey

THREADS = 16
ROUNDS = 25
BORROW_ERRORS = {"Already borrowed", "Already mutably borrowed"}
TRANSFER = {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": "threads"}
PING_ABI = '{"version":"eosio::abi/1.1","structs":[{"name":"ping","base":"","fields":[{"name":"n","type":"uint8"}]}]}'
BALANCE = ("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "alice", "symbol": "SYS"})


def test_shared_objects_under_threads(fresh_node):
    client = APIClient(fresh_node.url)
    key = PrivateKey.eosio_dev()
    abi = ABI(PING_ABI)
    level = PermissionLevel("alice", "active")
    action = Action("eosio.token", "transfer", level, TRANSFER)
    ping = Action("someone", "ping", [], b"\x07")
    tx = Transaction({"actions": [action.to_dict()]})
    tx.link(client)
    action_bytes, action_hex = bytes(action), bytes(action).hex()
    chain_id = client.get("/v1/chain/get_info")["chain_id"]

    counts = {"borrow_errors": 0, "links": 0, "signed": 0, "pushed": 0}
    failures = []
    lock = threading.Lock()
    start = threading.Barrier(THREADS)

    def check(condition, what):
        if not condition:
            raise AssertionError(what)

    def borrowing(call):
        """Runs `call`; a borrow error counts, any other error fails the test."""
        try:
            return call()
        except RuntimeError as exc:
            if str(exc) not in BORROW_ERRORS:
                raise
            with lock:
                counts["borrow_errors"] += 1
            return None

    def linker(n):
        for _ in range(ROUNDS):
            if borrowing(lambda: tx.link(client)) is None:
                with lock:
                    counts["links"] += 1
            info = client.get("/v1/chain/get_info")
            check(info["chain_id"] == chain_id, "chain id")

    def worker(n):
        for i in range(ROUNDS):
            # Packing through the registry, from each thread at once.
            mine = Action("eosio.token", "transfer", [level, ("bob", "active")], {**TRANSFER, "memo": f"t{n}.{i}"})
            check(mine.decode_data()["memo"] == f"t{n}.{i}", "own action")
            check(Action("eosio.token", "transfer", level, TRANSFER) == action, "packing")
            # Reading and decoding the shared objects.
            check(action.decode_data() == TRANSFER and action.decoded()["data"] == TRANSFER, "decoding")
            check(action == action.to_dict() and bytes(action) == action_bytes, "shared action")
            check(ping.decode_data_with_abi(abi) == {"n": 7}, "decoding with an ABI")
            check(level == ("alice", "active") and str(level) == "alice@active", "shared level")
            actions = borrowing(lambda: tx.actions)
            check(actions is None or actions == [action], "transaction actions")
            record = borrowing(tx.to_dict)
            check(record is None or record["actions"][0] == action.to_dict(), "transaction record")
            packed = borrowing(lambda: bytes(tx))
            check(packed is None or action_bytes in packed, "packed transaction")
            # Signing the shared transaction.
            signed = borrowing(lambda: tx.sign(key))
            if signed is not None:
                body = signed.to_dict()
                check(action_hex in body["packed_trx"] and body["signatures"][0].startswith("SIG_K1_"), "signature")
                with lock:
                    counts["signed"] += 1
            # The shared client.
            check(client.call(*BALANCE)[0].endswith(" SYS"), "balance")
            if i % 5 == n % 5:
                push_action(client, "alice", key, "eosio.token", "transfer", {**TRANSFER, "memo": f"p{n}.{i}"})
                with lock:
                    counts["pushed"] += 1

    def run(n):
        try:
            start.wait()
            (linker if n % 4 == 0 else worker)(n)
        except BaseException as exc:  # noqa: BLE001
            with lock:
                failures.append(f"thread {n}: {type(exc).__name__}: {exc}")

    threads = [threading.Thread(target=run, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []

    workers = THREADS - THREADS // 4
    assert counts["links"] + counts["borrow_errors"] >= (THREADS // 4) * ROUNDS
    assert counts["signed"] + counts["borrow_errors"] >= workers * ROUNDS
    assert counts["pushed"] == workers * ROUNDS // 5
    # Nothing shared was changed, except what linking sets; the transaction still goes through.
    assert bytes(action) == action_bytes and action.decode_data() == TRANSFER
    assert tx.actions == [action]
    tx.link(client)
    assert "processed" in tx.sign(key).send()
