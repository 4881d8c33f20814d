"""Clients for an Antelope node's HTTP JSON API."""

from typing import Any, Self, final

from .abi import ABI

@final
class APIClient:
    """A client of one node's HTTP JSON API, shared by every transaction linked through it.

    Nothing is checked or connected when it is made: the endpoint is used as given
    (trailing slashes removed) by the first request. Requests block the calling thread
    until the answer is read. One client may be used by several threads at once.

    Args:
        endpoint: The node's base URL, such as ``"http://127.0.0.1:8888"``.
    """
    def __new__(cls, endpoint: str) -> Self: ...
    def get(self, path: str) -> Any:
        """Send a GET request and return the JSON answer as Python data.

        Args:
            path: The API path, such as ``"/v1/chain/get_info"``.

        Returns:
            The answer: dicts keep the members in the order received.

        Raises:
            RuntimeError: ``HTTP error: ...``: the node answered with an error status,
                or it could not be reached.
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
            RuntimeError: ``HTTP error: ...``: the node answered with an error status,
                or it could not be reached.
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
