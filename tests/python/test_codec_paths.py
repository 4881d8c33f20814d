"""The two ways between Python data and bytes give the same results and the same errors.

Packing and decoding go straight between Python objects and bytes where they can, and
through JSON values otherwise (tovi._direct_codec switches the direct way off). Every
call here runs both ways and compares what comes out: the bytes or the Python value
(types included), or the exception's class, text and notes."""

import json
from collections.abc import Sequence
import math
import pathlib
from dataclasses import dataclass

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tovi
from tovi.abi import ABI
from tovi.chain import Action, Transaction

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "data" / "vectors"
SHIPPED = {p.name.removesuffix(".abi.json"): p for p in sorted((ROOT / "core" / "abi").glob("*.abi.json"))}


def outcome(call):
    """What a call gives: its value shown with every type, or its exception."""
    try:
        value = call()
    except BaseException as e:  # noqa: BLE001 - FatalError derives from BaseException
        return ("raised", type(e).__name__, str(e), getattr(e, "__notes__", None))
    return ("value", repr(value))


def both_ways(call):
    """The outcome of `call` by the direct way, checked against the JSON way."""
    was = tovi._direct_codec(True)
    try:
        direct = outcome(call)
        tovi._direct_codec(False)
        via_json = outcome(call)
    finally:
        tovi._direct_codec(was)
    assert direct == via_json
    return direct


# ---- values for an ABI's types --------------------------------------------------------

KEYS = json.loads((VECTORS / "keys.json").read_text())["cases"]
SIGNATURES = json.loads((VECTORS / "signatures.json").read_text())["cases"]

JUNK = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=8) | st.binary(max_size=4),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=4), inner, max_size=3),
    max_leaves=6,
)

NAME = st.text("abcdefghijklmnopqrstuvwxyz12345.", min_size=0, max_size=13)
CODE = st.text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", min_size=1, max_size=8)
ASSET = st.builds(lambda n, p, c: f"{n / 10**p:.{p}f} {c}" if p else f"{n} {c}",
                  st.integers(-(2**62), 2**62), st.integers(0, 8), CODE)


def hex_text(size):
    return st.binary(min_size=size, max_size=size).map(bytes.hex)


def ints(bits, signed):
    lo, hi = (-(2 ** (bits - 1)), 2 ** (bits - 1) - 1) if signed else (0, 2**bits - 1)
    return st.integers(lo, hi) | st.integers(lo - 2, lo) | st.integers(hi, hi + 2)


TIME = st.datetimes().map(lambda d: d.isoformat(timespec="milliseconds"))
BUILTIN = {
    "bool": st.booleans(),
    "int8": ints(8, True), "int16": ints(16, True), "int32": ints(32, True), "int64": ints(64, True),
    "uint8": ints(8, False), "uint16": ints(16, False), "uint32": ints(32, False), "uint64": ints(64, False),
    "int128": ints(128, True) | ints(128, True).map(str), "uint128": ints(128, False) | ints(128, False).map(str),
    "varint32": ints(32, True), "varuint32": ints(32, False),
    "float32": st.floats(width=32), "float64": st.floats(),
    "float128": hex_text(16),
    "bytes": st.binary(max_size=12).map(bytes.hex),
    "string": st.text(max_size=12),
    "time_point": TIME, "time_point_sec": TIME.map(lambda t: t[:19]), "block_timestamp_type": TIME,
    "checksum160": hex_text(20), "checksum256": hex_text(32), "checksum512": hex_text(64),
    "public_key": st.sampled_from([k[f] for k in KEYS for f in ("public", "legacy_public") if f in k]),
    "private_key": st.sampled_from([k[f] for k in KEYS for f in ("private", "wif") if f in k]),
    "signature": st.sampled_from([s["signature"] for s in SIGNATURES]),
    "name": NAME, "symbol_code": CODE,
    "symbol": st.builds(lambda p, c: f"{p},{c}", st.integers(0, 20), CODE),
    "asset": ASSET,
    "extended_asset": st.fixed_dictionaries({"quantity": ASSET, "contract": NAME}),
    "bitset": st.text("01", max_size=20) | st.text("012", max_size=3),
}


class Values:
    """Hypothesis strategies for the types of one ABI document: values of the right shape,
    now and then one of the wrong shape (so that errors are compared too)."""

    def __init__(self, doc):
        self.aliases = {t["new_type_name"]: t["type"] for t in doc.get("types", [])}
        self.structs = {s["name"]: s for s in doc.get("structs", [])}
        self.variants = {v["name"]: v["types"] for v in doc.get("variants", [])}
        self.memo = {}

    def of(self, type_name, depth=0):
        key = (type_name, depth)
        if key not in self.memo:
            self.memo[key] = st.deferred(lambda: self._make(type_name, depth))
        return self.memo[key]

    def _make(self, t, depth):
        right = self._right(t, depth)
        return st.one_of(right, right, right, right, right, right, right, JUNK)

    def _right(self, t, depth):
        while t in self.aliases:
            t = self.aliases[t]
        if depth > 6:
            return st.none()
        if t.endswith("[]"):
            return st.lists(self.of(t[:-2], depth + 1), max_size=3) | st.tuples(self.of(t[:-2], depth + 1))
        if t.endswith("?"):
            return st.none() | st.just(math.nan) | self.of(t[:-1], depth + 1)
        if t.endswith("$"):
            return self.of(t[:-1], depth)
        if t in BUILTIN:
            return BUILTIN[t]
        if t in self.variants:
            return st.sampled_from(self.variants[t]).flatmap(lambda c: st.tuples(st.just(c), self.of(c, depth + 1))
                                                             .map(list))
        if t in self.structs:
            return self._struct(t, depth)
        return JUNK

    def _fields(self, name):
        s = self.structs[name]
        return (self._fields(s["base"]) if s.get("base") else []) + s["fields"]

    def _struct(self, name, depth):
        fields = self._fields(name)
        members = st.fixed_dictionaries({f["name"]: self.of(f["type"].rstrip("$"), depth + 1) for f in fields})

        def trim(pair):
            d, (drop, extra) = pair
            if drop and fields and fields[-1]["type"].endswith(("$", "?")):
                d.pop(fields[-1]["name"], None)
            if extra:
                d["extra"] = 1
            return d

        as_dict = st.tuples(members, st.tuples(st.booleans(), st.integers(0, 9).map(lambda n: n == 0))).map(trim)
        if self.structs[name].get("base"):
            return as_dict
        return as_dict | members.map(lambda d: list(d.values()))


def abi_cases():
    for name, path in SHIPPED.items():
        yield name, path.read_text()
    for name, doc in json.loads((VECTORS / "abi_types.json").read_text())["abis"].items():
        yield f"vectors-{name}", json.dumps(doc)
    yield "testcontract", (ROOT / "tests" / "data" / "testcontract.abi.json").read_text()
    yield "field_rules", (ROOT / "tests" / "data" / "field_rules.abi.json").read_text()


ABIS = {name: (ABI(text), json.loads(text)) for name, text in abi_cases()}


def type_names(doc):
    names = [s["name"] for s in doc.get("structs", [])] + [v["name"] for v in doc.get("variants", [])]
    names += [t["new_type_name"] for t in doc.get("types", [])]
    return sorted(set(names))


def check_round(abi, type_name, value):
    """Packs `value` both ways; when it packs, decodes the bytes, a cut copy and the
    bytes with one more both ways, through ABI.decode and through an Action."""
    packed = both_ways(lambda: abi.encode(type_name, value))
    if packed[0] != "value":
        return
    data = abi.encode(type_name, value)
    both_ways(lambda: abi.decode(type_name, data))
    both_ways(lambda: abi.decode(type_name, data[:-1]))
    both_ways(lambda: abi.decode(type_name, data + b"\x01"))


@pytest.mark.parametrize("abi_name", sorted(ABIS))
@given(data=st.data())
def test_generated_values_of_every_type(abi_name, data):
    abi, doc = ABIS[abi_name]
    type_name = data.draw(st.sampled_from(type_names(doc)))
    check_round(abi, type_name, data.draw(Values(doc).of(type_name)))


@pytest.mark.parametrize("abi_name", sorted(ABIS))
@given(data=st.data())
def test_random_bytes_of_every_type(abi_name, data):
    abi, doc = ABIS[abi_name]
    type_name = data.draw(st.sampled_from(type_names(doc)))
    raw = data.draw(st.binary(max_size=64))
    both_ways(lambda: abi.decode(type_name, raw))


def test_conformance_vectors():
    vectors = json.loads((VECTORS / "abi_types.json").read_text())
    abis = {name: ABI(json.dumps(doc)) for name, doc in vectors["abis"].items()}
    for case in vectors["cases"]:
        abi = abis[case["abi"]]
        packed = both_ways(lambda: abi.encode(case["type"], case["json"]))
        assert packed == ("value", repr(bytes.fromhex(case["hex"]))), case
        both_ways(lambda: abi.decode(case["type"], bytes.fromhex(case["hex"])))


TRANSFER = {"from": "alice", "to": "bob", "quantity": "1.0000 EOS", "memo": "hi"}


class Dict(dict):
    pass


@dataclass
class Transfer:
    to: str
    quantity: str


@pytest.mark.parametrize("data", [
    TRANSFER,
    {**TRANSFER, "extra": object()},                    # a member no field reads, of no JSON kind
    {**TRANSFER, 5: "x"},                               # a key that is no str
    {**TRANSFER, "memo": 5},                            # a leaf of the wrong kind
    {**TRANSFER, "quantity": "1.0000"},                 # a leaf the value type refuses
    {**TRANSFER, "memo": "\ud800"},                     # a str without a UTF-8 form
    {"from": "alice", "to": "bob", "quantitx": "1.0000 EOS", "memo": "hi"},   # keys one letter off a field
    {"from": "alice", "to": "bob", "xuantity": "1.0000 EOS", "memo": "hi"},
    {"from": "alice", "to": "bob", "quantity": "1.0000 EOS", "memx": "hi"},
    {"from": "alice"},                                  # missing fields
    ["alice", "bob", "1.0000 EOS", "hi"],               # the fields as a list
    ("alice", "bob", "1.0000 EOS", "hi", "more"),       # more elements than fields
    ["alice", "bob"],                                   # too few
    Dict(TRANSFER),                                     # a dict subclass
    {**TRANSFER, "from": 2**64},                        # past 64 bits
    {**TRANSFER, "from": True},
    {**TRANSFER, "memo": math.nan},
    b"\x00" * 8,
    bytearray(b"ab"),
    Transfer("bob", "1.0000 EOS"),
    {**TRANSFER, "from": tovi.Name("alice"), "quantity": tovi.Asset("1.0000 EOS")},   # the module's value objects
    {**TRANSFER, "memo": tovi.Name("alice")},
    None,
    5,
])
def test_transfer_inputs(data):
    both_ways(lambda: Action("eosio.token", "transfer", [("alice", "active")], data).data)
    both_ways(lambda: ABI(SHIPPED["eosio.token"].read_text()).encode("transfer", data))


@pytest.mark.parametrize("account, name", [
    ("eosio.token", "transfer"), ("unknown", "transfer"), ("eosio.token", "nosuchaction"), ("Bad", "transfer"),
])
def test_action_paths(account, name):
    both_ways(lambda: Action(account, name, [], TRANSFER))
    token = ABI(SHIPPED["eosio.token"].read_text())
    both_ways(lambda: Action(account, name, [], TRANSFER, abi=token).data)
    both_ways(lambda: Action(account, name, [], {**TRANSFER, "memo": 1}, abi=token))
    packed = Action("eosio.token", "transfer", [], TRANSFER).data
    for data in (packed, packed[:-1], packed + b"\x00", b""):
        both_ways(lambda: Action(account, name, [], data).decode_data())
        both_ways(lambda: Action(account, name, [], data).decoded())
        abi = ABI(SHIPPED["eosio.token"].read_text())
        both_ways(lambda: Action(account, name, [], data).decode_data_with_abi(abi))
        decoded = {"account": account, "name": name, "authorization": [], "data": TRANSFER}
        both_ways(lambda: Action(account, name, [], data) == decoded)


def test_keys_equal_to_field_names_but_not_the_same_object():
    # Keys read from JSON text or built at run time are other str objects than the
    # field names; a str subclass key is no field name for the direct way.
    class Key(str):
        pass

    token = ABI(SHIPPED["eosio.token"].read_text())
    packed = token.encode("transfer", TRANSFER)
    built = {"".join(k): v for k, v in TRANSFER.items()}
    assert both_ways(lambda: token.encode("transfer", built)) == ("value", repr(packed))
    assert both_ways(lambda: token.encode("transfer", json.loads(json.dumps(TRANSFER)))) == ("value", repr(packed))
    both_ways(lambda: token.encode("transfer", {Key(k): v for k, v in TRANSFER.items()}))
    # Keys that are no exact str, before, among and after the fields, in and out of
    # field order: the direct way meets them lazily and must end as the JSON way does.
    items = list(TRANSFER.items())
    for extra in (5, Key("from"), Key("extra"), None):
        for at in (0, 2, len(items)):
            mixed = dict(items[:at] + [(extra, "x")] + items[at:])
            both_ways(lambda: token.encode("transfer", mixed))
            both_ways(lambda: token.encode("transfer", dict(reversed(mixed.items()))))
            both_ways(lambda: token.encode("transfer", mixed, strict=True))


def test_struct_steps_kept_per_abi_and_struct():
    # What a struct's fields take is worked out once and kept by the struct's address
    # and its ABI: an ABI made after another is dropped (likely at the same addresses)
    # must not pack by the old one's fields, and structs nested deeper than the kept
    # entries (which then share them) must each pack by their own.
    def doc(field_type):
        return json.dumps({"version": "eosio::abi/1.1",
                           "structs": [{"name": "s", "base": "", "fields": [{"name": "a", "type": field_type}]}]})

    for _ in range(20):
        for field_type, packed in (("uint8", "07"), ("string", "0137")):
            assert ABI(doc(field_type)).encode("s", {"a": "7"}).hex() == packed

    depth = 40
    structs = [{"name": f"s{i}", "base": "", "fields": [{"name": "a", "type": f"s{i + 1}"},
                                                        {"name": "b", "type": "uint8" if i % 2 else "string"}]}
               for i in range(depth)]
    structs.append({"name": f"s{depth}", "base": "", "fields": [{"name": "b", "type": "uint8"}]})
    nested = ABI(json.dumps({"version": "eosio::abi/1.1", "structs": structs}))
    value = {"b": "7"}
    for _ in range(depth):
        value = {"a": value, "b": "7"}
    both_ways(lambda: nested.encode("s0", value))

    # Members are matched to fields by their key objects, checked against the entry of
    # their own struct even when a deeper struct took its place meanwhile: the second
    # field is "b" or "c" by level, and a key meant for the other level is refused.
    structs = [{"name": f"s{i}", "base": "", "fields": [{"name": "a", "type": f"s{i + 1}"},
                                                        {"name": "bc"[i % 2], "type": "uint8"}]}
               for i in range(depth)]
    structs.append({"name": f"s{depth}", "base": "", "fields": []})
    alternating = ABI(json.dumps({"version": "eosio::abi/1.1", "structs": structs}))

    def value_with(wrong_level):
        v = {}
        for i in reversed(range(depth)):
            v = {"a": v, "bc"[(i + (i == wrong_level)) % 2]: 7}
        return v

    assert both_ways(lambda: alternating.encode("s0", value_with(-1)))[0] == "value"
    for level in range(depth):
        assert both_ways(lambda: alternating.encode("s0", value_with(level)))[0] == "raised"


def test_names_read_again_and_names_alike():
    # Names read before are remembered by their text: names of one length and last letter
    # share a place, and a text that is no name is never remembered.
    token = ABI(SHIPPED["eosio.token"].read_text())
    names = ["alice", "bruce", "alice", "grace", "bruce", "Alice", "alice", "a.b.c.e", "alic.e"]
    transfers = [{**TRANSFER, "from": n, "to": names[-1 - i]} for i, n in enumerate(names)]
    for account in ("eosio.token", "eosio.tokem", "eosio.token"):
        both_ways(lambda: Action(account, "transfer", [], transfers[0]).data)
    for t in transfers:
        both_ways(lambda: token.encode("transfer", t))
    valid = [n for n in names if n != "Alice"]
    packed = token.encode("transfer[]", [{**TRANSFER, "from": n} for n in valid])
    assert [t["from"] for t in token.decode("transfer[]", packed)] == valid


def test_decoded_values_share_names_and_keys():
    abi = ABI(SHIPPED["eosio.token"].read_text())
    first, second, _ = abi.decode("transfer[]", abi.encode("transfer[]", [TRANSFER] * 3))
    assert first == second == TRANSFER
    assert first["from"] is second["from"]
    assert [id(k) for k in first] == [id(k) for k in second]


# Structs whose field rules decide between packing and an error (tests/data/
# field_rules.abi.json): binary extensions left out, optionals after them, bases,
# aliases, variants and sized arrays.
FIELD_RULES = ABI((ROOT / "tests" / "data" / "field_rules.abi.json").read_text())


@pytest.mark.parametrize("type_name, value", [
    ("ext", {"a": 1}), ("ext", [1]), ("ext", {"a": 1, "b": 2}), ("ext", {"b": 2}), ("ext", []), ("ext", [1, 2, 3]),
    ("ext_opt", {}), ("ext_opt", {"b": 1}), ("ext_opt", {"a": 1}), ("ext_opt", {"a": 1, "b": None}),
    ("ext_then", {}), ("ext_then", {"b": 1}), ("ext_then", {"a": 1}), ("ext_then", {"a": 1, "b": 2}),
    ("derived", {"a": 1, "b": 2, "c": 3}), ("derived", {"a": "x", "c": 3}), ("derived", [1, 2, 3, "x"]),
    ("holder", {"v": ["string", "x"], "s": [1, 2], "o": None}), ("holder", {"v": ["uint8", 1], "s": (1, 2)}),
    ("holder", {"v": ["nope", 1], "s": [1, 2], "o": None}), ("holder", {"v": ["ext", {"a": 1}], "s": [1]}),
    ("holder", {"v": ("uint8", 300), "s": [1, 2], "o": {"a": "y", "b": 2, "c": 3}}),
    ("choice", [1, 1]), ("choice", ["uint8"]), ("byte[2]", [1, 2]), ("byte[2]", [1, 2, 3]), ("byte?[]", [None]),
    # Members are taken in order while they come in field order; these leave the order
    # or name a field twice.
    ("derived", {"c": 3, "a": 1, "b": 2}), ("derived", {"a": 1, "c": 3}), ("derived", {"a": 1, "c": 3, "b": 2}),
    ("twice", {"a": 1}), ("twice", [1, 2]),
    ("gap", {"ä": 1, "m": 2, "z": "x"}), ("gap", {"ä": 1, "z": "x"}), ("gap", {"z": "x", "ä": 1}),
    ("gap", {"ä": 1, "m": None, "z": "x", "q": 1}), ("gap", {"ä": 1, "m": 2}),
])
def test_struct_field_rules(type_name, value):
    packed = both_ways(lambda: FIELD_RULES.encode(type_name, value))
    if packed[0] == "value":
        data = FIELD_RULES.encode(type_name, value)
        for cut in range(len(data) + 1):
            both_ways(lambda: FIELD_RULES.decode(type_name, data[:cut]))


def test_logging_takes_the_json_path(caplog):
    # With the serializer's logger on, its events come as before: the JSON path runs.
    import logging

    abi = ABI(SHIPPED["eosio.token"].read_text())
    with caplog.at_level(logging.DEBUG, logger="tovi.abi.serializer"):
        packed = both_ways(lambda: abi.encode("transfer", TRANSFER))
        both_ways(lambda: abi.decode("transfer", abi.encode("transfer", TRANSFER)))
    assert packed[0] == "value"
    assert any(r.name == "tovi.abi.serializer" for r in caplog.records)


def test_nesting_and_recursion_limits():
    # A struct holding an optional of itself: values nest as deep as the input says.
    doc = {"version": "eosio::abi/1.1",
           "structs": [{"name": "node", "base": "", "fields": [{"name": "next", "type": "node?"}]}]}
    abi = ABI(json.dumps(doc))
    for depth in (10, 63, 64, 65, 200):
        value = None
        for _ in range(depth):
            value = {"next": value}
        both_ways(lambda: abi.encode("node", value))
        both_ways(lambda: abi.decode("node", b"\x01" * depth + b"\x00"))


def test_transactions():
    for case in json.loads((VECTORS / "transactions.json").read_text())["cases"]:
        both_ways(lambda: Transaction(case["json"]).to_dict())
    header = {"expiration": "2024-01-02T03:04:05", "ref_block_num": 1, "ref_block_prefix": 2}
    good = {"account": "eosio.token", "name": "transfer", "authorization": [{"actor": "alice", "permission": "active"}],
            "data": TRANSFER}
    actions = [
        [good, good],
        [{**good, "data": {**TRANSFER, "memo": 5}}],                    # data the ABI refuses
        [{"data": TRANSFER, **good}, {**good, "authorization": 5}],     # a bad action after a packed one
        [{**good, "account": "EOSIO.TOKEN"}],                           # no such account text
        [{**good, "name": "transfer", "data": "00"}],                    # data as hex
        [{**good, "data": {**TRANSFER, "x": object()}}],                # a member of no JSON kind
        [good, {**good, "account": "nope"}],
        [{**good, "authorization": 5, "data": {**TRANSFER, "memo": 5}}],  # read before the action's data
        [{**good, "data": {**TRANSFER, "memo": 5}}, {**good, "data": {**TRANSFER, "quantity": 5}}],
    ]
    for acts in actions:
        for key in ("actions", "context_free_actions"):
            tx = {**header, key: acts}
            both_ways(lambda: bytes(Transaction(tx)))
            both_ways(lambda: Transaction(tx).to_dict())
    both_ways(lambda: Transaction({**header, "actions": [good], "bogus": 1}))
    refused = {**good, "data": {**TRANSFER, "memo": 5}}
    # Whichever the reader meets first is the error: a member before or after the actions.
    for tx in ({"expiration": "bad", "actions": [refused]}, {"actions": [refused], "expiration": "bad"},
               {"context_free_actions": [refused], "actions": [{**good, "authorization": 5}]},
               {"actions": [{**good, "authorization": 5}], "context_free_actions": [refused]}):
        both_ways(lambda: bytes(Transaction(tx)))
    # Refused data is walked once, and the error says where.
    for acts, at in (([good, {**good, "data": {**TRANSFER, "memo": None}}], "actions[1].data.memo"),
                     ([{**good, "data": {**TRANSFER, "to": "Bad"}}], "actions[0].data.to")):
        seq = CountingSequence([1, 2])
        acts[-1]["data"]["extra"] = seq
        with pytest.raises(ValueError) as raised:
            Transaction({**header, "actions": acts})
        assert raised.value.__notes__ == [f"at {at}"]
        assert seq.reads == 2
    assert Transaction({**header, "actions": [good]}).actions[0].decode_data() == TRANSFER


class CountingSequence(Sequence):
    """A sequence that counts how often its items are read."""

    def __init__(self, items):
        self.items = items
        self.reads = 0

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.reads += 1
        return self.items[i]


def test_a_failure_reads_the_value_once_and_names_where():
    # The walk that fails is the one that reports: its error, and where it stopped,
    # with no second pass over the data (Python code in the data runs once).
    doc = {"version": "eosio::abi/1.1", "structs": [
        {"name": "s", "base": "", "fields": [{"name": "a", "type": "uint8[]"}, {"name": "b", "type": "string"},
                                              {"name": "c", "type": "t[]"}]},
        {"name": "t", "base": "", "fields": [{"name": "x", "type": "name"}, {"name": "v", "type": "v"}]}],
        "variants": [{"name": "v", "types": ["uint8", "t"]}]}
    abi = ABI(json.dumps(doc))
    good = {"x": "alice", "v": ["uint8", 1]}
    cases = [
        ({"b": 5}, "value.b"),
        ({"c": [good, {**good, "x": "Bad"}]}, "value.c[1].x"),
        ({"c": [good, {**good, "v": ["t", {"x": "alice", "v": ["uint8", 300]}]}]}, "value.c[1].v[1].v[1]"),
        ({"c": [good, ["alice", ["uint8", 300]]]}, "value.c[1]"),   # a struct given as a list: the path ends there
        ({"c": [good, {"v": ["uint8", 1]}]}, "value.c[1]"),          # a missing field: the struct is the place
    ]
    for change, at in cases:
        seq = CountingSequence([1, 2])
        value = {"a": seq, "b": "x", "c": [good], **change}
        with pytest.raises(ValueError) as raised:
            abi.encode("s", value)
        assert raised.value.__notes__ == [f"at {at}"], change
        assert seq.reads == 2, change
        both_ways(lambda: abi.encode("s", value))
