"""The inputs every library gets: generated once per run into one JSON file, read by the
Python, node and C++ harnesses alike, so that each library packs, decodes and signs
exactly the same values."""

import hashlib
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The development key of local test chains (public key EOS6MRyAj...).
DEV_KEY = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3"

# The binary form's variable-length count, for the harnesses that build binary inputs.
def varuint32(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)

NAMES = [
    "eosio", "eosio.token", "alice", "bob", "a", "zzzzzzzzzzzz", "eosio.system", "useraaaaaaaa",
    "a.b.c.d.e", "1234512345", "producer1111", "vaulta", "exchange.x", "m", "abcdefghijkl", "core.vaulta",
]

# Non-negative only: the pure-Python peer refuses negative amounts, which the chain allows.
ASSETS = [
    "1.0000 EOS", "0.0001 SYS", "12.3456 TOKEN", "1000000.0000 WAX", "5 A", "0.00000001 BTC",
    "123.45 USD", "9999999.9999 EOS",
]

TRANSFER = {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": "payment for services"}


def _transfers(n):
    symbols = ["EOS", "A", "TOKEN", "WAX"]
    items = []
    for i in range(n):
        letter = chr(ord("a") + i % 26)
        items.append({
            "from": f"user{letter}.acct",
            "to": "shop" + chr(ord("a") + (i // 26) % 26),
            "quantity": f"{i}.{i % 10000:04d} {symbols[i % 4]}",
            "memo": f"order #{i}",
        })
    return items


def _producers(n):
    # Sorted, as the system contract wants them; valid names of 12 characters.
    alphabet = "abcdefghijklmnopqrstuvwxyz12345"
    return sorted(f"producer{alphabet[i]}{alphabet[(i * 7) % 31]}{alphabet[(i * 3) % 31]}x" for i in range(n))


def generate():
    return {
        "names": NAMES,
        "assets": ASSETS,
        "transfer": TRANSFER,
        "voteproducer": {"voter": "alice", "proxy": "", "producers": _producers(30)},
        "transfers": _transfers(10_000),
        "abi_file": str(ROOT / "core" / "abi" / "eosio.abi.json"),
        "private_key": DEV_KEY,
        "digests": [hashlib.sha256(f"digest {i}".encode()).hexdigest() for i in range(256)],
        "chain_id": hashlib.sha256(b"tovi bench chain").hexdigest(),
        "tx_header": {"expiration": "2030-01-01T00:00:00", "ref_block_num": 1234, "ref_block_prefix": 5678},
        # Transactions differ by their memo, so that their digests (and how many tries
        # signing each takes) vary as they do in use.
        "tx_memos": [f"payment {i}" for i in range(256)],
    }


def write(path):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(generate()))
    return path


def load(path):
    return json.loads(pathlib.Path(path).read_text())
