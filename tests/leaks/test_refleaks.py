"""Reference-leak checks, run by a debug build of CPython (python3.14d): every public
operation of the module, on its success and on each of its failure paths, is repeated
many times, and the interpreter's total reference count, its count of allocated memory
blocks and the C heap in use must stay flat.

    make test-leaks                                    # builds what it needs, then runs this
    python3.14d tests/leaks/test_refleaks.py [-k WORD] [-v]

The module is imported from PYTHONPATH (build/debug-python/python). The network
operations talk to the local test node, run in its own process by TOVI_NODE_PYTHON (the
release interpreter of .venv, which has the node's packages)."""

import argparse
import collections.abc
import ctypes
import copy
import dataclasses
import datetime
import decimal
import gc
import hashlib
import logging
import os
import pathlib
import pickle
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "devnode"))

from devnode.process import NodeProcess  # noqa: E402

import tovi  # noqa: E402
from tovi.abi import ABI  # noqa: E402
from tovi.api import APIClient, HTTPError  # noqa: E402
from tovi.api import TimeoutError as ApiTimeoutError  # noqa: E402
from tovi.chain import Action, PermissionLevel, PushError, SignedTransaction, Transaction, push_action, wait_for  # noqa: E402,E501
from tovi.crypto import PrivateKey, PublicKey, Signature  # noqa: E402
from tovi.time import TimePoint, TimePointSec  # noqa: E402

# Calls per measured round; network calls are slower and fewer suffice, since a leak shows
# on every call.
LOCAL_CALLS = 200
NETWORK_CALLS = 40
ROUNDS = 3

DEV_KEY = PrivateKey.eosio_dev()
R1_KEY = PrivateKey("PVT_R1_PtoxLPzJZURZmPS4e26pjBiAn41mkkLPrET5qHnwDvbvqFEL6")
DEV_PUBLIC = "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"
WA_PUBLIC = "PUB_WA_3jFc2NHqgCHfa4df33kBbqzair5C41fuWbYb9sKeQAsPcheNdmmcJMQAPAbSFQSs6xTM"
WA_SIGNATURE = (
    "SIG_WA_GkUkVg7iKRo8xUftEQSUo4gmZyn2wASH9Y49DAwiroFYPzJnoMDiFk6ib4WdxS6UPfnVjwzVRuMLCD4SZVPwQrxV2nHqLS8sVgpbWx3Tc"
    "4rNpweSEEjz8V9Hnmc5VVzGFgzB9NpYZaMW5eFgLG2bX4XD3zVr4cpaWxJWfnbacdL4t4NVJMCJzVZVZLddXoLf2dnnTaQBf2YXiHDJnLvd354D"
    "WVuHfsDT9V2ngC2FaMSyeJkiZkHeUCa"
)
TRANSFER = {"from": "alice", "to": "bob", "quantity": "0.0001 SYS", "memo": "leak check"}
OVERDRAWN = {**TRANSFER, "quantity": "999999999.0000 SYS"}
PING_ABI = '{"version":"eosio::abi/1.1","structs":[{"name":"ping","base":"","fields":[{"name":"n","type":"uint8"}]}]}'
UNREACHABLE = "http://127.0.0.1:1"


# ---- measuring


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = _MallInfo2


def heap_in_use():
    """Bytes the C allocator has handed out and not taken back (C++ objects included)."""
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def totals():
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks(), heap_in_use()


def measure(op, calls):
    before = totals()
    for _ in range(calls):
        op()
    after = totals()
    return [b - a for a, b in zip(before, after)]


def leaked(deltas, calls):
    """A leak grows on every call of every round; noise (caches filling, free lists) does
    not. Flags one reference or block per two calls, or 16 heap bytes per call."""
    refs, blocks, heap = (min(d[i] for d in deltas) for i in range(3))
    return refs >= calls // 2 or blocks >= calls // 2 or heap >= 16 * calls


# ---- building the table of operations


class Expect:
    """Outcome checks, run on the first call of an operation."""

    @staticmethod
    def value(check=None):
        def expect(result):
            assert check is None or check(result), f"unexpected result {result!r}"[:300]

        return expect

    @staticmethod
    def raises(exc_type, prefix="", note=None):
        """`exc_type`: the exact class, or a tuple of classes the exception is each an
        instance of (for the classes that are two at once, such as PushError)."""
        def check(outcome):
            assert isinstance(outcome, BaseException), f"returned {outcome!r}, expected {exc_type}"
            if isinstance(exc_type, tuple):
                assert all(isinstance(outcome, t) for t in exc_type), f"raised {type(outcome).__mro__}: {outcome}"
            else:
                assert type(outcome) is exc_type, f"raised {type(outcome).__name__}: {outcome}"
            assert str(outcome).startswith(prefix), f"text {str(outcome)!r} does not start with {prefix!r}"
            if note is not None:
                assert getattr(outcome, "__notes__", None) == [note], outcome.__notes__
            return True

        check.raises = True
        return check


class Op:
    def __init__(self, name, fn, expect, network=False, fault=None, stack=None):
        self.name, self.fn, self.expect, self.network, self.fault = name, fn, expect, network, fault
        self.stack = stack  # run on a thread with a stack of this size

    def call(self):
        """One call; an expected exception is caught (and dropped with its traceback)."""
        try:
            self.fn()
        except BaseException as exc:  # noqa: BLE001 -- FatalError derives from BaseException
            if not getattr(self.expect, "raises", False):
                raise
            del exc

    def first(self):
        try:
            outcome = self.fn()
        except BaseException as exc:  # noqa: BLE001
            outcome = exc
            if not getattr(self.expect, "raises", False):
                raise
        self.expect(outcome)


OPS = []


def op(name, fn, expect=None, **kw):
    OPS.append(Op(name, fn, expect or Expect.value(), **kw))


ok = Expect.value
raises = Expect.raises


@dataclasses.dataclass
class Point:
    x: int
    y: list


class Pairs(collections.abc.Mapping):
    def __init__(self, data):
        self._data = data

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)


class Items(collections.abc.Sequence):
    def __getitem__(self, index):
        if index >= 2:
            raise IndexError(index)
        return {"n": index}

    def __len__(self):
        return 2


class BadItems(Items):
    def __getitem__(self, index):
        raise KeyError("broken sequence")


class BadIndex:
    def __index__(self):
        raise ZeroDivisionError("no index")


class BadStr:
    def __str__(self):
        raise ZeroDivisionError("no str")


class Claims(collections.abc.Sequence):
    """A sequence whose length claims more items than it has."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i < 2:
            return i
        raise IndexError(i)


class Unprintable(Exception):
    def __str__(self):
        raise ZeroDivisionError("no str")


class UnprintableItems(Items):
    def __getitem__(self, index):
        raise Unprintable()


def binding_errors(display, factory, args):
    """The binding failures every callable shares: too many positional arguments, a missing
    one, an unexpected keyword, a value given twice."""
    n = len(args)
    op(f"{display}: too many arguments", lambda: factory(*args, 1),
       raises(TypeError, f"{display}() takes {n} positional argument"))
    if n:
        op(f"{display}: missing argument", lambda: factory(*args[:-1]),
           raises(TypeError, f"{display}() missing 1 required positional argument"))
        op(f"{display}: argument given twice", lambda: factory(*args, **{_first_param(factory): args[0]}),
           raises(TypeError, f"{display}() got multiple values for argument"))
    op(f"{display}: unexpected keyword", lambda: factory(*args, bogus=1),
       raises(TypeError, f"{display}() got an unexpected keyword argument 'bogus'"))


def _first_param(factory):
    sig = factory.__text_signature__ or "()"
    params = [p.strip() for p in sig.strip("()").split(",") if p.strip() and p.strip() not in ("$self", "/")]
    return params[0]


def local_ops():
    # ---- module and Name
    op("tovi attributes", lambda: (tovi.__version__, tovi.local, tovi.vaulta, tovi.jungle, tovi.FatalError))
    name = tovi.Name("eosio.token")
    op("Name()", lambda: tovi.Name("eosio.token"), ok(lambda n: n == "eosio.token"))
    op("Name(name=)", lambda: tovi.Name(name="eosio"))
    op("Name str/repr/bytes", lambda: (str(name), repr(name), bytes(name)),
       ok(lambda r: r[1] == "<tovi.Name: eosio.token>"))
    op("Name ==/!=", lambda: (name == "eosio.token", name == name, name != "x", name == 5, name == "\ud800"),
       ok(lambda r: r == (True, True, True, False, False)))
    op("Name <", lambda: name < name, raises(TypeError))
    op("Name hash", lambda: hash(name), raises(TypeError, "unhashable type"))
    op("Name invalid", lambda: tovi.Name("Alice"), raises(ValueError, "Name not properly normalized"))
    op("Name too long", lambda: tovi.Name("a" * 14), raises(ValueError))
    op("Name not str", lambda: tovi.Name(5), raises(TypeError, "'int' object is not an instance of 'str'",
                                                    note="while processing 'name'"))
    op("Name None", lambda: tovi.Name(None), raises(TypeError, "'None' is not an instance of 'str'"))
    op("Name lone surrogate", lambda: tovi.Name("\ud800"), raises(UnicodeEncodeError))
    binding_errors("Name", tovi.Name, ("eosio",))

    def subclass():
        class Sub(tovi.Name):
            pass

    op("Name subclass", subclass, raises(TypeError))

    # ---- time
    stamp = datetime.datetime(2024, 5, 6, 7, 8, 9, 123000)
    for cls, tuple_value, text in ((TimePoint, (2024, 5, 6, 7, 8, 9, 123), "2024-05-06T07:08:09.123"),
                                   (TimePointSec, (2024, 5, 6, 7, 8, 9), "2024-05-06T07:08:09")):
        t = cls(text)
        label = cls.__name__
        op(f"{label}(str)", lambda cls=cls, text=text: cls(text))
        op(f"{label}(datetime)", lambda cls=cls: cls(stamp))
        op(f"{label}(aware datetime)", lambda cls=cls: cls(stamp.replace(tzinfo=datetime.timezone(
            datetime.timedelta(hours=1)))))
        op(f"{label}(tuple)", lambda cls=cls, v=tuple_value: cls(v))
        op(f"{label}(dt=)", lambda cls=cls, text=text: cls(dt=text))
        op(f"{label} fields", lambda t=t: (t.year, t.month, t.day, t.hour, t.minute, t.second,
                                            getattr(t, "milli", None)))
        op(f"{label} to_datetime", lambda t=t: t.to_datetime(), ok(lambda d: d.tzinfo is datetime.timezone.utc))
        op(f"{label} str/repr/bytes", lambda t=t: (str(t), repr(t), bytes(t)))
        op(f"{label} ==/!=", lambda t=t, cls=cls, text=text: (
            t == cls(text), t == text, t == stamp, t == stamp.replace(tzinfo=datetime.timezone.utc),
            t == stamp.replace(tzinfo=datetime.timezone(datetime.timedelta(hours=1))), t == 5, t != text, t == "\ud800"))
        op(f"{label} <", lambda t=t: t < t, raises(TypeError))
        op(f"{label} bad text", lambda cls=cls: cls("2024-13-01T00:00:00"), raises(ValueError))
        op(f"{label} bad date", lambda cls=cls, n=len(tuple_value): cls((2024, 2, 30) + (0,) * (n - 3)),
           raises(ValueError, "Invalid year-month-day"))
        op(f"{label} wrong kind", lambda cls=cls: cls(5), raises(ValueError, "need a string, a datetime or a tuple"))
        op(f"{label} tuple of wrong length", lambda cls=cls: cls((2024, 1, 2)), raises(ValueError, "need a string"))
        op(f"{label} tuple with bad items", lambda cls=cls, n=len(tuple_value): cls(
            (2024, -1) + (0,) * (n - 2)), raises(ValueError, "need a string"))
        op(f"{label} tuple item raising", lambda cls=cls, n=len(tuple_value): cls(
            (BadIndex(),) + (1,) * (n - 1)), raises(ValueError, "need a string"))
        op(f"{label} tuple item too big", lambda cls=cls, n=len(tuple_value): cls(
            (2 ** 70,) + (1,) * (n - 1)), raises(ValueError, "need a string"))
        op(f"{label} lone surrogate", lambda cls=cls: cls("\ud800"), raises(UnicodeEncodeError))
        binding_errors(label, cls, (text,))
    op("TimePointSec out of range", lambda: TimePointSec("2106-02-07T06:28:16"), raises(ValueError))
    op("TimePoint to_datetime out of range", lambda: TimePoint((10000, 1, 1, 0, 0, 0, 0)).to_datetime(),
       raises(ValueError))

    # ---- keys
    public = PublicKey(DEV_PUBLIC)
    op("PublicKey(EOS...)", lambda: PublicKey(DEV_PUBLIC))
    op("PublicKey(PUB_R1_)", lambda: PublicKey("PUB_R1_6FPFZqw5ahYrR9jD96yDbbDNTdKtNqRbze6oTDLntrsANgQKZu"))
    op("PublicKey str/repr/bytes", lambda: (str(public), repr(public), bytes(public)))
    op("PublicKey invalid", lambda: PublicKey("EOS1"), raises(ValueError))
    op("PublicKey bad checksum", lambda: PublicKey(DEV_PUBLIC[:-1] + "X"), raises(ValueError))
    op("PublicKey WebAuthn", lambda: PublicKey("PUB_WA_x"), raises(ValueError, "not crypto data"))
    op("PublicKey not str", lambda: PublicKey(b"x"), raises(TypeError, note="while processing 'key'"))
    binding_errors("PublicKey", PublicKey, (DEV_PUBLIC,))
    wif = str(DEV_KEY)
    op("PrivateKey(WIF)", lambda: PrivateKey(wif))
    op("PrivateKey.eosio_dev", PrivateKey.eosio_dev)
    op("PrivateKey str/repr/bytes", lambda: (str(R1_KEY), repr(DEV_KEY), bytes(DEV_KEY)))
    op("PrivateKey invalid", lambda: PrivateKey("5K"), raises(ValueError))
    op("PrivateKey not str", lambda: PrivateKey(1.5), raises(TypeError))
    binding_errors("PrivateKey", PrivateKey, (wif,))
    digest = bytes(range(32))
    signature = DEV_KEY.sign(digest)
    r1_signature = R1_KEY.sign(digest)
    op("PrivateKey.generate", lambda: (PrivateKey.generate(), PrivateKey.generate(kind="R1")))
    op("PrivateKey.generate WA", lambda: PrivateKey.generate("WA"), raises(ValueError, "not supported"))
    op("PrivateKey.generate unknown", lambda: PrivateKey.generate("X"), raises(ValueError, "unknown key type"))
    op("PrivateKey.public_key", lambda: (DEV_KEY.public_key, R1_KEY.public_key), ok(lambda k: k[0] == public))
    op("PrivateKey.sign", lambda: (DEV_KEY.sign(digest), R1_KEY.sign(bytearray(digest))))
    op("PrivateKey.sign short digest", lambda: DEV_KEY.sign(b"x"), raises(ValueError, "a digest has 32 bytes"))
    op("PrivateKey ==", lambda: (DEV_KEY == PrivateKey.eosio_dev(), DEV_KEY != R1_KEY, DEV_KEY == 1))
    op("PublicKey ==/hash", lambda: (public == PublicKey(DEV_PUBLIC), hash(public), public == "x"))
    op("PublicKey.verify", lambda: (public.verify(digest, signature), public.verify(digest, r1_signature)),
       ok(lambda r: r == (True, False)))
    op("PublicKey.verify WebAuthn", lambda: public.verify(digest, Signature(WA_SIGNATURE)), raises(ValueError))
    op("Signature()", lambda: Signature(str(signature)), ok(lambda s: s == signature))
    op("Signature str/repr/bytes/hash", lambda: (str(signature), repr(signature), bytes(signature), hash(signature)))
    op("Signature.recover", lambda: (signature.recover(digest), r1_signature.recover(memoryview(digest))))
    op("Signature.recover bad header", lambda: Signature(WA_SIGNATURE).recover(digest), raises(ValueError))
    op("Signature invalid", lambda: Signature("SIG_K1_x"), raises(ValueError))
    op("Signature WebAuthn", lambda: Signature(WA_SIGNATURE))
    op("PublicKey WebAuthn text", lambda: str(PublicKey(WA_PUBLIC)), ok(lambda t: t == WA_PUBLIC))
    binding_errors("Signature", Signature, (str(signature),))

    # ---- assets
    eos = tovi.Symbol("4,EOS")
    one = tovi.Asset("1.0000 EOS")
    extended = tovi.ExtendedAsset(one, "eosio.token")
    op("Symbol()", lambda: tovi.Symbol("4,EOS"), ok(lambda s: s == eos))
    op("Symbol parts", lambda: (eos.precision, eos.code, str(eos), repr(eos), bytes(eos), hash(eos)))
    op("Symbol invalid", lambda: tovi.Symbol("4,eos"), raises(ValueError))
    op("Asset()", lambda: tovi.Asset("1.0000 EOS"), ok(lambda a: a == one))
    op("Asset parts", lambda: (one.units, one.symbol, one.precision, one.code, str(one), repr(one), bytes(one),
                               hash(one), one.to_decimal()))
    op("Asset.from_units", lambda: (tovi.Asset.from_units(5, eos), tovi.Asset.from_units(5, "4,EOS")))
    op("Asset.from_units bad symbol", lambda: tovi.Asset.from_units(5, 4), raises(TypeError))
    op("Asset.from_decimal", lambda: (tovi.Asset.from_decimal(decimal.Decimal("1.5"), eos),
                                      tovi.Asset.from_decimal(2, "4,EOS")))
    op("Asset.from_decimal float", lambda: tovi.Asset.from_decimal(1.5, eos), raises(TypeError))
    op("Asset.from_decimal too precise", lambda: tovi.Asset.from_decimal(decimal.Decimal("1E-5"), eos),
       raises(ValueError))
    op("Asset arithmetic", lambda: (one + one, one - one, -one, one * 3, 3 * one, one // 3, one < one + one))
    op("Asset overflow", lambda: one * 2**100, raises(ValueError, "amount out of range"))
    op("Asset symbol mismatch", lambda: one + tovi.Asset("1 EOS"), raises(TypeError))
    op("Asset division by zero", lambda: one // 0, raises(ZeroDivisionError))
    op("Asset with float", lambda: one * 1.5, raises(TypeError))
    op("ExtendedAsset()", lambda: tovi.ExtendedAsset("1.0000 EOS", tovi.Name("eosio.token")),
       ok(lambda e: e == extended))
    op("ExtendedAsset parts", lambda: (extended.quantity, extended.contract, str(extended), bytes(extended),
                                       hash(extended)))
    op("ExtendedAsset invalid", lambda: tovi.ExtendedAsset(one, "Eosio"), raises(ValueError))
    op("Name value/from_int/int", lambda: (name.value, int(name), tovi.Name.from_int(5)))
    op("Name.from_int too big", lambda: tovi.Name.from_int(2**64), raises(OverflowError))
    op("objects as action data", lambda: Action("eosio.token", "transfer", [], {
        "from": name, "to": "bob", "quantity": one, "memo": ""}))

    # ---- copy and pickle
    for value in (name, one, eos, extended, public, DEV_KEY, signature, TimePoint("2024-01-02T03:04:05.123456"),
                  TimePointSec("2024-01-02T03:04:05"), PermissionLevel("alice", "active")):
        op(f"{type(value).__name__} copy and pickle",
           lambda value=value: (copy.copy(value), copy.deepcopy(value), pickle.loads(pickle.dumps(value))),
           ok(lambda r, value=value: all(x == value for x in r)))
    op("_restore refused", lambda: tovi._restore(TimePoint, b"x"), raises(ValueError, "not a state"))

    # ---- ABI
    abi = ABI(PING_ABI)
    op("ABI()", lambda: ABI(PING_ABI))
    op("ABI repr", lambda: repr(abi), ok(lambda r: r.startswith("<tovi.api.ABI: ")))
    op("ABI not JSON", lambda: ABI("{"), raises(ValueError))
    op("ABI invalid", lambda: ABI('{"version":"eosio::abi/1.1","structs":[{"name":"a","base":"b","fields":[]}]}'),
       raises(ValueError))
    op("ABI not str", lambda: ABI({}), raises(TypeError))
    binding_errors("ABI", ABI, (PING_ABI,))
    op("ABI.encode", lambda: abi.encode("ping[2]", [{"n": 1}, {"n": 2}]), ok(lambda b: b == b"\x01\x02"))
    op("ABI.encode unknown type", lambda: abi.encode("pong", 1), raises(ValueError, "encode error: unknown ABI type"))
    op("ABI.encode wrong count", lambda: abi.encode("uint8[2]", [1]), raises(ValueError, "encode error: sized array type uint8[2] takes exactly 2"))
    op("ABI.encode unconvertible", lambda: abi.encode("ping", {1: 2}), raises(TypeError, "unexpected type"))
    op("ABI.decode", lambda: abi.decode("ping?", bytearray(b"\x01\x07")), ok(lambda v: v == {"n": 7}))
    op("ABI.decode leftover", lambda: abi.decode("ping", b"\x01\x02"), raises(ValueError, "decode error: 1 byte left over"))
    op("ABI.decode short", lambda: abi.decode("ping", b""), raises(ValueError, "decode error: stream ended"))
    op("ABI.decode not bytes", lambda: abi.decode("ping", "01"), raises(TypeError))
    op("ABI.from_bytes / bytes / to_json", lambda: (ABI.from_bytes(bytes(abi)).to_json(), abi.to_json()),
       ok(lambda r: r[0] == r[1]))
    op("ABI.from_bytes garbled", lambda: ABI.from_bytes(b"\x05eos"), raises(ValueError, "cannot deserialize"))
    binding_errors("ABI.encode", abi.encode, ("ping", {"n": 1}))
    binding_errors("ABI.decode", abi.decode, ("ping", b"\x01"))

    # ---- PermissionLevel
    level = PermissionLevel("alice", "active")
    op("PermissionLevel()", lambda: PermissionLevel("alice", "active"))
    op("PermissionLevel(keywords)", lambda: PermissionLevel(permission="active", actor="alice"))
    op("PermissionLevel fields/str/repr/bytes",
       lambda: (level.actor, level.permission, str(level), repr(level), bytes(level)))
    op("PermissionLevel ==/!=", lambda: (
        level == ("alice", "active"), level == ["alice", "active"], level == {"actor": "alice", "permission": "active"},
        level == {"actor": "alice", "x": 1}, level == {"actor": 1, "permission": 2}, level == level, level == 5,
        level != ("alice", "owner"), level == ("alice", "\ud800")),
       ok(lambda r: r == (True, False, True, False, False, True, False, True, False)))
    op("PermissionLevel <", lambda: level < level, raises(TypeError))
    op("PermissionLevel.from_py(level)", lambda: PermissionLevel.from_py(level))
    op("PermissionLevel.from_py(tuple)", lambda: PermissionLevel.from_py(("bob", "owner")))
    op("PermissionLevel.from_py(list)", lambda: PermissionLevel.from_py(["bob", "owner"]),
       raises(ValueError, "Cannot create PermissionLevel from object: ['bob', 'owner'] [<class 'list'>]"))
    op("PermissionLevel.from_py(bad name)", lambda: PermissionLevel.from_py(("Bob", "owner")), raises(ValueError))
    op("PermissionLevel.from_py(bad str)", lambda: PermissionLevel.from_py(BadStr()), raises(ZeroDivisionError))
    op("PermissionLevel bad name", lambda: PermissionLevel("alice", "Active"), raises(ValueError))
    op("PermissionLevel not str", lambda: PermissionLevel("alice", 5), raises(TypeError,
                                                                             note="while processing 'permission'"))
    binding_errors("PermissionLevel", PermissionLevel, ("alice", "active"))
    binding_errors("PermissionLevel.from_py", PermissionLevel.from_py, (level,))

    # ---- Action
    act = Action("eosio.token", "transfer", [level, ("bob", "owner")], TRANSFER)
    raw = Action("someone", "ping", [], b"\x07")
    record, decoded = act.to_dict(), act.decoded()
    op("Action(bytes)", lambda: Action("someone", "ping", ("alice", "active"), b"\x07"))
    op("Action(dict) packed with the registry", lambda: Action("eosio.token", "transfer", level, TRANSFER))
    op("Action(list authorization, dict)", lambda: Action("eosio.token", "transfer", [level, ("bob", "owner")],
                                                          TRANSFER))
    op("Action(keywords)", lambda: Action(data=b"", authorization=[], name="ping", account="someone"))
    op("Action(mapping data)", lambda: Action("eosio.token", "transfer", [], Pairs(TRANSFER)))
    op("Action(uint128 from a Python int)",
       lambda: Action("eosio", "onerror", [], {"sender_id": 2 ** 100, "sent_trx": ""}))
    op("Action fields", lambda: (act.account, act.name, act.authorization, act.data))
    op("Action decoded/decode_data", lambda: (act.decoded(), act.decode_data()))
    op("Action decode_data_with_abi", lambda: raw.decode_data_with_abi(abi), ok(lambda r: r == {"n": 7}))
    op("Action to_dict/bytes/str/repr", lambda: (act.to_dict(), bytes(act), str(act), repr(act)))
    op("Action ==/!=", lambda: (act == record, act == decoded, act == act, act == raw, act == {"account": 1},
                                act == {"data": 5}, raw == {"data": {}}, act != 5),
       ok(lambda r: r == (True, True, True, False, False, False, False, True)))
    op("Action <", lambda: act < act, raises(TypeError))
    op("Action decode without ABI", lambda: raw.decode_data(), raises(ValueError, "unknown ABI with name: 'someone'"))
    op("Action decoded without ABI", lambda: raw.decoded(), raises(ValueError))
    op("Action decode with wrong ABI", lambda: act.decode_data_with_abi(abi), raises(ValueError))
    op("Action decode undecodable", lambda: Action("eosio.token", "transfer", [], b"\x01").decode_data(),
       raises(ValueError))
    op("Action decode with short data", lambda: Action("someone", "ping", [], b"").decode_data_with_abi(abi),
       raises(ValueError))
    op("Action decode_data_with_abi(str)", lambda: act.decode_data_with_abi("abi"),
       raises(TypeError, "'str' object is not an instance of 'ABI'", note="while processing 'abi'"))
    op("Action authorization int", lambda: Action("a", "b", 5, b""),
       raises(ValueError, "invalid value for PermissionLevel: 23"))
    op("Action authorization bad item", lambda: Action("a", "b", [level, 5], b""),
       raises(ValueError, "Cannot create PermissionLevel from object: 5"))
    op("Action authorization bad name", lambda: Action("a", "b", [("Bad", "x")], b""), raises(ValueError))
    op("Action unknown contract", lambda: Action("nobody", "x", [], {"a": 1}),
       raises(ValueError, "ABI error: unknown ABI with name: 'nobody'"))
    op("Action missing field", lambda: Action("eosio.token", "transfer", [], {"from": "alice"}),
       raises(ValueError, "ABI error: encode error: missing field 'to'"))
    op("Action bad asset", lambda: Action("eosio.token", "transfer", [], {**TRANSFER, "quantity": "x"}),
       raises(ValueError))
    op("Action bad account", lambda: Action("Eosio", "transfer", [], b""), raises(ValueError))
    op("Action bad name with data", lambda: Action("eosio", "Transfer", [], {}), raises(ValueError))
    op("Action account not str", lambda: Action(5, "transfer", [], b""), raises(TypeError,
                                                                               note="while processing 'account'"))
    binding_errors("Action", Action, ("someone", "ping", [], b""))
    # What the Python data conversion rejects, raised as is.
    for label, data, exc, prefix in [
        ("bytes in data", {"a": b"x"}, TypeError, "a: invalid type: byte array"),
        ("bytearray", bytearray(b"x"), TypeError, "unexpected type: 'bytearray'"),
        ("int key", {1: 2}, TypeError, "unexpected type: 'int' object is not an instance of 'str'"),
        ("object", object(), TypeError, "unsupported type object"),
        ("2**128", [2 ** 128], OverflowError, "Python int larger than 128 bits"),
        ("length beyond any array", {"a": Claims(sys.maxsize)}, ValueError, "a sequence of"),
        ("length beyond its items", {"a": Claims(2 ** 40)}, IndexError, ""),
        ("2**200", [2 ** 200], OverflowError, "Python int larger than 128 bits"),
        ("raising sequence", BadItems(), KeyError, "'broken sequence'"),
        ("raising keys()", Pairs(None), TypeError, ""),
        ("lone surrogate", ["\ud800"], UnicodeEncodeError, ""),
        ("lone surrogate key", {"\ud800": 1}, UnicodeEncodeError, ""),
    ]:
        op(f"Action data: {label}", lambda data=data: Action("eosio.token", "transfer", [], data), raises(exc, prefix))
    # What it accepts, reaching the ABI encoder (and failing there on shape).
    for label, data in [("scalars", [None, True, 1, -1, 2 ** 64 - 1, 1.5, float("nan"), "x"]),
                        ("set", {1, 2}), ("frozenset", frozenset({3})), ("range", range(3)), ("tuple", (1, 2)),
                        ("sequence", Items()), ("mapping", Pairs({"a": [1]})), ("dataclass", Point(1, [2, 3]))]:
        op(f"Action data: {label}", lambda data=data: Action("eosio.token", "transfer", [], data), raises(ValueError))

    # ---- Transaction (unlinked)
    tx_dict = {"ref_block_num": 5, "actions": [record], "context_free_actions": [],
               "transaction_extensions": [[1, "0a0b"]]}
    tx = Transaction(tx_dict)
    op("Transaction()", lambda: Transaction(tx_dict))
    op("Transaction({})", lambda: Transaction({}))
    op("Transaction fields", lambda: (tx.expiration, tx.ref_block_num, tx.ref_block_prefix, tx.max_net_usage_words,
                                      tx.max_cpu_usage_ms, tx.delay_sec, tx.context_free_actions, tx.actions,
                                      tx.transaction_extensions), ok(lambda r: r[8] == [(1, b"\x0a\x0b")]))
    op("Transaction to_dict/bytes/str/repr", lambda: (tx.to_dict(), bytes(tx), str(tx), repr(tx)))
    op("Transaction unknown field", lambda: Transaction({"chain_id": "00"}), raises(ValueError, "unknown field"))
    op("Transaction not an object", lambda: Transaction(5), raises(ValueError))
    op("Transaction out of range", lambda: Transaction({"max_cpu_usage_ms": 256}), raises(ValueError))
    op("Transaction bad action", lambda: Transaction({"actions": [{"account": "Bad"}]}), raises(ValueError))
    op("Transaction conversion failure", lambda: Transaction({"actions": [object()]}), raises(TypeError))
    op("Transaction sign unlinked", lambda: tx.sign(DEV_KEY), raises(ValueError, "unlinked transaction"))
    op("Transaction sign(str)", lambda: tx.sign("key"), raises(TypeError, note="while processing 'key'"))
    op("Transaction link(str)", lambda: tx.link("http://x"), raises(TypeError, note="while processing 'client'"))
    op("SignedTransaction()", SignedTransaction, raises(TypeError))
    binding_errors("Transaction", Transaction, ({},))
    binding_errors("Transaction.sign", tx.sign, (DEV_KEY,))
    binding_errors("Transaction.link", tx.link, (tovi.local,))

    # ---- APIClient without a node
    client = APIClient(UNREACHABLE, retries=0)
    op("APIClient()", lambda: APIClient("http://127.0.0.1:8888/"))
    op("APIClient() with settings", lambda: APIClient("http://u:p@127.0.0.1:8888/", timeout=1, connect_timeout=None,
                                                      stall_timeout=2.5, fallbacks=["http://a", "http://b"], retries=0))
    op("APIClient bad setting", lambda: APIClient("http://x", stall_timeout=-1), raises(ValueError, "stall_timeout"))
    op("APIClient fallbacks not str", lambda: APIClient("http://x", fallbacks=["a", 1]),
       raises(TypeError, note="while processing 'fallbacks'"))
    op("APIClient str/repr/endpoints", lambda: (str(client), repr(client), client.endpoint, client.fallbacks))
    op("APIClient.get bad path", lambda: client.get("x"), raises(HTTPError, "HTTP error: request path"))
    op("wait_for bad until", lambda: wait_for(client, "ab", until="x"), raises(ValueError, "until must be"))
    op("APIClient not str", lambda: APIClient(1), raises(TypeError, note="while processing 'endpoint'"))
    op("APIClient.get(int)", lambda: client.get(1), raises(TypeError, note="while processing 'path'"))
    op("APIClient.call bad params", lambda: client.call("/x", {1: 2}),
       raises(ValueError, "unexpected type: 'int' object is not an instance of 'str'"))
    op("APIClient.call raising params", lambda: client.call("/x", BadItems()),
       raises(ValueError, "KeyError: 'broken sequence'"))
    op("APIClient.call unprintable failure", lambda: client.call("/x", UnprintableItems()),
       raises(ValueError, "Unprintable: <exception str() failed>"))
    op("APIClient.call bytes params", lambda: client.call("/x", b"x"), raises(ValueError, "invalid type: byte array"))
    binding_errors("APIClient", APIClient, ("http://x",))
    binding_errors("APIClient.get", client.get, ("/x",))
    binding_errors("APIClient.call", client.call, ("/x", {}))
    binding_errors("push_action", push_action, (client, "alice", DEV_KEY, "eosio.token", "transfer", TRANSFER))
    op("push_action client not APIClient", lambda: push_action("c", "alice", DEV_KEY, "eosio.token", "transfer", {}),
       raises(TypeError, note="while processing 'client'"))
    op("push_action key not PrivateKey", lambda: push_action(client, "alice", "k", "eosio.token", "transfer", {}),
       raises(TypeError, note="while processing 'signing_key'"))
    op("push_action bad name", lambda: push_action(client, "Alice", DEV_KEY, "eosio.token", "transfer", {}),
       raises(ValueError, "Name not properly normalized"))
    op("push_action unknown contract", lambda: push_action(client, "alice", DEV_KEY, "nobody", "x", {}),
       raises(ValueError, "invalid action: ABI error"))
    op("push_action bad args", lambda: push_action(client, "alice", DEV_KEY, "eosio.token", "transfer", {1: 2}),
       raises(TypeError, "unexpected type"))

    # ---- notes naming where a value failed
    op("Action data path note", lambda: Action("eosio.token", "transfer", [], {**TRANSFER, "memo": 5}),
       raises(ValueError, note="at data.memo"))
    op("Transaction data path note", lambda: Transaction({"actions": [{**record, "data": {**TRANSFER, "memo": 5}}]}),
       raises(ValueError, note="at actions[0].data.memo"))
    op("Action authorization cause note", lambda: Action("a", "b", ("Bad", "x"), b""),
       raises(ValueError, "invalid value for PermissionLevel: 23"))

    # ---- logging: a record for every event, and the levels followed at each call
    class Drop(logging.Handler):
        def emit(self, record):
            pass

    top = logging.getLogger("tovi")
    top.addHandler(Drop())
    top.propagate = False

    def logged(fn):
        def run():
            top.setLevel(5)
            try:
                return fn()
            finally:
                top.setLevel(logging.NOTSET)
        return run

    packed = Action("eosio.token", "transfer", [], TRANSFER)
    op("logging: pack", logged(lambda: Action("eosio.token", "transfer", [], TRANSFER)))
    op("logging: decode", logged(packed.decode_data))
    op("logging: failed pack", logged(lambda: Action("eosio.token", "transfer", [], {**TRANSFER, "memo": 5})),
       raises(ValueError, note="at data.memo"))


def network_ops(node):
    client = APIClient(node.url, retries=0)
    quick = APIClient(node.url, stall_timeout=0.05, retries=0)
    info = "/v1/chain/get_info"
    balance = ("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": "alice"})
    counter = iter(range(10 ** 9))

    def transfer_tx():
        return Transaction({"actions": [Action("eosio.token", "transfer", ("alice", "active"),
                                               {**TRANSFER, "memo": f"leak {next(counter)}"}).to_dict()]})

    def link_sign_send(**send):
        tx = transfer_tx()
        tx.link(client)
        return tx.sign(DEV_KEY).send(**send)

    linked = transfer_tx()
    linked.link(client)
    signed = linked.sign(DEV_KEY)
    signed.send()  # sent once: sending it again is a duplicate
    overdrawn = Transaction({"actions": [Action("eosio.token", "transfer", ("alice", "active"), OVERDRAWN).to_dict()]})
    overdrawn.link(client)
    overdrawn_signed = overdrawn.sign(DEV_KEY)

    def net(name, fn, expect=None, **kw):
        op(name, fn, expect, network=True, **kw)

    net("APIClient.get", lambda: client.get(info), ok(lambda r: "chain_id" in r))
    net("APIClient.call", lambda: client.call(*balance), ok(lambda r: r[0].endswith(" SYS")))
    net("APIClient.call set params", lambda: client.call("/devnode/echo", {"a": {1, 2}, "b": (None, 1.5)}),
        ok(lambda r: r == {"a": [1, 2], "b": [None, 1.5]}))
    # Integers beyond 64 bits both ways (the answer's are built from their digits).
    big = [2 ** 64, -(2 ** 127), 2 ** 128 - 1]
    net("APIClient.call big integers", lambda: client.call("/devnode/echo", big), ok(lambda r: r == big))
    net("APIClient.get 404", lambda: client.get("/v1/chain/nothing"), raises(HTTPError, "HTTP error: http status: 404"))
    net("HTTPError fields", lambda: _fields(lambda: client.get("/v1/chain/nothing")),
        ok(lambda r: r[0] == 404 and r[2]["what"] == "unspecified"))
    net("APIClient.call 500", lambda: client.call("/v1/chain/get_account", {"account_name": "nobody"}),
        raises(HTTPError, "HTTP error: http status: 500"))
    net("APIClient.get unreachable", lambda: APIClient(UNREACHABLE, retries=0).get(info), raises(HTTPError, "HTTP error: "))
    net("Transaction.link", lambda: linked.link(client))
    net("Transaction.link unreachable", lambda: linked.link(APIClient(UNREACHABLE, retries=0)),
        raises(HTTPError, "network error: cannot get chain info"))
    net("linked Transaction fields/to_dict", lambda: (linked.expiration, linked.to_dict(), repr(linked)))
    net("Transaction.sign", lambda: linked.sign(DEV_KEY), ok(lambda s: isinstance(s, SignedTransaction)))
    net("Transaction.sign with R1 key", lambda: linked.sign(R1_KEY), ok(lambda s: isinstance(s, SignedTransaction)))
    net("SignedTransaction to_dict/str/repr", lambda: (signed.to_dict(), str(signed), repr(signed)))
    net("link, sign, send", link_sign_send, ok(lambda r: "processed" in r))
    net("SignedTransaction.send duplicate", signed.send, raises(PushError, "Nodeos error: "))
    net("SignedTransaction.send overdrawn", overdrawn_signed.send, raises(PushError, "Nodeos error: "))
    net("SignedTransaction.send retry_blocks", lambda: link_sign_send(retry_blocks=2), ok(lambda r: "processed" in r))
    net("SignedTransaction.send retry_blocks overdrawn", lambda: overdrawn_signed.send(retry_blocks=2),
        raises(PushError, "Nodeos error: "))
    tracked = signed.to_dict()["packed_trx"]
    net("wait_for executed", lambda: wait_for(client, _trx_id(tracked), until="executed"),
        ok(lambda r: r["state"] in ("IN_BLOCK", "IRREVERSIBLE")))
    net("wait_for time limit", lambda: wait_for(client, "00" * 32, timeout=0.01), raises(ApiTimeoutError))
    net("push_action", lambda: push_action(client, "alice", DEV_KEY, "eosio.token", "transfer",
                                           {**TRANSFER, "memo": f"push {next(counter)}"}), ok(lambda r: r is None))
    token_abi = client.get_abi("eosio.token")
    net("APIClient.get_abi", lambda: client.get_abi("eosio.token"), ok(lambda a: isinstance(a, ABI)))
    net("APIClient.get_abi refresh", lambda: client.get_abi("eosio.token", refresh=True), ok(lambda a: isinstance(a, ABI)))
    net("APIClient.get_abi no ABI", lambda: client.get_abi("alice"), raises(ValueError, "account 'alice' has no ABI"))
    net("APIClient.get_abi unknown account", lambda: client.get_abi("nobody"),
        raises(HTTPError, "HTTP error: http status: 500", note="cannot fetch the ABI of account 'nobody'"))
    net("push_action with abi=", lambda: push_action(client, "alice", DEV_KEY, "eosio.token", "transfer",
                                                     {**TRANSFER, "memo": f"abi {next(counter)}"}, abi=token_abi),
        ok(lambda r: r is None))
    net("push_action overdrawn", lambda: push_action(client, "alice", DEV_KEY, "eosio.token", "transfer", OVERDRAWN),
        raises(PushError, "Nodeos error: "))
    small = 256 * 1024
    refused = "not enough stack left on this thread to read a JSON document"
    net("APIClient.get on a small stack", lambda: client.get(info), ok(lambda r: isinstance(r, dict)), stack=small)
    net("APIClient.get deep_json on a small stack", lambda: client.get(info), raises(RecursionError, refused),
        fault="deep_json", stack=small)
    net("Transaction.link deep_json on a small stack", lambda: linked.link(client), raises(RecursionError, refused),
        fault="deep_json", stack=small)
    op("ABI() on a small stack", lambda: ABI(PING_ABI), ok(lambda a: isinstance(a, ABI)), stack=small)
    net("push_action unreachable", lambda: push_action(APIClient(UNREACHABLE, retries=0), "alice", DEV_KEY, "eosio.token",
                                                       "transfer", TRANSFER), raises((ValueError, HTTPError)))
    for fault, exc, prefix in [("non_json", ValueError, "JSON error: "), ("not_found_text", ValueError, "JSON error: "),
                               ("oversized", ValueError, "JSON error: response body exceeds"),
                               ("deep_json", ValueError, "JSON error: "), ("truncated", ValueError, "JSON error: "),
                               ("drop", HTTPError, "HTTP error: ")]:
        net(f"APIClient.get {fault}", lambda: client.get(info), raises(exc, prefix), fault=fault)
        net(f"APIClient.call {fault}", lambda: client.call(*balance), raises(exc, prefix), fault=fault)
        net(f"Transaction.link {fault}", lambda: linked.link(client), raises(HTTPError, "network error: "),
            fault=fault)
        net(f"SignedTransaction.send {fault}", signed.send, raises(HTTPError, "network error: "), fault=fault)
        net(f"push_action {fault}", lambda: push_action(client, "alice", DEV_KEY, "eosio.token", "transfer", TRANSFER),
            raises((ValueError, HTTPError)), fault=fault)
    # Stalls end by the stall limit (the node lets go once the client hangs up).
    net("APIClient.get accept_and_wait", lambda: quick.get(info), raises(ApiTimeoutError, "HTTP error: stall_timeout"),
        fault="accept_and_wait")
    net("push_action stall_after_headers", lambda: push_action(quick, "alice", DEV_KEY, "eosio.token", "transfer",
                                                               TRANSFER),
        raises((ApiTimeoutError, ValueError), "network error: "), fault="stall_after_headers")


def _fields(call):
    try:
        call()
    except HTTPError as e:
        return e.status, e.url, e.chain_error
    raise AssertionError("no HTTPError")


def _trx_id(packed_hex):
    return hashlib.sha256(bytes.fromhex(packed_hex)).hexdigest()


# ---- running


def measured(entry, calls):
    entry.first()
    measure(entry.call, calls)  # warm-up: caches, free lists, pooled connections
    return [measure(entry.call, calls) for _ in range(ROUNDS)]


def on_thread(fn, stack):
    result = []
    old = threading.stack_size(stack)
    try:
        thread = threading.Thread(target=lambda: result.append(_outcome(fn)))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    value, exc = result[0]
    if exc is not None:
        raise exc
    return value


def _outcome(fn):
    try:
        return fn(), None
    except Exception as exc:  # noqa: BLE001 -- handed to the main thread
        return None, exc


def run(ops, node, verbose):
    failures = []
    for entry in ops:
        if entry.fault is not None:
            node.set_fault(entry.fault)
        began = time.monotonic()
        try:
            calls = NETWORK_CALLS if entry.network else LOCAL_CALLS
            if entry.fault == "oversized":
                calls = 10  # 10 MiB answers: fewer, and a leak of them would show at once
            deltas = on_thread(lambda: measured(entry, calls), entry.stack) if entry.stack else measured(entry, calls)
        except Exception as exc:  # noqa: BLE001
            failures.append(f"{entry.name}: {type(exc).__name__}: {exc}")
            print(f"FAIL {entry.name}: {type(exc).__name__}: {exc}", flush=True)
            continue
        finally:
            if entry.fault is not None:
                node.set_fault("none")
        if leaked(deltas, calls):
            failures.append(f"{entry.name}: leaks (refs, blocks, heap bytes per round of {calls}: {deltas})")
            print(f"LEAK {entry.name}: {deltas}", flush=True)
        elif verbose:
            print(f"ok   {entry.name}: {deltas} ({time.monotonic() - began:.2f} s)", flush=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-k", default="", help="only operations whose name contains this text")
    parser.add_argument("-v", action="store_true", help="print every operation with its deltas")
    args = parser.parse_args()
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("test_refleaks: needs a debug build of CPython (python3.14d)")

    started = time.monotonic()
    with NodeProcess(python=os.environ.get("TOVI_NODE_PYTHON")) as node:
        local_ops()
        network_ops(node)
        selected = [entry for entry in OPS if args.k in entry.name]
        failures = run(selected, node, args.v)
    elapsed = time.monotonic() - started
    calls = sum(((NETWORK_CALLS if e.network else LOCAL_CALLS) * (ROUNDS + 1) + 1) for e in selected)
    print(f"test_refleaks: {len(selected)} operations, about {calls} calls, {elapsed:.1f} s")
    for line in failures:
        print(f"  {line}")
    print(f"{len(selected) - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
