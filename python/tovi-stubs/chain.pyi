"""Actions and transactions: build, sign and send them."""

from typing import Any, Literal, Self, final

from .abi import ABI
from .api import APIClient, HTTPError
from .crypto import PrivateKey
from .time import TimePointSec

@final
class PermissionLevel:
    """An account and one of its permissions, ``actor@permission``, that authorizes an action.

    ``str()`` gives ``"alice@active"``. A level equals another level of the same two
    names, the tuple ``(actor, permission)`` of their texts, and a dict with exactly
    the keys ``"actor"`` and ``"permission"`` holding them. Unhashable; no order.

    Args:
        actor: The account's name, such as ``"alice"``.
        permission: The permission's name, such as ``"active"``.

    Raises:
        ValueError: A text is not a valid name.
    """
    def __new__(cls, actor: str, permission: str) -> Self: ...
    @staticmethod
    def from_py(other: PermissionLevel | tuple[str, str]) -> PermissionLevel:
        """Make a level from another level or from a tuple ``(actor, permission)``.

        Args:
            other: A PermissionLevel (copied) or a tuple of two str.

        Returns:
            A new PermissionLevel.

        Raises:
            ValueError: ``other`` is neither (lists and dicts are not taken), or a text
                is not a valid name.
        """
    @property
    def actor(self) -> str:
        """The account's name."""
    @property
    def permission(self) -> str:
        """The permission's name."""
    def __bytes__(self) -> bytes:
        """The binary form: the two names, 8 bytes each.

        Returns:
            16 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class Action:
    """A call of a contract's action with its arguments, packed to the chain's binary form.

    Arguments given as Python data are packed with ``abi`` when given, else with the
    contract's ABI, looked up by the account's name among the ABIs that ship with tovi
    (eosio, eosio.token, core.vaulta); arguments already packed are given as bytes. An action equals
    another action with the same fields, its own ``to_dict()`` and its own
    ``decoded()``. Unhashable; no order.

    Args:
        account: The contract's account, such as ``"eosio.token"``.
        name: The action's name, such as ``"transfer"``.
        authorization: One level (a PermissionLevel or a tuple
            ``("alice", "active")``) or a list of them.
        data: The packed arguments as bytes, or the arguments as Python data (usually
            a dict of the action's fields).
        abi: The contract's ABI, for a contract that does not ship with tovi (from
            :meth:`tovi.api.APIClient.get_abi` or a document of your own).

    Raises:
        ValueError: A name is not valid, an authorization is not a permission level,
            the contract has no known ABI, or the arguments do not fit the action's
            type.
        TypeError: ``data`` holds a Python value with no JSON form.
    """
    def __new__(
        cls,
        account: str,
        name: str,
        authorization: PermissionLevel | tuple[str, str] | list[PermissionLevel | tuple[str, str]],
        data: bytes | Any,
        *,
        abi: ABI | None = None,
    ) -> Self: ...
    @property
    def account(self) -> str:
        """The contract's account name."""
    @property
    def name(self) -> str:
        """The action's name."""
    @property
    def authorization(self) -> list[PermissionLevel]:
        """The authorizing permission levels, in order (new objects at each read)."""
    @property
    def data(self) -> bytes:
        """The packed arguments."""
    def decoded(self) -> dict[str, Any]:
        """The whole action with its arguments decoded by the contract's shipped ABI.

        Returns:
            A dict with ``"account"``, ``"name"``, ``"authorization"`` (a list of dicts)
            and ``"data"`` (the decoded arguments).

        Raises:
            ValueError: The contract has no shipped ABI, or the data does not decode.
        """
    def decode_data(self) -> Any:
        """The arguments decoded by the contract's shipped ABI.

        Returns:
            The arguments as Python data, usually a dict of the action's fields.

        Raises:
            ValueError: The contract has no shipped ABI, or the data does not decode.
        """
    def decode_data_with_abi(self, abi: ABI) -> Any:
        """The arguments decoded by the given ABI.

        Args:
            abi: The contract's ABI.

        Returns:
            The arguments as Python data, usually a dict of the action's fields.

        Raises:
            ValueError: The ABI has no such action, or the data does not decode.
        """
    def to_dict(self) -> dict[str, Any]:
        """The action as plain data, the form transactions are built from.

        Returns:
            A dict with ``"account"``, ``"name"``, ``"authorization"`` (a list of dicts
            with ``"actor"`` and ``"permission"``) and ``"data"`` (lower-case hex).
        """
    def __bytes__(self) -> bytes:
        """The binary form of the whole action: account, name, authorization, data.

        Returns:
            The packed action.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

def push_action(
    client: APIClient, actor: str, signing_key: PrivateKey, contract: str, action: str, args: Any, *,
    abi: ABI | None = None
) -> None:
    """Build, link, sign and send a transaction of one action, authorized by ``actor@active``.

    The arguments are packed with ``abi`` when given, else with the contract's shipped
    ABI; for any other contract, its ABI is fetched from the node
    (:meth:`tovi.api.APIClient.get_abi`, cached by the client). The transaction is
    linked through ``client`` (one ``get_info`` request), signed with ``signing_key``
    and sent; the contracts' console output goes to the log.

    Args:
        client: The node to send to.
        actor: The account that signs and authorizes.
        signing_key: The key of ``actor@active``.
        contract: The contract's account, such as ``"eosio.token"``.
        action: The action's name, such as ``"transfer"``.
        args: The action's arguments as Python data.
        abi: The contract's ABI, to use instead of the shipped or fetched one.

    Raises:
        ValueError: A name is not valid, the contract's ABI is neither shipped nor
            available from the node (the reason is in a note), the arguments
            do not fit, the node could not be reached, or the node refused the
            transaction (``Nodeos error: ...`` with the node's message).
        ValueError: A name is not valid, the contract has no shipped ABI, the arguments
            do not fit, the node could not be reached (then also an HTTPError, or a
            TimeoutError when a time limit ended the request), or the node refused the
            transaction (``Nodeos error: ...`` with the node's message; then also a
            PushError).
        TypeError: ``args`` holds a Python value with no JSON form.
    """

@final
class Transaction:
    """A transaction: the actions to run and the header that ties them to the chain.

    Build it from plain data, then :meth:`link` it to a node, :meth:`sign` it and
    :meth:`~SignedTransaction.send` the result. A transaction starts unlinked whatever
    ``tx`` holds; ``link`` is the only method that changes it.

    Args:
        tx: A dict with any of the keys ``"expiration"``, ``"ref_block_num"``,
            ``"ref_block_prefix"``, ``"max_net_usage_words"``, ``"max_cpu_usage_ms"``,
            ``"delay_sec"``, ``"context_free_actions"``, ``"actions"`` (lists of
            :meth:`Action.to_dict` forms) and ``"transaction_extensions"``; missing
            keys take their defaults (zero, empty).

    Raises:
        ValueError: A key is unknown, or a value does not fit its field.
    """
    def __new__(cls, tx: Any) -> Self: ...
    @property
    def expiration(self) -> TimePointSec:
        """When the transaction expires (a new object at each read)."""
    @property
    def ref_block_num(self) -> int:
        """The low 16 bits of the reference block's number."""
    @property
    def ref_block_prefix(self) -> int:
        """Bytes 8 to 11 of the reference block's ID, read little-endian."""
    @property
    def max_net_usage_words(self) -> int:
        """The network usage limit in 8-byte words; 0 for none of its own."""
    @property
    def max_cpu_usage_ms(self) -> int:
        """The CPU time limit in milliseconds; 0 for none of its own."""
    @property
    def delay_sec(self) -> int:
        """The delay before the actions run, in seconds."""
    @property
    def context_free_actions(self) -> list[Action]:
        """The context-free actions, in order (new objects at each read)."""
    @property
    def actions(self) -> list[Action]:
        """The actions, in order (new objects at each read)."""
    @property
    def transaction_extensions(self) -> list[tuple[int, bytes]]:
        """The extensions as ``(type, data)`` pairs, in order."""
    def link(self, client: APIClient) -> None:
        """Tie the transaction to the node's chain: reference block, chain ID, expiration.

        One ``get_info`` request: the reference block is the last irreversible one, the
        expiration is the head block's time plus 120 seconds. The client is kept for
        :meth:`SignedTransaction.send`. Linking again refreshes all of it.

        Args:
            client: The node to ask, and to send to later.

        Raises:
            HTTPError: The node could not be reached or answered with an error status (a
                RuntimeError; TimeoutError when a time limit ended the request).
            RuntimeError: The node's answer lacks a field or holds one that does not
                read, or its head block time leaves no room for the expiration.
        """
    def sign(self, key: PrivateKey) -> SignedTransaction:
        """Sign the linked transaction for its chain.

        Args:
            key: The key of the authorizing permission, K1 or R1 (R1 signatures take a
                random nonce, with a low s as the chain requires).

        Returns:
            A new SignedTransaction with one signature; this transaction is unchanged.

        Raises:
            ValueError: The transaction is not linked, or the key cannot sign.
        """
    def to_dict(self) -> dict[str, Any]:
        """The transaction as plain data, the form the constructor takes.

        Returns:
            A dict of the nine fields, ``"expiration"`` as text, actions as
            :meth:`Action.to_dict` forms, extensions as ``(type, hex)`` pairs.
        """
    def __bytes__(self) -> bytes:
        """The packed transaction, the bytes that are signed and sent.

        Returns:
            The binary form (16 zero bytes for an empty transaction).
        """

@final
class SignedTransaction:
    """A transaction with its signature, ready to send.

    Made by :meth:`Transaction.sign` only; calling the class raises TypeError.
    """
    def to_dict(self) -> dict[str, Any]:
        """The request body sent to the node.

        Returns:
            A dict with ``"signatures"`` (texts), ``"compression"`` (False),
            ``"packed_content_free_data"`` (hex) and ``"packed_trx"`` (hex).
        """
    def send(self, *, retry_blocks: int | None = None, return_failure_trace: bool = True) -> Any:
        """Send to the node that linked the transaction and return its answer.

        The client sends a push to another of its endpoints only when it surely never
        reached the first; otherwise the failure is raised as it is.

        Args:
            retry_blocks: None: send through ``push_transaction``. A number: send
                through ``send_transaction2``, asking the node to retry the transaction
                for that many blocks (0: until it is irreversible). Only an API node with
                transaction retry serves this; a producer refuses it (``unsupported_feature``).
            return_failure_trace: With ``retry_blocks``: the node answers a refused
                transaction with its trace, whose error is raised as PushError.

        Returns:
            The node's answer as Python data, with ``"transaction_id"`` and the
            ``"processed"`` traces.

        Raises:
            PushError: The node refused the transaction (a RuntimeError; ``Nodeos
                error: ...`` with the node's error; ``code`` and ``name`` are the node's).
            HTTPError: The node could not be reached, or answered with an error status
                (a RuntimeError; TimeoutError when a time limit ended the request).
            RuntimeError: The answer is not a push result (``Nodeos error: not a push
                result: ...``), or the transaction was never linked.
        """

def wait_for(
    client: APIClient,
    transaction_id: str,
    *,
    until: Literal["executed", "irreversible"] = "irreversible",
    timeout: float | None = 120.0,
) -> Any:
    """Poll ``/v1/chain/get_transaction_status`` until the transaction is final.

    Args:
        client: The node to ask.
        transaction_id: The transaction's ID (the ``"transaction_id"`` of
            :meth:`SignedTransaction.send`'s answer).
        until: ``"executed"``: in a block; ``"irreversible"``: in an irreversible block.
        timeout: Seconds to wait at most; None for no limit.

    Returns:
        The last status answer as Python data (``"state"``, block and head fields).

    Raises:
        PushError: The node reports the transaction failed, or no longer knows it and
            its expiration has passed.
        TimeoutError: The state was not reached within ``timeout`` (from tovi.api).
        HTTPError: A status request failed.
        ValueError: ``until`` is neither of the two, or ``timeout`` is not positive.
    """

class PushError(HTTPError, ValueError):
    """The node refused a transaction.

    Both a ValueError (as ``push_action`` raises) and a RuntimeError (as
    ``SignedTransaction.send`` raises), so that code catching either goes on working.
    """

    code: int | None
    """The node's error code, such as 3050003, or None."""
    name: str | None
    """The node's error name, such as ``"eosio_assert_message_exception"``, or None."""
