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
        (2**64, Exception, "JSON number out of range"),
        (-(2**63) - 1, Exception, "JSON number out of range"),
        (2**127, Exception, "JSON number out of range"),
        (2**200, OverflowError, "Python int larger than 128 bits"),
        (bytearray(b"ab"), TypeError, "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
        ({1: "a"}, TypeError, "unexpected type: 'int' object is not an instance of 'str'"),
        (object(), TypeError, "unsupported type object"),
    ],
)
def test_failures_raised_directly(value, exc, message):
    # Action data goes through the same conversion and raises the failure as it is.
    from tovi.chain import Action

    with pytest.raises(exc) as info:
        Action("eosio.token", "transfer", [], value)
    assert type(info.value) is exc
    assert str(info.value) == message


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
