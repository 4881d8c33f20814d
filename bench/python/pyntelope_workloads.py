"""The benchmark workloads through pyntelope, the pure-Python peer, with the same inputs
and the same timing loop as tovi's harness. python pyntelope_workloads.py INPUTS.json
OUT.json [--quick]

pyntelope has no ABI-driven codec: values are built from typed classes field by field
(as its users write them), and decoding slices the bytes and calls each type's
from_bytes. Its Asset.from_bytes fails or returns a wrong amount for assets with four
decimals, so the transfer decodes read the amount and the symbol with its Int64 and
Symbol types and write the asset text in the harness."""

import datetime
import hashlib
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import inputs as inputs_module  # noqa: E402
import pyntelope  # noqa: E402
import timing  # noqa: E402
from pyntelope import types as T  # noqa: E402


def varuint32(data, pos):
    """(value, next position): the length prefixes the harness must read itself."""
    value = shift = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def transfer_data(t):
    return [
        pyntelope.Data(name="from", value=T.Name(t["from"])),
        pyntelope.Data(name="to", value=T.Name(t["to"])),
        pyntelope.Data(name="quantity", value=T.Asset(t["quantity"])),
        pyntelope.Data(name="memo", value=T.String(t["memo"])),
    ]


def pack_transfer(t):
    return b"".join(bytes(d) for d in transfer_data(t))


def asset_text(amount, symbol):
    precision, code = symbol.split(",")
    precision = int(precision)
    sign, amount = ("-", -amount) if amount < 0 else ("", amount)
    if precision == 0:
        return f"{sign}{amount} {code}"
    whole, fraction = divmod(amount, 10**precision)
    return f"{sign}{whole}.{fraction:0{precision}d} {code}"


def decode_transfer_at(data, pos):
    out = {
        "from": T.Name.from_bytes(data[pos : pos + 8]).value,
        "to": T.Name.from_bytes(data[pos + 8 : pos + 16]).value,
        "quantity": asset_text(T.Int64.from_bytes(data[pos + 16 : pos + 24]).value,
                               T.Symbol.from_bytes(data[pos + 24 : pos + 32]).value),
    }
    pos += 32
    n, start = varuint32(data, pos)
    out["memo"] = T.String.from_bytes(data[pos : start + n]).value
    return out, start + n


def decode_voteproducer(data):
    out = {"voter": T.Name.from_bytes(data[0:8]).value, "proxy": T.Name.from_bytes(data[8:16]).value}
    count, pos = varuint32(data, 16)
    out["producers"] = [T.Name.from_bytes(data[pos + 8 * i : pos + 8 * i + 8]).value for i in range(count)]
    return out


def decode_transfers(data):
    count, pos = varuint32(data, 0)
    items = []
    for _ in range(count):
        item, pos = decode_transfer_at(data, pos)
        items.append(item)
    return items


def run(inp, quick):
    timing.configure(quick)
    results, checks, notes = {}, {}, {}

    names = inp["names"]

    def names_round_trip():
        for t in names:
            T.Name(t).value

    results["name"] = timing.measure(names_round_trip, len(names))
    results["name"]["how"] = "types.Name(text).value (holds the text; no conversion to the 64-bit value)"

    assets = inp["assets"]

    def assets_round_trip():
        for t in assets:
            T.Asset(t).value

    results["asset"] = timing.measure(assets_round_trip, len(assets))
    results["asset"]["how"] = "types.Asset(text).value (validates and holds the text)"

    transfer = inp["transfer"]
    results["pack_transfer"] = timing.measure_statement("pack_transfer(transfer)")
    results["pack_transfer"]["how"] = "Data(name, typed value) per field, bytes of each, joined"
    packed = pack_transfer(transfer)
    checks["transfer_hex"] = packed.hex()

    results["decode_transfer"] = timing.measure_statement("decode_transfer_at(packed, 0)")
    assert decode_transfer_at(packed, 0)[0] == transfer
    results["decode_transfer"]["how"] = ("from_bytes per field; the asset from Int64 and Symbol, its text written "
                                         "by the harness (Asset.from_bytes fails on these values)")

    vote = b"".join(
        [bytes(T.Name(inp["voteproducer"]["voter"])), bytes(T.Name(inp["voteproducer"]["proxy"])),
         bytes(T.Varuint32(len(inp["voteproducer"]["producers"])))]
        + [bytes(T.Name(p)) for p in inp["voteproducer"]["producers"]]
    )
    checks["voteproducer_hex"] = vote.hex()
    assert decode_voteproducer(vote) == inp["voteproducer"]
    results["decode_voteproducer"] = timing.measure_statement("decode_voteproducer(vote)")
    results["decode_voteproducer"]["how"] = "Name.from_bytes per name, count read by the harness"

    items = inp["transfers"]
    data = bytes(T.Varuint32(len(items))) + b"".join(pack_transfer(t) for t in items)
    checks["transfers_sha256"] = hashlib.sha256(data).hexdigest()
    assert decode_transfers(data) == items
    results["decode_transfers"] = timing.measure_statement("decode_transfers(data)")
    results["decode_transfers"]["how"] = results["decode_transfer"]["how"]

    notes["abi_load"] = "no ABI-driven codec (types.Abi only carries an ABI as contract data)"

    key = inp["private_key"]
    digests = [bytes.fromhex(d) for d in inp["digests"]]

    def sign_digests():
        for d in digests:
            pyntelope.utils.sign_bytes(bytes_=d, key=key)

    results["sign_digest"] = timing.measure(sign_digests, len(digests))
    results["sign_digest"]["how"] = "utils.sign_bytes(32 bytes, key): no digest entry; it hashes its input first"

    header = inp["tx_header"]
    net = pyntelope.Local()  # never contacted: everything below works offline
    expiration = datetime.datetime.fromisoformat(header["expiration"])
    auth = [pyntelope.Authorization(actor="alice", permission="active")]

    transfers = [{**transfer, "memo": memo} for memo in inp["tx_memos"]]

    def build_tx(t):
        action = pyntelope.Action(account="eosio.token", name="transfer", data=transfer_data(t),
                                  authorization=auth)
        return pyntelope.LinkedTransaction(
            actions=[action.link(net)], net=net, chain_id=inp["chain_id"],
            ref_block_num=str(header["ref_block_num"]), ref_block_prefix=str(header["ref_block_prefix"]),
            expiration=expiration)

    checks["tx_hex"] = bytes(build_tx(transfers[0])).hex()

    def build_pack_sign():
        for t in transfers:
            tx = build_tx(t)
            bytes(tx)
            tx.sign(key=key)

    results["sign_transaction"] = timing.measure(build_pack_sign, len(transfers))
    results["sign_transaction"]["how"] = "Action + LinkedTransaction built offline, bytes(tx), tx.sign(key)"
    return results, checks, notes


def main():
    inp = inputs_module.load(sys.argv[1])
    results, checks, notes = run(inp, "--quick" in sys.argv)
    from importlib.metadata import version

    report = {
        "library": "pyntelope",
        "version": version("pyntelope"),
        "python": sys.version.split()[0],
        "results": results,
        "checks": checks,
        "notes": notes,
    }
    pathlib.Path(sys.argv[2]).write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
