"""ABI.decode_columns: values of one type in Arrow columns, read back through pyarrow,
polars and duckdb, equal row for row and field for field to ABI.decode of the same
bytes."""

import datetime
import json
import math
import pathlib
import sys
import subprocess
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tovi
from tovi.abi import ABI

pa = pytest.importorskip("pyarrow")

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_codec_paths import SHIPPED, Values  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.UTC)

BUILTINS = [
    "bool", "int8", "int16", "int32", "int64", "int128", "uint8", "uint16", "uint32", "uint64", "uint128",
    "varint32", "varuint32", "float32", "float64", "float128", "bytes", "string", "time_point", "time_point_sec",
    "block_timestamp_type", "checksum160", "checksum256", "checksum512", "public_key", "private_key", "signature",
    "name", "symbol_code", "symbol", "asset", "extended_asset", "bitset",
]

# Every built-in, and every way of holding a value: optionals, lists, sized lists,
# variants, a base, aliases, binary extensions.
EVERY_CLASS = {
    "version": "eosio::abi/1.2",
    "types": [{"new_type_name": "account", "type": "name"}, {"new_type_name": "opt_point", "type": "point?"}],
    "structs": [
        {"name": "leaves", "base": "", "fields": [{"name": f"f_{t}", "type": t} for t in BUILTINS]},
        {"name": "point", "base": "", "fields": [{"name": "x", "type": "int32"}, {"name": "y", "type": "int32"}]},
        {"name": "point3", "base": "point", "fields": [{"name": "z", "type": "int32"}]},
        {"name": "shapes", "base": "point3", "fields": [
            {"name": "maybe", "type": "opt_point"}, {"name": "opt_n", "type": "uint64?"},
            {"name": "pts", "type": "point[]"}, {"name": "names", "type": "account[]"},
            {"name": "grid", "type": "uint8[3]"}, {"name": "opts", "type": "int16?[2]"},
            {"name": "lists", "type": "string[][]"}, {"name": "v", "type": "shape"},
            {"name": "vs", "type": "shape[]"}, {"name": "later", "type": "asset$"},
            {"name": "last", "type": "shape?$"}]},
    ],
    "variants": [{"name": "shape", "types": ["uint8", "string", "point", "account", "extended_asset"]}],
}


class Columnar:
    """The value a column holds for a value decoded as Python data (ABI.decode's form),
    by the mapping of docs/columns.md; for comparisons, timestamps become integers in
    their unit and NaN a text."""

    def __init__(self, doc, names_as="text"):
        self.aliases = {t["new_type_name"]: t["type"] for t in doc.get("types", [])}
        self.structs = {s["name"]: s for s in doc.get("structs", [])}
        self.variants = {v["name"]: v["types"] for v in doc.get("variants", [])}
        self.names_as = names_as

    def fields(self, name):
        s = self.structs[name]
        return (self.fields(s["base"]) if s.get("base") else []) + s["fields"]

    def row(self, t, v):
        while t in self.aliases:
            t = self.aliases[t]
        if t in self.structs:
            return self.of(t, v)
        return {"value": self.of(t, v)}

    def of(self, t, v):
        while t in self.aliases:
            t = self.aliases[t]
        if v is None:
            return None
        if t.endswith("[]"):
            return [self.of(t[:-2], x) for x in v]
        if t.endswith("]"):
            return [self.of(t[: t.rindex("[")], x) for x in v]
        if t.endswith("?"):
            return self.of(t[:-1], v)
        if t in self.variants:
            return {alt: self.of(alt, v[1]) if alt == v[0] else None for alt in self.variants[t]}
        if t in self.structs:
            return {f["name"]: self.of(f["type"].removesuffix("$"), v.get(f["name"])) for f in self.fields(t)}
        return self.leaf(t, v)

    def name(self, v):
        return tovi.Name(v).value if self.names_as == "uint64" else v

    @staticmethod
    def asset(text):
        number, code = text.split(" ")
        return {"amount": int(number.replace(".", "")),
                "precision": len(number.split(".")[1]) if "." in number else 0, "symbol": code}

    def leaf(self, t, v):
        if t in ("int128", "uint128"):
            return int(v).to_bytes(16, "little", signed=t == "int128")
        if t in ("float128", "bytes", "checksum160", "checksum256", "checksum512"):
            return bytes.fromhex(v)
        if t in ("float32", "float64"):
            return "NaN" if math.isnan(v) else v
        if t in ("time_point", "time_point_sec", "block_timestamp_type"):
            unit = {"time_point": 1, "time_point_sec": 1_000_000, "block_timestamp_type": 1000}[t]
            moment = datetime.datetime.fromisoformat(v).replace(tzinfo=datetime.UTC)
            return (moment - EPOCH) // datetime.timedelta(microseconds=unit)
        if t == "name":
            return self.name(v)
        if t == "symbol":
            precision, code = v.split(",")
            return {"precision": int(precision), "code": code}
        if t == "asset":
            return self.asset(v)
        if t == "extended_asset":
            return {"quantity": self.asset(v["quantity"]), "contract": self.name(v["contract"])}
        return v


def plain(v):
    """A column's Python value in the comparable form: timestamps as integers in their
    unit, NaN as a text."""
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, float) and math.isnan(v):
        return "NaN"
    return v


def table_of(columns):
    """The columns as a pyarrow table, fully validated."""
    table = pa.table(columns)
    table.validate(full=True)
    return table


def as_integers(array):
    """`array` with every timestamp, at any depth, as its int64 count of units."""
    t = array.type
    if pa.types.is_timestamp(t):
        return array.cast(pa.int64())
    if pa.types.is_struct(t):
        children = [as_integers(array.field(i)) for i in range(t.num_fields)]
        return pa.StructArray.from_arrays(children, fields=[pa.field(t.field(i).name, c.type, t.field(i).nullable)
                                                            for i, c in enumerate(children)],
                                          mask=array.is_null() if array.null_count else None)
    if pa.types.is_list(t) or pa.types.is_fixed_size_list(t):
        inner = as_integers(array.values)  # the arrays here are never slices
        if pa.types.is_list(t):
            return pa.ListArray.from_arrays(array.offsets, inner, mask=array.is_null() if array.null_count else None)
        return pa.FixedSizeListArray.from_arrays(inner, t.list_size,
                                                 mask=array.is_null() if array.null_count else None)
    return array


def rows_of(table):
    if table.num_columns == 0:  # a struct without fields: rows all alike
        return [{}] * table.num_rows
    return [plain(r) for batch in table.to_batches() for r in as_integers(batch.to_struct_array()).to_pylist()]


def check_against_decode(abi, doc, type_name, payloads, names_as="text", readers=False):
    """The columns through pyarrow, row for row against ABI.decode; with `readers`, also
    through polars and duckdb, row for row against pyarrow's rows."""
    columns = abi.decode_columns(type_name, payloads, names_as=names_as)
    assert columns.num_rows == len(payloads)
    table = table_of(columns)
    want = Columnar(doc, names_as)
    expected = [plain(want.row(type_name, abi.decode(type_name, p))) for p in payloads]
    assert rows_of(table) == expected
    if readers and table.num_columns:  # neither reader takes a struct without fields
        ours = comparable(table.to_pylist())
        for reader, rows in read_back(columns).items():
            assert comparable(rows) == ours, reader
    return table


def read_back(columns):
    """The rows as polars and duckdb give them, each taking the columns through the
    Arrow PyCapsule interface."""
    pl = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    return {"polars": pl.DataFrame(columns).to_dicts(),
            "duckdb": duckdb.sql("select * from columns").to_arrow_table().to_pylist()}


def comparable(v):
    """Rows in a form every reader gives alike: a moment as its microseconds since the
    epoch (a reader may keep it in another unit), bytes as bytes, NaN as a text."""
    if isinstance(v, dict):
        return {k: comparable(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [comparable(x) for x in v]
    if isinstance(v, datetime.datetime):
        return (v.replace(tzinfo=datetime.UTC) if v.tzinfo is None else v) - EPOCH
    if isinstance(v, (bytearray, memoryview)):
        return bytes(v)
    if isinstance(v, float) and math.isnan(v):
        return "NaN"
    return v


def moments(start, end, timespec):
    return st.datetimes(datetime.datetime(*start), datetime.datetime(*end)).map(
        lambda d: d.isoformat(timespec=timespec))


class RightValues(Values):
    """Values of the right shape only, every built-in within its range (the strategies of
    the codec tests also draw wrong ones, which would leave few whole values of a
    struct with many fields)."""

    RANGES = {f"{s}int{b}": (-(2 ** (b - 1)), 2 ** (b - 1) - 1) if s == "" else (0, 2**b - 1)
              for s in ("", "u") for b in (8, 16, 32, 64, 128)}
    RANGES |= {"varint32": RANGES["int32"], "varuint32": RANGES["uint32"]}
    TIMES = {"time_point": moments((1, 1, 1), (9999, 12, 31), "milliseconds"),
             "time_point_sec": moments((1970, 1, 1), (2106, 2, 7), "seconds"),
             "block_timestamp_type": moments((2000, 1, 1), (2068, 1, 1), "milliseconds")}

    def _make(self, t, depth):
        return self._right(t, depth)

    def _right(self, t, depth):
        while t in self.aliases:
            t = self.aliases[t]
        if t in self.RANGES:
            return st.integers(*self.RANGES[t])
        if t in self.TIMES:
            return self.TIMES[t]
        return super()._right(t, depth)


def payloads_of(abi, values, type_name, data):
    """The values hypothesis draws for `type_name`, packed; the few the ABI refuses (a
    symbol's precision beyond 18, an asset's amount beyond its range) are left out."""
    out = []
    for _ in range(data.draw(st.integers(1, 6))):
        try:
            out.append(abi.encode(type_name, data.draw(values.of(type_name))))
        except (ValueError, TypeError, OverflowError, KeyError):
            pass
    return out


def typed(doc):
    """Every type an ABI document names for values: its structs, variants and the types
    of its actions."""
    names = [s["name"] for s in doc.get("structs", [])] + [v["name"] for v in doc.get("variants", [])]
    names += [a["type"] for a in doc.get("actions", [])]
    return sorted(set(names))


DOCS = {
    "every_class": EVERY_CLASS,
    "testcontract": json.loads((ROOT / "tests" / "data" / "testcontract.abi.json").read_text()),
    **{name: json.loads(path.read_text()) for name, path in SHIPPED.items()},
}
DRAWN = []  # payloads per example, for the check that the examples are not mostly refused
CASES = [(doc, t) for doc, d in DOCS.items() for t in typed(d)]


@pytest.mark.parametrize(("doc", "type_name"), CASES, ids=[f"{d}:{t}" for d, t in CASES])
@settings(max_examples=15, deadline=None, suppress_health_check=list(HealthCheck))
@given(data=st.data())
def test_columns_equal_decode(doc, type_name, data):
    abi = ABI(json.dumps(DOCS[doc]))
    payloads = payloads_of(abi, RightValues(DOCS[doc]), type_name, data)
    check_against_decode(abi, DOCS[doc], type_name, payloads,
                         names_as=data.draw(st.sampled_from(["text", "uint64"])), readers=True)
    DRAWN.append(len(payloads))


def test_examples_were_mostly_whole_values():
    if len(DRAWN) < 100:
        pytest.skip("the examples did not run")
    assert sum(DRAWN) > 2 * len(DRAWN)


def test_types_that_are_no_struct_are_one_value_column():
    abi = ABI(json.dumps(EVERY_CLASS))
    for type_name, values in [("shape", [["uint8", 7], ["point", {"x": 1, "y": 2}]]),
                              ("point[]", [[{"x": 1, "y": 2}], []]), ("asset?", ["1.0 A", None]),
                              ("uint64", [])]:
        table = check_against_decode(abi, EVERY_CLASS, type_name, [abi.encode(type_name, v) for v in values])
        assert table.column_names == ["value"]


def test_schema():
    abi = ABI(json.dumps(EVERY_CLASS))
    schema = pa.schema(abi.decode_columns("shapes", []))
    types = {f.name: (str(f.type), f.nullable) for f in schema}
    assert types["maybe"] == ("struct<x: int32 not null, y: int32 not null>", True)
    assert types["opts"] == ("fixed_size_list<item: int16>[2]", False)
    assert types["later"][1] and types["last"][1] and not types["pts"][1]
    assert types["v"][0] == ("struct<uint8: uint8, string: string, point: struct<x: int32 not null, y: int32 not null>,"
                             " account: string, extended_asset: struct<quantity: struct<amount: int64 not null,"
                             " precision: uint8 not null, symbol: string not null> not null,"
                             " contract: string not null>>")
    leaves = {f.name.removeprefix("f_"): str(f.type) for f in pa.schema(abi.decode_columns("leaves", []))}
    assert leaves == {
        "bool": "bool", "int8": "int8", "int16": "int16", "int32": "int32", "int64": "int64",
        "int128": "fixed_size_binary[16]", "uint8": "uint8", "uint16": "uint16", "uint32": "uint32",
        "uint64": "uint64", "uint128": "fixed_size_binary[16]", "varint32": "int32", "varuint32": "uint32",
        "float32": "float", "float64": "double", "float128": "fixed_size_binary[16]", "bytes": "binary",
        "string": "string", "time_point": "timestamp[us, tz=UTC]", "time_point_sec": "timestamp[s, tz=UTC]",
        "block_timestamp_type": "timestamp[ms, tz=UTC]", "checksum160": "fixed_size_binary[20]",
        "checksum256": "fixed_size_binary[32]", "checksum512": "fixed_size_binary[64]", "public_key": "string",
        "private_key": "string", "signature": "string", "name": "string", "symbol_code": "string",
        "symbol": "struct<precision: uint8 not null, code: string not null>",
        "asset": "struct<amount: int64 not null, precision: uint8 not null, symbol: string not null>",
        "extended_asset": "struct<quantity: struct<amount: int64 not null, precision: uint8 not null,"
                          " symbol: string not null> not null, contract: string not null>",
        "bitset": "string",
    }
    assert str(pa.schema(abi.decode_columns("leaves", [], names_as="uint64")).field("f_name").type) == "uint64"


TOKEN = ABI(SHIPPED["eosio.token"].read_text())


def transfers(n):
    return [TOKEN.encode("transfer", {"from": "alice", "to": f"bob{i % 5 + 1}", "quantity": f"{i}.0000 EOS",
                                      "memo": f"memo {i}"}) for i in range(n)]


def test_a_failure_names_the_row_and_the_place_in_it():
    good = transfers(4)
    cases = [
        (good[:3] + [good[3][:-2]], 3, "at memo: "),
        ([good[0], good[1][:17]], 1, "at quantity: "),
        ([good[0] + b"\0"], 0, ""),
    ]
    for payloads, row, where in cases:
        with pytest.raises(ValueError) as raised:
            TOKEN.decode_columns("transfer", payloads)
        with pytest.raises(ValueError) as alone:
            TOKEN.decode("transfer", payloads[row])
        assert str(raised.value) == f"row {row}: {where}{alone.value}"
    with pytest.raises(ValueError, match="^type `nothing` has no columnar form: `nothing` is not a type of values$"):
        TOKEN.decode_columns("nothing", [])
    loop = ABI(json.dumps({"version": "eosio::abi/1.1", "structs": [
        {"name": "node", "base": "", "fields": [{"name": "kids", "type": "node[]"}]}]}))
    with pytest.raises(ValueError, match="^type `node` has no columnar form: `node` contains itself$"):
        loop.decode_columns("node", [])


def test_arguments():
    with pytest.raises(TypeError, match="^payloads must be a sequence of bytes-like objects, not 'bytes'$"):
        TOKEN.decode_columns("transfer", transfers(1)[0])
    with pytest.raises(TypeError, match="^payloads must be a sequence of bytes-like objects, not 'int'$"):
        TOKEN.decode_columns("transfer", 3)
    with pytest.raises(TypeError, match="^a bytes-like object is required, not 'str'") as raised:
        TOKEN.decode_columns("transfer", [transfers(1)[0], "00"])
    assert raised.value.__notes__ == ["at payloads[1]"]
    with pytest.raises(ValueError, match="^names_as must be \"text\" or \"uint64\", not 'int'$"):
        TOKEN.decode_columns("transfer", [], names_as="int")
    # Any bytes-like objects, from any iterable.
    payloads = transfers(3)
    kinds = [bytearray(payloads[0]), memoryview(payloads[1]), payloads[2]]
    assert pa.table(TOKEN.decode_columns("transfer", iter(kinds))).equals(pa.table(TOKEN.decode_columns("transfer", payloads)))


def test_capsules_can_be_taken_again_and_outlive_the_object():
    columns = TOKEN.decode_columns("transfer", transfers(10))
    first = pa.table(columns)
    schema, array = columns.__arrow_c_array__()
    stream = columns.__arrow_c_stream__()
    del columns
    assert pa.RecordBatch._import_from_c_capsule(schema, array).to_pylist() == first.to_pylist()
    assert pa.RecordBatchReader._import_from_c_capsule(stream).read_all().equals(first)
    # Capsules never taken free what they hold.
    unused = TOKEN.decode_columns("transfer", transfers(2))
    unused.__arrow_c_array__()
    unused.__arrow_c_stream__()
    unused.__arrow_c_schema__()


def test_polars_and_duckdb_read_the_same_rows():
    pl = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    abi = ABI(json.dumps(EVERY_CLASS))
    rows = [
        {"x": 1, "y": 2, "z": 3, "maybe": {"x": 4, "y": 5}, "opt_n": 7, "pts": [{"x": 1, "y": 1}],
         "names": ["alice", "bob"], "grid": [1, 2, 3], "opts": [1, None], "lists": [["a"], [], ["b", "c"]],
         "v": ["point", {"x": -1, "y": -1}], "vs": [["uint8", 1], ["account", "eosio"]],
         "later": "2.00 EOS", "last": ["string", "end"]},
        {"x": 0, "y": 0, "z": 0, "maybe": None, "opt_n": None, "pts": [], "names": [], "grid": [0, 0, 0],
         "opts": [None, None], "lists": [], "v": ["uint8", 0], "vs": []},
    ]
    payloads = [abi.encode("shapes", r) for r in rows]
    expected = [Columnar(EVERY_CLASS).row("shapes", abi.decode("shapes", p)) for p in payloads]
    columns = abi.decode_columns("shapes", payloads)
    assert pl.DataFrame(columns).to_dicts() == expected
    got = duckdb.sql("select * from columns").to_arrow_table().to_pylist()
    assert got == expected

    token = TOKEN.decode_columns("transfer", transfers(100))
    by_polars = (pl.DataFrame(token).group_by("to").agg(pl.col("quantity").struct.field("amount").sum())
                 .sort("to").rows())
    by_duckdb = duckdb.sql('select "to", sum(quantity.amount) from token group by 1 order by 1').fetchall()
    by_python = {}
    for p in transfers(100):
        t = TOKEN.decode("transfer", p)
        by_python[t["to"]] = by_python.get(t["to"], 0) + Columnar.asset(t["quantity"])["amount"]
    assert by_polars == by_duckdb == sorted(by_python.items())


def test_decodes_while_other_threads_run():
    payloads = transfers(2000) * 50
    results = []
    threads = [threading.Thread(target=lambda: results.append(TOKEN.decode_columns("transfer", payloads).num_rows))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [len(payloads)] * 4


def test_tovi_needs_no_reader():
    # The columns are made and handed out with pyarrow, polars and duckdb unimportable.
    program = """
import sys
for reader in ("pyarrow", "polars", "duckdb", "pandas"):
    sys.modules[reader] = None
import tovi
from tovi.abi import ABI
token = ABI(open(sys.argv[1]).read())
columns = token.decode_columns("transfer", [token.encode("transfer", {"from": "a", "to": "b", "quantity": "1 A", "memo": ""})])
schema, array = columns.__arrow_c_array__()
assert columns.num_rows == 1 and columns.__arrow_c_stream__() and columns.__arrow_c_schema__()
"""
    subprocess.run([sys.executable, "-c", program, str(SHIPPED["eosio.token"])], check=True)


def test_payloads_in_an_arrow_binary_array():
    payloads = transfers(20)
    want = pa.table(TOKEN.decode_columns("transfer", payloads))
    for array in (pa.array(payloads, pa.binary()), pa.array(payloads, pa.large_binary())):
        assert pa.table(TOKEN.decode_columns("transfer", array)).equals(want)
        assert pa.table(TOKEN.decode_columns("transfer", array.slice(5, 10))).equals(want.slice(5, 10))
    with pytest.raises(ValueError, match="^row 2: the payload is null$"):
        TOKEN.decode_columns("transfer", pa.array(payloads[:2] + [None], pa.binary()))
    with pytest.raises(TypeError, match="^payloads must be an Arrow binary array, not one of format 'u'$"):
        TOKEN.decode_columns("transfer", pa.array(["00"]))
    with pytest.raises(ValueError, match="^row 1: at memo: "):
        TOKEN.decode_columns("transfer", pa.array([payloads[0], payloads[1][:-1]], pa.binary()))
    # A chunked array (__arrow_c_stream__ only), as a column read from a file comes: its
    # chunks one after the other, rows counted across them.
    for kind in (pa.binary(), pa.large_binary()):
        chunked = pa.chunked_array([payloads[:7], payloads[7:7], payloads[7:]], kind)
        assert not hasattr(chunked, "__arrow_c_array__")
        assert pa.table(TOKEN.decode_columns("transfer", chunked)).equals(want)
    with pytest.raises(ValueError, match="^row 9: the payload is null$"):
        TOKEN.decode_columns("transfer", pa.chunked_array([payloads[:7], payloads[7:9] + [None]], pa.binary()))
    with pytest.raises(TypeError, match="^payloads must be an Arrow binary array, not one of format 'l'$"):
        TOKEN.decode_columns("transfer", pa.chunked_array([[1, 2]]))


def test_columns_past_32_bit_offsets_widen_and_every_reader_takes_them():
    # The limit lowered from 2 GiB to 50 bytes or items: the names', memos' and
    # symbols' texts and the lists of names widen; every reader gets the same rows as
    # from narrow columns.
    system = ABI(SHIPPED["eosio"].read_text())
    votes = [system.encode("voteproducer", {"voter": f"voter{i % 5 + 1}", "proxy": "",
                                            "producers": [f"producer{j % 5 + 1}" for j in range(i % 9)]})
             for i in range(40)]
    cases = [(TOKEN, "transfer", transfers(30)), (system, "voteproducer", votes)]
    was = tovi._columns_narrow_limit(50)
    try:
        wide = [abi.decode_columns(t, p) for abi, t, p in cases]
    finally:
        tovi._columns_narrow_limit(was)
    assert [str(f.type) for f in pa.schema(wide[0])] == [
        "large_string", "large_string",
        "struct<amount: int64 not null, precision: uint8 not null, symbol: large_string not null>", "large_string"]
    assert str(pa.schema(wide[1]).field("producers").type) == "large_list<item: large_string not null>"
    for (abi, type_name, payloads), columns in zip(cases, wide):
        narrow = table_of(abi.decode_columns(type_name, payloads)).to_pylist()
        assert table_of(columns).to_pylist() == narrow
        for reader, rows in read_back(columns).items():
            assert comparable(rows) == comparable(narrow), reader
