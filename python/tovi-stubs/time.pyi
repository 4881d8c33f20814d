"""Time points in the chain's formats."""

import datetime
from typing import Self, final

@final
class TimePoint:
    """An instant with microsecond precision, UTC (the chain's ``time_point``).

    ``str()`` gives the chain's text form with milliseconds,
    ``2024-01-02T03:04:05.123``. A time point equals a TimePoint of the same instant,
    a str that is exactly its text form, and a UTC or naive datetime of the same
    instant. Time points are ordered by instant and hash as the UTC datetime of their
    instant does (not as their text or a naive datetime).

    Args:
        dt: A text such as ``"2024-01-02T03:04:05.123456"``, a ``datetime.datetime``
            (naive ones are read as UTC; below a millisecond is dropped), or a tuple
            ``(year, month, day, hour, minute, second, millisecond)``.

    Raises:
        ValueError: The text does not parse, the fields are not a valid date and
            time, or ``dt`` is none of the accepted kinds.
    """
    def __new__(cls, dt: str | datetime.datetime | tuple[int, int, int, int, int, int, int]) -> Self: ...
    @property
    def year(self) -> int:
        """The UTC calendar year."""
    @property
    def month(self) -> int:
        """The month, 1 to 12."""
    @property
    def day(self) -> int:
        """The day of the month, 1 to 31."""
    @property
    def hour(self) -> int:
        """The hour, 0 to 23."""
    @property
    def minute(self) -> int:
        """The minute, 0 to 59."""
    @property
    def second(self) -> int:
        """The second, 0 to 59."""
    @property
    def milli(self) -> int:
        """The milliseconds within the second, 0 to 999."""
    def to_datetime(self) -> datetime.datetime:
        """The instant as an aware datetime in UTC, with its microseconds.

        Returns:
            A ``datetime.datetime`` whose ``tzinfo`` is ``datetime.timezone.utc``.

        Raises:
            ValueError: The year lies outside 1 to 9999, which datetime cannot hold.
        """
    def __bytes__(self) -> bytes:
        """The binary form: microseconds since 1970, signed 64-bit little-endian.

        Returns:
            8 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __lt__(self, other: TimePoint, /) -> bool: ...
    def __le__(self, other: TimePoint, /) -> bool: ...
    def __gt__(self, other: TimePoint, /) -> bool: ...
    def __ge__(self, other: TimePoint, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class TimePointSec:
    """An instant in whole seconds, UTC, from 1970 to 2106 (the chain's ``time_point_sec``).

    ``str()`` gives the chain's text form, ``2024-01-02T03:04:05.000``. A time point
    equals a TimePointSec of the same instant, a str that is exactly its text form,
    and a UTC or naive datetime of the same instant. Time points are ordered by
    instant and hash as the UTC datetime of their instant does (not as their text
    or a naive datetime).

    Args:
        dt: A text such as ``"2024-01-02T03:04:05"``, a ``datetime.datetime`` (naive
            ones are read as UTC; fractions of a second are dropped), or a tuple
            ``(year, month, day, hour, minute, second)``.

    Raises:
        ValueError: The text does not parse, the fields are not a valid date and
            time, the instant lies outside 1970 to 2106, or ``dt`` is none of the
            accepted kinds.
    """
    def __new__(cls, dt: str | datetime.datetime | tuple[int, int, int, int, int, int]) -> Self: ...
    @property
    def year(self) -> int:
        """The UTC calendar year."""
    @property
    def month(self) -> int:
        """The month, 1 to 12."""
    @property
    def day(self) -> int:
        """The day of the month, 1 to 31."""
    @property
    def hour(self) -> int:
        """The hour, 0 to 23."""
    @property
    def minute(self) -> int:
        """The minute, 0 to 59."""
    @property
    def second(self) -> int:
        """The second, 0 to 59."""
    def to_datetime(self) -> datetime.datetime:
        """The instant as an aware datetime in UTC.

        Returns:
            A ``datetime.datetime`` whose ``tzinfo`` is ``datetime.timezone.utc``.
        """
    def __bytes__(self) -> bytes:
        """The binary form: seconds since 1970, unsigned 32-bit little-endian.

        Returns:
            4 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __lt__(self, other: TimePointSec, /) -> bool: ...
    def __le__(self, other: TimePointSec, /) -> bool: ...
    def __gt__(self, other: TimePointSec, /) -> bool: ...
    def __ge__(self, other: TimePointSec, /) -> bool: ...
    def __hash__(self) -> int: ...
