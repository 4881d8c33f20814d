"""Client library for Antelope blockchains: chain values, ABIs, transactions and node access."""

import decimal
from typing import Self, final

from . import abi as abi, aio as aio, api as api, chain as chain, crypto as crypto, ship as ship, time as time

__version__: str
"""The module's version, the same as the package's: three numbers, such as ``"1.2.3"``."""

local: api.APIClient
"""A client of a node on this machine, ``http://127.0.0.1:8888``."""
vaulta: api.APIClient
"""A client of a public API endpoint of the Vaulta main network."""
jungle: api.APIClient
"""A client of a public API endpoint of the Jungle 4 test network."""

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
    that is exactly its text. Names hash as their text does, so a Name and its text
    are one key of a set or dict, and are ordered as the chain orders them, by value
    (not alphabetically: ``Name("a.b") < Name("a1")``).

    Args:
        name: The name's text, for example ``"eosio.token"``.

    Raises:
        ValueError: The text is not a valid name (too long, a character outside the
            alphabet, or not in normal form, such as ``"Alice"`` or ``"a."``).
    """
    def __new__(cls, name: str) -> Self: ...
    @staticmethod
    def from_int(value: int) -> Name:
        """The name of a 64-bit value; every value is a name.

        Args:
            value: 0 to 2**64 - 1.

        Returns:
            A new Name.

        Raises:
            OverflowError: The value is negative or does not fit 64 bits.
        """
    @property
    def value(self) -> int:
        """The chain's 64-bit value of the name (also ``int(name)``)."""
    def __int__(self) -> int: ...
    def __bytes__(self) -> bytes:
        """The binary form: the 64-bit value, 8 bytes little-endian.

        Returns:
            8 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __lt__(self, other: Name, /) -> bool: ...
    def __le__(self, other: Name, /) -> bool: ...
    def __gt__(self, other: Name, /) -> bool: ...
    def __ge__(self, other: Name, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Symbol:
    """A token symbol: its code (up to 7 letters ``A-Z``) and precision (0 to 18 decimals).

    ``str()`` gives ``4,EOS``. Symbols are equal when code and precision are;
    hashable; no order.

    Args:
        symbol: The text ``"{precision},{code}"``, for example ``"4,EOS"``.

    Raises:
        ValueError: The text is not a symbol.
    """
    def __new__(cls, symbol: str) -> Self: ...
    @property
    def precision(self) -> int:
        """The number of decimals, 0 to 18."""
    @property
    def code(self) -> str:
        """The symbol code, for example ``"EOS"``."""
    def __bytes__(self) -> bytes:
        """The binary form: the precision byte, then the code's letters, 8 bytes.

        Returns:
            8 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Asset:
    """An amount of a token: a whole number of units of 10**-precision, and the symbol.

    ``str()`` gives ``1.0000 EOS``. Arithmetic is exact and checked: ``+`` and ``-``
    between assets of one symbol, unary ``-``, ``*`` and ``//`` by an int (``//``
    rounds toward negative infinity). A result outside -(2**62 - 1) to 2**62 - 1 units
    raises ValueError, never a wrapped amount. Assets compare equal when amount and
    symbol are; they are ordered within one symbol; hashable.

    Args:
        asset: The text ``"{amount} {code}"``, for example ``"1.0000 EOS"``; the
            number of decimals written is the precision.

    Raises:
        ValueError: The text is not an asset.
    """
    def __new__(cls, asset: str) -> Self: ...
    @staticmethod
    def from_units(units: int, symbol: Symbol | str) -> Asset:
        """The asset of a number of the smallest units: ``from_units(10000, "4,EOS")`` is 1.0000 EOS.

        Args:
            units: The amount in units of 10**-precision.
            symbol: A Symbol or its text.

        Returns:
            A new Asset.

        Raises:
            ValueError: The amount is out of range, or the symbol text is invalid.
            TypeError: ``units`` is no int, or ``symbol`` neither a Symbol nor a str.
        """
    @staticmethod
    def from_decimal(value: decimal.Decimal | int, symbol: Symbol | str) -> Asset:
        """The asset of an exact decimal amount: ``from_decimal(Decimal("1.5"), "4,EOS")`` is 1.5000 EOS.

        Args:
            value: A ``decimal.Decimal`` or an int. Floats are refused: no value is rounded.
            symbol: A Symbol or its text.

        Returns:
            A new Asset.

        Raises:
            ValueError: The value needs more decimals than the precision, is not
                finite, or is out of range; or the symbol text is invalid.
            TypeError: ``value`` is a float or another type.
        """
    @property
    def units(self) -> int:
        """The amount in units of 10**-precision (10000 for 1.0000 EOS)."""
    @property
    def symbol(self) -> Symbol:
        """The symbol."""
    @property
    def precision(self) -> int:
        """The number of decimals of the symbol."""
    @property
    def code(self) -> str:
        """The symbol code, for example ``"EOS"``."""
    def to_decimal(self) -> decimal.Decimal:
        """The amount as an exact decimal number.

        Returns:
            A ``decimal.Decimal`` with the symbol's decimals: ``Decimal("1.0000")`` for 1.0000 EOS.
        """
    def __bytes__(self) -> bytes:
        """The binary form: the amount (8 bytes, little-endian), then the symbol.

        Returns:
            16 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __lt__(self, other: Asset, /) -> bool: ...
    def __le__(self, other: Asset, /) -> bool: ...
    def __gt__(self, other: Asset, /) -> bool: ...
    def __ge__(self, other: Asset, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __add__(self, other: Asset, /) -> Asset: ...
    def __sub__(self, other: Asset, /) -> Asset: ...
    def __neg__(self) -> Asset: ...
    def __mul__(self, other: int, /) -> Asset: ...
    def __rmul__(self, other: int, /) -> Asset: ...
    def __floordiv__(self, other: int, /) -> Asset: ...

@final
class ExtendedAsset:
    """An asset together with the account of its token contract.

    ``str()`` gives ``1.0000 EOS@eosio.token``; the JSON form of the chain is the
    object ``{"quantity": ..., "contract": ...}``. Equal when both parts are; hashable.

    Args:
        quantity: An Asset or its text.
        contract: The contract account: a Name or its text.

    Raises:
        ValueError: A text is not an asset or not a name.
        TypeError: An argument is neither the class nor a str.
    """
    def __new__(cls, quantity: Asset | str, contract: Name | str) -> Self: ...
    @property
    def quantity(self) -> Asset:
        """The asset."""
    @property
    def contract(self) -> str:
        """The contract account's name."""
    def __bytes__(self) -> bytes:
        """The binary form: the asset, then the contract name.

        Returns:
            24 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
