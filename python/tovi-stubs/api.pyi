"""Clients for an Antelope node's HTTP JSON API."""

from collections.abc import Iterable, Iterator, Sequence
from typing import Any, Self, final

from . import Asset
from .abi import ABI
from .chain import Action, PermissionLevel, SignedTransaction, Transaction
from .crypto import PublicKey
from .time import TimePoint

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
    def get_info(self) -> ChainInfo:
        """The node's chain information (``/v1/chain/get_info``), typed.

        Returns:
            The answer as a :class:`ChainInfo` (``to_dict()`` gives it as it came).

        Raises:
            HTTPError: ``HTTP error: ...``: the request failed.
        """
    def get_account(self, account: str) -> Account:
        """An account: its resources, permissions and keys (``/v1/chain/get_account``), typed.

        Args:
            account: The account's name.

        Returns:
            The answer as an :class:`Account` (``to_dict()`` gives it as it came).

        Raises:
            ValueError: The name is not valid (nothing is sent).
            HTTPError: ``HTTP error: ...``: the request failed, or the node knows no such
                account.
        """
    def get_currency_balance(self, code: str, account: str, symbol: str | None = None) -> list[Asset]:
        """An account's balances in a token contract (``/v1/chain/get_currency_balance``).

        Args:
            code: The token contract, such as ``"eosio.token"``.
            account: The holder.
            symbol: Only the balance of this symbol code (``"SYS"``); all when None.

        Returns:
            One :class:`~tovi.Asset` a balance, as the node lists them (empty when the
            account holds none).

        Raises:
            ValueError: A name or the symbol code is not valid (nothing is sent), or the
                answer holds something other than balances.
            HTTPError: ``HTTP error: ...``: the request failed.
        """
    def send_read_only_transaction(
        self, tx: Transaction | SignedTransaction | Action | Sequence[Action]
    ) -> TransactionResult:
        """Run a read-only transaction (``/v1/chain/send_read_only_transaction``) and read its return values.

        The node runs the actions and keeps nothing: no block, no authorization needed
        (an action may have none), no signature. Only an API node with read-only
        threads serves this; a producer refuses it (``unsupported_feature``).

        Args:
            tx: The actions to run: an Action, a list of them, a Transaction or a
                SignedTransaction (sent as it is). A Transaction not linked yet, and
                the actions, are linked through this client first; the caller's object
                is left as it is.

        Returns:
            The run: its action traces, each one's return value decoded with its
            contract's ABI, its cost, and its failure if it failed (a failed run is
            returned, not raised).

        Raises:
            HTTPError: ``HTTP error: ...``: a request failed, or the node refused the
                request itself with an error status.
            ValueError: The answer is not a transaction trace, a return value does not
                read as its ``action_results`` type (a note names the action), or a
                contract's ABI cannot be fetched or read.
            TypeError: ``tx`` is none of the forms above.
        """
    def compute_transaction(
        self, tx: Transaction | SignedTransaction | Action | Sequence[Action]
    ) -> TransactionResult:
        """Dry-run a transaction (``/v1/chain/compute_transaction``): its cost and outcome, nothing kept.

        The node runs the actions without checking their authorization and without
        putting them in a block. The actions must still name an authorization (the
        node refuses a transaction without one, as a failure of the run).

        Args:
            tx: As :meth:`send_read_only_transaction`.

        Returns:
            The run, as :meth:`send_read_only_transaction` gives it.

        Raises:
            HTTPError: ``HTTP error: ...``: a request failed, or the node refused the
                request itself with an error status.
            ValueError: As :meth:`send_read_only_transaction`.
            TypeError: ``tx`` is none of the forms above.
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

@final
class ChainInfo:
    """A node's chain information (``APIClient.get_info``); members the node left out read as None."""
    @property
    def chain_id(self) -> str:
        """The chain's ID (hex)."""
    @property
    def head_block_num(self) -> int:
        """The number of the head block."""
    @property
    def head_block_id(self) -> str:
        """The ID of the head block (hex)."""
    @property
    def head_block_time(self) -> TimePoint:
        """When the head block was made."""
    @property
    def head_block_producer(self) -> str:
        """The producer of the head block."""
    @property
    def last_irreversible_block_num(self) -> int:
        """The number of the last irreversible block."""
    @property
    def last_irreversible_block_id(self) -> str:
        """The ID of the last irreversible block (hex)."""
    @property
    def last_irreversible_block_time(self) -> TimePoint | None:
        """When the last irreversible block was made (None from nodes that do not say)."""
    @property
    def server_version_string(self) -> str | None:
        """The node's version (``"v1.3.0"``)."""
    @property
    def block_cpu_limit(self) -> int:
        """The CPU a block may use, in microseconds."""
    @property
    def block_net_limit(self) -> int:
        """The network bandwidth a block may use, in bytes."""
    @property
    def virtual_block_cpu_limit(self) -> int:
        """The elastic CPU limit of a block, in microseconds."""
    @property
    def virtual_block_net_limit(self) -> int:
        """The elastic network limit of a block, in bytes."""
    def to_dict(self) -> dict[str, Any]:
        """The node's answer as it came.

        Returns:
            A dict of every member the node gave.
        """

@final
class ResourceLimit:
    """An account's CPU or network limit (``Account.cpu_limit``, ``Account.net_limit``); -1 for unlimited."""
    @property
    def used(self) -> int:
        """What the account used (microseconds or bytes)."""
    @property
    def available(self) -> int:
        """What the account may still use."""
    @property
    def max(self) -> int:
        """What the account may use in a window."""
    @property
    def current_used(self) -> int | None:
        """What the account used, as of now (None from nodes that do not say)."""
    @property
    def last_usage_update_time(self) -> TimePoint | None:
        """When the usage was last brought up to date."""
    def to_dict(self) -> dict[str, Any]:
        """The node's record as it came.

        Returns:
            A dict of every member the node gave.
        """

@final
class Permission:
    """A permission of an account (``Account.permissions``): who may act under it."""
    @property
    def name(self) -> str:
        """The permission's name (``"active"``)."""
    @property
    def parent(self) -> str:
        """The parent permission's name (empty for ``"owner"``)."""
    @property
    def threshold(self) -> int:
        """The weight the signers must reach together."""
    @property
    def keys(self) -> list[tuple[PublicKey, int]]:
        """The keys of the authority with their weights."""
    @property
    def accounts(self) -> list[tuple[PermissionLevel, int]]:
        """The permissions of other accounts that may act under this one, with their weights."""
    @property
    def waits(self) -> list[tuple[int, int]]:
        """The delays (seconds) of the authority with their weights."""
    def to_dict(self) -> dict[str, Any]:
        """The node's record as it came.

        Returns:
            A dict with ``"perm_name"``, ``"parent"``, ``"required_auth"`` and the node's further members.
        """

@final
class Account:
    """An account as a node describes it (``APIClient.get_account``); members the node left out read as None."""
    @property
    def account_name(self) -> str:
        """The account's name."""
    @property
    def created(self) -> TimePoint:
        """When the account was made."""
    @property
    def last_code_update(self) -> TimePoint:
        """When its contract was last set (the epoch when it has none)."""
    @property
    def privileged(self) -> bool:
        """Whether the account is privileged."""
    @property
    def head_block_num(self) -> int:
        """The head block the answer describes the account at."""
    @property
    def core_liquid_balance(self) -> Asset | None:
        """Its balance of the chain's core token, where the node knows the core token."""
    @property
    def ram_quota(self) -> int:
        """The RAM it may use, in bytes, or -1 for unlimited."""
    @property
    def ram_usage(self) -> int:
        """The RAM it uses, in bytes."""
    @property
    def net_weight(self) -> int:
        """Its stake for network bandwidth, or -1 for unlimited."""
    @property
    def cpu_weight(self) -> int:
        """Its stake for CPU, or -1 for unlimited."""
    @property
    def net_limit(self) -> ResourceLimit | None:
        """Its network bandwidth limit."""
    @property
    def cpu_limit(self) -> ResourceLimit | None:
        """Its CPU limit."""
    @property
    def permissions(self) -> list[Permission]:
        """Its permissions, as the node lists them."""
    def permission(self, name: str) -> Permission:
        """One of its permissions, by name.

        Args:
            name: The permission's name (``"active"``).

        Returns:
            The permission.

        Raises:
            KeyError: The account has no such permission.
        """
    def to_dict(self) -> dict[str, Any]:
        """The node's answer as it came.

        Returns:
            A dict of every member the node gave.
        """

@final
class TransactionResult:
    """A transaction a node ran and kept nothing of: a read-only one or a dry run.

    Made by :meth:`APIClient.send_read_only_transaction` and
    :meth:`APIClient.compute_transaction` (and their awaited forms).
    """
    @property
    def transaction_id(self) -> str:
        """The transaction's ID (hex)."""
    @property
    def traces(self) -> list[dict[str, Any]]:
        """The action traces in the order they ran (inline actions and notifications included), as the node gave them."""
    @property
    def return_values(self) -> list[Any]:
        """The return value of each trace, decoded with the ``action_results`` type its contract's ABI gives the action, or None."""
    @property
    def return_value(self) -> Any:
        """The return value of the first action trace, or None when it returned none."""
    @property
    def cpu_usage_us(self) -> int | None:
        """The CPU time billed, in microseconds (0 for a read-only run); None when the run failed."""
    @property
    def net_usage(self) -> int:
        """The network bandwidth used, in bytes."""
    @property
    def elapsed_us(self) -> int:
        """The time the node took to run it, in microseconds."""
    @property
    def failure(self) -> dict[str, Any] | None:
        """The node's error object when the run failed (``code``, ``name``, ``message``, ``stack``); None when it ran."""
    @property
    def succeeded(self) -> bool:
        """Whether the run completed (no failure)."""
    def to_dict(self) -> dict[str, Any]:
        """The node's answer as it came.

        Returns:
            A dict with ``"transaction_id"`` and the ``"processed"`` trace.
        """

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
