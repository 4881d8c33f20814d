"""Actions and transactions: build, sign and send them."""

import datetime
from collections.abc import Buffer, Sequence
from typing import Any, Literal, Self, TypeAlias, final

from .abi import ABI
from .api import APIClient, HTTPError
from .crypto import PrivateKey, Signature
from .time import TimePointSec

_PermissionLike: TypeAlias = PermissionLevel | str | tuple[str, str] | dict[str, str]

@final
class PermissionLevel:
    """An account and one of its permissions, ``actor@permission``, that authorizes an action.

    ``str()`` gives ``"alice@active"``. A level equals another level of the same two
    names, the tuple ``(actor, permission)`` of their texts, and a dict with exactly
    the keys ``"actor"`` and ``"permission"`` holding them. Wherever a level is taken,
    any of these forms is taken, and the text ``"alice@active"`` too. A level hashes
    as its tuple does; no order.

    Args:
        actor: The account's name, such as ``"alice"``.
        permission: The permission's name, such as ``"active"``.

    Raises:
        ValueError: A text is not a valid name.
    """
    def __new__(cls, actor: str, permission: str) -> Self: ...
    @staticmethod
    def from_py(other: _PermissionLike) -> PermissionLevel:
        """Make a level from any of the forms a level is written in.

        Args:
            other: A PermissionLevel (copied), the text ``"actor@permission"``, a tuple
                of two str ``(actor, permission)``, or a dict of exactly ``"actor"``
                and ``"permission"``.

        Returns:
            A new PermissionLevel.

        Raises:
            ValueError: ``other`` is none of these (lists are not taken), or a text is
                not a valid name.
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
    def __hash__(self) -> int: ...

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
        authorization: One level (a PermissionLevel, ``"alice@active"``, a tuple
            ``("alice", "active")`` or a dict ``{"actor": ..., "permission": ...}``)
            or a list of them.
        data: The packed arguments as bytes, or the arguments as Python data (usually
            a dict of the action's fields).
        abi: The contract's ABI, for a contract that does not ship with tovi (from
            :meth:`tovi.api.APIClient.get_abi` or a document of your own).
        strict: True: a member of the arguments that names no field of its struct
            is refused (a misspelled optional field would otherwise be left out
            without a word). None: the program's default
            (:func:`tovi.abi.set_strict_default`, False unless set).

    Raises:
        ValueError: A name is not valid, an authorization is not a permission level,
            the contract has no known ABI, or the arguments do not fit the action's
            type (with ``strict``, a member that names no field).
        TypeError: ``data`` holds a Python value with no JSON form.
        OverflowError: ``data`` holds an int of more than 128 bits.
    """
    def __new__(
        cls,
        account: str,
        name: str,
        authorization: _PermissionLike | list[_PermissionLike],
        data: bytes | Any,
        *,
        abi: ABI | None = None,
        strict: bool | None = None,
    ) -> Self: ...
    @staticmethod
    def from_bytes(data: Buffer) -> Action:
        """Read an action from its binary form (as ``bytes(action)`` gives it).

        Args:
            data: The packed action, every byte of it.

        Returns:
            A new Action.

        Raises:
            ValueError: The bytes do not hold exactly one action.
        """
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
    client: APIClient,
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
) -> Any:
    """Build, link, sign and send a transaction of one action; return the node's answer.

    The action is authorized by ``actor@permission``, or by ``authorization`` when
    given. The arguments are packed with ``abi`` when given, else with the contract's
    shipped ABI; for any other contract, its ABI is fetched from the node
    (:meth:`tovi.api.APIClient.get_abi`, cached by the client). The transaction is
    linked through ``client`` (one ``get_info`` request), signed with each key and
    sent; the contracts' console output goes to the log.

    Once the transaction was sent, every exception raised for it has the attribute
    ``transaction_id``: when the answer was lost (a time limit, a dropped connection),
    :func:`wait_for` with that ID tells what became of it.

    Args:
        client: The node to send to.
        actor: The account that acts; with ``permission``, the authorization when
            ``authorization`` is not given.
        signing_key: The key of the authorizing permission, or a list of keys for a
            transaction that needs several signatures.
        contract: The contract's account, such as ``"eosio.token"``.
        action: The action's name, such as ``"transfer"``.
        args: The action's arguments as Python data.
        abi: The contract's ABI, to use instead of the shipped or fetched one.
        permission: The permission of ``actor`` that authorizes the action.
        authorization: The action's authorization in full: one level in any form
            (``"alice@active"``, a tuple, a dict, a PermissionLevel) or a list.
        strict: True: a member of ``args`` that names no field is refused. None: the
            program's default (:func:`tovi.abi.set_strict_default`).

    Returns:
        The node's answer as Python data, with ``"transaction_id"`` and the
        ``"processed"`` traces, as :meth:`SignedTransaction.send` returns it.

    Raises:
        ValueError: A name or an authorization is not valid, the contract's ABI is
            neither shipped nor available from the node (the reason is in a note), the
            arguments do not fit, the node could not be reached (then also an
            HTTPError, or a TimeoutError when a time limit ended the request), or the
            node refused the transaction (``Nodeos error: ...`` with the node's
            message; then also a PushError).
        TypeError: ``args`` holds a Python value with no JSON form, or a key is not a
            PrivateKey.
        OverflowError: ``args`` holds an int of more than 128 bits.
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
            Action objects or :meth:`Action.to_dict` forms) and
            ``"transaction_extensions"``; missing keys take their defaults (zero,
            empty).

    Raises:
        ValueError: A key is unknown, or a value does not fit its field.
        OverflowError: ``tx`` holds an int of more than 128 bits.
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
    @property
    def id(self) -> str:
        """The transaction's ID, the lower-case hex SHA-256 of its packed form.

        What the node reports as ``"transaction_id"``, known before sending.
        """
    @property
    def chain_id(self) -> str | None:
        """The chain ID it is linked or prepared for (hex), or None."""
    @staticmethod
    def from_bytes(data: Buffer) -> Transaction:
        """Read a transaction from its packed form (``bytes(tx)``, a ``packed_trx``).

        Args:
            data: The packed transaction, every byte of it.

        Returns:
            A new, unlinked Transaction.

        Raises:
            ValueError: The bytes do not hold exactly one transaction.
        """
    def link(self, client: APIClient, *, expire_in: int = 120) -> None:
        """Tie the transaction to the node's chain: reference block, chain ID, expiration.

        One ``get_info`` request: the reference block is the last irreversible one, the
        expiration is the head block's time plus ``expire_in`` seconds. The client is
        kept for :meth:`SignedTransaction.send`. Linking again refreshes all of it.

        Args:
            client: The node to ask, and to send to later.
            expire_in: Seconds from the head block's time to the expiration (nodes
                take at most an hour by default).

        Raises:
            HTTPError: The node could not be reached or answered with an error status (a
                RuntimeError; TimeoutError when a time limit ended the request).
            RuntimeError: The node's answer lacks a field or holds one that does not
                read, or its head block time leaves no room for the expiration.
        """
    def prepare(
        self, chain_id: str, ref_block: str, expiration: TimePointSec | str | datetime.datetime | tuple[int, ...]
    ) -> None:
        """Tie the transaction to a chain without asking a node (offline signing).

        Sets what :meth:`link` takes from a node: the reference block and the chain ID
        (for signing), and the expiration. The client, if any, is kept.

        Args:
            chain_id: The chain's ID, 64 hex digits.
            ref_block: The ID of a recent block (64 hex digits), such as a node's
                ``last_irreversible_block_id``.
            expiration: When the transaction expires, as :class:`tovi.time.TimePointSec`
                takes it.

        Raises:
            ValueError: An ID is not 64 hex digits, or the expiration does not read.
        """
    def signing_digest(self, chain_id: str) -> bytes:
        """The digest that signatures of this transaction sign, for the chain ``chain_id``.

        SHA-256 over the chain ID, the packed transaction and 32 zero bytes: what a
        signer elsewhere (a hardware wallet, a co-signer) signs with
        :meth:`tovi.crypto.PrivateKey.sign`.

        Args:
            chain_id: The chain's ID, 64 hex digits.

        Returns:
            32 bytes.

        Raises:
            ValueError: ``chain_id`` is not 64 hex digits.
        """
    def sign(self, *keys: PrivateKey, chain_id: str | None = None) -> SignedTransaction:
        """Sign the transaction for its chain, once with each key.

        Args:
            *keys: The keys of the authorizing permissions, K1 or R1 (R1 signatures
                take a random nonce, with a low s as the chain requires); none gives a
                SignedTransaction without signatures, to add them to later.
            chain_id: The chain's ID (64 hex digits) when the transaction is neither
                linked nor prepared.

        Returns:
            A new SignedTransaction with one signature a key, in order; this
            transaction is unchanged.

        Raises:
            ValueError: The transaction has no chain ID, or ``chain_id`` is not valid.
            TypeError: A key is not a PrivateKey.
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
    """A transaction with its signatures, ready to send.

    Made by :meth:`Transaction.sign` or read back with :meth:`from_bytes` or
    :meth:`from_dict`; calling the class raises TypeError. Objects never change:
    :meth:`sign` and :meth:`with_signatures` give new ones.
    """
    @property
    def id(self) -> str:
        """The transaction's ID (as ``Transaction.id``), known before sending."""
    @property
    def signatures(self) -> list[Signature]:
        """The signatures, in order (new objects at each read)."""
    @property
    def transaction(self) -> Transaction:
        """The signed transaction (a new object at each read)."""
    @staticmethod
    def from_bytes(data: Buffer) -> SignedTransaction:
        """Read a signed transaction from the chain's binary form (``bytes(signed)``).

        Args:
            data: The packed transaction, its signatures and its context-free data.

        Returns:
            A new SignedTransaction, unlinked (give :meth:`send` a client).

        Raises:
            ValueError: The bytes do not hold exactly one signed transaction.
        """
    @staticmethod
    def from_dict(body: dict[str, Any]) -> SignedTransaction:
        """Read the node's packed form, as ``to_dict`` writes it.

        Args:
            body: ``{"signatures", "compression", "packed_context_free_data",
                "packed_trx"}``; compression must be none (False, 0 or ``"none"``).

        Returns:
            A new SignedTransaction, unlinked (give :meth:`send` a client).

        Raises:
            ValueError: A member is unknown or does not read.
        """
    def sign(self, *keys: PrivateKey, chain_id: str | None = None) -> SignedTransaction:
        """Add a signature with each key (a second signer's step).

        Args:
            *keys: The further keys.
            chain_id: The chain's ID (64 hex digits) when the transaction is neither
                linked nor prepared (as after :meth:`from_bytes`).

        Returns:
            A new SignedTransaction: these signatures, then one a key.

        Raises:
            ValueError: No chain ID is known, or ``chain_id`` is not valid.
            TypeError: A key is not a PrivateKey.
        """
    def with_signatures(self, *signatures: Signature | str) -> SignedTransaction:
        """Add signatures made elsewhere: a hardware wallet, a co-signer.

        Each signs :meth:`Transaction.signing_digest`; they are not checked here (the
        node checks them).

        Args:
            *signatures: Signature objects or their texts (``"SIG_K1_..."``).

        Returns:
            A new SignedTransaction: these signatures, then the given ones.

        Raises:
            ValueError: A text is not a signature.
            TypeError: A signature is neither a Signature nor a str.
        """
    def to_dict(self) -> dict[str, Any]:
        """The request body sent to the node (its packed form).

        Returns:
            A dict with ``"signatures"`` (texts), ``"compression"`` (False),
            ``"packed_content_free_data"`` (hex) and ``"packed_trx"`` (hex).
        """
    def __bytes__(self) -> bytes:
        """The chain's binary form: packed transaction, signatures, context-free data.

        Returns:
            The bytes :meth:`from_bytes` reads.
        """
    def send(
        self, *, retry_blocks: int | None = None, return_failure_trace: bool = True, client: APIClient | None = None
    ) -> Any:
        """Send to the node that linked the transaction and return its answer.

        The client sends a push to another of its endpoints only when it surely never
        reached the first; otherwise the failure is raised as it is. Every exception
        raised once the transaction was sent has the attribute ``transaction_id``
        (:attr:`id`), for :func:`wait_for`.

        Args:
            retry_blocks: None: send through ``push_transaction``. A number: send
                through ``send_transaction2``, asking the node to retry the transaction
                for that many blocks (0: until it is irreversible). Only an API node with
                transaction retry serves this; a producer refuses it (``unsupported_feature``).
            return_failure_trace: With ``retry_blocks``: the node answers a refused
                transaction with its trace, whose error is raised as PushError.
            client: The node to send to, in place of the one that linked it (for a
                transaction prepared offline or read back).

        Returns:
            The node's answer as Python data, with ``"transaction_id"`` and the
            ``"processed"`` traces.

        Raises:
            PushError: The node refused the transaction (a RuntimeError; ``Nodeos
                error: ...`` with the node's error; ``code`` and ``name`` are the node's).
            HTTPError: The node could not be reached, or answered with an error status
                (a RuntimeError; TimeoutError when a time limit ended the request).
            RuntimeError: The answer is not a push result (``Nodeos error: not a push
                result: ...``), or no client is known (never linked, none given).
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
        transaction_id: The transaction's ID (:attr:`Transaction.id`, the
            ``"transaction_id"`` of the node's answer, or the ``transaction_id`` of
            an exception raised after sending).
        until: ``"executed"``: in a block; ``"irreversible"``: in an irreversible block.
        timeout: Seconds to wait at most; None for no limit.

    Returns:
        The last status answer as Python data (``"state"``, block and head fields).

    Raises:
        PushError: The node reports the transaction failed, or no longer knows it and
            its expiration has passed.
        TimeoutError: The state was not reached within ``timeout`` (from tovi.api).
        HTTPError: A status request failed.
        ValueError: ``until`` is neither of the two, ``timeout`` is not positive, or
            ``transaction_id`` is not 64 hex digits (nothing is asked).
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
