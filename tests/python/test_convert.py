"""Python data to JSON and back, seen through a node that echoes what it is sent."""

import collections
import dataclasses
import subprocess
import sys

import pytest


@pytest.fixture
def echo(client):
    return lambda value: client.call("/devnode/echo", value)


def test_plain_values_round_trip(echo):
    value = {"a": [1, -2, 3.5, True, None, "x"], "b": {"nested": []}}
    assert echo(value) == value
    assert echo({"t": True})["t"] is True
    assert list(echo({"z": 1, "a": 2, "m": 3})) == ["z", "a", "m"]


@pytest.mark.parametrize(
    "n", [2**64 - 1, -(2**63), 2**63, 0, 2**64, -(2**63) - 1, 2**127, 2**128 - 1, -(2**127)]
)
def test_integers_up_to_128_bits_stay_exact(echo, n):
    assert echo([n]) == [n]


def test_integers_beyond_64_bits_fill_128_bit_fields():
    from tovi.chain import Action

    # eosio::onerror's sender_id is a uint128.
    action = Action("eosio", "onerror", [], {"sender_id": 2**128 - 1, "sent_trx": ""})
    assert action.data == b"\xff" * 16 + b"\x00"
    assert action.decode_data()["sender_id"] == str(2**128 - 1)
    with pytest.raises(ValueError, match="cannot convert given variant -18446744073709551616 to type"):
        Action("eosio", "onerror", [], {"sender_id": -(2**64), "sent_trx": ""})


@pytest.fixture
def answering():
    """`answering(body)`: the URL of a server (in a process of its own) that answers every
    request with that JSON text."""
    servers = []
    script = (
        "import http.server, sys\n"
        "body = sys.stdin.buffer.read()\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(200)\n"
        "        self.send_header('Content-Length', str(len(body)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body)\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n"
    )

    def start(body):
        process = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        servers.append(process)
        process.stdin.write(body.encode())
        process.stdin.close()
        return f"http://127.0.0.1:{int(process.stdout.readline())}"

    yield start
    for process in servers:
        process.kill()
        process.wait()
        process.stdout.close()


def test_big_numbers_in_answers(answering):
    from tovi.api import APIClient

    # 5000 digits: beyond Python's own limit for reading integers from text.
    url = answering(f'{{"u": 18446744073709551616, "i": -{"7" * 5000}, "huge": 1e999, "tiny": -1e-999, "f": 1.5}}')
    answer = APIClient(url).get("/v1/chain/get_info")
    sevens = 7 * (10**5000 - 1) // 9
    assert answer == {"u": 2**64, "i": -sevens, "huge": float("inf"), "tiny": -0.0, "f": 1.5}
    assert type(answer["u"]) is int


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (2**128, OverflowError, "Python int larger than 128 bits"),
        (-(2**127) - 1, OverflowError, "Python int larger than 128 bits"),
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


@pytest.mark.parametrize("direct", [True, False])
@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda big: __import__("tovi").abi.ABI('{"version":"eosio::abi/1.1"}').encode("uint128", big),
         OverflowError, "Python int larger than 128 bits"),
        (lambda big: __import__("tovi").chain.Action("eosio", "onerror", [], {"sender_id": big, "sent_trx": ""}),
         OverflowError, "Python int larger than 128 bits"),
        (lambda big: __import__("tovi").chain.Transaction({"delay_sec": big}),
         OverflowError, "Python int larger than 128 bits"),
        (lambda big: __import__("tovi").chain.push_action(
            __import__("tovi").api.APIClient("http://127.0.0.1:9"), "alice", __import__("tovi").crypto.PrivateKey.eosio_dev(),
            "eosio.token", "transfer", {"memo": big}),
         OverflowError, "Python int larger than 128 bits"),
        # A request body that cannot be written is documented as a ValueError.
        (lambda big: __import__("tovi").api.APIClient("http://127.0.0.1:9").call("/v1/x", [big]),
         ValueError, "OverflowError: Python int larger than 128 bits"),
    ],
)
def test_ints_beyond_128_bits_raise_the_documented_type_on_every_path(call, exc, message, direct):
    # The docstrings name OverflowError where Python data is packed or read into a
    # transaction, ValueError for a request body; nothing reaches the network.
    import tovi

    was = tovi._direct_codec(direct)
    try:
        with pytest.raises(exc) as info:
            call(2**128)
        assert type(info.value) is exc and str(info.value) == message
    finally:
        tovi._direct_codec(was)


@pytest.mark.parametrize(
    "value, exc, message, notes",
    [
        # The kind whose text names no item says where it is.
        ({"actions": [{"data": b"x"}]}, TypeError, "actions[0].data: invalid type: byte array, expected any valid JSON value", None),
        # The others keep their text and get the item in a note.
        ({"a": [1, object()]}, TypeError, "unsupported type object", ["at a[1]"]),
        ([{1: 2}], TypeError, "unexpected type: 'int' object is not an instance of 'str'", ["at [0]"]),
        ({"x": [2**200]}, OverflowError, "Python int larger than 128 bits", ["at x[0]"]),
        # A member named by a private key, or a long text, is shown as messages quote
        # inputs.
        ({"PVT_K1_2bfGi9rYsXQSXXTvJbDAPhHLQUojjaNLomdm3cEJ1XTzMqUt3V": [object()]}, TypeError,
         "unsupported type object", ["at PVT_K1_...[0]"]),
        ({"5KQrvJXh1AMhadCbfZqHVxTv1yBSxt1GpMmRYLsVmBgSovBGwBs": object()}, TypeError, "unsupported type object",
         ["at ..."]),
        ({"actions": [{"PVT_K1_2bfGi9rYsXQSXXTvJbDAPhHLQUojjaNLomdm3cEJ1XTzMqUt3V": b"x"}]}, TypeError,
         "actions[0].PVT_K1_...: invalid type: byte array, expected any valid JSON value", None),
        ({"k" * 1000: object()}, TypeError, "unsupported type object", ["at " + "k" * 100 + "… (1000 characters)"]),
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
