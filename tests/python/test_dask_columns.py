"""The Dask recipe (examples/dask_columns.py) on a LocalCluster of worker processes:
payloads split by range, decoded into Parquet files by the workers, read back and
checked row by row against ABI.decode in the parent."""

import pathlib
import sys

import pytest

from tovi.abi import ABI

pytest.importorskip("distributed")
pa = pytest.importorskip("pyarrow")
import pyarrow.parquet as pq  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The workers import the recipe as the parent does: its processes start with the
# parent's sys.path.
sys.path.insert(0, str(ROOT / "examples"))
import dask_columns as recipe  # noqa: E402

TOKEN = ABI((ROOT / "core" / "abi" / "eosio.token.abi.json").read_text())
SYSTEM = ABI((ROOT / "core" / "abi" / "eosio.abi.json").read_text())


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as c:
        yield c


def test_ranges_cover_the_payloads_once():
    for count, parts in [(0, 4), (1, 4), (10, 3), (10, 10), (7, 1)]:
        spans = recipe.ranges(count, parts)
        assert [i for start, stop in spans for i in range(start, stop)] == list(range(count))
        assert max(stop - start for start, stop in spans) - min(stop - start for start, stop in spans) <= 1


def test_workers_decode_into_parquet_and_every_row_equals_decode(client, tmp_path):
    transfers = recipe.transfers(TOKEN, 3000)
    votes = [SYSTEM.encode("voteproducer", {"voter": f"voter{i % 5 + 1}", "proxy": "" if i % 3 else "proxy1",
                                            "producers": [f"producer{chr(97 + j % 26)}{chr(97 + j // 26)}"
                                                                                  for j in range(i % 31)]})
             for i in range(500)]
    source = recipe.write_payloads(transfers, tmp_path / "payloads.parquet", row_group_size=400)
    cases = [
        # From a file, each worker reading its own row groups.
        (TOKEN, "transfer", source, None, 3000),
        # From this process, a list of bytes in ranges; more ranges than workers.
        (SYSTEM, "voteproducer", votes, 7, 500),
        # A slice of an Arrow binary array.
        (TOKEN, "transfer", transfers.slice(100, 50), 3, 50),
    ]
    for n, (abi, type_name, payloads, parts, count) in enumerate(cases):
        out = tmp_path / f"out{n}"
        out.mkdir()
        paths, rows = recipe.decode_to_parquet(client, abi, type_name, payloads, out, parts=parts)
        assert rows == count
        assert sorted(str(p) for p in out.iterdir()) == paths
        assert recipe.check_dataset(abi, type_name, payloads, paths) == rows
    # The dataset as a whole, as an analyst would read it.
    table = pq.read_table(tmp_path / "out0")
    assert table.num_rows == 3000 and table.schema.field("quantity").type.num_fields == 3


def test_a_row_that_fails_in_a_worker_fails_whole_in_the_parent(client, tmp_path):
    payloads = [TOKEN.encode("transfer", {"from": "a", "to": "b", "quantity": "1.0000 EOS", "memo": f"m{i}"})
                for i in range(20)]
    payloads[13] = payloads[13][:-1]
    with pytest.raises(ValueError) as alone:
        TOKEN.decode("transfer", payloads[13])
    # Ranges of 10: the bad payload is row 3 of the second range.
    with pytest.raises(ValueError) as raised:
        recipe.decode_to_parquet(client, TOKEN, "transfer", payloads, tmp_path, parts=2)
    assert str(raised.value) == f"row 3: at memo: {alone.value}"


def test_the_check_finds_a_row_that_differs(client, tmp_path):
    payloads = recipe.transfers(TOKEN, 10)
    paths, _ = recipe.decode_to_parquet(client, TOKEN, "transfer", payloads, tmp_path, parts=2)
    table = pq.read_table(paths[1])
    memo = table.column("memo").to_pylist()
    memo[2] = "changed"
    pq.write_table(table.set_column(3, table.schema.field("memo"), pa.array(memo)), paths[1])
    with pytest.raises(AssertionError, match="^row 7: "):
        recipe.check_dataset(TOKEN, "transfer", payloads, paths)
