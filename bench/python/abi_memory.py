"""Memory an ABI load adds, for documents of about 7 MB (a node's get_raw_abi answer
may carry 7.5 MB) of each shape that costs the most per byte, in binary and as JSON
text: the peak resident memory added by the load (the input already in memory) and
what the loaded ABI keeps, each against the document's size and the bound tovi holds
loads to (a document past it is refused, ValueError "ABI too large: ...").

    python abi_memory.py OUT.json [--size BYTES]

Each case runs in a process of its own, so that one load's freed memory cannot hide
the next one's. The module imported is whichever `tovi` comes first on sys.path."""

import json
import pathlib
import subprocess
import sys

from inputs import varuint32

SIZE = 7_000_000


def text(s):
    b = s.encode()
    return varuint32(len(b)) + b


def seq(items):
    return varuint32(len(items)) + b"".join(items)


NAME_CHARS = "abcdefghijklmnopqrstuvwxyz"


def ident(i, prefix="t"):
    """A distinct short identifier per index: prefix, then base-26 letters."""
    out = ""
    while True:
        out += NAME_CHARS[i % 26]
        i //= 26
        if not i:
            return prefix + out


def name_value(i):
    """A distinct valid account name per index, as its 64-bit value (12 letters)."""
    chars = ""
    for _ in range(12):
        chars += NAME_CHARS[i % 26]
        i //= 26
    v = 0
    for c in chars:
        v = (v << 5) | (ord(c) - ord("a") + 6)
    return v << 4


def name_text(v):
    charmap = ".12345abcdefghijklmnopqrstuvwxyz"
    out, tmp = [], v
    for i in range(13):
        c = charmap[tmp & (0x0F if i == 0 else 0x1F)]
        out.append(c)
        tmp >>= 4 if i == 0 else 5
    return "".join(reversed(out)).rstrip(".")


def document(shape, count):
    """The binary document and its JSON text for `count` entries of a shape."""
    empty = {"types": [], "structs": [], "actions": [], "tables": [], "variants": [], "action_results": []}
    doc = dict(empty)
    if shape == "empty structs":
        doc["structs"] = [{"name": ident(i), "base": "", "fields": []} for i in range(count)]
    elif shape == "fields":
        doc["structs"] = [{"name": "s", "base": "", "fields": [{"name": ident(i, "f"), "type": "uint8"}
                                                                for i in range(count)]}]
    elif shape == "aliases":
        doc["types"] = [{"new_type_name": ident(i), "type": "uint8"} for i in range(count)]
    elif shape == "actions":
        doc["structs"] = [{"name": "s", "base": "", "fields": []}]
        doc["actions"] = [{"name": name_text(name_value(i)), "type": "s", "ricardian_contract": ""} for i in range(count)]
    elif shape == "tables":
        doc["structs"] = [{"name": "s", "base": "", "fields": []}]
        doc["tables"] = [{"name": name_text(name_value(i)), "index_type": "i64", "key_names": [], "key_types": [],
                          "type": "s"} for i in range(count)]
    elif shape == "variants":
        doc["variants"] = [{"name": ident(i), "types": ["uint8"]} for i in range(count)]
    else:
        raise ValueError(shape)
    binary = text("eosio::abi/1.1")
    binary += seq([text(t["new_type_name"]) + text(t["type"]) for t in doc["types"]])
    binary += seq([text(s["name"]) + text(s["base"]) + seq([text(f["name"]) + text(f["type"]) for f in s["fields"]])
                   for s in doc["structs"]])
    binary += seq([name_value(i).to_bytes(8, "little") + text(a["type"]) + text("")
                   for i, a in enumerate(doc["actions"])])
    binary += seq([name_value(i).to_bytes(8, "little") + text("i64") + seq([]) + seq([]) + text(t["type"])
                   for i, t in enumerate(doc["tables"])])
    binary += seq([]) + seq([]) + seq([])  # ricardian clauses, error messages, extensions
    binary += seq([text(v["name"]) + seq([text(t) for t in v["types"]]) for v in doc["variants"]])
    binary += seq([])
    return binary, json.dumps({"version": "eosio::abi/1.1", **doc}, separators=(",", ":")).encode()


SHAPES = {  # bytes per entry in binary, roughly: the count for SIZE
    "empty structs": 10, "fields": 13, "aliases": 13, "actions": 15, "tables": 18, "variants": 14,
}

CHILD = r"""
import gc, json, sys
from tovi.abi import ABI

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

data = open(sys.argv[1], "rb").read()
load = ABI.from_bytes
if sys.argv[2] == "json":
    data, load = data.decode(), ABI  # the text a caller holds already
gc.collect()
open("/proc/self/clear_refs", "w").write("5")  # resets the peak (VmHWM) to the present
before = status("VmRSS")
try:
    abi = load(data)
    outcome = "loaded"
except Exception as exc:
    abi, outcome = None, f"{type(exc).__name__}: {str(exc)[:200]}"
peak = status("VmHWM") - before
kept = status("VmRSS") - before
print(json.dumps({"outcome": outcome, "peak": peak, "kept": kept}))
"""


def measure(path, form):
    done = subprocess.run([sys.executable, "-c", CHILD, str(path), form], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def bound(binary_size, form, size):
    """The most a load may take: tovi's bound of the ABI's memory (16 MiB and 24 bytes per
    byte of its binary form), and for JSON text the reader's buffers besides (8 bytes per
    byte of text)."""
    return (16 << 20) + 24 * binary_size + (8 * size if form == "json" else 0)


def main():
    out = pathlib.Path(sys.argv[1])
    size = int(sys.argv[sys.argv.index("--size") + 1]) if "--size" in sys.argv else SIZE
    work = out.parent
    rows = []
    for shape, per_entry in SHAPES.items():
        binary, text_form = document(shape, size // per_entry)
        for form, data in (("binary", binary), ("json", text_form)):
            path = work / f"abi_memory_{form}.bin"
            path.write_bytes(data)
            m = measure(path, form)
            rows.append({"shape": shape, "form": form, "bytes": len(data), **m,
                         "peak_per_byte": m["peak"] / len(data), "bound": bound(len(binary), form, len(data))})
            print(f"{shape:14} {form:6} {len(data) / 1e6:6.2f} MB  peak +{m['peak'] / 1e6:6.1f} MB "
                  f"({m['peak'] / len(data):5.1f}×)  kept +{m['kept'] / 1e6:6.1f} MB  {m['outcome']}", flush=True)
            path.unlink()
    out.write_text(json.dumps({"abi_memory": rows}, indent=1))


if __name__ == "__main__":
    main()
