"""Table and scope scans of the asyncio client: the rows of the blocking scans, in the
same order and each once, iterated with `async for`; a page that cannot advance; a
page request cancelled with its task, after which the scan goes on where it was."""

import asyncio
import threading

import pytest

from test_tables import ROWS, PagedNode, keys, row, table_node  # noqa: F401 (a fixture)
from tovi.aio import AsyncAPIClient, AsyncScopeScan, AsyncTableScan
from tovi.api import APIClient, HTTPError


def run(coro):
    return asyncio.run(coro)


async def collect(scan):
    return [r async for r in scan]


SCANS = [
    dict(page_size=97),
    dict(page_size=1000, reverse=True),
    dict(lower=10, upper=20, reverse=True, page_size=3),
    dict(scope="other"),
    dict(scope="nobody"),
    # About 430 rows share each sec64 value: pages of 64 restart inside a run, and are
    # widened past it.
    dict(index=2, page_size=64),
    dict(index="secondary", page_size=64, reverse=True),
    dict(index=2, lower=2, upper=3, page_size=50),
    dict(index=6, key_type="name", lower="bob", page_size=150),
    dict(payers=True, upper=2),
]


def test_scans_give_the_rows_of_the_blocking_scans(table_node):
    sync = APIClient(table_node.url)
    expected = [list(sync.table("tables", "numobjs", **kwargs)) for kwargs in SCANS]
    expected_scopes = [list(sync.scopes("tables", page_size=1)), list(sync.scopes("tables", page_size=2, reverse=True)),
                       list(sync.scopes("tables", table="numobjs", page_size=1))]

    async def main():
        client = AsyncAPIClient(table_node.url)
        scan = client.table("tables", "numobjs", page_size=97)
        assert isinstance(scan, AsyncTableScan) and repr(scan) == "<tovi.aio.AsyncTableScan: tables numobjs scope tables>"
        # The scans run side by side on the one loop.
        got = await asyncio.gather(*[collect(client.table("tables", "numobjs", **kwargs)) for kwargs in SCANS])
        scopes = client.scopes("tables", page_size=1)
        assert isinstance(scopes, AsyncScopeScan)
        got_scopes = [await collect(scopes), await collect(client.scopes("tables", page_size=2, reverse=True)),
                      await collect(client.scopes("tables", table="numobjs", page_size=1))]
        # At the end, the end again.
        with pytest.raises(StopAsyncIteration):
            await anext(scopes)
        assert client._running() == 0
        return got, got_scopes

    got, got_scopes = run(main())
    assert keys(got[0]) == list(range(ROWS)) and keys(got[1]) == list(range(ROWS))[::-1]
    assert [len(rows) for rows in got[5:8]] == [ROWS, ROWS, len(expected[7])] and len(expected[7]) > 500
    assert got == expected
    assert got_scopes == expected_scopes and len(got_scopes[0]) == 3


def test_refusals_and_failures(table_node):
    async def main():
        client = AsyncAPIClient(table_node.url)
        # Arguments are read when the scan is made: nothing is sent.
        with pytest.raises(ValueError, match="unknown key type 'u64'"):
            client.table("tables", "numobjs", key_type="u64")
        with pytest.raises(ValueError, match="page_size must be from 1 to 1000000, not 0"):
            client.scopes("tables", page_size=0)
        with pytest.raises(TypeError, match="a str or an int is needed, not 'float'"):
            client.table("tables", "numobjs", lower=1.5)
        # The contract's ABI comes with the first row asked for.
        scan = client.table("tables", "nosuch")
        with pytest.raises(ValueError, match="table 'nosuch' is not in the ABI of 'tables'"):
            await anext(scan)
        with pytest.raises(HTTPError):
            await anext(client.table("nobody", "numobjs"))
        # One row at a time.
        scan = client.table("tables", "numobjs")
        first = anext(scan)
        with pytest.raises(RuntimeError, match=r"^this scan's next row is already awaited$"):
            anext(scan)
        assert (await first)["key"] == 0
        assert (await anext(scan))["key"] == 1
        assert client._running() == 0

    run(main())
    with pytest.raises(RuntimeError, match="no running event loop"):
        anext(AsyncAPIClient(table_node.url).scopes("tables"))


def test_a_page_that_cannot_advance_ends_the_scan():
    node = PagedNode(lambda body: {"rows": [], "more": True, "next_key": "5"})
    try:
        async def main():
            with pytest.raises(RuntimeError, match="the table scan cannot advance: the node returned no new row at "
                                                   "key '5'"):
                await collect(AsyncAPIClient(node.url).table("tables", "numobjs"))

        run(main())
        assert len(node.requests) == 2 and node.requests[1]["lower_bound"] == "5"
    finally:
        node.close()


def test_a_page_with_nothing_new_is_widened_and_asked_again():
    rows_by_sec = [(k, 1 if k < 5 else 2) for k in range(8)]

    def pages(body):
        lower = int(body["lower_bound"] or 0)
        chosen = [(k, s) for k, s in rows_by_sec if s >= lower]
        limit = body["limit"]
        return {"rows": [row(node.abi, k, s) for k, s in chosen[:limit]], "more": len(chosen) > limit,
                "next_key": str(chosen[limit][1]) if len(chosen) > limit else ""}

    node = PagedNode(pages)
    try:
        scan = AsyncAPIClient(node.url).table("tables", "numobjs", index=2, page_size=2)
        assert keys(run(collect(scan))) == list(range(8))
        # The second page repeats the two rows given: nothing new, so it is asked again
        # wider, and so on past the run.
        assert [r["limit"] for r in node.requests][:4] == [2, 2, 4, 6]
    finally:
        node.close()


def test_cancelling_the_iterating_task_ends_the_page_request():
    # Three pages of two rows; the second is held until the test lets it go.
    asked = threading.Event()
    release = threading.Event()

    def pages(body):
        lower = int(body["lower_bound"] or 0)
        if lower == 2:
            asked.set()
            release.wait(10)
        chosen = list(range(lower, 6))[:3]
        return {"rows": [row(node.abi, k, 0) for k in chosen[:2]], "more": len(chosen) > 2,
                "next_key": str(chosen[2]) if len(chosen) > 2 else ""}

    node = PagedNode(pages)
    try:
        async def main():
            client = AsyncAPIClient(node.url, stall_timeout=None, timeout=None)
            scan = client.table("tables", "numobjs", page_size=2)
            got = []

            async def iterate():
                async for r in scan:
                    got.append(r["key"])

            task = asyncio.create_task(iterate())
            while not asked.is_set():
                await asyncio.sleep(0.01)
            assert client._running() == 1 and got == [0, 1]
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            assert client._running() == 0
            release.set()
            # The scan is where it was: that page is asked for again, and no row comes twice.
            got += [r["key"] async for r in scan]
            return got

        assert run(main()) == list(range(6))
        assert [r["lower_bound"] for r in node.requests] == ["", "2", "2", "4"]
    finally:
        release.set()
        node.close()


def test_uvloop_where_available(table_node):
    uvloop = pytest.importorskip("uvloop")

    async def main():
        client = AsyncAPIClient(table_node.url)
        return await collect(client.table("tables", "numobjs", index=2, page_size=64, reverse=True))

    expected = list(APIClient(table_node.url).table("tables", "numobjs", index=2, page_size=64, reverse=True))
    assert uvloop.run(main()) == expected
