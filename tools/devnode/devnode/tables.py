"""Contract tables: get_table_rows and get_table_by_scope, paged the way the node pages.

A contract hands out its tables as rows (`TableRow`): the primary key, the binary row,
its JSON form (None: read from the binary row with the contract's ABI), the payer, and
one key per secondary index. The answers follow the node:
- both bounds are inclusive; a page ends at `limit` rows with `more` and `next_key`, the
  key of the first row left out, in the key type's encoding (decimal for uint64 keys,
  i128 in decimal, i256 as 0x-hex or bare hex with encode_type "hex", float64 and
  float128 with 17 decimals, checksums in hex);
- a secondary index orders by (secondary key, primary key), and a bound on it is a
  secondary key: a page that starts at next_key starts at the lowest primary key of that
  value (the highest in reverse);
- get_table_by_scope counts the tables it passes over with `limit`, also those the
  `table` filter leaves out, and its `more` is the next scope's name ("" at the end).

Checksum keys are ordered by their bytes, as the node orders them for the values its
test contracts store; the node's own order of 256-bit keys compares two 128-bit words.
"""

from dataclasses import dataclass, field

from . import params as P
from .codec import DecodeError, is_name, name_to_int, name_to_text, symbol_code_from_text
from .errors import ChainError, bad_request

INDEX_NAMES = ["primary", "secondary", "tertiary", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth",
               "tenth"]
KEY_TYPES = ("i64", "name", "i128", "i256", "float64", "float128", "sha256", "ripemd160")
UINT64_MAX = (1 << 64) - 1


@dataclass
class TableRow:
    primary: int
    data: bytes
    json: object = None
    payer: str = ""
    secondary: list = field(default_factory=list)  # one key per secondary index, as given


def _query_error(message, method="get_table_rows"):
    return ChainError("contract_table_query_exception", message, file="chain_plugin.cpp", line=1550, method=method)


def _type_error(desc, text):
    return ChainError("chain_type_exception",
                      f"Could not convert {desc} string '{text}' to any of the following: uint64_t, valid name, "
                      "or valid symbol (with or without the precision)",
                      file="chain_plugin.cpp", line=2151, method="convert_to_type")


def uint64_key(text, desc):
    """A uint64 key as the node reads one: a number, a name, a symbol ("4,SYS") or a
    symbol code."""
    if isinstance(text, int) and not isinstance(text, bool):
        return text
    text = str(text).strip()
    if text.isdigit() and int(text) <= UINT64_MAX:
        return int(text)
    if is_name(text):
        return name_to_int(text)
    code = text.split(",", 1)[1] if "," in text else text
    try:
        return symbol_code_from_text(code)
    except ValueError:
        raise _type_error(desc, text) from None


def secondary_key(key_type, value, desc):
    """The sortable form of a secondary key (given in a row or as a bound)."""
    text = str(value).strip()
    try:
        if key_type == "i64":
            return uint64_key(value, desc)
        if key_type == "name":
            if isinstance(value, int):
                return value
            if not is_name(text):
                raise ValueError
            return name_to_int(text)
        if key_type == "i128":
            number = int(text, 16) if text.lower().startswith("0x") else int(text)
            if not 0 <= number < 1 << 128:
                raise ValueError
            return number
        if key_type in ("float64", "float128"):
            return float(text)
        if key_type in ("i256", "sha256", "ripemd160"):
            digits = text[2:] if text.lower().startswith("0x") else text
            size = 40 if key_type == "ripemd160" else 64
            if len(digits) > size:
                raise ValueError
            return bytes.fromhex(digits.rjust(size, "0") if key_type == "i256" else digits.ljust(size, "0"))
    except ValueError:
        raise ChainError("chain_type_exception", f"Could not convert {desc} string '{text}' to key type.",
                         file="chain_plugin.cpp", line=2160, method="convert_to_type") from None
    raise _query_error(f"unsupported secondary index type: {key_type}")


def key_text(key_type, key, encode_type):
    """next_key: a secondary key written as the node writes it."""
    if key_type in ("i64", "name", "i128"):
        return str(key)
    if key_type in ("float64", "float128"):
        return f"{key:.17f}"
    if key_type == "i256":
        return key.hex() if encode_type == "hex" else "0x" + key.hex()
    return key.hex()


def index_position(text):
    text = str(text).strip()
    if text in INDEX_NAMES:
        return INDEX_NAMES.index(text) + 1
    if text.isdigit() and 1 <= int(text) <= 10:
        return int(text)
    raise bad_request(f"Invalid index_position: {text}")


def _limit(params):
    value = params.get("limit", 10)
    if isinstance(value, str) and value.strip().isdigit():
        value = int(value)
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise bad_request("Invalid value for parameter 'limit': expected uint32")
    return value


def _flag(params, key):
    value = params.get(key)
    return bool(value) if isinstance(value, bool) else str(value).lower() == "true" if value is not None else False


def get_table_rows(chain, params):
    code = P.member(params, "code", "name")
    scope = str(P.member(params, "scope", "str", ""))
    table = P.member(params, "table", "name")
    as_json = P.member(params, "json", "bool", False)
    limit = _limit(params)
    reverse = _flag(params, "reverse")
    show_payer = _flag(params, "show_payer")
    key_type = str(params.get("key_type") or "")
    encode_type = str(params.get("encode_type") or "dec")
    position = index_position(params.get("index_position") or "1")
    lower_text = str(params.get("lower_bound") or "")
    upper_text = str(params.get("upper_bound") or "")
    with chain.lock:
        contract = chain.contracts.get(code)
        rows = contract.table_index(table, scope) if contract is not None else None
        if rows is None:
            raise _query_error(f"Table {table} is not specified in the ABI", "get_table_type")
        abi = chain.abis.get(code)

    if position == 1:
        def key_of(row):
            return row.primary

        def lower_key(text):
            if key_type == "name":
                if not is_name(text):
                    raise _type_error("lower_bound", text)
                return name_to_int(text)
            return uint64_key(text, "lower_bound")
        next_text = str
        convert = lower_key
    else:
        if key_type not in KEY_TYPES:
            raise _query_error(f"Unsupported secondary index type: {key_type}")
        slot = position - 2

        def key_of(row):
            return secondary_key(key_type, row.secondary[slot], "secondary key")
        rows = [r for r in rows if slot < len(r.secondary)]

        def convert(text):
            return secondary_key(key_type, text, "bound")

        def next_text(key):
            return key_text(key_type, key, encode_type)

    lower = convert(lower_text) if lower_text else None
    upper = convert(upper_text) if upper_text else None
    ordered = sorted(rows, key=lambda r: (key_of(r), r.primary))
    chosen = [r for r in ordered if (lower is None or key_of(r) >= lower) and (upper is None or key_of(r) <= upper)]
    if lower is not None and upper is not None and upper < lower:
        chosen = []
    if reverse:
        chosen.reverse()
    shown, rest = chosen[:limit], chosen[limit:]
    out = []
    for row in shown:
        if as_json:
            value = row.json
            if value is None:
                try:
                    value = abi.values.decode(abi.table_type(table), row.data)
                except (DecodeError, KeyError):
                    value = row.data.hex()
        else:
            value = row.data.hex()
        out.append({"data": value, "payer": row.payer} if show_payer else value)
    return {"rows": out, "more": bool(rest), "next_key": next_text(key_of(rest[0])) if rest else ""}


def get_table_by_scope(chain, params):
    code = P.member(params, "code", "name")
    table = str(params.get("table") or "")
    limit = _limit(params)
    reverse = _flag(params, "reverse")
    lower_text = str(params.get("lower_bound") or "")
    upper_text = str(params.get("upper_bound") or "")
    lower = uint64_key(lower_text, "lower_bound") if lower_text else 0
    upper = uint64_key(upper_text, "upper_bound") if upper_text else UINT64_MAX
    with chain.lock:
        contract = chain.contracts.get(code)
        entries = contract.scopes() if contract is not None else []
    # (scope, table, payer, count), ordered as the node's index: scope, then table.
    entries = sorted((e for e in entries if lower <= e[0] <= upper), key=lambda e: (e[0], name_to_int(e[1])))
    if reverse:
        entries.reverse()
    rows, more = [], ""
    for count, entry in enumerate(entries):
        if count == limit:
            more = name_to_text(entry[0])
            break
        scope, name, payer, rows_in = entry
        if table and name != table:
            continue
        rows.append({"code": code, "scope": name_to_text(scope), "table": name, "payer": payer, "count": rows_in})
    return {"rows": rows, "more": more}

