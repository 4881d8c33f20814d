"""Chain data in columns: payloads of one type into a pyarrow Table, through
ABI.decode_columns and through ABI.decode + pyarrow.Table.from_pylist; the memory of
each; the Dask recipe on one worker process and on several.

python columns_workloads.py OUT.json [--quick]                    the rates of both routes
python columns_workloads.py OUT.json --memory ROUTE [--quick]     peak memory of one route
                                                                  (columns or dicts), alone
python columns_workloads.py OUT.json --dask WORKERS [--quick]     the Dask recipe's rate on
                                                                  1 and on WORKERS processes

The module imported is whichever `tovi` comes first on sys.path: run.py puts the
Release build first."""

import gc
import json
import os
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "examples"))

import inputs as inputs_module  # noqa: E402
import pyarrow as pa  # noqa: E402
import timing  # noqa: E402
import tovi  # noqa: E402
from tovi.abi import ABI  # noqa: E402

TRANSFERS = 200_000  # as many as the columnar prototype was measured on
VOTES = 20_000
DASK_ROWS = 4_000_000


def abis():
    return (ABI((ROOT / "core" / "abi" / "eosio.token.abi.json").read_text()),
            ABI((ROOT / "core" / "abi" / "eosio.abi.json").read_text()))


def transfers(token, n):
    """The bench's 10,000 transfers, packed, over and over to `n`."""
    packed = [token.encode("transfer", t) for t in inputs_module._transfers(min(n, 10_000))]
    return [packed[i % len(packed)] for i in range(n)]


def votes(system, n):
    """voteproducer with 30 producers, each payload its own voter."""
    producers = inputs_module._producers(30)
    return [system.encode("voteproducer", {"voter": f"voter{chr(97 + i % 26)}{chr(97 + i // 26 % 26)}", "proxy": "",
                                           "producers": producers}) for i in range(n)]


def routes(abi, type_name, payloads):
    """The two routes to a pyarrow Table, checked to give equal tables (names as
    text), with their rates in rows per second."""
    columns = pa.table(abi.decode_columns(type_name, payloads))
    dicts = pa.Table.from_pylist([abi.decode(type_name, p) for p in payloads])
    # from_pylist infers an asset as text, the columns hold its parts: the names and the
    # memo are compared, and the rows' number.
    for name in dicts.column_names:
        if pa.types.is_string(dicts.schema.field(name).type) and name in columns.column_names:
            if pa.types.is_string(columns.schema.field(name).type):
                assert dicts.column(name).equals(columns.column(name)), name
    assert columns.num_rows == dicts.num_rows == len(payloads)
    n = len(payloads)
    out = {}
    for key, batch in (
        ("columns", lambda: pa.table(abi.decode_columns(type_name, payloads))),
        ("columns_uint64", lambda: pa.table(abi.decode_columns(type_name, payloads, names_as="uint64"))),
        ("dicts", lambda: pa.Table.from_pylist([abi.decode(type_name, p) for p in payloads])),
    ):
        out[key] = timing.measure(batch, n)
        out[key]["rows"] = n
    return out


def run_timings(quick):
    timing.configure(quick)
    token, system = abis()
    scale = 10 if quick else 1
    return {"transfers": routes(token, "transfer", transfers(token, TRANSFERS // scale)),
            "voteproducer": routes(system, "voteproducer", votes(system, VOTES // scale))}


def rss_kib(field):
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def run_memory(route, quick):
    """Peak resident memory added by decoding the transfers by one route, the result
    kept: the columns (a tovi.abi.Columns), or the dicts of ABI.decode. Each route runs
    in a process of its own, so that neither reuses memory the other freed."""
    token, _ = abis()
    payloads = transfers(token, TRANSFERS // (10 if quick else 1))
    token.decode_columns("transfer", payloads[:10])  # one-time setup not counted
    [token.decode("transfer", p) for p in payloads[:10]]
    gc.collect()
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # restarts the peak at the current size
    before = rss_kib("VmRSS")
    if route == "columns":
        result = token.decode_columns("transfer", payloads)
    else:
        result = [token.decode("transfer", p) for p in payloads]
    peak = rss_kib("VmHWM")
    del result
    return {"route": route, "rows": len(payloads), "rss_peak_increase_bytes": (peak - before) * 1024}


def run_dask(workers, quick):
    """The recipe (examples/dask_columns.py) over the same Parquet file of transfer
    payloads on one worker process, then on `workers`: the rows per second from the
    submission of the ranges to the last file written, each worker reading its own row
    groups. The cluster is started and the ABI sent before the clock starts."""
    from dask.distributed import Client, LocalCluster

    import dask_columns

    token, _ = abis()
    rows = DASK_ROWS // (10 if quick else 1)
    parts = 4 * workers
    with tempfile.TemporaryDirectory() as scratch:
        source = dask_columns.write_payloads(pa.array(transfers(token, rows), pa.binary()),
                                             pathlib.Path(scratch) / "payloads.parquet",
                                             row_group_size=-(-rows // parts))
        out = {"rows": rows, "parts": parts}
        for n in (1, workers):
            folder = pathlib.Path(scratch) / f"out-{n}"
            folder.mkdir()
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                # A first small run: the workers import tovi and pyarrow, and the ABI
                # reaches them, before the clock starts.
                warm = folder / "warm"
                warm.mkdir()
                dask_columns.decode_to_parquet(client, token, "transfer", transfers(token, 4 * n), warm, parts=n)
                best = float("inf")
                for attempt in range(1 if quick else 2):
                    target = folder / f"run{attempt}"
                    target.mkdir()
                    start = time.perf_counter()
                    paths, written = dask_columns.decode_to_parquet(client, token, "transfer", source, target,
                                                                    parts=parts)
                    best = min(best, time.perf_counter() - start)
                assert written == rows
            out[f"workers_{n}"] = {"workers": n, "seconds": best, "rows_per_sec": rows / best}
            if n == workers:
                # The parent checks every row of the last run against ABI.decode.
                out["rows_checked"] = dask_columns.check_dataset(token, "transfer", source, paths)
    out["workers"] = workers
    # The cores this run shared: other work on the machine slows the many workers most.
    out["load_average_after"] = os.getloadavg()[0]
    out["cpus"] = os.cpu_count()
    return out


def main():
    out = pathlib.Path(sys.argv[1])
    quick = "--quick" in sys.argv
    meta = {"library": "tovi", "version": tovi.__version__, "python": sys.version.split()[0],
            "pyarrow": pa.__version__}
    if "--memory" in sys.argv:
        report = {**meta, "memory": run_memory(sys.argv[sys.argv.index("--memory") + 1], quick)}
    elif "--dask" in sys.argv:
        import dask

        report = {**meta, "dask_version": dask.__version__,
                  "dask": run_dask(int(sys.argv[sys.argv.index("--dask") + 1]), quick)}
    else:
        report = {**meta, "results": run_timings(quick)}
    out.write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
