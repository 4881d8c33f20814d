"""Contract ABIs: the JSON document, its binary form (the bytes a node stores for an
account and returns from get_raw_abi) and the hash a node gives for it.

The binary layout, each list a LEB128 count followed by its items:

    version                 string
    types                   [new_type_name string, type string]
    structs                 [name string, base string, fields [name string, type string]]
    actions                 [name (name, 8 bytes), type string, ricardian_contract string]
    tables                  [name (name), index_type string, key_names [string],
                             key_types [string], type string]
    ricardian_clauses       [id string, body string]
    error_messages          [error_code uint64, error_msg string]
    abi_extensions          [type uint16, data bytes]
    variants                [name string, types [string]]           (binary extension)
    action_results          [name (name), result_type string]       (binary extension)

The last two lists came later: a reader takes them only when bytes remain, a writer
always writes them.
"""

import hashlib
import json

from .codec import DecodeError, Reader, Writer, name_to_int

# Members of the JSON document in the order a node writes them.
MEMBERS = ("version", "types", "structs", "actions", "tables", "ricardian_clauses", "error_messages",
           "abi_extensions", "variants", "action_results")


class AbiError(ValueError):
    """An ABI document or binary ABI that cannot be used."""


def _text(value, where):
    if not isinstance(value, str):
        raise AbiError(f"{where} must be a string, not {json.dumps(value)}")
    return value


def _list(doc, key, where):
    value = doc.get(key, [])
    if not isinstance(value, list):
        raise AbiError(f"{where}{key} must be a list")
    return value


def _record(item, keys, where, optional=()):
    """A record given as a JSON object or as an array of its members in order."""
    if isinstance(item, list):
        if len(item) > len(keys):
            raise AbiError(f"{where} has more than {len(keys)} members")
        item = dict(zip(keys, item))
    if not isinstance(item, dict):
        raise AbiError(f"{where} must be an object")
    out = {}
    for key in keys:
        if key in item:
            out[key] = item[key]
        elif key in optional:
            out[key] = optional[key]
        else:
            raise AbiError(f"{where} lacks {key!r}")
    return out


def _name(value, where):
    _text(value, where)
    try:
        name_to_int(value)
    except ValueError:
        raise AbiError(f"{where} is not a valid name: {value!r}") from None
    return value


def _u64(value, where):
    if isinstance(value, str) and value.isdigit():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 1 << 64:
        raise AbiError(f"{where} must be an unsigned 64-bit integer")
    return value


def _extension(item, where):
    """An ABI extension: [type, hex data] or {"type"/"first": ..., "data"/"second": ...}."""
    if isinstance(item, dict):
        item = [item.get("type", item.get("first")), item.get("data", item.get("second"))]
    if not (isinstance(item, list) and len(item) == 2 and isinstance(item[0], int)
            and not isinstance(item[0], bool) and 0 <= item[0] < 1 << 16 and isinstance(item[1], str)):
        raise AbiError(f"{where} must be [type (uint16), data (hex)]")
    try:
        data = bytes.fromhex(item[1])
    except ValueError:
        raise AbiError(f"{where} data is not hex") from None
    return [item[0], data.hex()]


def normalize(doc):
    """The document with every member present, in the node's order, each record complete
    (absent optional members take their defaults). Raises AbiError for a document whose
    members have the wrong shape; type names are not checked here."""
    if isinstance(doc, (bytes, str)):
        try:
            doc = json.loads(doc)
        except ValueError as exc:
            raise AbiError(f"ABI is not JSON: {exc}") from None
    if not isinstance(doc, dict):
        raise AbiError("ABI must be a JSON object")
    if "version" not in doc:
        raise AbiError("ABI lacks 'version'")
    version = _text(doc["version"], "version")
    if not version.startswith("eosio::abi/1."):
        raise AbiError(f"unsupported ABI version {version!r}")
    out = {"version": version}
    out["types"] = [_record(t, ("new_type_name", "type"), f"types[{i}]") for i, t in enumerate(_list(doc, "types", ""))]
    out["structs"] = []
    for i, s in enumerate(_list(doc, "structs", "")):
        s = _record(s, ("name", "base", "fields"), f"structs[{i}]", {"base": ""})
        fields = s["fields"]
        if not isinstance(fields, list):
            raise AbiError(f"structs[{i}].fields must be a list")
        s["fields"] = [_record(f, ("name", "type"), f"structs[{i}].fields[{j}]") for j, f in enumerate(fields)]
        out["structs"].append(s)
    out["actions"] = [_record(a, ("name", "type", "ricardian_contract"), f"actions[{i}]", {"ricardian_contract": ""})
                      for i, a in enumerate(_list(doc, "actions", ""))]
    out["tables"] = [_record(t, ("name", "index_type", "key_names", "key_types", "type"), f"tables[{i}]",
                             {"index_type": "", "key_names": [], "key_types": []})
                     for i, t in enumerate(_list(doc, "tables", ""))]
    out["ricardian_clauses"] = [_record(c, ("id", "body"), f"ricardian_clauses[{i}]")
                                for i, c in enumerate(_list(doc, "ricardian_clauses", ""))]
    out["error_messages"] = [_record(e, ("error_code", "error_msg"), f"error_messages[{i}]")
                             for i, e in enumerate(_list(doc, "error_messages", ""))]
    out["abi_extensions"] = [_extension(e, f"abi_extensions[{i}]")
                             for i, e in enumerate(_list(doc, "abi_extensions", ""))]
    out["variants"] = [_record(v, ("name", "types"), f"variants[{i}]", {"types": []})
                       for i, v in enumerate(_list(doc, "variants", ""))]
    out["action_results"] = [_record(r, ("name", "result_type"), f"action_results[{i}]")
                             for i, r in enumerate(_list(doc, "action_results", ""))]
    _check_shapes(out)
    return out


def _check_shapes(doc):
    for i, t in enumerate(doc["types"]):
        _text(t["new_type_name"], f"types[{i}].new_type_name")
        _text(t["type"], f"types[{i}].type")
    for i, s in enumerate(doc["structs"]):
        _text(s["name"], f"structs[{i}].name")
        _text(s["base"], f"structs[{i}].base")
        for j, f in enumerate(s["fields"]):
            _text(f["name"], f"structs[{i}].fields[{j}].name")
            _text(f["type"], f"structs[{i}].fields[{j}].type")
    for i, a in enumerate(doc["actions"]):
        _name(a["name"], f"actions[{i}].name")
        _text(a["type"], f"actions[{i}].type")
        _text(a["ricardian_contract"], f"actions[{i}].ricardian_contract")
    for i, t in enumerate(doc["tables"]):
        _name(t["name"], f"tables[{i}].name")
        _text(t["index_type"], f"tables[{i}].index_type")
        _text(t["type"], f"tables[{i}].type")
        for key in ("key_names", "key_types"):
            if not isinstance(t[key], list):
                raise AbiError(f"tables[{i}].{key} must be a list")
            for j, k in enumerate(t[key]):
                _text(k, f"tables[{i}].{key}[{j}]")
    for i, c in enumerate(doc["ricardian_clauses"]):
        _text(c["id"], f"ricardian_clauses[{i}].id")
        _text(c["body"], f"ricardian_clauses[{i}].body")
    for i, e in enumerate(doc["error_messages"]):
        e["error_code"] = _u64(e["error_code"], f"error_messages[{i}].error_code")
        _text(e["error_msg"], f"error_messages[{i}].error_msg")
    for i, v in enumerate(doc["variants"]):
        _text(v["name"], f"variants[{i}].name")
        if not isinstance(v["types"], list):
            raise AbiError(f"variants[{i}].types must be a list")
        for j, t in enumerate(v["types"]):
            _text(t, f"variants[{i}].types[{j}]")
    for i, r in enumerate(doc["action_results"]):
        _name(r["name"], f"action_results[{i}].name")
        _text(r["result_type"], f"action_results[{i}].result_type")


def to_binary(doc):
    """The binary form of an ABI document (normalized first)."""
    doc = normalize(doc)
    w = Writer()

    def items(lst, write_item):
        w.varuint32(len(lst))
        for item in lst:
            write_item(item)

    def strings(lst):
        items(lst, w.string)

    w.string(doc["version"])
    items(doc["types"], lambda t: (w.string(t["new_type_name"]), w.string(t["type"])))

    def struct(s):
        w.string(s["name"]).string(s["base"])
        items(s["fields"], lambda f: (w.string(f["name"]), w.string(f["type"])))

    items(doc["structs"], struct)
    items(doc["actions"], lambda a: (w.name(a["name"]), w.string(a["type"]), w.string(a["ricardian_contract"])))

    def table(t):
        w.name(t["name"]).string(t["index_type"])
        strings(t["key_names"])
        strings(t["key_types"])
        w.string(t["type"])

    items(doc["tables"], table)
    items(doc["ricardian_clauses"], lambda c: (w.string(c["id"]), w.string(c["body"])))
    items(doc["error_messages"], lambda e: (w.u64(e["error_code"]), w.string(e["error_msg"])))
    items(doc["abi_extensions"], lambda e: (w.u16(e[0]), w.bytes_(bytes.fromhex(e[1]))))

    def variant(v):
        w.string(v["name"])
        strings(v["types"])

    items(doc["variants"], variant)
    items(doc["action_results"], lambda r: (w.name(r["name"]), w.string(r["result_type"])))
    return w.getvalue()


def from_binary(data):
    """The JSON document of a binary ABI (every member present, in the node's order).
    Raises AbiError for bytes that do not hold exactly one ABI."""
    r = Reader(data)

    def items(read_item):
        count = r.varuint32()
        if count > r.remaining:  # every item takes at least one byte
            raise DecodeError(f"list of {count} items in {r.remaining} bytes")
        return [read_item() for _ in range(count)]

    def text():
        raw = r.bytes_()
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            raise DecodeError("string is not UTF-8") from None

    try:
        doc = {"version": text()}
        doc["types"] = items(lambda: {"new_type_name": text(), "type": text()})
        doc["structs"] = items(lambda: {"name": text(), "base": text(),
                                        "fields": items(lambda: {"name": text(), "type": text()})})
        doc["actions"] = items(lambda: {"name": r.name(), "type": text(), "ricardian_contract": text()})
        doc["tables"] = items(lambda: {"name": r.name(), "index_type": text(), "key_names": items(text),
                                       "key_types": items(text), "type": text()})
        doc["ricardian_clauses"] = items(lambda: {"id": text(), "body": text()})
        doc["error_messages"] = items(lambda: {"error_code": r.u64(), "error_msg": text()})
        doc["abi_extensions"] = items(lambda: [r.u16(), r.bytes_().hex()])
        doc["variants"] = items(lambda: {"name": text(), "types": items(text)}) if r.remaining else []
        doc["action_results"] = (items(lambda: {"name": r.name(), "result_type": text()})
                                 if r.remaining else [])
    except DecodeError as exc:
        raise AbiError(f"binary ABI cannot be read: {exc}") from None
    if r.remaining:
        raise AbiError(f"binary ABI has {r.remaining} byte(s) left over")
    return doc


def abi_hash(binary):
    """The hash a node reports for an account's ABI: SHA-256 of its binary form, in hex."""
    return hashlib.sha256(binary).hexdigest()


def load(source):
    """An ABI document from a dict, JSON text, or the path of a JSON file."""
    if isinstance(source, dict):
        return normalize(source)
    if isinstance(source, str) and source.lstrip().startswith("{"):
        return normalize(source)
    try:
        with open(source, encoding="utf-8") as fh:
            text = fh.read()
    except OSError as exc:
        raise AbiError(f"cannot read ABI file {source}: {exc.strerror}") from None
    try:
        return normalize(text)
    except AbiError as exc:
        raise AbiError(f"{source}: {exc}") from None

