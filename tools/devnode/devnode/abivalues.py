"""Values of any ABI type read from their binary form into JSON data, as a node shows
action arguments in its traces.

Type names follow the chain's rules: a name is followed through the ABI's aliases, then
taken apart by its last suffix: "[]" (LEB128 count, then the elements), "[N]" (exactly N
elements, no count), "?" (a byte 0 or 1, then the value when 1); struct fields whose type
ends in "$" may be missing at the end of the data. Variants are a LEB128 index into their
type list, then the value; their JSON form is [type name, value].
"""

import datetime
import json
import math
import struct

from .abi import AbiError, normalize
from .codec import DecodeError, Reader, symbol_code_text, symbol_text
from .keys import b58encode
from .ripemd160 import ripemd160

# How deep types may nest while one value is read (a struct may contain itself, through
# an optional or an array), and how many values one read may produce in all (a value of a
# struct without fields takes no bytes, so counts alone do not bound the work).
MAX_DEPTH = 64
MAX_VALUES = 1_000_000

_EPOCH = datetime.datetime(1970, 1, 1)
_BLOCK_EPOCH_MS = 946_684_800_000  # 2000-01-01T00:00:00.000, the block timestamp's origin


# --- type names --------------------------------------------------------------------

def is_array(t):
    return t.endswith("[]")


def sized_array_length(t):
    """N for a name whose last "[" and last "]" enclose only ASCII digits, else None."""
    open_, close = t.rfind("["), t.rfind("]")
    if open_ < 0 or close < open_ + 2:
        return None
    digits = t[open_ + 1:close]
    if not all("0" <= c <= "9" for c in digits):
        return None
    return int(digits)


def is_optional(t):
    return t.endswith("?")


def fundamental_type(t):
    """The element type: one suffix removed ("[]", then "[N]", then "?")."""
    if is_array(t):
        return t[:-2]
    if sized_array_length(t) is not None:
        return t[:t.rfind("[")]
    if is_optional(t):
        return t[:-1]
    return t


def remove_bin_extension(t):
    return t[:-1] if t.endswith("$") else t


# --- built-in types ------------------------------------------------------------------

def _fixed(fmt, size):
    return lambda r: struct.unpack(fmt, r.take(size))[0]


def _int128(signed):
    return lambda r: str(int.from_bytes(r.take(16), "little", signed=signed))


def _varint32(r):
    raw = r.varuint32()
    return (raw >> 1) ^ -(raw & 1)


def _float(fmt, size):
    def read(r):
        value = struct.unpack(fmt, r.take(size))[0]
        return value if math.isfinite(value) else None
    return read


def _bool(r):
    byte = r.u8()
    if byte > 1:
        raise DecodeError(f"invalid bool byte {byte}")
    return byte == 1


def _string(r):
    return r.bytes_().decode("utf-8", errors="replace")


def _time_text(ms, with_ms):
    try:
        moment = _EPOCH + datetime.timedelta(milliseconds=ms)
    except OverflowError:
        return ms  # beyond the calendar: the raw count is all there is to show
    text = (f"{moment.year:04d}-{moment.month:02d}-{moment.day:02d}"
            f"T{moment.hour:02d}:{moment.minute:02d}:{moment.second:02d}")
    return text + f".{ms % 1000:03d}" if with_ms else text


def _time_point(r):
    micros = r.i64()
    return _time_text(micros // 1000, True)


def _time_point_sec(r):
    return _time_text(r.u32() * 1000, False)


def _block_timestamp(r):
    return _time_text(_BLOCK_EPOCH_MS + r.u32() * 500, True)


def _key_text(prefix, kind, data):
    return f"{prefix}_{kind}_" + b58encode(data + ripemd160(data + kind.encode())[:4])


_KEY_TYPES = ("K1", "R1", "WA")


def _key_type(r, allowed):
    index = r.varuint32()
    if index >= allowed:
        raise DecodeError(f"unknown key type {index}")
    return _KEY_TYPES[index]


def _public_key(r):
    kind = _key_type(r, 3)
    start = r.pos
    r.take(33)
    if kind == "WA":
        r.u8()  # user presence
        r.bytes_()  # relying party ID
    return _key_text("PUB", kind, r.data[start:r.pos])


def _private_key(r):
    kind = _key_type(r, 2)
    return _key_text("PVT", kind, r.take(32))


def _signature(r):
    kind = _key_type(r, 3)
    start = r.pos
    r.take(65)
    if kind == "WA":
        r.bytes_()  # authenticator data
        r.bytes_()  # client JSON
    return _key_text("SIG", kind, r.data[start:r.pos])


def _symbol_code(r):
    return symbol_code_text(r.u64())


def _asset(r):
    return str(r.asset())


def _extended_asset(r):
    quantity = str(r.asset())
    return {"quantity": quantity, "contract": r.name()}


BUILTINS = {
    "bool": _bool,
    "int8": _fixed("<b", 1),
    "int16": _fixed("<h", 2),
    "int32": _fixed("<i", 4),
    "int64": _fixed("<q", 8),
    "int128": _int128(True),
    "uint8": _fixed("<B", 1),
    "uint16": _fixed("<H", 2),
    "uint32": _fixed("<I", 4),
    "uint64": _fixed("<Q", 8),
    "uint128": _int128(False),
    "varint32": _varint32,
    "varuint32": Reader.varuint32,
    "float32": _float("<f", 4),
    "float64": _float("<d", 8),
    "float128": lambda r: r.take(16).hex(),
    "bytes": lambda r: r.bytes_().hex(),
    "string": _string,
    "time_point": _time_point,
    "time_point_sec": _time_point_sec,
    "block_timestamp_type": _block_timestamp,
    "checksum160": lambda r: r.take(20).hex(),
    "checksum256": lambda r: r.take(32).hex(),
    "checksum512": lambda r: r.take(64).hex(),
    "public_key": _public_key,
    "private_key": _private_key,
    "signature": _signature,
    "name": Reader.name,
    "symbol_code": _symbol_code,
    "symbol": lambda r: symbol_text(r.symbol()),
    "asset": _asset,
    "extended_asset": _extended_asset,
}


# --- the ABI -------------------------------------------------------------------------

class AbiValues:
    """Reads values of the types of one ABI document."""

    def __init__(self, doc):
        doc = normalize(doc)
        self.doc = doc
        self.aliases = {t["new_type_name"]: t["type"] for t in doc["types"]}
        self.structs = {s["name"]: s for s in doc["structs"]}
        self.variants = {v["name"]: v["types"] for v in doc["variants"]}
        self.actions = {a["name"]: a["type"] for a in doc["actions"]}
        self._check()

    # --- checks when loaded ----------------------------------------------------------

    def resolve(self, t):
        """The type an alias stands for (aliases followed to the end)."""
        seen = []
        while t in self.aliases:
            if t in seen:
                raise AbiError(f"circular alias {t!r}")
            seen.append(t)
            t = self.aliases[t]
        return t

    def is_type(self, t):
        while True:
            inner = fundamental_type(t)
            if inner == t:
                break
            t = inner
        if t in BUILTINS or t in self.structs or t in self.variants:
            return True
        return t in self.aliases and self.is_type(self.resolve(t))

    def _check(self):
        def need(t, where):
            if not self.is_type(t):
                raise AbiError(f"unknown type {t!r} in {where}")

        for alias, target in self.aliases.items():
            if alias in BUILTINS or alias in self.structs:
                raise AbiError(f"alias {alias!r} names an existing type")
            self.resolve(alias)
            need(target, f"alias {alias!r}")
        for s in self.structs.values():
            seen, current = [s["name"]], s
            while current["base"]:
                base = self.structs.get(current["base"])
                if base is None:
                    raise AbiError(f"unknown base {current['base']!r} of struct {s['name']!r}")
                if base["name"] in seen:
                    raise AbiError(f"circular base of struct {s['name']!r}")
                seen.append(base["name"])
                current = base
            for f in s["fields"]:
                need(remove_bin_extension(f["type"]), f"field {s['name']}.{f['name']}")
        for name, types in self.variants.items():
            for t in types:
                need(t, f"variant {name!r}")
        for a in self.doc["actions"]:
            need(a["type"], f"action {a['name']!r}")
        for t in self.doc["tables"]:
            need(t["type"], f"table {t['name']!r}")
        for r in self.doc["action_results"]:
            need(r["result_type"], f"action result {r['name']!r}")

    # --- reading -------------------------------------------------------------------

    def decode(self, type_name, data, *, allow_extra=True):
        """The JSON data of one value of `type_name` read from the start of `data`.
        Raises DecodeError for data that does not hold such a value; bytes after the value
        are an error only when `allow_extra` is false."""
        reader = Reader(data)
        self._budget = MAX_VALUES
        value = self._value(type_name, reader, 0)
        if reader.remaining and not allow_extra:
            raise DecodeError(f"{reader.remaining} byte(s) left over after the value")
        return value

    def action_type(self, action_name):
        return self.actions.get(action_name)

    def action_result_type(self, action_name):
        return next((r["result_type"] for r in self.doc["action_results"] if r["name"] == action_name), None)

    def _value(self, t, r, depth):
        if depth > MAX_DEPTH:
            raise DecodeError(f"types nest more than {MAX_DEPTH} levels deep")
        self._budget -= 1
        if self._budget < 0:
            raise DecodeError(f"more than {MAX_VALUES} values in one piece of data")
        t = self.resolve(t)
        if is_array(t):
            count = r.varuint32()
            element = t[:-2]
            return [self._value(element, r, depth + 1) for _ in range(count)]
        size = sized_array_length(t)
        if size is not None:
            element = t[:t.rfind("[")]
            return [self._value(element, r, depth + 1) for _ in range(size)]
        if is_optional(t):
            present = r.u8()
            if present > 1:
                raise DecodeError(f"invalid optional flag {present}")
            return self._value(t[:-1], r, depth + 1) if present else None
        read = BUILTINS.get(t)
        if read is not None:
            return read(r)
        types = self.variants.get(t)
        if types is not None:
            index = r.varuint32()
            if index >= len(types):
                raise DecodeError(f"invalid index {index} of variant {t}")
            return [types[index], self._value(types[index], r, depth + 1)]
        s = self.structs.get(t)
        if s is not None:
            return self._struct(s, r, depth)
        raise DecodeError(f"unknown type {t!r}")

    def _struct(self, s, r, depth):
        out = self._struct(self.structs[s["base"]], r, depth + 1) if s["base"] else {}
        extension_seen = False
        for f in s["fields"]:
            extension = f["type"].endswith("$")
            extension_seen = extension_seen or extension
            if r.remaining:
                out[f["name"]] = self._value(remove_bin_extension(f["type"]), r, depth + 1)
            elif not extension:
                why = "after a binary extension" if extension_seen else "the data ended"
                raise DecodeError(f"cannot read field '{f['name']}' of struct '{s['name']}': {why}")
        return out


def compact_json(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)

