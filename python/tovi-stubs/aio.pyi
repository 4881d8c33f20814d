"""The node client for asyncio: the requests of tovi.api, awaited."""

import asyncio
from collections.abc import Iterable
from typing import Any, Self, final

from .abi import ABI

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
