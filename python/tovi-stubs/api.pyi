"""Clients for an Antelope node's HTTP JSON API."""

from collections.abc import Iterable, Iterator
from typing import Any, Self, final

from .abi import ABI

@final
class APIClient:
    """A client of a node's HTTP JSON API, shared by every transaction linked through it.

    Nothing is checked or connected when it is made: the endpoint is used as given
    (trailing slashes removed) by the first request. A request blocks the calling
    thread until the answer is read, but other threads run meanwhile, and Ctrl-C (any
    signal whose handler raises) ends it within about 50 ms. One client may be used by
    several threads at once. ``str()`` and ``repr()`` show the endpoint with its password
    masked.

    Args:
        endpoint: The node's base URL, such as ``"http://127.0.0.1:8888"``.
        timeout: Seconds a whole call may take, retries and fallbacks included; None
            for no limit.
        connect_timeout: Seconds to make a connection; None for no limit.
        stall_timeout: Seconds a request may go without progress once connected: the
            request going out, or at least 1024 bytes of the answer (a server that
            drips a few bytes at a time is ended too); None for no limit.
        fallbacks: More endpoints of the same chain. Reads go to the first endpoint
            that answers: a connection failure, a time limit or a 5xx answer without
            the node's error object moves on to the next. A transaction push moves on
            only when it surely never reached the endpoint (no connection was made).
        retries: Further rounds over the endpoints after the first, each after a short
            jittered pause (0 to 100).

    Raises:
        ValueError: A time limit that is not a positive number of seconds, or
            ``retries`` out of range.
        TypeError: ``fallbacks`` is not an iterable of str.
    """
    def __new__(
        cls,
        endpoint: str,
        *,
        timeout: float | None = None,
        connect_timeout: float | None = 10.0,
        stall_timeout: float | None = 30.0,
        fallbacks: Iterable[str] = (),
        retries: int = 2,
    ) -> Self: ...
    @property
    def endpoint(self) -> str:
        """The first endpoint, as given (trailing slashes removed)."""
    @property
    def fallbacks(self) -> tuple[str, ...]:
        """The further endpoints, in the order they are tried."""
    def get(self, path: str) -> Any:
        """Send a GET request and return the JSON answer as Python data.

        Args:
            path: The API path, such as ``"/v1/chain/get_info"``.

        Returns:
            The answer: dicts keep the members in the order received.

        Raises:
            HTTPError: ``HTTP error: ...`` (a RuntimeError): the node answered with an
                error status (an error page that is not JSON is quoted: its first
                characters), it could not be reached or its answer was cut short, or
                ``path`` does not begin with ``"/"``.
            TimeoutError: ``HTTP error: ...`` (an HTTPError): a time limit was reached;
                the text names it.
            ValueError: ``JSON error: ...``: an answer with a success status is not
                JSON.
        """
    def call(self, path: str, params: Any) -> Any:
        """Send a POST request with a JSON body and return the JSON answer as Python data.

        Args:
            path: The API path, such as ``"/v1/chain/get_account"``.
            params: The request body as Python data (dict, list, str, int, float, bool,
                None, and sequences, mappings and dataclasses of them).

        Returns:
            The answer: dicts keep the members in the order received.

        Raises:
            ValueError: ``params`` cannot be written as JSON (nothing is sent), or
                ``JSON error: ...``: an answer with a success status is not JSON.
            HTTPError: ``HTTP error: ...`` (a RuntimeError): the node answered with an
                error status (an error page that is not JSON is quoted: its first
                characters), or it could not be reached or its answer was cut short.
            TimeoutError: ``HTTP error: ...`` (an HTTPError): a time limit was reached;
                the text names it.
        """
    def get_abi(self, account: str, *, refresh: bool = False) -> ABI:
        """Fetch the ABI of any account from the node, through this client's cache.

        The request (``/v1/chain/get_raw_abi``) carries the hash of the cached document,
        if there is one; the node leaves the document out while it still matches, and
        the cached ABI is used. The cache is shared by the client's users (threads
        included) and keeps the most recently used ABIs.

        Args:
            account: The account whose ABI to fetch, such as ``"eosio.token"``.
            refresh: Ask for the document whatever the cache holds.

        Returns:
            A new :class:`~tovi.abi.ABI` object with the account's ABI.

        Raises:
            ValueError: The name is not valid, the account has no ABI
                (``account 'x' has no ABI``), or the node's answer is not a valid ABI
                (malformed base64 or binary document).
            RuntimeError: ``HTTP error: ...``: the node answered with an error status
                (an unknown account, for one), or it could not be reached.
        """

    def table(
        self,
        code: str,
        table: str,
        *,
        scope: str | int | None = None,
        index: int | str = 1,
        key_type: str = "i64",
        lower: str | int | None = None,
        upper: str | int | None = None,
        reverse: bool = False,
        page_size: int = 100,
        payers: bool = False,
    ) -> TableScan:
        """Scan a contract table: every row of one scope, page by page, read with the contract's ABI.

        Rows are fetched in the binary form (``/v1/chain/get_table_rows`` with
        ``json: false``) and read locally with the contract's ABI (through this client's
        cache), as the table's row type. The scan pages forward or in reverse, on the
        primary index or a secondary one, and yields each row once: on a secondary
        index, where a page that restarts at a key value repeats the rows of that value
        already given, those are skipped, and a page is widened when more rows share one
        value than it holds. A page that cannot advance ends the scan with RuntimeError
        instead of asking again.

        Args:
            code: The contract account.
            table: The table name.
            scope: The scope (a name, a symbol code or a number); the contract's own
                name when None.
            index: The index: 1 (``"primary"``) for the primary key, 2
                (``"secondary"``) to 10 for the secondary indexes in the order the
                contract declares them.
            key_type: The key type of the index: ``"i64"`` (or ``"name"``),
                ``"i128"``, ``"i256"``, ``"float64"``, ``"float128"``, ``"sha256"`` or
                ``"ripemd160"``.
            lower: The lowest key to include, in the node's encoding for the key type
                (an int or a decimal; a name or a symbol code for i64 and name;
                ``0x``-hex or a decimal for i128; hex for i256, sha256 and ripemd160; a
                decimal number for the floats); None for no bound.
            upper: The highest key to include, as ``lower``.
            reverse: Highest key first.
            page_size: Rows asked for in one request (1 to 1000000).
            payers: Yield ``(row, payer)`` tuples instead of rows.

        Returns:
            An iterator of the rows as Python data (what :meth:`tovi.abi.ABI.decode`
            gives), requesting each page when the rows at hand are used up.

        Raises:
            ValueError: A name is not valid, the key type, index, a bound or the page
                size cannot be used, the contract's ABI has no such table (``table 'x'
                is not in the ABI of 'y'``) or no ABI; while iterating, a row does not
                read as the table's type or an answer is not a table page.
            TypeError: A bound, the index or the scope is neither a str nor an int.
            HTTPError: ``HTTP error: ...``: a request failed (here, or while iterating).
            RuntimeError: While iterating, the node's pages do not advance (``the table
                scan cannot advance: ...``).
        """
    def scopes(
        self,
        code: str,
        *,
        table: str | None = None,
        lower: str | None = None,
        upper: str | None = None,
        reverse: bool = False,
        page_size: int = 100,
    ) -> ScopeScan:
        """Scan the scopes of a contract's tables (``/v1/chain/get_table_by_scope``), page by page.

        Args:
            code: The contract account.
            table: Only the scopes of this table; every table when None.
            lower: The first scope to include (a name), or None.
            upper: The last scope to include, or None.
            reverse: Last scope first.
            page_size: Tables asked for in one request (1 to 1000000).

        Returns:
            An iterator of dicts ``{"code", "scope", "table", "payer", "count"}``, one a
            table and scope, as the node lists them.

        Raises:
            ValueError: A name is not valid or the page size cannot be used; while
                iterating, an answer is not a page of scopes.
            HTTPError: ``HTTP error: ...``: a request failed while iterating.
        """

@final
class TableScan(Iterator[Any]):
    """The rows of a table scan (``APIClient.table``), one page requested at a time.

    Each row comes once, as Python data, or as ``(row, payer)`` when the scan was asked
    for payers. ``next()`` blocks while a page is requested.
    """
    def __next__(self) -> Any: ...

@final
class ScopeScan(Iterator[dict[str, Any]]):
    """The scopes of a contract's tables (``APIClient.scopes``), one page requested at a time."""
    def __next__(self) -> dict[str, Any]: ...

class HTTPError(RuntimeError):
    """A request to a node failed, or the node answered with an error status.

    The request could not be made, a time limit ended it (then a TimeoutError), or the
    node answered with a status from 400 to 599. Raised by :meth:`APIClient.get` and :meth:`APIClient.call`, and, with the text of
    their own errors, by the network failures of ``Transaction.link``,
    ``SignedTransaction.send``, ``push_action`` (where it is also a ValueError) and
    ``wait_for``.
    """

    status: int | None
    """The HTTP status of the answer, or None when none arrived."""
    url: str | None
    """The URL of the request that failed (its password masked)."""
    chain_error: Any
    """The node's error object (the ``"error"`` member of its answer) as Python data, or None."""

class TimeoutError(HTTPError):
    """A time limit ended a request; the text names the limit and its length."""
