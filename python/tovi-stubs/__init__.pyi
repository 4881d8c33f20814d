"""Client library for Antelope blockchains: chain values, ABIs, transactions and node access."""

from typing import Self, final

from . import abi as abi, api as api, chain as chain, crypto as crypto, time as time

__version__: str

local: api.APIClient
vaulta: api.APIClient
jungle: api.APIClient

class FatalError(BaseException):
    """Raised when an internal invariant of tovi is broken or an unimplemented path is taken.

    It derives from BaseException, so ``except Exception`` does not catch it. Its one
    argument is the message. The call that raised it has failed; the interpreter and
    the module go on working.
    """

@final
class Name:
    """An account, action, table or permission name, held as the chain's 64-bit value.

    A name has up to 13 characters: up to 12 of ``a-z``, ``1-5`` and ``.``, and a 13th
    of ``a-j``, ``1-5`` and ``.``; it does not end with a dot. ``Name("")`` is the
    empty name (value 0). A name equals another Name with the same value and a str
    that is exactly its text; names are unhashable and have no order.

    Args:
        name: The name's text, for example ``"eosio.token"``.

    Raises:
        ValueError: The text is not a valid name (too long, a character outside the
            alphabet, or not in normal form, such as ``"Alice"`` or ``"a."``).
    """
    def __new__(cls, name: str) -> Self: ...
    def __bytes__(self) -> bytes:
        """The binary form: the 64-bit value, 8 bytes little-endian.

        Returns:
            8 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]
