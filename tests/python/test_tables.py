"""Table scans (APIClient.table) and scope scans (APIClient.scopes): paging forward and
in reverse on every index and key type, against the stand-in node and against a node
whose pages misbehave."""

import base64
import hashlib
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import tovi.api
from tovi.abi import ABI

ABI_DOC = {
    "version": "eosio::abi/1.2",
    "structs": [
        {"name": "numobj", "base": "", "fields": [
            {"name": "key", "type": "uint64"}, {"name": "sec64", "type": "uint64"},
            {"name": "sec128", "type": "uint128"}, {"name": "secdouble", "type": "float64"},
            {"name": "nm", "type": "name"}]},
        {"name": "hashobj", "base": "", "fields": [
            {"name": "key", "type": "uint64"}, {"name": "sec256", "type": "checksum256"},
            {"name": "sec160", "type": "checksum160"}]},
    ],
    "actions": [],
    "tables": [{"name": "numobjs", "type": "numobj", "index_type": "i64", "key_names": [], "key_types": []},
               {"name": "hashobjs", "type": "hashobj", "index_type": "i64", "key_names": [], "key_types": []},
               {"name": "empty", "type": "numobj", "index_type": "i64", "key_names": [], "key_types": []}],
}
ROWS = 3000
NAMES = ["alice", "bob", "carol"]


def num_row(i):
    # Secondary values repeat in long runs: 7 values of sec64 over 3000 rows.
    return {"key": i, "sec64": i % 7, "sec128": str((i % 5) * 10**30), "secdouble": (i % 4) - 1.5,
            "nm": NAMES[i % 3]}


def hash_row(i):
    return {"key": i, "sec256": hashlib.sha256(str(i % 9).encode()).hexdigest(),
            "sec160": hashlib.sha1(str(i % 6).encode()).hexdigest()}


@pytest.fixture(scope="module")
def table_node(tmp_path_factory):
    """A stand-in node whose account `tables` holds ROWS rows of numobjs in its own scope
    and in scope `other`, and 200 rows of hashobjs."""
    from devnode.process import NodeProcess

    folder = tmp_path_factory.mktemp("tables")
    abi = ABI(json.dumps(ABI_DOC))
    nums = [num_row(i) for i in range(ROWS)]
    hashes = [hash_row(i) for i in range(200)]
    data = {"tables": {
        "numobjs": {
            "tables": [{"key": r["key"], "data": abi.encode("numobj", r).hex(), "payer": r["nm"],
                        "secondary": [r["sec64"], r["sec128"], r["secdouble"], r["secdouble"], r["nm"]]}
                       for r in nums],
            "other": [{"key": 1, "data": abi.encode("numobj", nums[1]).hex(), "secondary": [1, "1", 1.0, 1.0, "x"]}],
        },
        "hashobjs": {"tables": [{"key": r["key"], "data": abi.encode("hashobj", r).hex(),
                                 "secondary": [r["sec256"], r["sec160"]]} for r in hashes]},
    }}
    (folder / "tables.abi").write_text(json.dumps(ABI_DOC))
    (folder / "tables.data.json").write_text(json.dumps(data))
    with NodeProcess(contracts={"tables": str(folder / "tables.abi")}) as running:
        running.nums, running.hashes = nums, hashes
        yield running


@pytest.fixture
def table_client(table_node):
    return tovi.api.APIClient(table_node.url)


def keys(rows):
    return [r["key"] for r in rows]


def test_primary_scan_both_ways(table_client, table_node):
    expected = keys(table_node.nums)
    for page_size in (1000, 97):
        assert keys(table_client.table("tables", "numobjs", page_size=page_size)) == expected
        assert keys(table_client.table("tables", "numobjs", page_size=page_size, reverse=True)) == expected[::-1]
    # Rows are read with the ABI, exactly.
    first = next(table_client.table("tables", "numobjs"))
    assert first == {"key": 0, "sec64": 0, "sec128": "0", "secdouble": -1.5, "nm": "alice"}
    assert keys(table_client.table("tables", "numobjs", lower=10, upper="20")) == list(range(10, 21))
    assert keys(table_client.table("tables", "numobjs", lower=10, upper=20, reverse=True, page_size=3)) == \
        list(range(20, 9, -1))
    assert list(table_client.table("tables", "numobjs", scope="other")) == [table_node.nums[1]]
    assert list(table_client.table("tables", "empty")) == []
    assert list(table_client.table("tables", "numobjs", scope="nobody")) == []


def test_secondary_runs_longer_than_a_page(table_client, table_node):
    # About 430 rows share each sec64 value; pages of 64 rows restart inside a run.
    ordered = sorted(table_node.nums, key=lambda r: (r["sec64"], r["key"]))
    scan = table_client.table("tables", "numobjs", index=2, page_size=64)
    assert keys(scan) == keys(ordered)
    assert keys(table_client.table("tables", "numobjs", index="secondary", page_size=64, reverse=True)) == \
        keys(ordered)[::-1]
    within = [r for r in ordered if 2 <= r["sec64"] <= 3]
    assert keys(table_client.table("tables", "numobjs", index=2, lower=2, upper=3, page_size=50)) == keys(within)


@pytest.mark.parametrize("index, key_type, sort_key, lower", [
    (3, "i128", lambda r: int(r["sec128"]), "0x" + format(2 * 10**30, "x")),
    (4, "float64", lambda r: r["secdouble"], "-0.5"),
    (5, "float128", lambda r: r["secdouble"], "-0.5"),
    (6, "name", lambda r: tovi.Name(r["nm"]).value, "bob"),
])
def test_secondary_key_types(table_client, table_node, index, key_type, sort_key, lower):
    ordered = sorted(table_node.nums, key=lambda r: (sort_key(r), r["key"]))
    scan = table_client.table("tables", "numobjs", index=index, key_type=key_type, page_size=150)
    assert keys(scan) == keys(ordered)
    assert keys(table_client.table("tables", "numobjs", index=index, key_type=key_type, page_size=150,
                                   reverse=True)) == keys(ordered)[::-1]
    bound = {"i128": 2 * 10**30, "float64": -0.5, "float128": -0.5, "name": tovi.Name("bob").value}[key_type]
    assert keys(table_client.table("tables", "numobjs", index=index, key_type=key_type, lower=lower,
                                   page_size=400)) == keys(r for r in ordered if sort_key(r) >= bound)


@pytest.mark.parametrize("index, key_type, field", [
    (2, "sha256", "sec256"), (2, "i256", "sec256"), (3, "ripemd160", "sec160")])
def test_checksum_keys(table_client, table_node, index, key_type, field):
    ordered = sorted(table_node.hashes, key=lambda r: (r[field], r["key"]))
    for reverse in (False, True):
        got = keys(table_client.table("tables", "hashobjs", index=index, key_type=key_type, page_size=7,
                                      reverse=reverse))
        assert got == (keys(ordered)[::-1] if reverse else keys(ordered))
    low = ordered[100][field]
    got = keys(table_client.table("tables", "hashobjs", index=index, key_type=key_type, lower=low))
    assert got == keys(r for r in ordered if r[field] >= low)


def test_payers(table_client, table_node):
    scan = table_client.table("tables", "numobjs", payers=True, upper=2)
    assert list(scan) == [(r, r["nm"]) for r in table_node.nums[:3]]


def test_scopes(table_client):
    assert [(s["scope"], s["table"], s["count"]) for s in table_client.scopes("tables", page_size=1)] == \
        [("other", "numobjs", 1), ("tables", "hashobjs", 200), ("tables", "numobjs", ROWS)]
    assert [(s["scope"], s["table"]) for s in table_client.scopes("tables", page_size=2, reverse=True)] == \
        [("tables", "numobjs"), ("tables", "hashobjs"), ("other", "numobjs")]
    # The node counts tables the filter leaves out against the limit.
    assert [s["scope"] for s in table_client.scopes("tables", table="numobjs", page_size=1)] == ["other", "tables"]
    assert [s["scope"] for s in table_client.scopes("tables", lower="p", upper="tables")] == ["tables", "tables"]


def test_token_tables_and_scopes(client):
    assert list(client.table("eosio.token", "accounts", scope="alice")) == [{"balance": "1000000.0000 SYS"}]
    assert list(client.table("eosio.token", "accounts", scope="alice", lower="SYS", upper="SYS")) == \
        [{"balance": "1000000.0000 SYS"}]
    scopes = list(client.scopes("eosio.token", table="accounts"))
    assert scopes and all(s["table"] == "accounts" and s["code"] == "eosio.token" for s in scopes)
    assert [s["scope"] for s in scopes] == sorted((s["scope"] for s in scopes), key=lambda n: tovi.Name(n).value)


def test_refusals(table_client):
    cases = [
        (dict(key_type="u64"), ValueError, "unknown key type 'u64': expected one of i64, name, i128"),
        (dict(index=11), ValueError, "invalid index '11': expected 1 to 10"),
        (dict(index="eleventh"), ValueError, "invalid index 'eleventh'"),
        (dict(lower="0xzz", key_type="i128", index=3), ValueError, "invalid lower bound '0xzz' for key type i128"),
        (dict(upper="abc", key_type="sha256", index=2), ValueError, "invalid upper bound 'abc' for key type sha256"),
        (dict(lower="Not a name"), ValueError, "invalid lower bound 'Not a name' for key type i64"),
        (dict(page_size=0), ValueError, "page_size must be from 1 to 1000000, not 0"),
        (dict(lower=1.5), TypeError, "a str or an int is needed, not 'float'"),
        (dict(scope=b"x"), TypeError, "a str or an int is needed, not 'bytes'"),
    ]
    for kwargs, exc, text in cases:
        with pytest.raises(exc, match=text.replace("(", r"\(")):
            table_client.table("tables", "numobjs", **kwargs)
    with pytest.raises(ValueError, match="table 'nosuch' is not in the ABI of 'tables'"):
        table_client.table("tables", "nosuch")
    with pytest.raises(tovi.api.HTTPError):
        table_client.table("nobody", "numobjs")


class PagedNode:
    """A node that serves one ABI and answers get_table_rows with pages the test gives:
    `pages(body)` returns the answer to each request."""

    def __init__(self, pages):
        abi = ABI(json.dumps(ABI_DOC))
        binary = bytes(abi)
        self.abi = abi
        self.requests = []
        node = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])) or b"{}")
                if self.path == "/v1/chain/get_raw_abi":
                    answer = {"account_name": body["account_name"], "code_hash": "0" * 64,
                              "abi_hash": hashlib.sha256(binary).hexdigest(),
                              "abi": base64.b64encode(binary).decode()}
                else:
                    node.requests.append(body)
                    answer = pages(body)
                data = json.dumps(answer).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def row(abi, key, sec):
    return {"data": abi.encode("numobj", {"key": key, "sec64": sec, "sec128": "0", "secdouble": 0.0,
                                          "nm": "a"}).hex(), "payer": "a"}


def test_a_page_that_cannot_advance_ends_the_scan():
    # The node's deadline passed before a single row: the same next_key again and again.
    node = PagedNode(lambda body: {"rows": [], "more": True, "next_key": "5"})
    try:
        scan = tovi.api.APIClient(node.url).table("tables", "numobjs")
        with pytest.raises(RuntimeError, match="the table scan cannot advance: the node returned no new row at "
                                               "key '5'"):
            list(scan)
        assert len(node.requests) == 2
        assert node.requests[1]["lower_bound"] == "5"
    finally:
        node.close()


def test_a_node_that_caps_pages_inside_a_run():
    # Six rows share secondary key 1, and the node returns at most 3 rows a page: the
    # scan cannot get past them, and says so instead of asking forever.
    rows_by_sec = [(k, 1) for k in range(6)] + [(6, 2)]

    def pages(body):
        lower = int(body["lower_bound"] or 0)
        chosen = [(k, s) for k, s in rows_by_sec if s >= lower]
        limit = min(body["limit"], 3)
        return {"rows": [row(node.abi, k, s) for k, s in chosen[:limit]], "more": len(chosen) > limit,
                "next_key": str(chosen[limit][1]) if len(chosen) > limit else ""}

    node = PagedNode(pages)
    try:
        scan = tovi.api.APIClient(node.url).table("tables", "numobjs", index=2, page_size=2)
        assert [next(scan)["key"] for _ in range(3)] == [0, 1, 2]
        with pytest.raises(RuntimeError, match="cannot advance: the node returned no new row at key '1'"):
            next(scan)
    finally:
        node.close()


def test_secondary_restart_skips_rows_given_and_widens_the_page():
    rows_by_sec = [(k, 1 if k < 5 else 2) for k in range(8)]

    def pages(body):
        lower = int(body["lower_bound"] or 0)
        chosen = [(k, s) for k, s in rows_by_sec if s >= lower]
        limit = body["limit"]
        return {"rows": [row(node.abi, k, s) for k, s in chosen[:limit]], "more": len(chosen) > limit,
                "next_key": str(chosen[limit][1]) if len(chosen) > limit else ""}

    node = PagedNode(pages)
    try:
        assert keys(tovi.api.APIClient(node.url).table("tables", "numobjs", index=2, page_size=2)) == list(range(8))
        # Once a page restarts inside the run of 1 (the second), each page asks for the
        # rows seen and a page more.
        assert [r["limit"] for r in node.requests][:4] == [2, 2, 4, 6]
    finally:
        node.close()
