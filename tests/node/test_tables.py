"""Table scans against the real node: secondary indexes whose equal runs are longer than
a page, every key type of the node's test contract, both ways, and scopes; the async
scans give the same rows."""

import asyncio

import tovi.api
from tovi.aio import AsyncAPIClient
from tovi.chain import Action

SORT_KEYS = {
    2: ("i64", lambda r: r["sec64"]),
    3: ("i128", lambda r: int(r["sec128"])),
    4: ("float64", lambda r: float(r["secdouble"])),
    5: ("float128", lambda r: float(r["secdouble"])),
    6: ("name", lambda r: tovi.Name(r["nm"]).value),
}


def test_scans_page_as_the_node_does(chain):
    abi = chain.abis["seckeytest"]
    auth = ("seckeytest", "active")
    for first in range(0, 300, 100):
        chain.push(*[Action("seckeytest", "addnumobj", auth, {"input": i % 7, "nm": ["alice", "bob"][i % 2]}, abi=abi)
                     for i in range(first, first + 100)])
    chain.wait_blocks(2)
    client = chain.client
    rows = list(client.table("seckeytest", "numobjs", page_size=1000))
    assert len(rows) >= 300
    keys = [r["key"] for r in rows]
    for page_size in (1, 13):
        assert [r["key"] for r in client.table("seckeytest", "numobjs", page_size=page_size)] == keys
        assert [r["key"] for r in client.table("seckeytest", "numobjs", page_size=page_size, reverse=True)] == \
            keys[::-1]
        for index, (key_type, sort_key) in SORT_KEYS.items():
            expected = [r["key"] for r in sorted(rows, key=lambda r: (sort_key(r), r["key"]))]
            scan = client.table("seckeytest", "numobjs", index=index, key_type=key_type, page_size=page_size)
            assert [r["key"] for r in scan] == expected, (index, page_size)
            scan = client.table("seckeytest", "numobjs", index=index, key_type=key_type, page_size=page_size,
                                reverse=True)
            assert [r["key"] for r in scan] == expected[::-1], (index, page_size)
    bobs = [r["key"] for r in rows if r["nm"] == "bob"]
    assert [r["key"] for r in client.table("seckeytest", "numobjs", index=6, key_type="name", lower="bob",
                                           upper="bob", page_size=5)] == bobs


def test_scopes_of_the_token_contract(chain):
    scopes = [(s["scope"], s["table"]) for s in chain.client.scopes("eosio.token", page_size=1)]
    assert ("alice", "accounts") in scopes and ("........ehgp3", "stat") in scopes
    assert [(s["scope"], s["table"]) for s in chain.client.scopes("eosio.token", page_size=1, reverse=True)] == \
        scopes[::-1]
    accounts = [s["scope"] for s in chain.client.scopes("eosio.token", table="accounts", page_size=1)]
    assert accounts == [scope for scope, table in scopes if table == "accounts"]
    assert list(chain.client.table("eosio.token", "stat", scope="SYS"))[0]["supply"].endswith(" SYS")


def test_async_scans_are_the_blocking_ones(chain):
    # After the scans above: runs of equal secondary values longer than the pages.
    client = chain.client
    cases = [dict(page_size=13), dict(page_size=13, reverse=True), dict(index=2, page_size=5),
             dict(index=6, key_type="name", page_size=7, reverse=True)]

    async def main():
        scans = AsyncAPIClient(client.endpoint)
        got = [[r async for r in scans.table("seckeytest", "numobjs", **kwargs)] for kwargs in cases]
        return got, [s async for s in scans.scopes("eosio.token", page_size=1)]

    got, scopes = asyncio.run(main())
    assert got == [list(client.table("seckeytest", "numobjs", **kwargs)) for kwargs in cases]
    assert len(got[2]) >= 300
    assert scopes == list(client.scopes("eosio.token", page_size=1))
