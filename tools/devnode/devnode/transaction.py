"""Packed transactions: decoding, transaction ID and signing digest."""

import hashlib
from dataclasses import dataclass, field

from .codec import DecodeError, Reader, name_to_text


@dataclass
class Authorization:
    actor: str
    permission: str

    def to_json(self):
        return {"actor": self.actor, "permission": self.permission}


@dataclass
class Action:
    account: str
    name: str
    authorization: list
    data: bytes
    packed: bytes  # the action's own binary form, hashed into the receipt's act_digest


@dataclass
class Transaction:
    expiration: int
    ref_block_num: int
    ref_block_prefix: int
    max_net_usage_words: int
    max_cpu_usage_ms: int
    delay_sec: int
    context_free_actions: list = field(default_factory=list)
    actions: list = field(default_factory=list)
    extensions: list = field(default_factory=list)


def _read_action(reader):
    start = reader.pos
    account = name_to_text(reader.u64())
    name = name_to_text(reader.u64())
    auths = [Authorization(name_to_text(reader.u64()), name_to_text(reader.u64()))
             for _ in range(reader.varuint32())]
    data = reader.bytes_()
    return Action(account, name, auths, data, reader.data[start:reader.pos])


def _read_list(reader, read_item):
    return [read_item(reader) for _ in range(reader.varuint32())]


def unpack_transaction(packed):
    """Decode a packed transaction; the whole input must be one transaction."""
    r = Reader(packed)
    trx = Transaction(
        expiration=r.u32(),
        ref_block_num=r.u16(),
        ref_block_prefix=r.u32(),
        max_net_usage_words=r.varuint32(),
        max_cpu_usage_ms=r.u8(),
        delay_sec=r.varuint32(),
    )
    trx.context_free_actions = _read_list(r, _read_action)
    trx.actions = _read_list(r, _read_action)
    trx.extensions = _read_list(r, lambda rd: (rd.u16(), rd.bytes_()))
    if r.remaining:
        raise DecodeError(f"{r.remaining} byte(s) left over after the transaction")
    return trx


def unpack_context_free_data(packed):
    """The list of context-free data entries, from its packed form (a list of byte strings)."""
    if not packed:
        return []
    r = Reader(packed)
    items = _read_list(r, lambda rd: rd.bytes_())
    if r.remaining:
        raise DecodeError(f"{r.remaining} byte(s) left over after the context-free data")
    return items


def transaction_id(packed):
    return hashlib.sha256(packed).digest()


def signing_digest(chain_id, packed_trx, packed_cfd):
    """SHA-256 over the chain ID, the packed transaction, and the digest of the packed
    context-free data (32 zero bytes when there is none)."""
    cfd_digest = hashlib.sha256(packed_cfd).digest() if unpack_context_free_data(packed_cfd) else bytes(32)
    return hashlib.sha256(chain_id + packed_trx + cfd_digest).digest()
