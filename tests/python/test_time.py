from datetime import datetime, timedelta, timezone

import pytest

from tovi.time import TimePoint, TimePointSec

SEC_KIND = "need a string, a datetime or a tuple (year, month, day, hour, minute, second)"
POINT_KIND = "need a string, a datetime or a tuple (year, month, day, hour, minute, second, millisecond)"
U32_RANGE = "date too far in the future: number of seconds exceeds `u32` capacity"
BEFORE_1970 = "date before 1970: number of seconds is negative and does not fit `u32`"


def test_time_point_sec_from_text():
    t = TimePointSec("2024-01-02T03:04:05")
    assert (t.year, t.month, t.day, t.hour, t.minute, t.second) == (2024, 1, 2, 3, 4, 5)
    assert str(t) == "2024-01-02T03:04:05.000"
    assert repr(t) == "<tovi.TimePointSec: 2024-01-02T03:04:05.000>"
    assert bytes(t) == bytes.fromhex("257d9365")
    assert t.to_datetime() == datetime(2024, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
    assert t.to_datetime().tzinfo is timezone.utc


def test_time_point_keeps_microseconds_from_text_only():
    t = TimePoint("2024-01-02T03:04:05.123456")
    assert t.to_datetime().microsecond == 123456
    assert t.milli == 123
    assert str(t) == "2024-01-02T03:04:05.123"
    dt = datetime(2024, 1, 2, 3, 4, 5, 123456)
    from_dt = TimePoint(dt)
    assert from_dt.to_datetime().microsecond == 123000
    assert from_dt != dt
    assert bytes(TimePoint("2024-01-02T03:04:05.123")) == bytes.fromhex("b8b34fc0ed0d0600")


def test_naive_datetimes_are_read_as_utc():
    t = TimePointSec(datetime(2024, 5, 6, 12, 0, 0))
    assert (t.hour, t.minute) == (12, 0)
    assert t == datetime(2024, 5, 6, 12, 0, 0)
    assert t == datetime(2024, 5, 6, 12, 0, 0, tzinfo=timezone.utc)


@pytest.mark.parametrize("cls", [TimePoint, TimePointSec])
@pytest.mark.parametrize("hours", [5, -3, 0])
def test_aware_datetimes_are_the_instant_they_name(cls, hours):
    zone = timezone(timedelta(hours=hours))
    aware = datetime(2024, 1, 1, 5, 0, tzinfo=zone)
    t = cls(aware)
    assert t.to_datetime() == aware
    assert (t.hour, t.day) == ((5 - hours) % 24, 1 if 5 - hours >= 0 else 31)
    # Equal to the same instant in any zone, and naive datetimes read as UTC.
    assert t == aware
    assert t == aware.astimezone(timezone(timedelta(hours=1, minutes=30)))
    assert t == aware.astimezone(timezone.utc).replace(tzinfo=None)
    assert t != aware.replace(tzinfo=timezone(timedelta(hours=hours + 1)))


def test_aware_datetime_beyond_the_second_range():
    with pytest.raises(ValueError, match="^date before 1970: number of seconds is negative"):
        TimePointSec(datetime(1970, 1, 1, 1, 0, tzinfo=timezone(timedelta(hours=2))))
    assert str(TimePointSec(datetime(2106, 2, 7, 8, 28, 15, tzinfo=timezone(timedelta(hours=2))))) == (
        "2106-02-07T06:28:15.000"
    )


@pytest.mark.parametrize(
    "value, note",
    [
        ((2024, 1, 2, 3, 4), "dt: 6 items are needed, not 5"),
        ((2024, -1, 2, 3, 4, 5), "dt[1]: not in 0..4294967295"),
        ((2024, 1.5, 2, 3, 4, 5), "dt[1]: 'float' object is not an integer"),
        ((2**40, 1, 2, 3, 4, 5), "dt[0]: not in -2147483648..2147483647"),
        ([2024, 1, 2, 3, 4, 5], None),  # not a tuple: the message says it all
    ],
)
def test_a_refused_tuple_says_why_in_a_note(value, note):
    with pytest.raises(ValueError) as info:
        TimePointSec(value)
    assert str(info.value) == SEC_KIND
    assert getattr(info.value, "__notes__", None) == (None if note is None else [note])


def test_tuples():
    assert str(TimePointSec((2024, 1, 2, 3, 4, 5))) == "2024-01-02T03:04:05.000"
    assert str(TimePoint((2024, 1, 2, 3, 4, 5, 6))) == "2024-01-02T03:04:05.006"
    assert TimePoint((2024, 1, 1, 0, 0, 59, 1500)) == TimePoint("2024-01-01T00:01:00.500")


@pytest.mark.parametrize(
    "cls, arg, message",
    [
        (TimePointSec, (2024, 1, 2, 3, 4), SEC_KIND),
        (TimePointSec, [2024, 1, 2, 3, 4, 5], SEC_KIND),
        (TimePointSec, 3.5, SEC_KIND),
        (TimePointSec, (2024, -1, 2, 3, 4, 5), SEC_KIND),
        (TimePointSec, (2024, 1.0, 2, 3, 4, 5), SEC_KIND),
        (TimePoint, (2024, 1, 2, 3, 4, 5), POINT_KIND),
        (TimePointSec, (2024, 2, 30, 0, 0, 0), "Invalid year-month-day: 2024-2-30"),
        (TimePoint, (2024, 1, 1, 0, 0, 0, 1000), "Invalid hour:minute:second.milli: 0:0:0.1000"),
        (TimePointSec, (2024, 1, 1, 24, 0, 0), "Invalid hour:minute:second: 24:0:0"),
        (TimePointSec, "1969-12-31T23:59:59", BEFORE_1970),
        (TimePointSec, "2106-02-07T06:28:16", U32_RANGE),
        (TimePointSec, datetime(1960, 1, 1), BEFORE_1970),
        (TimePointSec, (1969, 12, 31, 23, 59, 59), BEFORE_1970),
        (TimePointSec, "2024-01-02", "premature end of input"),
        (TimePointSec, "2024-01-02T03:04:05Z", "trailing input"),
    ],
)
def test_construction_errors(cls, arg, message):
    with pytest.raises(ValueError) as info:
        cls(arg)
    assert str(info.value) == message


def test_before_epoch_time_point():
    t = TimePoint("1969-12-31T23:59:59")
    assert t.to_datetime() == datetime(1969, 12, 31, 23, 59, 59, tzinfo=timezone.utc)
    assert TimePointSec("2106-02-07T06:28:15") == "2106-02-07T06:28:15.000"


def test_to_datetime_outside_python_range():
    with pytest.raises(ValueError):
        TimePoint((10000, 1, 1, 0, 0, 0, 0)).to_datetime()


def test_equality_rules():
    a = TimePointSec("2024-01-02T03:04:05")
    assert a == TimePointSec((2024, 1, 2, 3, 4, 5))
    assert (a == "2024-01-02T03:04:05") is False
    assert a == "2024-01-02T03:04:05.000"
    assert (a == TimePoint("2024-01-02T03:04:05")) is False
    assert (a == 1704164645) is False
    assert (a == "\ud800") is False and (TimePoint("2024-01-02T03:04:05") == "\ud800") is False
    assert a != 3
    with pytest.raises(TypeError):
        a < TimePoint("2024-01-02T03:04:05")  # noqa: B015  (only the same class is ordered)
    with pytest.raises(TypeError) as info:
        TimePoint()
    assert "missing 1 required positional argument: 'dt'" in str(info.value)


@pytest.mark.parametrize("cls, early, late", [
    (TimePoint, "1969-12-31T23:59:59.999", "2024-01-02T03:04:05.001"),
    (TimePointSec, "2024-01-02T03:04:04", "2024-01-02T03:04:05"),
])
def test_ordered_and_hashed_by_instant(cls, early, late):
    a, b = cls(early), cls(late)
    assert a < b and a <= a and b > a and b >= b and not (b < a)
    assert sorted([b, a, b]) == [a, b, b]
    # Hashed as the equal UTC datetime: one key. (A naive datetime equals it too, but
    # Python hashes naive and aware datetimes apart: no hash can match both.)
    assert hash(b) == hash(b.to_datetime())
    assert {b: 1}[b.to_datetime()] == 1 and len({a, cls(early), b}) == 2


def test_hash_outside_datetime_years():
    far = TimePoint((-5, 1, 1, 0, 0, 0, 0))
    assert hash(far) == hash(TimePoint((-5, 1, 1, 0, 0, 0, 0))) and far < TimePoint("1970-01-01T00:00:00")
