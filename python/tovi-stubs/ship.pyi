"""The node's state-history feed: blocks in order, with their traces and table deltas, and forks named."""

from collections.abc import Iterable, Iterator
from typing import Any, Self, final

from .abi import ABI
from .api import APIClient

@final
class BlockStream(Iterator["Block | Fork"]):
    """The blocks of a node's state-history endpoint (its websocket), in order.

    Iterating yields each block once, as a :class:`Block`; when the chain switches to
    another fork, a :class:`Fork` naming the blocks already yielded that the chain no
    longer has comes first, then the blocks that replace them. The connection is made
    by the first ``next()``. Blocks are acknowledged to the node as they are taken, at
    most ``window`` ahead, so a slow consumer holds the node back instead of filling
    this process's memory. A dropped or silent connection moves on to the next
    endpoint, which is asked for the blocks after the last one yielded, naming those
    that could still change: no block is lost or repeated. ``next()`` blocks the
    calling thread while it waits, other threads run meanwhile, and Ctrl-C (any signal
    whose handler raises) ends the wait within about 50 ms. ``next()`` raises
    ConnectionError when no endpoint can be reached or every one breaks the protocol,
    and TimeoutError when ``timeout`` passes or every endpoint stays silent.

    Args:
        endpoint: The node's state-history endpoint, such as ``"ws://127.0.0.1:8080"``.
        fallbacks: More endpoints of the same chain, tried in order after a failure.
        start_block: The first block wanted.
        end_block: The block to stop before (exclusive); None for no end.
        irreversible_only: Only blocks that can no longer change (no forks then).
        fetch_block: Ask for the signed blocks.
        fetch_traces: Ask for the transaction traces.
        fetch_deltas: Ask for the table deltas.
        window: Blocks the node may send ahead of those taken (1 to 1024).
        timeout: Seconds one ``next()`` may wait, reconnections included; None for no
            limit.
        connect_timeout: Seconds to make a connection; None for no limit.
        stall_timeout: Seconds a connection may stay silent while a block is awaited
            before the next endpoint is tried; None for no limit.
        retries: Further rounds over the endpoints before a failure is raised (0 to 100).
        client: A client of the same chain's HTTP API, asked (once per account, through
            its ABI cache) for a contract's ABI that the feed has not shown.

    Raises:
        ValueError: An endpoint that is no ws:// URL, a block number or window out of
            range, a time limit that is not a positive number of seconds, or
            ``retries`` out of range.
        TypeError: ``fallbacks`` is not an iterable of str.
    """
    def __new__(
        cls,
        endpoint: str,
        *,
        fallbacks: Iterable[str] = (),
        start_block: int = 0,
        end_block: int | None = None,
        irreversible_only: bool = False,
        fetch_block: bool = True,
        fetch_traces: bool = True,
        fetch_deltas: bool = True,
        window: int = 16,
        timeout: float | None = None,
        connect_timeout: float | None = 10.0,
        stall_timeout: float | None = 30.0,
        retries: int = 2,
        client: APIClient | None = None,
    ) -> Self: ...
    def __next__(self) -> Block | Fork: ...
    @property
    def abi(self) -> ABI | None:
        """The node's state-history ABI once connected, else None (a new copy)."""
    @property
    def endpoint(self) -> str:
        """The endpoint of the current (or last) connection."""
    @property
    def connections(self) -> int:
        """How many connections were made (more than 1 after reconnections)."""

@final
class Block:
    """One block of the feed: its place in the chain and its payloads, read on request.

    The payloads stay in their binary form until a method reads them with the node's
    ABI; each is None when it was not asked for or the node has none for the block.
    Contract payloads (action data, return values, contract rows) are read with the
    contract's ABI as of this block: the one the feed's ``account`` table deltas set
    (what a ``setabi`` action writes; the first block after the node's fresh start
    carries every account's), else the node's current one when the stream has a
    ``client``. A payload that cannot be read so stays bytes, and a member named after
    it with ``_error`` (``data_error``, ``return_value_error``, ``value_error``) says why.
    """
    @property
    def number(self) -> int:
        """The block number."""
    @property
    def id(self) -> str:
        """The block ID, 64 hex digits."""
    @property
    def previous(self) -> str | None:
        """The ID of the block before it, or None for the first block of the chain."""
    @property
    def head(self) -> int:
        """The node's head block number when it sent this block."""
    @property
    def head_id(self) -> str:
        """The node's head block ID when it sent this block."""
    @property
    def last_irreversible(self) -> int:
        """The node's last irreversible block number when it sent this block."""
    @property
    def last_irreversible_id(self) -> str:
        """The node's last irreversible block ID when it sent this block."""
    @property
    def raw_block(self) -> bytes | None:
        """The signed block in its binary form."""
    @property
    def raw_traces(self) -> bytes | None:
        """The transaction traces (``transaction_trace[]``) in their binary form."""
    @property
    def raw_deltas(self) -> bytes | None:
        """The table deltas (``table_delta[]``) in their binary form."""
    def signed_block(self) -> dict[str, Any] | None:
        """The signed block: its header, producer signature and transaction receipts.

        Returns:
            The block as Python data, or None when absent.

        Raises:
            ValueError: The payload is not a signed block of the node's ABI.
        """
    def traces(self) -> list[Any] | None:
        """The transaction traces, each with its action traces.

        Each action's ``data`` and ``return_value`` are read with its contract's ABI.

        Returns:
            The ``transaction_trace`` variants as Python data, or None when absent.

        Raises:
            ValueError: The payload is not transaction traces of the node's ABI.
        """
    def deltas(self) -> list[Any] | None:
        """The table deltas, each row's ``data`` read as the type the delta's table names.

        A ``contract_row``'s ``value`` is read as its table's type in the contract's ABI.

        Returns:
            The ``table_delta`` variants as Python data, or None when absent.

        Raises:
            ValueError: The payload or a row is not what the node's ABI describes.
        """
    def raw_actions(self) -> list[bytes]:
        """Each action trace of the block in its binary form, for reading many at once.

        Every item is one ``action_trace`` of the node's ABI (its variant tag, then the
        trace), in the order of the traces: ``stream.abi.decode_columns("action_trace",
        items)`` reads those of a block range into Arrow columns.

        Returns:
            The action traces' bytes (an empty list without traces).

        Raises:
            ValueError: The traces are not what the node's ABI describes.
        """

@final
class Fork:
    """Blocks already yielded that the chain no longer has; their replacements come next."""
    @property
    def rolled_back(self) -> list[tuple[int, str]]:
        """The rolled-back blocks as ``(number, id)``, newest first (the order to undo them)."""
    @property
    def block_num(self) -> int:
        """The lowest rolled-back block number, the first that the next block replaces."""
