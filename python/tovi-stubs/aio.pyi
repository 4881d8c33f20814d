"""The node client for asyncio: the requests and transaction flows of tovi.api and tovi.chain, awaited."""

import asyncio
from collections.abc import AsyncIterator, Iterable, Sequence
from typing import Any, Literal, Self, final

from .abi import ABI
from . import Asset
from .api import Account, ChainInfo, TransactionResult
from .chain import Action, SignedTransaction, Transaction, _PermissionLike
from .crypto import PrivateKey

class OutcomeUnknown(asyncio.CancelledError):
    """A push cancelled after its transaction was sent: whether it ran is unknown.

    An :class:`asyncio.CancelledError`, so that the task awaiting the push still ends as
    cancelled (and ``asyncio.timeout()`` turns it into its TimeoutError, with this
    exception as the cause). :meth:`AsyncAPIClient.wait_for` with ``transaction_id``
    tells what became of the transaction.
    """

    transaction_id: str
    """The ID of the transaction that was sent."""

@final
class AsyncAPIClient:
    """A client of a node's HTTP JSON API whose requests are awaited.

    It takes the parameters of :class:`~tovi.api.APIClient` and keeps the same limits,
    fallbacks, retries and ABI rules; its methods return an :class:`asyncio.Future` of
    the answer instead of blocking. The requests run on the running event loop's own
    thread: the loop watches their sockets and their timers, and no thread is made for
    them. Cancelling the future (or the task awaiting it, as ``asyncio.timeout()`` does)
    ends the request at once and closes its connection. A client serves one event
    loop at a time: it moves to another loop once no request of it runs. ``str()`` and
    ``repr()`` show the endpoint with its password masked.

    Args:
        endpoint: The node's base URL, such as ``"http://127.0.0.1:8888"``.
        timeout: Seconds a whole call may take, retries and fallbacks included; None
            for no limit.
        connect_timeout: Seconds to make a connection; None for no limit.
        stall_timeout: Seconds a request may go without any progress (nothing sent or
            received) once connected; None for no limit.
        fallbacks: More endpoints of the same chain, tried as :class:`~tovi.api.APIClient`
            tries them.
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
    def get(self, path: str) -> asyncio.Future[Any]:
        """Send a GET request; the future gives the JSON answer as Python data.

        Args:
            path: The API path, such as ``"/v1/chain/get_info"``.

        Returns:
            A future of the answer: dicts keep the members in the order received. It
            fails with the exceptions of :meth:`tovi.api.APIClient.get`.

        Raises:
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def call(self, path: str, params: Any) -> asyncio.Future[Any]:
        """Send a POST request with a JSON body; the future gives the JSON answer.

        Args:
            path: The API path, such as ``"/v1/chain/get_account"``.
            params: The request body as Python data, as :meth:`tovi.api.APIClient.call`
                takes it.

        Returns:
            A future of the answer: dicts keep the members in the order received. It
            fails with the exceptions of :meth:`tovi.api.APIClient.call`.

        Raises:
            ValueError: ``params`` cannot be written as JSON (nothing is sent).
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def link(self, tx: Transaction, *, expire_in: int = 120) -> asyncio.Future[None]:
        """Tie the transaction to the node's chain, as ``Transaction.link`` does.

        The transaction is changed when the answer arrives; until then it may be used.

        Args:
            tx: The transaction to link; later sends go through the blocking client
                that shares this client's settings.
            expire_in: Seconds from the head block's time to the expiration.

        Returns:
            A future of None. It fails with the exceptions of
            :meth:`tovi.chain.Transaction.link`.

        Raises:
            TypeError: ``tx`` is not a Transaction.
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def send(
        self, tx: SignedTransaction, *, retry_blocks: int | None = None, return_failure_trace: bool = True
    ) -> asyncio.Future[Any]:
        """Send a signed transaction through this client, as ``SignedTransaction.send`` does.

        Cancelled once the transaction may have reached the node, the future fails
        with :class:`OutcomeUnknown` instead of a plain cancellation.

        Args:
            tx: The signed transaction; its chain must be this client's.
            retry_blocks: None: send through ``push_transaction``. A number: send
                through ``send_transaction2``, asking the node to retry it for that
                many blocks.
            return_failure_trace: With ``retry_blocks``: a failed transaction comes
                back as a trace rather than as an error answer.

        Returns:
            A future of the node's answer. It fails with the exceptions of
            :meth:`tovi.chain.SignedTransaction.send`, or :class:`OutcomeUnknown`.

        Raises:
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def push_action(
        self,
        actor: str,
        signing_key: PrivateKey | Sequence[PrivateKey],
        contract: str,
        action: str,
        args: Any,
        *,
        abi: ABI | None = None,
        permission: str = "active",
        authorization: _PermissionLike | list[_PermissionLike] | None = None,
        strict: bool | None = None,
    ) -> asyncio.Future[Any]:
        """Build, link, sign and send a transaction of one action, as ``tovi.chain.push_action`` does.

        Cancelled once the transaction may have reached the node, the future fails
        with :class:`OutcomeUnknown` instead of a plain cancellation.

        Args:
            actor: The account that acts.
            signing_key: The key, or a list of keys.
            contract: The contract's account, such as ``"eosio.token"``.
            action: The action's name, such as ``"transfer"``.
            args: The action's arguments as Python data.
            abi: The contract's ABI, to use instead of the shipped or fetched one.
            permission: The permission of ``actor`` that authorizes the action.
            authorization: The action's authorization in full.
            strict: Refuse members of ``args`` that name no field.

        Returns:
            A future of the node's answer. It fails with the exceptions of
            :func:`tovi.chain.push_action`, or :class:`OutcomeUnknown`.

        Raises:
            ValueError: A name, key or argument that cannot be read (nothing is sent).
            TypeError: ``signing_key`` holds something that is not a PrivateKey.
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def wait_for(
        self,
        transaction_id: str,
        *,
        until: Literal["executed", "irreversible"] = "irreversible",
        timeout: float | None = 120.0,
    ) -> asyncio.Future[Any]:
        """Follow a transaction until it is final, as ``tovi.chain.wait_for`` does.

        Args:
            transaction_id: The transaction's ID.
            until: ``"executed"`` (in a block) or ``"irreversible"``.
            timeout: Seconds to wait in all; None for no limit.

        Returns:
            A future of the last status answer. It fails with the exceptions of
            :func:`tovi.chain.wait_for`.

        Raises:
            ValueError: ``until`` is neither state, or ``timeout`` is not a positive
                number of seconds.
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def send_read_only_transaction(
        self, tx: Transaction | SignedTransaction | Action | Sequence[Action]
    ) -> asyncio.Future[TransactionResult]:
        """Run a read-only transaction, as ``APIClient.send_read_only_transaction`` does.

        Args:
            tx: An Action, a list of them, a Transaction (linked through this client
                first when it is not yet, on a copy) or a SignedTransaction.

        Returns:
            A future of the run (a :class:`~tovi.api.TransactionResult`). It fails with
            the exceptions of :meth:`tovi.api.APIClient.send_read_only_transaction`.

        Raises:
            TypeError: ``tx`` is none of the forms above (nothing is sent).
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def compute_transaction(
        self, tx: Transaction | SignedTransaction | Action | Sequence[Action]
    ) -> asyncio.Future[TransactionResult]:
        """Dry-run a transaction, as ``APIClient.compute_transaction`` does.

        Args:
            tx: As :meth:`send_read_only_transaction`.

        Returns:
            A future of the run (a :class:`~tovi.api.TransactionResult`). It fails with
            the exceptions of :meth:`tovi.api.APIClient.compute_transaction`.

        Raises:
            TypeError: ``tx`` is none of the forms above (nothing is sent).
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def get_info(self) -> asyncio.Future[ChainInfo]:
        """The node's chain information, typed, as ``APIClient.get_info`` gives it.

        Returns:
            A future of a :class:`~tovi.api.ChainInfo`. It fails with the exceptions of
            :meth:`tovi.api.APIClient.get_info`.

        Raises:
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def get_account(self, account: str) -> asyncio.Future[Account]:
        """An account, typed, as ``APIClient.get_account`` gives it.

        Args:
            account: The account's name.

        Returns:
            A future of an :class:`~tovi.api.Account`. It fails with the exceptions of
            :meth:`tovi.api.APIClient.get_account`.

        Raises:
            ValueError: The name is not valid (nothing is sent).
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def get_currency_balance(self, code: str, account: str, symbol: str | None = None) -> asyncio.Future[list[Asset]]:
        """An account's balances in a token contract, as ``APIClient.get_currency_balance`` gives them.

        Args:
            code: The token contract.
            account: The holder.
            symbol: Only the balance of this symbol code; all when None.

        Returns:
            A future of the list of :class:`~tovi.Asset` balances. It fails with the
            exceptions of :meth:`tovi.api.APIClient.get_currency_balance`.

        Raises:
            ValueError: A name or the symbol code is not valid (nothing is sent).
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
        """
    def get_abi(self, account: str, *, refresh: bool = False) -> asyncio.Future[ABI]:
        """Fetch the ABI of any account from the node, through this client's cache.

        The cache and its rules are those of :meth:`tovi.api.APIClient.get_abi`.

        Args:
            account: The account whose ABI to fetch, such as ``"eosio.token"``.
            refresh: Ask for the document whatever the cache holds.

        Returns:
            A future of a new :class:`~tovi.abi.ABI` object with the account's ABI. It
            fails with the exceptions of :meth:`tovi.api.APIClient.get_abi`.

        Raises:
            ValueError: The name is not valid (nothing is sent).
            RuntimeError: No event loop is running in this thread, or the client has
                requests running on another loop.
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
    ) -> AsyncTableScan:
        """Scan a contract table with ``async for``: every row of one scope, page by page.

        The scan of :meth:`tovi.api.APIClient.table`, with its parameters and its
        paging (forward or in reverse, on any index, each row once), awaited: the
        contract's ABI (through this client's cache) is fetched with the first row asked
        for, and each page when the rows at hand are used up. Cancelling the task that
        awaits a row ends the request at once; the scan stays where it was, and the next
        row asked for requests that page again.

        Args:
            code: The contract account.
            table: The table name.
            scope: The scope (a name, a symbol code or a number); the contract's own
                name when None.
            index: The index: 1 (``"primary"``) for the primary key, 2
                (``"secondary"``) to 10 for the secondary indexes.
            key_type: The key type of the index, as :meth:`tovi.api.APIClient.table`
                takes it.
            lower: The lowest key to include, in the node's encoding for the key type;
                None for no bound.
            upper: The highest key to include, as ``lower``.
            reverse: Highest key first.
            page_size: Rows asked for in one request (1 to 1000000).
            payers: Yield ``(row, payer)`` tuples instead of rows.

        Returns:
            An asynchronous iterator of the rows as Python data.

        Raises:
            ValueError: A name is not valid, or the key type, index, a bound or the
                page size cannot be used (nothing is sent); while iterating, the
                exceptions of :meth:`tovi.api.APIClient.table` (an ABI without the
                table among them).
            TypeError: A bound, the index or the scope is neither a str nor an int.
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
    ) -> AsyncScopeScan:
        """Scan the scopes of a contract's tables with ``async for``, page by page.

        The scan of :meth:`tovi.api.APIClient.scopes`, awaited.

        Args:
            code: The contract account.
            table: Only the scopes of this table; every table when None.
            lower: The first scope to include (a name), or None.
            upper: The last scope to include, or None.
            reverse: Last scope first.
            page_size: Tables asked for in one request (1 to 1000000).

        Returns:
            An asynchronous iterator of dicts ``{"code", "scope", "table", "payer",
            "count"}``, one a table and scope.

        Raises:
            ValueError: A name is not valid or the page size cannot be used; while
                iterating, an answer is not a page of scopes.
        """

@final
class AsyncTableScan(AsyncIterator[Any]):
    """The rows of an async table scan (``AsyncAPIClient.table``), one page requested at a time.

    Each row comes once, as Python data, or as ``(row, payer)`` when the scan was asked
    for payers. A row is awaited on the running event loop; one row at a time: asking
    for another while one is awaited raises RuntimeError (``this scan's next row is
    already awaited``).
    """
    def __anext__(self) -> asyncio.Future[Any]: ...

@final
class AsyncScopeScan(AsyncIterator[dict[str, Any]]):
    """The scopes of an async scope scan (``AsyncAPIClient.scopes``), one page requested at a time."""
    def __anext__(self) -> asyncio.Future[dict[str, Any]]: ...
