"""Workload 11: reading a contract table of 10,000 rows (tovi only). python tables.py OUT.json [ROWS]

- decoding the token `accounts` table's binary rows with ABI.decode, one row at a time,
  and all at once into columns (ABI.decode_columns), against reading the node's JSON rows
  of the same table through `call` (one get_table_rows page of every row, json: true:
  the node writes the JSON, tovi reads it);
- a full scan of the table through the local node with APIClient.table (binary pages,
  decoded locally), forward and in reverse.

The node is the repository's stand-in (tools/devnode), run in a process of its own,
holding the rows as a contract's data file: its share of the scans' time is the node's
own paging and HTTP in Python."""

import json
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools" / "devnode"))

import tovi.api  # noqa: E402
from devnode.process import NodeProcess  # noqa: E402
from tovi.abi import ABI  # noqa: E402

TOKEN_ABI = (ROOT / "core" / "abi" / "eosio.token.abi.json").read_text()


def symbol_code(i):
    """A distinct symbol code for row i (the accounts table's primary key)."""
    letters = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        letters = chr(65 + r) + letters
    return letters


def best(fn, rounds=5):
    """The fastest of `rounds` runs of fn, in seconds."""
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    out = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    abi = ABI(TOKEN_ABI)
    rows = []
    for i in range(count):
        code = symbol_code(i)
        data = abi.encode("account", {"balance": f"{i}.{i % 10000:04d} {code}"})
        rows.append({"key": int.from_bytes(bytes(tovi.Symbol(f"0,{code}"))[1:] + b"\0", "little"),
                     "data": data.hex(), "payer": "alice"})
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "bigtoken.abi").write_text(TOKEN_ABI)
        (folder / "bigtoken.data.json").write_text(json.dumps({"tables": {"accounts": {"alice": rows}}}))
        with NodeProcess(contracts={"bigtoken": str(folder / "bigtoken.abi")}) as node:
            client = tovi.api.APIClient(node.url)
            query = {"code": "bigtoken", "scope": "alice", "table": "accounts", "limit": count + 1}
            binary = client.call("/v1/chain/get_table_rows", {**query, "json": False})
            payloads = [bytes.fromhex(r) for r in binary["rows"]]
            assert len(payloads) == count
            decoded = [abi.decode("account", p) for p in payloads]
            as_json = client.call("/v1/chain/get_table_rows", {**query, "json": True})["rows"]
            assert decoded == as_json
            scanned = list(client.table("bigtoken", "accounts", scope="alice", page_size=1000))
            assert scanned == decoded
            assert list(client.table("bigtoken", "accounts", scope="alice", page_size=1000, reverse=True)) == decoded[::-1]

            decode_s = best(lambda: [abi.decode("account", p) for p in payloads])
            columns_s = best(lambda: abi.decode_columns("account", payloads))
            json_s = best(lambda: client.call("/v1/chain/get_table_rows", {**query, "json": True}), rounds=3)
            binary_s = best(lambda: client.call("/v1/chain/get_table_rows", {**query, "json": False}), rounds=3)
            scan_s = best(lambda: list(client.table("bigtoken", "accounts", scope="alice", page_size=1000)), rounds=3)
            reverse_s = best(lambda: list(client.table("bigtoken", "accounts", scope="alice", page_size=1000,
                                                       reverse=True)), rounds=3)
    report = {
        "rows": count,
        "decode_rows_per_sec": count / decode_s,
        "decode_columns_rows_per_sec": count / columns_s,
        "json_call_rows_per_sec": count / json_s,
        "binary_call_rows_per_sec": count / binary_s,
        "scan_rows_per_sec": count / scan_s,
        "reverse_scan_rows_per_sec": count / reverse_s,
        "scan_page_size": 1000,
    }
    out.write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
