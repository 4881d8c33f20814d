"""Random ABIs and values of their types, for the differential tests.

A generated ABI has aliases, structs (some with a base, some ending in binary-extension
fields, bases too), variants, actions whose type is a struct of another name, and type
expressions built from the 32 built-in types and the named
types with the suffixes "[]", "[N]" and "?" nested in any order. Each case is one type
and one value of it, in two forms: the ABI, type and value tovi is given, and the same
for the peer. The two forms mean the same bytes on the chain; they differ only where the
peer needs another spelling for the same thing (known.py, SPELLED_FOR_PEER):

- the peer reads one "[]" or "[N]" and one "?" per type name: deeper nesting is spelled
  through helper aliases ("zz_p<n>"), which the chain follows the same way;
- the peer has no private_key type: a stand-in struct with the same bytes (key type as a
  varuint32, 32 key bytes) takes its place;
- the peer encodes T[0] as T[] (a count byte): an empty struct (no bytes) stands in, one
  for each T;
- a time_point with microseconds is given to the peer as its count of microseconds (the
  peer's text reading keeps milliseconds only).

tovi is given an optional of a sized array as "T[N]?" in some ABIs and through an alias
("zz_t<n>") in others: the name is read from its end, outermost layer first, but a reading
that lets the last "[digits]" decide would take "T[N]?" for a sized array, and the two
spellings together tell which reading is in effect.

Some cases carry a deliberate fault (a `mutation`): a wrong JSON kind, a value out of
range, a malformed text, a sized array of the wrong length, a missing struct member, an
unknown variant tag. Then both sides should refuse.
"""

import datetime
import hashlib
import json
import math
import string
import struct as _struct
from dataclasses import dataclass, field
from fractions import Fraction

from hypothesis import strategies as st

from devnode.codec import name_to_text
from devnode.keys import b58encode
from devnode.ripemd160 import ripemd160

BUILTINS = (
    "bool", "int8", "int16", "int32", "int64", "int128", "uint8", "uint16", "uint32", "uint64", "uint128",
    "varint32", "varuint32", "float32", "float64", "float128", "bytes", "string", "time_point",
    "time_point_sec", "block_timestamp_type", "checksum160", "checksum256", "checksum512", "public_key",
    "private_key", "signature", "name", "symbol_code", "symbol", "asset", "extended_asset",
)
INT_RANGES = {
    "int8": (-2**7, 2**7 - 1), "int16": (-2**15, 2**15 - 1), "int32": (-2**31, 2**31 - 1),
    "int64": (-2**63, 2**63 - 1), "int128": (-2**127, 2**127 - 1), "uint8": (0, 2**8 - 1),
    "uint16": (0, 2**16 - 1), "uint32": (0, 2**32 - 1), "uint64": (0, 2**64 - 1), "uint128": (0, 2**128 - 1),
    "varint32": (-2**31, 2**31 - 1), "varuint32": (0, 2**32 - 1),
}
MAX_ASSET_AMOUNT = 2**62 - 1
FLOAT32_MAX = 3.4028234663852886e38
EPOCH = datetime.datetime(1970, 1, 1)
PEER_PRIVATE_KEY = "zz_private_key"
PEER_EMPTY = "zz_empty"
JS_SAFE = 2**53


# --- type expressions ------------------------------------------------------------------

@dataclass(frozen=True)
class Ty:
    """A type: a named one ("builtin", "alias", "struct", "variant") or a suffix over an
    inner type ("array", "sized" with `size`, "optional")."""
    kind: str
    name: str = ""
    inner: "Ty | None" = None
    size: int = 0

    @property
    def named(self):
        return self.inner is None


def builtin(name):
    return Ty("builtin", name)


@dataclass
class Field:
    name: str
    ty: Ty
    extension: bool = False


@dataclass
class Model:
    """The ABI being generated: named types in definition order (each refers only to
    built-ins and earlier types, so values are finite)."""
    aliases: dict = field(default_factory=dict)    # name -> Ty
    structs: dict = field(default_factory=dict)    # name -> (base name or "", [Field])
    variants: dict = field(default_factory=dict)   # name -> [Ty]
    actions: dict = field(default_factory=dict)    # action name -> struct name (its type)
    order: list = field(default_factory=list)      # named Ty in definition order

    def all_fields(self, name):
        base, fields = self.structs[name]
        return (self.all_fields(base) if base else []) + fields


class Spelling:
    """Type names for one side: tovi's (`peer=False`) or the peer's; helper aliases are
    collected as they are needed."""

    def __init__(self, peer, alias_optional_sized=True):
        self.peer = peer
        self.alias_optional_sized = alias_optional_sized
        self.helpers = {}  # spelled type -> helper alias name
        self.empties = {}  # the peer's T[0]: spelled T -> its stand-in (one each, so that
        #                   variants keep their members apart)

    def _helper(self, spelled):
        if spelled not in self.helpers:
            self.helpers[spelled] = f"zz_{'p' if self.peer else 't'}{len(self.helpers)}"
        return self.helpers[spelled]

    def name(self, ty):
        if ty.named:
            return PEER_PRIVATE_KEY if self.peer and ty.name == "private_key" else ty.name
        inner = self.name(ty.inner)
        if ty.kind == "optional":
            # tovi: "T[N]?" written directly or through an alias (both spellings are
            # tried). The peer reads one "?" after at most one array suffix.
            if (not self.peer and self.alias_optional_sized and ty.inner.kind == "sized"
                    or self.peer and inner.endswith("?")):
                inner = self._helper(inner)
            return inner + "?"
        if self.peer and not ty.inner.named:
            inner = self._helper(inner)
        if ty.kind == "array":
            return inner + "[]"
        if self.peer and ty.size == 0:
            return self.empties.setdefault(inner, f"{PEER_EMPTY}{len(self.empties)}")
        return f"{inner}[{ty.size}]"

    def document(self, model):
        types, structs, variants = [], [], []
        self.actions = [{"name": name, "type": struct, "ricardian_contract": ""} for name, struct in model.actions.items()]
        for ty in model.order:
            if ty.kind == "alias":
                types.append({"new_type_name": ty.name, "type": self.name(model.aliases[ty.name])})
            elif ty.kind == "struct":
                base, fields = model.structs[ty.name]
                structs.append({"name": ty.name, "base": base,
                                "fields": [{"name": f.name, "type": self.name(f.ty) + ("$" if f.extension else "")}
                                           for f in fields]})
            else:
                variants.append({"name": ty.name, "types": [self.name(t) for t in model.variants[ty.name]]})
        return types, structs, variants

    def finish(self, types, structs, variants):
        """The ABI document, helper aliases and stand-in types added."""
        types = types + [{"new_type_name": alias, "type": spelled} for spelled, alias in self.helpers.items()]
        if self.peer:
            structs = structs + [
                {"name": PEER_PRIVATE_KEY, "base": "",
                 "fields": [{"name": "type", "type": "varuint32"}, {"name": "key", "type": "checksum256"}]}]
            structs += [{"name": empty, "base": "", "fields": []} for empty in self.empties.values()]
        return {"version": "eosio::abi/1.1", "types": types, "structs": structs,
                "actions": getattr(self, "actions", []), "tables": [], "variants": variants}


# --- values of the built-in types --------------------------------------------------------

@dataclass
class Pair:
    """One value in both forms, and what it carries that known differences look at."""
    tovi: object
    peer: object
    tags: frozenset = frozenset()


def _js(value):
    return str(value) if isinstance(value, int) and not isinstance(value, bool) and abs(value) >= JS_SAFE else value


def _sized(data):
    """A LEB128 length, then the bytes."""
    n, out = len(data), bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(out) + bytes([n]) + data


def _key_text(prefix, kind, data):
    return f"{prefix}_{kind}_" + b58encode(data + ripemd160(data + kind.encode())[:4])


def _time_text(micros, digits):
    moment = EPOCH + datetime.timedelta(microseconds=micros)
    text = moment.strftime("%Y-%m-%dT%H:%M:%S") if moment.year >= 1000 else (
        f"{moment.year:04d}" + moment.strftime("-%m-%dT%H:%M:%S"))
    return text + (f".{moment.microsecond:06d}"[:digits + 1] if digits else "")


def _asset_text(amount, precision, code):
    sign = "-" if amount < 0 else ""
    units = str(abs(amount)).rjust(precision + 1, "0")
    whole, frac = (units[:-precision], units[-precision:]) if precision else (units, "")
    return f"{sign}{whole}{'.' if precision else ''}{frac} {code}"


def _float32_midpoint(f, up):
    """The double halfway between float32 `f` and its neighbour above or below."""
    bits = _struct.unpack("<I", _struct.pack("<f", f))[0]
    other = _struct.unpack("<f", _struct.pack("<I", bits + (1 if up else -1)))[0] if bits & 0x7FFFFFFF else -f
    return (f + other) / 2


def float32_of_text(text):
    """The float32 nearest to the decimal `text` (ties to even), rounded once from the
    exact value."""
    q = Fraction(text)
    if q == 0:
        return float(text)  # keeps the sign of a zero
    magnitude = abs(q)
    e = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** e > magnitude:
        e -= 1
    quantum = Fraction(2) ** max(e - 23, -149)  # 24 significant bits; subnormals below 2^-126
    units, rest = divmod(magnitude / quantum, 1)
    if rest > Fraction(1, 2) or rest == Fraction(1, 2) and units % 2:
        units += 1
    return math.copysign(float(units * quantum), q)


# Doubles halfway between two float32 values: read as text, a value near one of them
# tells a reading that rounds once (text to float32) from one that rounds twice (text to
# double to float32).
float32_midpoints = st.builds(_float32_midpoint, st.floats(width=32, allow_nan=False, allow_infinity=False),
                              st.booleans()).filter(
    lambda v: abs(v) <= FLOAT32_MAX)
symbol_codes = st.text(alphabet=string.ascii_uppercase, min_size=1, max_size=7)
names = st.integers(0, 2**64 - 1).map(name_to_text)


def builtin_value(draw, name):
    """A valid value of a built-in type."""
    if name == "bool":
        b = draw(st.booleans())
        return Pair(b, b)
    if name in INT_RANGES:
        lo, hi = INT_RANGES[name]
        v = draw(st.one_of(st.integers(lo, hi), st.sampled_from([lo, hi, 0, -1 if lo else 1])))
        fits_json = -2**63 <= v <= 2**64 - 1 and not (lo < 0 and v > 2**63 - 1)
        as_text = not fits_json or draw(st.integers(0, 9)) == 0  # decimal text is accepted too
        return Pair(str(v) if as_text else v, str(v) if as_text else _js(v), frozenset({"int-text"} if as_text else ()))
    if name == "float64":
        v = draw(st.floats(allow_nan=False, allow_infinity=False))
    if name == "float32":
        v = draw(st.one_of(st.floats(width=32, allow_nan=False, allow_infinity=False),
                           st.floats(-FLOAT32_MAX, FLOAT32_MAX), float32_midpoints))
    if name in ("float32", "float64"):
        if draw(st.integers(0, 4)) == 0:  # decimal text is accepted too
            # The peer reads a text as a double, then rounds that to float32: it is given
            # the float32 that the text names, rounded once.
            return Pair(repr(v), float32_of_text(repr(v)) if name == "float32" else repr(v))
        return Pair(v, v)
    if name == "float128":
        h = draw(st.binary(min_size=16, max_size=16)).hex()
        return Pair(h, h)
    if name == "bytes":
        # Now and then long enough for a length of two LEB128 bytes.
        h = draw(st.one_of(st.binary(max_size=24), st.binary(min_size=120, max_size=300))).hex()
        h = h.upper() if draw(st.integers(0, 5)) == 0 else h
        return Pair(h, h)
    if name == "string":
        s = draw(st.one_of(st.text(max_size=16), st.text(min_size=40, max_size=200)))
        return Pair(s, s)
    if name in ("checksum160", "checksum256", "checksum512"):
        h = draw(st.binary(min_size=int(name[8:]) // 8, max_size=int(name[8:]) // 8)).hex()
        h = h.upper() if draw(st.integers(0, 5)) == 0 else h
        return Pair(h, h)
    if name == "time_point":
        # Years 1 to 9999; milliseconds (text for both) or microseconds (a count for the peer).
        micros = draw(st.one_of(st.integers(-62_135_596_800_000_000, 253_402_300_799_999_999),
                                st.integers(-2_208_988_800_000_000, 7_258_118_400_000_000)))
        if draw(st.booleans()) or abs(micros) >= JS_SAFE:  # the peer takes counts as JSON numbers only
            micros -= micros % 1000
            text = _time_text(micros, 3)
            return Pair(text, text, frozenset({"time-point-far"} if abs(micros) >= JS_SAFE else ()))
        return Pair(_time_text(micros, 6), micros)
    if name == "time_point_sec":
        secs = draw(st.one_of(st.integers(0, 2**32 - 1), st.sampled_from([0, 2**32 - 1])))
        text = _time_text(secs * 1_000_000, draw(st.sampled_from([0, 0, 3])))
        return Pair(text, text)
    if name == "block_timestamp_type":
        slot = draw(st.one_of(st.integers(0, 2**32 - 1), st.sampled_from([0, 2**32 - 1])))
        text = _time_text((946_684_800_000 + slot * 500) * 1000, 3)
        return Pair(text, text)
    if name == "public_key":
        data = bytes([draw(st.sampled_from([2, 3]))]) + draw(st.binary(min_size=32, max_size=32))
        form = draw(st.sampled_from(["K1", "R1", "legacy", "WA"]))
        if form == "WA":  # user presence, then the relying party's ID
            data += bytes([draw(st.integers(0, 255))]) + _sized(draw(st.binary(max_size=40)))
        text = ("EOS" + b58encode(data + ripemd160(data)[:4]) if form == "legacy"
                else _key_text("PUB", form, data))
        return Pair(text, text)
    if name == "private_key":
        secret = draw(st.binary(min_size=32, max_size=32))
        form = draw(st.sampled_from(["K1", "R1", "wif"]))
        if form == "wif":
            raw = b"\x80" + secret
            text = b58encode(raw + hashlib.sha256(hashlib.sha256(raw).digest()).digest()[:4])
        else:
            text = _key_text("PVT", form, secret)
        return Pair(text, {"type": 1 if form == "R1" else 0, "key": secret.hex()})
    if name == "signature":
        data = bytes([draw(st.integers(27, 34))]) + draw(st.binary(min_size=64, max_size=64))
        form = draw(st.sampled_from(["K1", "R1", "WA"]))
        if form == "WA":  # authenticator data, then the client's JSON
            data += _sized(draw(st.binary(max_size=60))) + _sized(draw(st.text(max_size=40)).encode())
        return Pair(_key_text("SIG", form, data), _key_text("SIG", form, data))
    if name == "name":
        n = draw(names)
        return Pair(n, n)
    if name == "symbol_code":
        c = draw(symbol_codes)
        return Pair(c, c)
    if name == "symbol":
        s = f"{draw(st.integers(0, 18))},{draw(symbol_codes)}"
        return Pair(s, s)
    if name in ("asset", "extended_asset"):
        amount = draw(st.one_of(st.integers(-MAX_ASSET_AMOUNT, MAX_ASSET_AMOUNT),
                                st.sampled_from([MAX_ASSET_AMOUNT, -MAX_ASSET_AMOUNT, 0])))
        text = _asset_text(amount, draw(st.integers(0, 18)), draw(symbol_codes))
        if name == "asset":
            return Pair(text, text)
        contract = draw(names)
        return Pair({"quantity": text, "contract": contract}, {"quantity": text, "contract": contract})
    raise AssertionError(name)


# Values a built-in type must refuse: (tag, tovi value, peer value or None for the same).
def invalid_builtin_value(draw, name):
    wrong_kind = [("kind-null", None), ("kind-list", [1]), ("kind-object", {"a": 1})]
    if name == "bool":
        choices = wrong_kind + [("bool-int", 1), ("bool-text", "true")]
    elif name in INT_RANGES:
        lo, hi = INT_RANGES[name]
        choices = wrong_kind + [("int-above", str(hi + 1)), ("int-below", str(lo - 1)), ("int-fraction", 1.5),
                                ("int-bool", True), ("int-junk", "12ab")]
    elif name in ("float32", "float64"):
        choices = wrong_kind + [("float-junk", "1.5x"), ("float-bool", True)]
        if name == "float32":
            choices.append(("float32-range", 3.5e38))
    elif name in ("float128", "checksum160", "checksum256", "checksum512", "bytes"):
        choices = wrong_kind + [("hex-odd", "abc"), ("hex-char", "zz" * 16), ("kind-number", 5)]
        if name != "bytes":
            choices.append(("hex-length", "00" * 3))
    elif name == "string":
        choices = wrong_kind + [("string-number", 5), ("string-bool", False)]
    elif name in ("time_point", "time_point_sec", "block_timestamp_type"):
        choices = wrong_kind + [("time-junk", "2024-13-01T00:00:00"), ("time-zone", "2024-01-01T00:00:00Z"),
                                ("time-date-only", "2024-01-01"), ("time-number", 5)]
        if name == "time_point_sec":
            choices += [("time-range", "2106-02-07T06:28:16"), ("time-range", "1969-12-31T23:59:59")]
        if name == "block_timestamp_type":
            choices.append(("time-range", "1999-12-31T23:59:59.500"))
    elif name in ("public_key", "private_key", "signature"):
        good = builtin_value(draw, name).tovi
        broken = good[:-1] + ("2" if good[-1] != "2" else "3")  # the checksum no longer matches
        choices = wrong_kind + [("key-junk", "PUB_X1_abc"), ("key-checksum", broken), ("kind-number", 5)]
        if name != "private_key":  # WebAuthn data with a byte after its last part
            size = 33 + 1 + 1 if name == "public_key" else 65 + 1 + 1
            choices.append(("key-wa-leftover", _key_text(name[:3].upper(), "WA", bytes([2]) + bytes(size))))
    elif name == "name":
        choices = wrong_kind + [("name-upper", "Alice"), ("name-long", "abcdefghijklmn"), ("name-dot", "alice."),
                                ("name-13th", "abcdefghijklz"), ("kind-number", 5)]
    elif name in ("symbol_code", "symbol"):
        choices = wrong_kind + [("symbol-lower", "sys" if name == "symbol_code" else "4,sys"),
                                ("symbol-long", "ABCDEFGH" if name == "symbol_code" else "4,ABCDEFGH"),
                                ("kind-number", 5)]
        if name == "symbol":
            choices += [("symbol-precision", "19,SYS"), ("symbol-no-comma", "SYS")]
    elif name in ("asset", "extended_asset"):
        bad = [("asset-lower", "1.0000 sys"), ("asset-range", f"{2**62} X"), ("asset-junk", "1.0.0 X"),
               ("asset-no-symbol", "1.0000")]
        if name == "asset":
            choices = wrong_kind + bad + [("kind-number", 5)]
        else:
            tag, text = draw(st.sampled_from(bad))
            choices = wrong_kind + [(tag, {"quantity": text, "contract": "eosio"}),
                                    ("extasset-contract", {"quantity": "1 X", "contract": "Bad"}),
                                    ("extasset-missing", {"quantity": "1 X"})]
    else:
        raise AssertionError(name)
    tag, value = draw(st.sampled_from(choices))
    peer = {"type": 0, "key": value} if name == "private_key" else _js(value)
    return Pair(value, peer, frozenset({f"mut:{name}/{tag}"}))


# --- named types, type expressions and values ------------------------------------------

IDENT = st.from_regex(r"\A[a-z][a-z0-9_]{0,7}\Z", fullmatch=True)
# Action names: valid names, and identifiers too (the struct named after one).
ACTION_NAME = st.from_regex(r"\A[a-z][a-z1-5]{0,7}\Z", fullmatch=True)


@dataclass
class Case:
    type: str
    value: object
    peer_type: str
    peer_value: object
    tags: frozenset
    valid: bool
    action: str = ""  # packed as this action's arguments (its declared type is `type`)


@dataclass
class Batch:
    """One ABI and cases of its types, in both forms."""
    abi: dict
    peer_abi: dict
    cases: list


class Generator:
    """Draws one ABI and values of its types; `draw` is hypothesis's."""

    def __init__(self, draw):
        self.draw = draw
        self.model = Model()
        self.tovi = Spelling(peer=False, alias_optional_sized=draw(st.booleans()))
        self.peer = Spelling(peer=True)

    def resolve(self, ty):
        while ty.kind == "alias":
            ty = self.model.aliases[ty.name]
        return ty

    # --- types ---------------------------------------------------------------------

    def type_expression(self, top=False):
        """A built-in or a named type of the model, under 0 to 3 suffixes."""
        draw, model = self.draw, self.model
        if model.order and draw(st.integers(0, 2)):
            ty = draw(st.sampled_from(model.order))
        else:
            ty = builtin(draw(st.sampled_from(BUILTINS)))
        for _ in range(draw(st.sampled_from([0, 0, 0, 1, 1, 2, 3] if top else [0, 0, 0, 0, 1, 1, 2]))):
            kind = draw(st.sampled_from(["array", "sized", "optional"]))
            if ty.kind == "optional" and kind in ("optional", "array"):
                # "T??" and "T?[]" are refused by tovi's rules when written directly; an
                # alias spells the same type, as the chain's own ABIs would.
                alias = Ty("alias", f"zz_o{len(model.aliases)}")
                model.aliases[alias.name] = ty
                model.order.append(alias)
                ty = alias
            # Sized arrays of built-ins are sometimes as long as digests and keys are.
            sizes = st.sampled_from([0, 1, 2, 3, 32]) if ty.kind == "builtin" else st.integers(0, 3)
            ty = Ty(kind, inner=ty, size=draw(sizes) if kind == "sized" else 0)
        return ty

    def abi_model(self):
        draw, model = self.draw, self.model
        used = set(BUILTINS)
        for _ in range(draw(st.integers(0, 6))):
            name = draw(IDENT.filter(lambda n: n not in used and not n.startswith("zz")))
            used.add(name)
            kind = draw(st.sampled_from(["struct", "struct", "variant", "alias"]))
            if kind == "alias":
                model.aliases[name] = self.type_expression()
            elif kind == "variant":
                if draw(st.integers(0, 19)) == 0:
                    # Wide enough for an index of two LEB128 bytes: int8[0] to int8[129].
                    model.variants[name] = [Ty("sized", inner=builtin("int8"), size=i) for i in range(130)]
                else:
                    model.variants[name] = [self.type_expression() for _ in range(draw(st.integers(1, 4)))]
            else:
                # A base may end in binary extensions: they are then never left out, since
                # the derived fields follow them.
                bases = list(model.structs)
                base = draw(st.sampled_from(bases)) if bases and draw(st.integers(0, 2)) == 0 else ""
                taken = {f.name for f in model.all_fields(base)} if base else set()
                fields = []
                for _ in range(draw(st.integers(0, 4))):
                    fname = draw(IDENT.filter(lambda n: n not in taken and not n.startswith("zz")))
                    taken.add(fname)
                    fields.append(Field(fname, self.type_expression()))
                for f in fields[len(fields) - draw(st.integers(0, len(fields))):]:
                    f.extension = True
                model.structs[name] = (base, fields)
            model.order.append(Ty(kind, name))
        # Actions whose type is a struct named otherwise; now and then a struct named
        # after the action, of another shape, stands beside it (packing by the action's
        # name would take that one).
        for struct in [n for n in model.structs if draw(st.integers(0, 2)) == 0]:
            action = draw(ACTION_NAME.filter(lambda n: n not in used and n not in model.actions))
            model.actions[action] = struct
            if draw(st.booleans()):
                used.add(action)
                model.structs[action] = ("", [Field("zz_other", builtin("uint64"))])
                model.order.append(Ty("struct", action))

    # --- values --------------------------------------------------------------------

    def value(self, ty, depth=0, tail=True):
        """A valid value of `ty` in both forms; `tail`: nothing follows its bytes, so
        binary extensions may be left out in it."""
        draw = self.draw
        if ty.kind == "builtin":
            return builtin_value(draw, ty.name)
        if ty.kind == "alias":
            return self.value(self.model.aliases[ty.name], depth, tail)
        if ty.kind == "optional":
            if depth > 6 or draw(st.integers(0, 3)) == 0:
                return Pair(None, None)
            return self.value(ty.inner, depth + 1, tail)
        if ty.kind in ("array", "sized"):
            if ty.kind == "sized":
                count = ty.size
            elif ty.inner.kind == "builtin" and draw(st.integers(0, 19)) == 0:
                count = draw(st.integers(128, 200))  # a count of two LEB128 bytes
            else:
                count = draw(st.integers(0, 0 if depth > 6 else 3))
            items = [self.value(ty.inner, depth + 1, False) for _ in range(count)]
            tags = frozenset().union(*(i.tags for i in items))
            if ty.kind == "sized" and ty.size == 0:
                return Pair([], {}, tags)  # the peer's stand-in is an empty struct
            return Pair([i.tovi for i in items], [i.peer for i in items], tags)
        if ty.kind == "variant":
            members = self.model.variants[ty.name]
            index = draw(st.integers(0, len(members) - 1))
            inner = self.value(members[index], depth + 1, tail)
            return Pair([self.tovi.name(members[index]), inner.tovi],
                        [self.peer.name(members[index]), inner.peer], inner.tags)
        return self.struct_value(ty, depth, tail)

    def struct_value(self, ty, depth, tail=True):
        """Every field in order; trailing extensions of the struct's own fields possibly
        left out where nothing follows (`tail`: not in a base, an element, or a field
        before others, as the chain rules), now and then the member of a field whose
        type ends in "?" left out (it stands for an absent value)."""
        draw = self.draw
        base, _ = self.model.structs[ty.name]
        fields = self.model.all_fields(ty.name)
        inherited = len(self.model.all_fields(base)) if base else 0
        keep = len(fields)
        while tail and keep > inherited and fields[keep - 1].extension and draw(st.booleans()):
            keep -= 1
        tovi, peer, tags = {}, {}, set()
        for i, f in enumerate(fields[:keep]):
            if f.ty.kind == "optional" and not f.extension and draw(st.integers(0, 5)) == 0:
                continue  # a missing member of a field whose type ends in "?": absent
            v = self.value(f.ty, depth + 1, tail and i == len(fields) - 1 and i >= inherited)
            tovi[f.name], peer[f.name] = v.tovi, v.peer
            tags |= v.tags
        for f in fields[keep:]:
            if self.resolve(f.ty).kind == "optional":
                tags.add("extension-missing-optional")
            elif f.ty.kind == "alias" or f.ty.kind == "array" or f.ty.kind == "sized" and f.ty.size:
                tags.add("extension-missing-" + ("alias" if f.ty.kind == "alias" else "array"))
        if draw(st.integers(0, 9)) == 0:
            tovi["zz_extra"] = peer["zz_extra"] = 1  # members that name no field are ignored
        return Pair(tovi, peer, frozenset(tags))

    def mutate(self, ty, value):
        """`value` of `ty` with one deliberate fault on one path down, or None when that
        path offers no place for one."""
        draw = self.draw
        if ty.kind == "alias":
            return self.mutate(self.model.aliases[ty.name], value)
        if ty.kind == "builtin":
            return invalid_builtin_value(draw, ty.name)
        if ty.kind == "optional":
            inner = None if value.tovi is None else self.mutate(ty.inner, value)
            return None if inner is None or inner.tovi is None else inner  # null is no fault here
        if ty.kind == "sized" and draw(st.booleans()):
            if ty.size == 0:  # any element is one too many; the peer's stand-in takes no list
                return Pair([self.value(ty.inner).tovi], 5, value.tags | {"mut:sized/count"})
            if draw(st.booleans()):
                return Pair(value.tovi[:-1], value.peer[:-1], value.tags | {"mut:sized/count"})
            extra = self.value(ty.inner)
            return Pair(value.tovi + [extra.tovi], value.peer + [extra.peer], value.tags | {"mut:sized/count"})
        if ty.kind in ("array", "sized"):
            if not value.tovi:
                return Pair(5, 5, frozenset({"mut:array/kind-number"}))
            i = draw(st.integers(0, len(value.tovi) - 1))
            # An element is followed by the next: an extension left out in it is a fault.
            inner = self.drop_extension(ty.inner, Pair(value.tovi[i], value.peer[i])) if draw(st.booleans()) else None
            inner = inner or self.mutate(ty.inner, Pair(value.tovi[i], value.peer[i]))
            if inner is None:
                return None
            tovi, peer = list(value.tovi), list(value.peer)
            tovi[i], peer[i] = inner.tovi, inner.peer
            return Pair(tovi, peer, value.tags | inner.tags)
        if ty.kind == "variant":
            choice = draw(st.integers(0, 3))
            if choice == 0:
                return Pair(["zz_not_a_member", value.tovi[1]], ["zz_not_a_member", value.peer[1]],
                            value.tags | {"mut:variant/tag"})
            if choice == 1:
                return Pair(value.tovi[1:], value.peer[1:], value.tags | {"mut:variant/shape"})
            members = self.model.variants[ty.name]
            member = members[[self.tovi.name(m) for m in members].index(value.tovi[0])]
            inner = self.mutate(member, Pair(value.tovi[1], value.peer[1]))
            if inner is None:
                return None
            return Pair([value.tovi[0], inner.tovi], [value.peer[0], inner.peer], value.tags | inner.tags)
        present = [f for f in self.model.all_fields(ty.name) if f.name in value.tovi]
        if not present or draw(st.integers(0, 5)) == 0:
            return Pair(5, 5, value.tags | {"mut:struct/kind-number"})
        f = draw(st.sampled_from(present))
        tovi, peer = dict(value.tovi), dict(value.peer)
        if not f.extension and f.ty.kind != "optional" and draw(st.integers(0, 2)) == 0:
            del tovi[f.name], peer[f.name]
            # Only a field type ending in "?" lets the member be left out; an alias of an
            # optional does not.
            optional = self.resolve(f.ty).kind == "optional"
            return Pair(tovi, peer, value.tags | {"mut:struct/missing" + ("-optional-alias" if optional else "")})
        inner = self.mutate(f.ty, Pair(tovi[f.name], peer[f.name]))
        if inner is None:
            return None
        tovi[f.name], peer[f.name] = inner.tovi, inner.peer
        extra = {"mut:extension-null"} if f.extension and inner.tovi is None else set()
        return Pair(tovi, peer, value.tags | inner.tags | extra)

    def drop_extension(self, ty, value):
        """A struct value (through aliases) without its last member when that member is
        a binary extension present last, or None."""
        ty = self.resolve(ty)
        if ty.kind != "struct" or not isinstance(value.tovi, dict):
            return None
        present = [f for f in self.model.all_fields(ty.name) if f.name in value.tovi]
        if not present or not present[-1].extension or present[-1] is not self.model.all_fields(ty.name)[-1]:
            return None
        name = present[-1].name
        tovi = {k: v for k, v in value.tovi.items() if k != name}
        peer = {k: v for k, v in value.peer.items() if k != name}
        return Pair(tovi, peer, value.tags | {"mut:extension/not-at-end"})

    # --- one batch -----------------------------------------------------------------

    def batch(self, size):
        draw = self.draw
        self.abi_model()
        picked = []
        for _ in range(size):
            action = ""
            if self.model.actions and draw(st.integers(0, 3)) == 0:
                # An action's arguments: packed as the type its declaration names.
                action = draw(st.sampled_from(sorted(self.model.actions)))
                ty = Ty("struct", self.model.actions[action])
            else:
                ty = self.type_expression(top=True)
            value = self.value(ty)
            mutated = self.mutate(ty, value) if draw(st.integers(0, 9)) == 3 else None
            picked.append((ty, mutated or value, mutated is None, action))
        # Spelled last: type expressions of the cases may have added aliases to the model.
        cases = [Case(self.tovi.name(ty), v.tovi, self.peer.name(ty), v.peer, v.tags, valid, action)
                 for ty, v, valid, action in picked]
        return Batch(self.tovi.finish(*self.tovi.document(self.model)),
                     self.peer.finish(*self.peer.document(self.model)), cases)


@st.composite
def batches(draw, size):
    """`size` cases over one random ABI."""
    return Generator(draw).batch(size)


def describe(batch, case):
    """One case, self-contained: what tovi was given, then what the peer was given."""
    def compact(value):
        return json.dumps(value, separators=(",", ":"), ensure_ascii=False)

    return (f"ABI: {compact(batch.abi)}\ntype: {case.type}\n" + (f"action: {case.action}\n" if case.action else "") +
            f"value: {compact(case.value)}\n"
            f"peer ABI: {compact(batch.peer_abi)}\npeer type: {case.peer_type}\npeer value: {compact(case.peer_value)}")
