"""Argument binding: every callable of the module binds like a Python function of the
same signature, with CPython's wording. `tovi._binding_probe` has one parameter of each
kind and returns what it received."""

import inspect

import pytest

import tovi

probe = tovi._binding_probe


def reference(text, count=2, *, limit=None, kind="K1", extra=(), ratio=1.5, flag=False, data=None):
    return (text, count, limit, kind, extra, ratio, flag, data)


def test_signature_is_what_python_shows():
    assert inspect.signature(probe) == inspect.signature(reference)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("a",), {}),
        (("a", 3), {}),
        ((), {"text": "a", "count": 4}),
        (("a",), {"limit": 2.5, "kind": "R1", "flag": True, "ratio": 3.0}),
        (("a",), {"extra": [1, 2], "data": b"xy"}),
        # binding errors
        ((), {}),
        (("a", 1, 2), {}),
        (("a", 1, 2), {"limit": 1.0}),
        (("a", 1, 2, 3), {"limit": 1.0, "flag": True}),
        (("a",), {"text": "b"}),
        (("a",), {"nope": 1}),
        ((), {"count": 1}),
        ((), {"limit": 1.0}),
    ],
)
def test_binds_as_python_does(args, kwargs):
    try:
        expected = reference(*args, **kwargs)
    except TypeError as e:
        with pytest.raises(TypeError) as info:
            probe(*args, **kwargs)
        assert str(info.value) == str(e).replace("reference()", "_binding_probe()")
    else:
        assert probe(*args, **kwargs) == expected


@pytest.mark.parametrize(
    "kwargs, exc, message, param",
    [
        ({"text": 5}, TypeError, "'int' object is not an instance of 'str'", "text"),
        ({"count": "3"}, TypeError, "'str' object cannot be interpreted as an integer", "count"),
        ({"count": 2**70}, OverflowError, None, "count"),
        ({"limit": "x"}, TypeError, "must be real number, not str", "limit"),
        ({"data": 5}, TypeError, "a bytes-like object is required, not 'int'", "data"),
        ({"data": "text"}, TypeError, "a bytes-like object is required, not 'str'", "data"),
    ],
)
def test_conversion_failures_name_the_parameter(kwargs, exc, message, param):
    kwargs = {"text": "a", **kwargs}
    with pytest.raises(exc) as info:
        probe(**kwargs)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("data", [b"xy", bytearray(b"xy"), memoryview(b"-xy-")[1:3]])
def test_any_bytes_like_object(data):
    assert probe("a", data=data)[-1] == b"xy"


def test_methods_name_their_class():
    from tovi.chain import Transaction

    with pytest.raises(TypeError, match=r"^Transaction\.signing_digest\(\) missing 1 required positional argument: 'chain_id'$"):
        Transaction({}).signing_digest()
    with pytest.raises(TypeError, match=r"^Transaction\.to_dict\(\) takes no arguments \(1 given\)$"):
        Transaction({}).to_dict(1)


def test_star_parameter_binds_as_cpython_does():
    from tovi.chain import Transaction
    from tovi.crypto import PrivateKey

    def sign(*keys, chain_id=None):
        return keys, chain_id

    tx, key = Transaction({}), PrivateKey.eosio_dev()
    for args, kwargs in [((), {}), ((key,), {}), ((key, key, key), {"chain_id": "00" * 32})]:
        keys, chain_id = sign(*args, **kwargs)
        if chain_id is None:
            with pytest.raises(ValueError, match="^unlinked transaction: cannot sign transaction$"):
                tx.sign(*args, **kwargs)
        else:
            assert len(tx.sign(*args, **kwargs).signatures) == len(keys)
    for bad in ({"keys": key}, {"chain": "x"}):
        with pytest.raises(TypeError) as ours:
            tx.sign(**bad)
        with pytest.raises(TypeError) as theirs:
            sign(**bad)
        assert str(ours.value) == "Transaction." + str(theirs.value).split(".")[-1]
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'PrivateKey'") as info:
        tx.sign(key, 5, chain_id="00" * 32)
    assert info.value.__notes__ == ["while processing 'keys[1]'"]
