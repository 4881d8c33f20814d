"""Binary forms of the chain's basic values: integers, LEB128, bytes, strings,
names, symbols and assets.

The reader never reads past its input: a short input raises DecodeError, which the
node turns into the error a real node reports for undecodable data.
"""

import struct

NAME_ALPHABET = ".12345abcdefghijklmnopqrstuvwxyz"
MAX_ASSET_AMOUNT = (1 << 62) - 1
MAX_PRECISION = 18


class DecodeError(ValueError):
    """Input bytes that do not hold the value asked for."""


class Reader:
    """A cursor over bytes; every read checks the remaining length first."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    @property
    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n > self.remaining:
            raise DecodeError(
                f"stream ended, tried to read {n} byte(s) but only {self.remaining} available")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def _unpack(self, fmt, size):
        return struct.unpack(fmt, self.take(size))[0]

    def u8(self):
        return self._unpack("<B", 1)

    def u16(self):
        return self._unpack("<H", 2)

    def u32(self):
        return self._unpack("<I", 4)

    def u64(self):
        return self._unpack("<Q", 8)

    def i64(self):
        return self._unpack("<q", 8)

    def varuint32(self):
        result = 0
        for shift in (0, 7, 14, 21, 28):
            byte = self.u8()
            if shift == 28:
                if byte & 0x80:
                    raise DecodeError("varint too long to fit in u32")
                return (result | (byte << 28)) & 0xFFFFFFFF
            result |= (byte & 0x7F) << shift
            if not byte & 0x80:
                return result
        raise AssertionError("unreachable")

    def bytes_(self):
        return self.take(self.varuint32())

    def string(self):
        # The token contract reads strings as raw bytes; decoding for display only.
        return self.bytes_().decode("utf-8", errors="replace")

    def name(self):
        return name_to_text(self.u64())

    def symbol(self):
        return self.u64()

    def asset(self):
        amount = self.i64()
        return Asset(amount, self.u64())


class Writer:
    """Appends binary forms to a growing buffer."""

    def __init__(self):
        self.buf = bytearray()

    def raw(self, data):
        self.buf += data
        return self

    def u8(self, v):
        return self.raw(struct.pack("<B", v))

    def u16(self, v):
        return self.raw(struct.pack("<H", v))

    def u32(self, v):
        return self.raw(struct.pack("<I", v))

    def u64(self, v):
        return self.raw(struct.pack("<Q", v))

    def i64(self, v):
        return self.raw(struct.pack("<q", v))

    def varuint32(self, v):
        while v >= 0x80:
            self.buf.append((v & 0x7F) | 0x80)
            v >>= 7
        self.buf.append(v)
        return self

    def bytes_(self, data):
        return self.varuint32(len(data)).raw(data)

    def string(self, text):
        return self.bytes_(text.encode("utf-8"))

    def name(self, text):
        return self.u64(name_to_int(text))

    def asset(self, asset):
        return self.i64(asset.amount).u64(asset.symbol)

    def getvalue(self):
        return bytes(self.buf)


# --- names -----------------------------------------------------------------------

def name_to_text(value):
    chars = []
    chars.append(NAME_ALPHABET[value & 0x0F])
    value >>= 4
    for _ in range(12):
        chars.append(NAME_ALPHABET[value & 0x1F])
        value >>= 5
    return "".join(reversed(chars)).rstrip(".")


def name_to_int(text):
    """Integer of a name text; raises ValueError unless the text is a normalized name."""
    if not isinstance(text, str) or len(text) > 13:
        raise ValueError(f"invalid name: {text!r}")
    value = 0
    for i, ch in enumerate(text):
        sym = NAME_ALPHABET.find(ch)
        if sym < 0 or (i == 12 and sym > 15):
            raise ValueError(f"invalid name: {text!r}")
        value |= sym << (59 - 5 * i) if i < 12 else sym
    if name_to_text(value) != text:
        raise ValueError(f"invalid name: {text!r}")
    return value


def is_name(text):
    try:
        name_to_int(text)
    except ValueError:
        return False
    return True


# --- symbols and assets ----------------------------------------------------------

def symbol_precision(symbol):
    return symbol & 0xFF


def symbol_code(symbol):
    return symbol >> 8


def symbol_code_text(code):
    out = []
    while code:
        out.append(chr(code & 0xFF))
        code >>= 8
    return "".join(out)


def symbol_code_from_text(text):
    if not 1 <= len(text) <= 7 or not all("A" <= c <= "Z" for c in text):
        raise ValueError(f"invalid symbol code: {text!r}")
    code = 0
    for i, ch in enumerate(text):
        code |= ord(ch) << (8 * i)
    return code


def symbol_is_valid(symbol):
    """The contract's notion of a valid symbol: a 1 to 7 letter code, packed without gaps."""
    code = symbol_code(symbol)
    if code == 0:
        return False
    while code:
        if not 0x41 <= (code & 0xFF) <= 0x5A:
            return False
        code >>= 8
    return True


def symbol_text(symbol):
    return f"{symbol_precision(symbol)},{symbol_code_text(symbol_code(symbol))}"


class Asset:
    __slots__ = ("amount", "symbol")

    def __init__(self, amount, symbol):
        self.amount = amount
        self.symbol = symbol

    @property
    def code(self):
        return symbol_code(self.symbol)

    @property
    def precision(self):
        return symbol_precision(self.symbol)

    def is_valid(self):
        return -MAX_ASSET_AMOUNT <= self.amount <= MAX_ASSET_AMOUNT and symbol_is_valid(self.symbol)

    def __eq__(self, other):
        return isinstance(other, Asset) and (self.amount, self.symbol) == (other.amount, other.symbol)

    def __hash__(self):
        return hash((self.amount, self.symbol))

    def __repr__(self):
        return f"Asset({self})"

    def __str__(self):
        code = symbol_code_text(self.code)
        p = self.precision
        sign = "-" if self.amount < 0 else ""
        units = abs(self.amount)
        if p == 0:
            return f"{sign}{units} {code}"
        if p > MAX_PRECISION:
            # Cannot come from a valid symbol; shown plainly rather than guessed at.
            return f"{sign}{units}e-{p} {code}"
        scale = 10 ** p
        return f"{sign}{units // scale}.{units % scale:0{p}d} {code}"

    @classmethod
    def parse(cls, text):
        """Strict parse of "1.0000 SYS" (used for configuration and queries)."""
        amount_part, sep, code = text.strip().partition(" ")
        if not sep:
            raise ValueError(f"invalid asset: {text!r}")
        neg = amount_part.startswith("-")
        digits = amount_part[1:] if neg else amount_part
        whole, dot, frac = digits.partition(".")
        if not whole.isdigit() or (dot and not frac.isdigit()):
            raise ValueError(f"invalid asset: {text!r}")
        precision = len(frac)
        if precision > MAX_PRECISION:
            raise ValueError(f"invalid asset: {text!r}")
        amount = int(whole) * 10 ** precision + (int(frac) if frac else 0)
        amount = -amount if neg else amount
        asset = cls(amount, symbol_code_from_text(code.strip()) << 8 | precision)
        if not asset.is_valid():
            raise ValueError(f"invalid asset: {text!r}")
        return asset
