"""Differential fuzzing of the Python layer's two ways between Python data and bytes: the
direct one and the one through JSON values (tovi._direct_codec switches between them).

    python fuzz/py_codec.py SECONDS [--seed N]

Starts from the conformance vectors' values and their bytes, mutates them at random
(bytes: flips, cuts, insertions, splices; Python values: leaves swapped for values of
other kinds, members dropped or added, dicts turned into lists, lists cut), and runs each
mutant both ways: packed with ABI.encode, decoded with ABI.decode. The two must give the
same bytes or Python value (types included), or the same exception, text and notes. The
first difference stops the run with a reproducer and exit status 1.

The libFuzzer targets cannot take this part: they have no interpreter, and the
provisioned one is built against a newer C library than the system's, so it cannot be
linked into them."""

import argparse
import json
import math
import pathlib
import random
import sys
import time

import tovi
from tovi.abi import ABI

ROOT = pathlib.Path(__file__).resolve().parents[1]
VECTORS = ROOT / "tests" / "data" / "vectors"

ODD_VALUES = [None, True, False, 0, -1, 1, 255, 2**32, 2**63, 2**64, -(2**63) - 1, 2**127, 2**200, 0.5, -0.0,
              math.nan, math.inf, "", "a", "eosio", "1.0000 EOS", "4,EOS", "\ud800", "é" * 3, "0" * 64, b"", b"\x00",
              bytearray(b"ab"), [], [1], ["int8", 1], (), {}, {"a": 1}, {1: 2}, object(), range(2), {1, 2}]


def outcome(call):
    try:
        value = call()
    except BaseException as e:  # noqa: BLE001 - FatalError derives from BaseException
        if isinstance(e, KeyboardInterrupt):
            raise
        return ("raised", type(e).__name__, str(e), getattr(e, "__notes__", None))
    return ("value", repr(value))


def both_ways(call):
    tovi._direct_codec(True)
    direct = outcome(call)
    tovi._direct_codec(False)
    try:
        via_json = outcome(call)
    finally:
        tovi._direct_codec(True)
    return direct, via_json


def seeds():
    """(abi, type, python value, bytes) from the vectors."""
    out = []
    types = json.loads((VECTORS / "abi_types.json").read_text())
    abis = {name: ABI(json.dumps(doc)) for name, doc in types["abis"].items()}
    for case in types["cases"]:
        out.append((abis[case["abi"]], case["type"], case["json"], bytes.fromhex(case["hex"])))
    rules = ABI((ROOT / "tests" / "data" / "field_rules.abi.json").read_text())
    for type_name, value in [("ext", {"a": 1, "b": 2}), ("ext_opt", {"a": 1, "b": 2}), ("ext_then", {"a": 1, "b": 2}),
                             # ext's extension is given: holder's later fields follow it.
                             ("holder", {"v": ["ext", {"a": 1, "b": 3}], "s": [1, 2], "o": None})]:
        out.append((rules, type_name, value, rules.encode(type_name, value)))
    tx_abi = ABI((ROOT / "core" / "abi" / "transaction.abi.json").read_text())
    for case in json.loads((VECTORS / "transactions.json").read_text())["cases"]:
        out.append((tx_abi, "transaction", case["json"], bytes.fromhex(case["packed_hex"])))
    return out


def mutate_bytes(rng, data, pool):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        choice = rng.randrange(5)
        if choice == 0 and data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif choice == 1 and data:
            del data[rng.randrange(len(data)):]
        elif choice == 2:
            at = rng.randrange(len(data) + 1)
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 4)))
        elif choice == 3:
            other = rng.choice(pool)
            at = rng.randrange(len(data) + 1)
            data[at:] = other[rng.randrange(len(other) + 1):]
        elif data:
            data[rng.randrange(len(data))] = rng.choice((0, 1, 0x7F, 0x80, 0xFF))
    return bytes(data)


def mutate_value(rng, value, depth=0):
    """A changed copy of `value`: at one place in it, something of another kind."""
    if depth > 8 or rng.random() < 0.25:
        return rng.choice(ODD_VALUES)
    if isinstance(value, dict) and value:
        d = dict(value)
        key = rng.choice(list(d))
        choice = rng.randrange(5)
        if choice == 0:
            del d[key]
        elif choice == 1:
            d[rng.choice(["extra", key + "_", 7])] = rng.choice(ODD_VALUES)
        elif choice == 2:
            return list(d.values())
        else:
            d[key] = mutate_value(rng, d[key], depth + 1)
        return d
    if isinstance(value, list) and value:
        items = list(value)
        choice = rng.randrange(4)
        if choice == 0:
            del items[rng.randrange(len(items)):]
        elif choice == 1:
            return tuple(items)
        else:
            i = rng.randrange(len(items))
            items[i] = mutate_value(rng, items[i], depth + 1)
        return items
    return rng.choice(ODD_VALUES)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("seconds", type=float)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(2**32)
    rng = random.Random(seed)
    cases = seeds()
    pool = [c[3] for c in cases]
    end = time.monotonic() + args.seconds
    runs = 0
    while time.monotonic() < end:
        abi, type_name, value, data = rng.choice(cases)
        mutant = mutate_bytes(rng, data, pool)
        calls = [(f"abi.decode({type_name!r}, {mutant!r})", lambda: abi.decode(type_name, mutant))]
        changed = mutate_value(rng, value)
        calls.append((f"abi.encode({type_name!r}, {changed!r})", lambda: abi.encode(type_name, changed)))
        for shown, call in calls:
            direct, via_json = both_ways(call)
            runs += 1
            if direct != via_json:
                print(f"py_codec: the two ways differ (seed {seed}) on {shown}:\n  direct:    {direct}\n"
                      f"  via JSON:  {via_json}", file=sys.stderr)
                return 1
    print(f"py_codec: {runs} calls both ways, no difference (seed {seed})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
