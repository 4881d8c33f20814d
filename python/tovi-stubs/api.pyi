"""Clients for an Antelope node's HTTP JSON API."""

from collections.abc import Iterable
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
        stall_timeout: Seconds a request may go without any progress (nothing sent or
            received) once connected; None for no limit.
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
                error status, it could not be reached, or ``path`` does not begin with
                ``"/"``.
            TimeoutError: ``HTTP error: ...`` (an HTTPError): a time limit was reached;
                the text names it.
            ValueError: ``JSON error: ...``: the answer is not JSON.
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
                ``JSON error: ...``: the answer is not JSON.
            HTTPError: ``HTTP error: ...`` (a RuntimeError): the node answered with an
                error status, or it could not be reached.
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
