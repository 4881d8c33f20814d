"""Builds and signs transactions for the node tests with an encoder of its own, so that
the node's decoder is checked against something it does not share code with."""

import datetime
import hashlib
import itertools
import json
import struct
import urllib.error
import urllib.request

import ecdsa
from ecdsa.util import sigdecode_string, sigencode_strings_canonize

from devnode.ripemd160 import ripemd160

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
NAME_CHARS = ".12345abcdefghijklmnopqrstuvwxyz"
DEV_WIF = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3"


def name(text):
    value = 0
    for i, ch in enumerate(text.ljust(13, ".")):
        value = (value << (5 if i < 12 else 4)) | NAME_CHARS.index(ch)
    return struct.pack("<Q", value)


def varuint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(out + bytes([n]))


def string(text):
    raw = text.encode()
    return varuint(len(raw)) + raw


def asset(text):
    amount, code = text.split()
    whole, _, frac = amount.partition(".")
    return struct.pack("<q", int(whole + frac)) + bytes([len(frac)]) + code.encode().ljust(7, b"\0")


def symbol(text):
    precision, code = text.split(",")
    return bytes([int(precision)]) + code.encode().ljust(7, b"\0")


def action(account, act, auths, data):
    levels = b"".join(name(a) + name(p) for a, p in auths)
    return name(account) + name(act) + varuint(len(auths)) + levels + varuint(len(data)) + data


def transfer(sender, to, quantity, memo="", actor=None):
    data = name(sender) + name(to) + asset(quantity) + string(memo)
    return action("eosio.token", "transfer", [(actor or sender, "active")], data)


def transaction(expiration, ref_block_num, ref_block_prefix, actions, delay_sec=0):
    head = struct.pack("<IHI", expiration, ref_block_num, ref_block_prefix) + b"\0\0" + varuint(delay_sec)
    return head + b"\0" + varuint(len(actions)) + b"".join(actions) + b"\0"


def b58decode(text):
    num = 0
    for ch in text:
        num = num * 58 + B58.index(ch)
    return num.to_bytes(37, "big")  # a WIF: version byte, 32 key bytes, checksum


def b58encode(data):
    num, out = int.from_bytes(data, "big"), ""
    while num:
        num, rem = divmod(num, 58)
        out = B58[rem] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def secret_from_wif(wif):
    raw = b58decode(wif)
    assert hashlib.sha256(hashlib.sha256(raw[:-4]).digest()).digest()[:4] == raw[-4:]
    return raw[1:33]


def _canonical(r, s):
    return r[0] < 0x80 and not (r[0] == 0 and r[1] < 0x80) and s[0] < 0x80 and not (s[0] == 0 and s[1] < 0x80)


def sign_digest(secret, digest):
    """A chain signature text: deterministic, retried with extra nonce data until canonical."""
    key = ecdsa.SigningKey.from_string(secret, curve=ecdsa.SECP256k1)
    for attempt in itertools.count():
        extra = b"" if attempt == 0 else struct.pack("<Q", attempt) + bytes(24)
        r, s = key.sign_digest_deterministic(digest, hashfunc=hashlib.sha256,
                                             sigencode=sigencode_strings_canonize, extra_entropy=extra)
        if _canonical(r, s):
            break
    candidates = ecdsa.VerifyingKey.from_public_key_recovery_with_digest(
        r + s, digest, curve=ecdsa.SECP256k1, sigdecode=sigdecode_string)
    recid = [c.to_string() for c in candidates].index(key.get_verifying_key().to_string())
    data = bytes([31 + recid]) + r + s
    return "SIG_K1_" + b58encode(data + ripemd160(data + b"K1")[:4])


def signed_body(packed, chain_id_hex, secrets=(None,)):
    """The push_transaction body for `packed`, signed by each secret (None: the dev key)."""
    digest = hashlib.sha256(bytes.fromhex(chain_id_hex) + packed + bytes(32)).digest()
    sigs = [sign_digest(s or secret_from_wif(DEV_WIF), digest) for s in secrets]
    return {"signatures": sigs, "compression": False, "packed_context_free_data": "", "packed_trx": packed.hex()}


def call(url, path, body=None, raw=None):
    """(status, parsed JSON answer) of a request; a POST when a body is given."""
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    try:
        with urllib.request.urlopen(urllib.request.Request(url + path, data=data)) as resp:
            return resp.status, json.loads(resp.read())
    except urllib.error.HTTPError as err:
        return err.code, json.loads(err.read())


def tapos(info):
    """Reference block fields and an expiration, taken from get_info as a client does."""
    block_id = bytes.fromhex(info["last_irreversible_block_id"])
    ref_num = int.from_bytes(block_id[2:4], "big")
    ref_prefix = int.from_bytes(block_id[8:12], "little")
    return ref_num, ref_prefix


def head_seconds(info):
    """The head block time of get_info in whole seconds since 1970."""
    moment = datetime.datetime.strptime(info["head_block_time"], "%Y-%m-%dT%H:%M:%S.%f")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())
