"""Key and signature text forms, and public-key recovery from signatures.

Text forms: "PUB_K1_" / "SIG_K1_" followed by base58 of the data and a 4-byte
RIPEMD-160 checksum over the data and the type code "K1"; the older public key form
"EOS" + base58 of the data and a checksum over the data alone.
"""

from .ripemd160 import ripemd160

B58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
_B58_INDEX = {c: i for i, c in enumerate(B58_ALPHABET)}

class CryptoError(ValueError):
    """A key or signature text that cannot be read, or a signature that recovers no key."""


def b58decode(text):
    num = 0
    for ch in text:
        if ch not in _B58_INDEX:
            raise CryptoError(f"invalid base58 character {ch!r}")
        num = num * 58 + _B58_INDEX[ch]
    body = num.to_bytes((num.bit_length() + 7) // 8, "big") if num else b""
    zeros = len(text) - len(text.lstrip("1"))
    return b"\x00" * zeros + body


def b58encode(data):
    num = int.from_bytes(data, "big")
    out = []
    while num:
        num, rem = divmod(num, 58)
        out.append(B58_ALPHABET[rem])
    zeros = len(data) - len(data.lstrip(b"\x00"))
    return "1" * zeros + "".join(reversed(out))


def _checked_data(text, suffix, size):
    raw = b58decode(text)
    if len(raw) != size + 4:
        raise CryptoError(f"wrong length: {len(raw) - 4} data bytes, expected {size}")
    data, check = raw[:-4], raw[-4:]
    if ripemd160(data + suffix)[:4] != check:
        raise CryptoError("checksum mismatch")
    return data


def parse_public_key(text):
    """33 compressed-point bytes of a "PUB_K1_..." or legacy "EOS..." key text."""
    if not isinstance(text, str):
        raise CryptoError("public key must be a string")
    if text.startswith("PUB_K1_"):
        return _checked_data(text[7:], b"K1", 33)
    if text.startswith("EOS"):
        return _checked_data(text[3:], b"", 33)
    raise CryptoError(f"unsupported public key format: {text!r}")


def public_key_text(data):
    return "PUB_K1_" + b58encode(data + ripemd160(data + b"K1")[:4])


def legacy_public_key_text(data):
    return "EOS" + b58encode(data + ripemd160(data)[:4])


def parse_signature(text):
    """65 bytes (header, r, s) of a "SIG_K1_..." text."""
    if not isinstance(text, str) or not text.startswith("SIG_K1_"):
        raise CryptoError(f"unsupported signature format: {text!r}")
    return _checked_data(text[7:], b"K1", 65)


def is_canonical(sig65):
    """The chain's canonical-signature rule on r and s (both positive, minimally encoded)."""
    r, s = sig65[1:33], sig65[33:65]
    return (not r[0] & 0x80 and not (r[0] == 0 and not r[1] & 0x80)
            and not s[0] & 0x80 and not (s[0] == 0 and not s[1] & 0x80))


def _recover_coincurve(rs, recid, digest):
    from coincurve import PublicKey
    return PublicKey.from_signature_and_message(rs + bytes([recid]), digest, hasher=None).format(compressed=True)


def _recover_ecdsa(rs, recid, digest):
    import ecdsa
    from ecdsa.util import sigdecode_string
    if recid > 1:
        # Recovery ids 2 and 3 mean r overflowed the group order: practically never seen.
        raise ValueError("unsupported recovery id")
    candidates = ecdsa.VerifyingKey.from_public_key_recovery_with_digest(
        rs, digest, curve=ecdsa.SECP256k1, sigdecode=sigdecode_string)
    # The first candidate is built from the point with even y, which is recovery id 0.
    return candidates[recid].to_string("compressed")


def _available_backends():
    found = {}
    for name, fn in (("coincurve", _recover_coincurve), ("ecdsa", _recover_ecdsa)):
        try:
            __import__(name)
        except ImportError:
            continue
        found[name] = fn
    return found


# coincurve (libsecp256k1) where it installs; the pure-Python ecdsa package elsewhere
# (coincurve has no build for every Python version).
RECOVERY_BACKENDS = _available_backends()


def recover_public_key(sig65, digest, backend=None):
    """The 33-byte compressed public key that produced this signature over the digest."""
    if not RECOVERY_BACKENDS:
        raise RuntimeError("the devnode needs coincurve or ecdsa installed to check signatures")
    recover = RECOVERY_BACKENDS[backend or next(iter(RECOVERY_BACKENDS))]
    header = sig65[0]
    if not 27 <= header <= 34:
        raise CryptoError("unable to reconstruct public key from signature")
    if not is_canonical(sig65):
        raise CryptoError("signature is not canonical")
    try:
        return recover(sig65[1:65], (header - 27) & 3, digest)
    except Exception as exc:  # both libraries raise assorted exception types here
        raise CryptoError("unable to reconstruct public key from signature") from exc
