"""Every public name of tovi, used as a program would: mypy --strict checks it against
the stubs (it is type-checked, not run)."""

import asyncio
import datetime
import decimal
from typing import Any, assert_type

import tovi
import tovi.abi
import tovi.aio
import tovi.api
import tovi.chain
import tovi.crypto
import tovi.ship
import tovi.time
from tovi.chain import Action, PermissionLevel, SignedTransaction, Transaction, push_action, wait_for
from tovi.crypto import PrivateKey, PublicKey, Signature


def names() -> None:
    n = tovi.Name("eosio.token")
    assert_type(bytes(n), bytes)
    assert_type(n == "eosio.token", bool)
    assert_type(n != tovi.Name(name="eosio"), bool)
    assert_type(str(n), str)
    assert_type(n.value, int)
    assert_type(int(tovi.Name.from_int(5)), int)
    assert_type(tovi.__version__, str)
    for client in (tovi.local, tovi.vaulta, tovi.jungle):
        assert_type(client, tovi.api.APIClient)


def times() -> None:
    tp = tovi.time.TimePoint("2024-01-02T03:04:05.123")
    tp = tovi.time.TimePoint(datetime.datetime(2024, 1, 2, tzinfo=datetime.UTC))
    tp = tovi.time.TimePoint((2024, 1, 2, 3, 4, 5, 123))
    fields: tuple[int, ...] = (tp.year, tp.month, tp.day, tp.hour, tp.minute, tp.second, tp.milli)
    assert_type(tp.to_datetime(), datetime.datetime)
    assert_type(bytes(tp), bytes)
    sec = tovi.time.TimePointSec(dt=(2024, 1, 2, 3, 4, 5))
    fields += (sec.year, sec.month, sec.day, sec.hour, sec.minute, sec.second)
    assert_type(sec.to_datetime(), datetime.datetime)
    assert_type(sec == "2024-01-02T03:04:05.000", bool)


def keys() -> None:
    private = PrivateKey.eosio_dev()
    assert_type(PrivateKey(str(private)), PrivateKey)
    assert_type(bytes(private), bytes)
    public = PublicKey("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV")
    assert_type(bytes(public), bytes)
    r1 = PrivateKey.generate("R1")
    signature = r1.sign(bytes(32))
    assert_type(signature, Signature)
    assert_type(r1.public_key.verify(bytearray(32), signature), bool)
    assert_type(Signature(str(signature)).recover(memoryview(bytes(32))), PublicKey)
    seen: set[PublicKey] = {public, r1.public_key}
    signed: set[Signature] = {signature}
    assert_type(len(seen) + len(signed), int)
    assert_type(private == PrivateKey.generate(), bool)


def assets() -> None:
    symbol = tovi.Symbol("4,EOS")
    assert_type(symbol.precision + len(symbol.code), int)
    a = tovi.Asset("1.0000 EOS")
    b = tovi.Asset.from_units(5, symbol) + tovi.Asset.from_decimal(decimal.Decimal("0.5"), "4,EOS")
    assert_type(-(a - b) * 2 // 3, tovi.Asset)
    assert_type(3 * a, tovi.Asset)
    assert_type(a < b, bool)
    assert_type(a.to_decimal(), decimal.Decimal)
    assert_type((a.units, a.precision, a.code, a.symbol), tuple[int, int, str, tovi.Symbol])
    extended = tovi.ExtendedAsset(a, tovi.Name("eosio.token"))
    assert_type(tovi.ExtendedAsset("1.0000 EOS", "eosio.token").quantity, tovi.Asset)
    assert_type(extended.contract, str)
    by_symbol: dict[tovi.Symbol, tovi.Asset] = {symbol: a}
    by_token: dict[tovi.ExtendedAsset, int] = {extended: 1}
    assert_type(len(by_symbol) + len(by_token), int)


def abis(document: str) -> None:
    abi = tovi.abi.ABI(abi_definition=document)
    action = Action("eosio.token", "transfer", [("alice", "active")], b"")
    assert_type(action.decode_data_with_abi(abi), Any)
    packed = abi.encode("uint8[4]", [1, 2, 3, 4])
    assert_type(packed, bytes)
    assert_type(abi.decode("uint8[4]", bytearray(packed)), Any)
    assert_type(tovi.abi.ABI.from_bytes(memoryview(bytes(abi))), tovi.abi.ABI)
    assert_type(abi.to_json(), str)


def chain(client: tovi.api.APIClient) -> None:
    level = PermissionLevel("alice", "active")
    assert_type(PermissionLevel.from_py(("bob", "active")), PermissionLevel)
    assert_type(level.actor + level.permission, str)
    assert_type(bytes(level), bytes)
    assert_type(level == ("alice", "active"), bool)

    action = Action("eosio.token", "transfer", level,
                    {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": ""})
    assert_type(action.account + action.name, str)
    assert_type(action.authorization, list[PermissionLevel])
    assert_type(action.data, bytes)
    assert_type(action.decoded(), dict[str, Any])
    assert_type(action.decode_data(), Any)
    assert_type(action.to_dict(), dict[str, Any])
    assert_type(bytes(action), bytes)

    tx = Transaction({"actions": [action.to_dict()]})
    assert_type(tx.expiration, tovi.time.TimePointSec)
    counts: list[int] = [tx.ref_block_num, tx.ref_block_prefix, tx.max_net_usage_words, tx.max_cpu_usage_ms,
                         tx.delay_sec]
    assert_type(tx.actions + tx.context_free_actions, list[Action])
    assert_type(tx.transaction_extensions, list[tuple[int, bytes]])
    assert_type(tx.link(client), None)
    signed = tx.sign(PrivateKey.eosio_dev())
    assert_type(signed, SignedTransaction)
    assert_type(signed.to_dict(), dict[str, Any])
    assert_type(signed.send(), Any)
    assert_type(tx.to_dict(), dict[str, Any])
    assert_type(bytes(tx), bytes)

    assert_type(push_action(client, "alice", PrivateKey.eosio_dev(), "eosio.token", "transfer", {}), Any)
    assert_type(push_action(client, "alice", [PrivateKey.eosio_dev()], "eosio.token", "transfer", {},
                            permission="owner", authorization=["alice@owner", ("bob", "active")], strict=True), Any)
    assert_type(tx.id, str)
    assert_type(tx.chain_id, str | None)
    assert_type(tx.signing_digest("00" * 32), bytes)
    assert_type(tx.sign(PrivateKey.eosio_dev(), PrivateKey.eosio_dev(), chain_id="00" * 32), SignedTransaction)
    tx.link(client, expire_in=60)
    tx.prepare("00" * 32, "00" * 32, "2030-01-01T00:00:00")
    assert_type(Transaction.from_bytes(bytes(tx)), Transaction)
    assert_type(Transaction({"actions": [Action("a", "b", "a@active", b"")]}), Transaction)
    assert_type(signed.id, str)
    assert_type(signed.signatures, list[tovi.crypto.Signature])
    assert_type(signed.transaction, Transaction)
    assert_type(signed.sign(PrivateKey.eosio_dev()).with_signatures("SIG_K1_x", signed.signatures[0]), SignedTransaction)
    assert_type(SignedTransaction.from_bytes(bytes(signed)), SignedTransaction)
    assert_type(SignedTransaction.from_dict(signed.to_dict()), SignedTransaction)
    assert_type(signed.send(client=client), Any)
    assert_type(Action.from_bytes(b""), Action)
    assert_type(tovi.abi.set_strict_default(True), bool)
    assert_type(sorted({tovi.Name("b"), tovi.Name("a")}), list[tovi.Name])
    assert_type(tovi.time.TimePoint("2024-01-01T00:00:00") < tovi.time.TimePoint("2024-01-02T00:00:00"), bool)
    assert_type({tovi.time.TimePointSec("2024-01-01T00:00:00"): 1}, dict[tovi.time.TimePointSec, int])
    assert_type(client.get("/v1/chain/get_info"), Any)
    assert_type(client.call("/v1/chain/get_account", {"account_name": "alice"}), Any)
    abi = client.get_abi("mycontract", refresh=True)
    assert_type(abi, tovi.abi.ABI)
    assert_type(abi.actions, dict[str, str])
    assert_type(abi.structs, dict[str, dict[str, Any]])
    assert_type(abi.variants, dict[str, list[str]])
    assert_type(abi.table_type("accounts"), str | None)
    assert_type(abi.result_type("hi"), str | None)
    assert_type(Action("mycontract", "hi", [], {"user": "alice"}, abi=abi), Action)
    assert_type(push_action(client, "alice", PrivateKey.eosio_dev(), "mycontract", "hi", {}, abi=abi), Any)
    assert_type(tovi.api.APIClient(endpoint="http://127.0.0.1:8888"), tovi.api.APIClient)
    scan = client.table("eosio.token", "accounts", scope="alice", index=2, key_type="name", lower=1, upper="bob",
                        reverse=True, page_size=10, payers=True)
    assert_type(scan, tovi.api.TableScan)
    assert_type(next(scan), Any)
    for scope in client.scopes("eosio.token", table="accounts", lower="a", upper="z", reverse=False, page_size=5):
        assert_type(scope, dict[str, Any])
    info = client.get_info()
    assert_type(info.head_block_time, tovi.time.TimePoint)
    assert_type(info.last_irreversible_block_time, tovi.time.TimePoint | None)
    assert_type(info.to_dict(), dict[str, Any])
    account = client.get_account("alice")
    assert_type(account.core_liquid_balance, tovi.Asset | None)
    assert_type(account.permission("active").keys, list[tuple[tovi.crypto.PublicKey, int]])
    assert_type(account.permissions[0].accounts, list[tuple[tovi.chain.PermissionLevel, int]])
    limit = account.cpu_limit
    assert limit is not None
    assert_type(limit.available, int)
    assert_type(client.get_currency_balance("eosio.token", "alice", symbol="SYS"), list[tovi.Asset])
    ran = client.send_read_only_transaction(Action("mycontract", "hi", [], {}, abi=abi))
    assert_type(ran, tovi.api.TransactionResult)
    assert_type(ran.return_values, list[Any])
    assert_type(ran.cpu_usage_us, int | None)
    assert_type(ran.failure, dict[str, Any] | None)
    assert_type(client.compute_transaction([Action("mycontract", "hi", [], {}, abi=abi)]).traces, list[dict[str, Any]])


def network(client: tovi.api.APIClient, signed: SignedTransaction) -> None:
    several = tovi.api.APIClient("http://a", timeout=5.0, connect_timeout=None, stall_timeout=1,
                                 fallbacks=["http://b", "http://c"], retries=0)
    assert_type(several, tovi.api.APIClient)
    assert_type(several.endpoint, str)
    assert_type(several.fallbacks, tuple[str, ...])
    try:
        answer = signed.send(retry_blocks=3, return_failure_trace=False)
        assert_type(wait_for(client, answer["transaction_id"], until="executed", timeout=None), Any)
    except tovi.chain.PushError as e:
        code: int | None = e.code
        name: str | None = e.name
        value_error: ValueError = e
        runtime_error: RuntimeError = e
    except tovi.api.TimeoutError as e:
        assert_type(e.status, int | None)
    except tovi.api.HTTPError as e:
        url: str | None = e.url
        assert_type(e.chain_error, Any)


def fatal() -> None:
    try:
        tovi.Name("eosio")
    except tovi.FatalError as e:
        assert_type(e.args, tuple[Any, ...])


async def awaited() -> None:
    client = tovi.aio.AsyncAPIClient("http://127.0.0.1:8888", timeout=5.0, fallbacks=["http://b"], retries=0)
    assert_type(client.endpoint, str)
    assert_type(client.fallbacks, tuple[str, ...])
    info: Any = await client.get("/v1/chain/get_info")
    assert_type(client.call("/v1/chain/get_account", {"account_name": "alice"}), asyncio.Future[Any])
    assert_type(await client.get_abi("eosio.token", refresh=True), tovi.abi.ABI)
    async with asyncio.timeout(1):
        print(info, await client.get("/v1/chain/get_info"))
    tx = Transaction({"actions": []})
    assert_type(await client.link(tx, expire_in=60), None)
    sent: Any = await client.send(tx.sign(PrivateKey.eosio_dev()), retry_blocks=3)
    pushed: Any = await client.push_action("alice", [PrivateKey.eosio_dev()], "eosio.token", "transfer", {},
                                           permission="owner", authorization=("alice", "active"), strict=True)
    status: Any = await client.wait_for(pushed["transaction_id"], until="executed", timeout=None)
    assert_type(await client.send_read_only_transaction(tx), tovi.api.TransactionResult)
    assert_type(await client.get_info(), tovi.api.ChainInfo)
    assert_type((await client.get_account("alice")).permissions, list[tovi.api.Permission])
    assert_type(await client.get_currency_balance("eosio.token", "alice"), list[tovi.Asset])
    assert_type((await client.compute_transaction(tx.sign())).succeeded, bool)
    try:
        await client.send(tx.sign(PrivateKey.eosio_dev()))
    except tovi.aio.OutcomeUnknown as lost:
        assert_type(lost.transaction_id, str)
        assert isinstance(lost, asyncio.CancelledError)
    print(sent, status)
    rows = client.table("eosio.token", "accounts", scope="alice", index=2, key_type="name", lower=1, upper="bob",
                        reverse=True, page_size=10, payers=True)
    assert_type(rows, tovi.aio.AsyncTableScan)
    async for row in rows:
        assert_type(row, Any)
    async for scope in client.scopes("eosio.token", table="accounts", lower="a", page_size=5):
        assert_type(scope, dict[str, Any])


def ship_usage() -> None:
    stream = tovi.ship.BlockStream("ws://127.0.0.1:8080", fallbacks=["ws://b:8080"], start_block=1, end_block=None,
                                   irreversible_only=False, window=8, timeout=None, stall_timeout=5.0, retries=1)
    assert_type(stream.abi, tovi.abi.ABI | None)
    assert_type(stream.connections, int)
    for event in stream:
        if isinstance(event, tovi.ship.Fork):
            assert_type(event.rolled_back, list[tuple[int, str]])
            assert_type(event.block_num, int)
            continue
        assert_type(event, tovi.ship.Block)
        assert_type(event.number, int)
        assert_type(event.previous, str | None)
        assert_type(event.raw_traces, bytes | None)
        assert_type(event.traces(), list[Any] | None)
        assert_type(event.deltas(), list[Any] | None)
        assert_type(event.signed_block(), dict[str, Any] | None)
