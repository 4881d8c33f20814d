"""Chain data decoded on many processes or machines with Dask, into a Parquet dataset.

A large set of payloads of one ABI type (the data of many actions, the rows of a
table) is split by range. The ABI goes to every worker once; each worker decodes its
ranges into columns (ABI.decode_columns) and writes each to a Parquet file of its own,
so that the decoded rows stay where they were made. The parent gets back only the
files' names and row counts, and reads the dataset when it wants it.

    python examples/dask_columns.py [--workers 4] [--rows 100000] [--out FOLDER]

runs the whole recipe on a LocalCluster of worker processes over generated transfers
(written first to a Parquet file of payloads, which the workers read by row groups),
then reads the dataset back and checks every row against ABI.decode in the parent.

Needs `pip install "tovi[dataframe]"` (pyarrow, and dask[distributed]); tovi itself
does not. The workers import this file as the parent does (dask_columns, on their
Python path). On a real cluster, give decode_to_parquet a Client connected to its
scheduler, and paths that every worker and the parent reach alike (a shared file
system): docs/columns.md says more.
"""

import argparse
import pathlib
import tempfile
import time

import pyarrow as pa
import pyarrow.parquet as pq

from tovi.abi import ABI


def decode_range(abi, type_name, payloads, out, part, names_as="text"):
    """On a worker: one range of payloads decoded into columns and written to
    `out`/part-NNNNN.parquet. `payloads` is a pyarrow binary array (or a list of bytes),
    or (path, row groups, column): those row groups of a Parquet file, of which only
    that column is read. Returns the file's path and its row count."""
    if isinstance(payloads, tuple):
        path, groups, column = payloads
        # On one thread (the worker is one of many processes, each with its core), as
        # a column in chunks, which decode_columns reads where they lie.
        payloads = pq.ParquetFile(path).read_row_groups(groups, columns=[column], use_threads=False).column(0)
    table = pa.table(abi.decode_columns(type_name, payloads, names_as=names_as))
    path = f"{str(out).rstrip('/')}/part-{part:05d}.parquet"
    pq.write_table(table, path)
    return path, table.num_rows


def ranges(count, parts):
    """At most `parts` ranges of about equal length covering 0 to `count`, as
    (start, stop)."""
    parts = max(1, min(parts, count))
    step, extra = divmod(count, parts)
    out, start = [], 0
    for i in range(parts):
        stop = start + step + (1 if i < extra else 0)
        out.append((start, stop))
        start = stop
    return out


def decode_to_parquet(client, abi, type_name, payloads, out, *, parts=None, column="payload", names_as="text"):
    """Decodes payloads as values of `type_name` on the workers of the Dask `client`,
    one Parquet file per range under the folder `out`, and returns the files' paths (in
    the order of the payloads) and the number of rows written. The ABI goes to every
    worker once.

    `payloads` is a pyarrow binary or large binary array or a list of bytes, sent in
    ranges from here, each range to one worker; or the path of a Parquet file whose
    `column` holds them, which the workers read themselves, each its own row groups
    (for data too large to pass through this process). `parts` ranges, by default four
    per worker thread, so that a slower worker holds up the others for a short range
    only."""
    if parts is None:
        parts = 4 * max(1, sum(client.nthreads().values()))
    # The ABI travels as its binary form (ABI pickles so), once to each worker; the
    # tasks name it by its future (a key of its own: one made from its value could be
    # the key of an earlier call's ABI, as that call lets go of it).
    shipped = client.scatter(abi, broadcast=True, hash=False)
    if isinstance(payloads, (str, pathlib.PurePath)):
        groups = pq.ParquetFile(payloads).num_row_groups
        pieces = [(str(payloads), list(range(start, stop)), column) for start, stop in ranges(groups, parts)]
    else:
        if not isinstance(payloads, pa.Array):
            payloads = pa.array(payloads, pa.binary())
        slices = [payloads.slice(start, stop - start) for start, stop in ranges(len(payloads), parts)]
        # hash=False: slices of one array could be taken for one another by their token.
        pieces = client.scatter(slices, hash=False)
    futures = [client.submit(decode_range, shipped, type_name, piece, out, part, names_as, pure=False)
               for part, piece in enumerate(pieces)]
    results = client.gather(futures)
    return [path for path, _ in results], sum(rows for _, rows in results)


def check_dataset(abi, type_name, payloads, paths, *, column="payload"):
    """In the parent: the dataset read back, every row against ABI.decode of its
    payload (`payloads` as given to decode_to_parquet). Returns the number of rows checked; raises AssertionError at the first row
    that differs."""
    # File by file, in the order of the ranges: a dataset read at once may give its
    # files' rows in any order.
    table = pa.concat_tables(pq.read_table(path) for path in paths)
    if isinstance(payloads, (str, pathlib.PurePath)):
        payloads = pq.read_table(payloads, columns=[column]).column(0)
    elif not isinstance(payloads, pa.Array):
        payloads = pa.array(payloads, pa.binary())
    assert table.num_rows == len(payloads), f"{table.num_rows} rows read for {len(payloads)} payloads"
    row_type = pa.struct(list(table.schema))
    row = 0
    for batch in table.to_batches():
        for got in batch.to_pylist():
            want = columnar(abi.decode(type_name, payloads[row].as_py()), row_type)
            assert got == want, f"row {row}: {got!r} != {want!r}"
            row += 1
    return row


def columnar(value, arrow_type):
    """ABI.decode's value as a column of `arrow_type` holds it (docs/columns.md), for the
    types of most actions: structs, lists, numbers, names and text as they are, an asset
    as its amount, precision and symbol, a symbol as its precision and code."""
    if value is None:
        return None
    if pa.types.is_struct(arrow_type):
        names = [f.name for f in arrow_type]
        if names == ["amount", "precision", "symbol"] and isinstance(value, str):
            number, _, code = value.partition(" ")
            return {"amount": int(number.replace(".", "")), "precision": len(number.partition(".")[2]), "symbol": code}
        if names == ["precision", "code"] and isinstance(value, str):
            precision, _, code = value.partition(",")
            return {"precision": int(precision), "code": code}
        return {f.name: columnar(value.get(f.name), f.type) for f in arrow_type}
    if pa.types.is_list(arrow_type) or pa.types.is_large_list(arrow_type) or pa.types.is_fixed_size_list(arrow_type):
        return [columnar(v, arrow_type.value_type) for v in value]
    return value


def transfers(abi, count):
    """`count` transfer payloads, all different."""
    symbols = ["EOS", "A", "TOKEN", "WAX"]
    return pa.array([abi.encode("transfer", {"from": f"user{chr(97 + i % 26)}.acct", "to": "shop" + chr(97 + i // 26 % 26),
                                             "quantity": f"{i}.{i % 10000:04d} {symbols[i % 4]}", "memo": f"order #{i}"})
                     for i in range(count)], pa.binary())


def write_payloads(payloads, path, *, row_group_size=50_000, column="payload"):
    """The payloads as a Parquet file of one binary column, in row groups: the form in
    which decode_to_parquet's workers read their ranges themselves."""
    pq.write_table(pa.table({column: payloads}), path, row_group_size=row_group_size)
    return path


def main():
    from dask.distributed import Client, LocalCluster

    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--workers", type=int, default=4, help="worker processes")
    ap.add_argument("--rows", type=int, default=100_000, help="transfers to decode")
    ap.add_argument("--out", help="the dataset's folder (default: a temporary one)")
    args = ap.parse_args()
    token = ABI((pathlib.Path(__file__).resolve().parents[1] / "core" / "abi" / "eosio.token.abi.json").read_text())
    with tempfile.TemporaryDirectory() as scratch:
        source = write_payloads(transfers(token, args.rows), pathlib.Path(scratch) / "payloads.parquet")
        out = pathlib.Path(args.out or scratch) / "transfers"
        out.mkdir(parents=True, exist_ok=True)
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True) as cluster, \
                Client(cluster) as client:
            start = time.perf_counter()
            paths, rows = decode_to_parquet(client, token, "transfer", source, out)
            took = time.perf_counter() - start
        print(f"{rows} rows in {len(paths)} files under {out}, {took:.2f} s on {args.workers} workers")
        print(f"{check_dataset(token, 'transfer', source, paths)} rows equal to ABI.decode")


if __name__ == "__main__":
    main()
