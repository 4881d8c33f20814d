"""Python data to JSON and back, seen through a node that echoes what it is sent."""

import collections
import dataclasses

import pytest


@pytest.fixture
def echo(client):
    return lambda value: client.call("/devnode/echo", value)


def test_plain_values_round_trip(echo):
    value = {"a": [1, -2, 3.5, True, None, "x"], "b": {"nested": []}}
    assert echo(value) == value
    assert echo({"t": True})["t"] is True
    assert list(echo({"z": 1, "a": 2, "m": 3})) == ["z", "a", "m"]


@pytest.mark.parametrize("n", [2**64 - 1, -(2**63), 2**63, 0])
def test_integers_in_range(echo, n):
    assert echo([n]) == [n]


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (2**64, ValueError, "JSON number out of range"),
        (-(2**63) - 1, ValueError, "JSON number out of range"),
        (2**127, ValueError, "JSON number out of range"),
        (b"ab", TypeError, "invalid type: byte array, expected any valid JSON value"),
        (2**200, OverflowError, "Python int larger than 128 bits"),
        (bytearray(b"ab"), TypeError, "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
        ({1: "a"}, TypeError, "unexpected type: 'int' object is not an instance of 'str'"),
        (object(), TypeError, "unsupported type object"),
    ],
)
def test_failures_raised_directly(value, exc, message):
    # A transaction's content goes through the same conversion and raises the failure as it is.
    from tovi.chain import Transaction

    with pytest.raises(exc) as info:
        Transaction(value)
    assert type(info.value) is exc
    assert str(info.value) == message


@pytest.mark.parametrize(
    "value, exc, message, notes",
    [
        # The two kinds whose text names no item say where they are.
        ({"actions": [{"data": b"x"}]}, TypeError, "actions[0].data: invalid type: byte array, expected any valid JSON value", None),
        ({"a": [[1, {"b": 2**64}]]}, ValueError, "a[0][1].b: JSON number out of range", None),
        # The others keep their text and get the item in a note.
        ({"a": [1, object()]}, TypeError, "unsupported type object", ["at a[1]"]),
        ([{1: 2}], TypeError, "unexpected type: 'int' object is not an instance of 'str'", ["at [0]"]),
        ({"x": [2**200]}, OverflowError, "Python int larger than 128 bits", ["at x[0]"]),
    ],
)
def test_failures_inside_a_value_name_the_item(value, exc, message, notes):
    from tovi.chain import Transaction

    with pytest.raises(exc) as info:
        Transaction(value)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == notes


class Claims(collections.abc.Sequence):
    """A sequence whose __len__ claims more items than it has."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i < 2:
            return i
        raise IndexError(i)


@pytest.mark.parametrize("make", ["action", "transaction", "call"])
def test_a_length_claim_reserves_nothing(make, client):
    import sys

    from tovi.chain import Action, Transaction

    convert = {
        "action": lambda v: Action("eosio.token", "transfer", [], v),
        "transaction": lambda v: Transaction({"actions": v}),
        "call": lambda v: client.call("/devnode/echo", v),
    }[make]
    # Beyond any array: refused before an item is read.
    with pytest.raises(ValueError, match="a sequence of 9223372036854775807 items is longer than any array can be"):
        convert(Claims(sys.maxsize))
    # Within reach, but the items end early: the sequence's own exception.
    with pytest.raises(ValueError if make == "call" else IndexError, match="2"):
        convert(Claims(2**40))


def test_other_containers(echo):
    assert echo(range(3)) == [0, 1, 2]
    assert echo((1, 2)) == [1, 2]
    assert echo({5}) == [5]
    assert echo(frozenset()) == []
    assert echo(collections.OrderedDict(b=1, a=2)) == {"b": 1, "a": 2}
    assert echo(float("nan")) is None
    assert echo([float("inf")]) == [None]


def test_dataclass(echo):
    @dataclasses.dataclass
    class Point:
        x: int
        y: str

    assert list(echo(Point(1, "a")).items()) == [("x", 1), ("y", "a")]


def test_python_exception_while_reading(echo):
    class Broken(collections.abc.Sequence):
        def __len__(self):
            raise ZeroDivisionError("no length")

        def __getitem__(self, i):
            return i

    with pytest.raises(ValueError) as info:
        echo(Broken())
    assert str(info.value) == "ZeroDivisionError: no length"


def test_deep_nesting_is_a_recursion_error(echo):
    value = []
    for _ in range(100000):
        value = [value]
    with pytest.raises(ValueError, match="RecursionError"):
        echo(value)
