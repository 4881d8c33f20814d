"""The benchmark workloads through tovi's Python module.

python tovi_workloads.py INPUTS.json OUT.json [--quick] [--packed FILE]   timings; FILE
        receives the packed 10,000-transfer array
python tovi_workloads.py FILE OUT.json --memory     peak memory of decoding that array

The module imported is whichever `tovi` comes first on sys.path: run.py puts the
Release build first."""

import hashlib
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "devnode"))

import inputs as inputs_module  # noqa: E402
from inputs import varuint32  # noqa: E402
import timing  # noqa: E402
import tovi  # noqa: E402
from tovi.abi import ABI  # noqa: E402
from tovi.chain import Action, Transaction  # noqa: E402
from tovi.crypto import PrivateKey  # noqa: E402

AUTH = [{"actor": "alice", "permission": "active"}]


def token_abi_with_array_type():
    """The token contract's ABI plus `transfers`, another name for `transfer[]`: an
    action name is how the module is told which type to decode."""
    doc = json.loads((ROOT / "core" / "abi" / "eosio.token.abi.json").read_text())
    doc["types"].append({"new_type_name": "transfers", "type": "transfer[]"})
    return ABI(json.dumps(doc))


def packed_transfers(items):
    return varuint32(len(items)) + b"".join(Action("eosio.token", "transfer", [], t).data for t in items)


def transaction_dict(data, header):
    return {**header, "actions": [{"account": "eosio.token", "name": "transfer", "authorization": AUTH, "data": data}]}


def run_timings(inp, quick, packed_out=None):
    timing.configure(quick)
    results, checks = {}, {}

    names = inp["names"]

    def names_round_trip():
        for t in names:
            str(tovi.Name(t))

    results["name"] = timing.measure(names_round_trip, len(names))
    results["name"]["how"] = "str(tovi.Name(text))"

    assets = inp["assets"]

    def assets_round_trip():
        for t in assets:
            Action("eosio.token", "asset", [], t).decode_data()

    def asset_class_round_trip():
        for t in assets:
            str(tovi.Asset(t))

    results["asset_class"] = timing.measure(asset_class_round_trip, len(assets))
    results["asset_class"]["how"] = "str(tovi.Asset(text))"
    results["asset"] = timing.measure(assets_round_trip, len(assets))
    results["asset"]["how"] = 'Action("eosio.token", "asset", [], text).decode_data(): packs and decodes ABI type asset'

    transfer = inp["transfer"]
    results["pack_transfer"] = timing.measure_statement('Action("eosio.token", "transfer", [], transfer).data')
    results["pack_transfer"]["how"] = 'Action("eosio.token", "transfer", [], dict).data'
    packed = Action("eosio.token", "transfer", [], transfer).data
    checks["transfer_hex"] = packed.hex()

    action = Action("eosio.token", "transfer", [], packed)
    assert action.decode_data() == transfer
    results["decode_transfer"] = timing.measure_statement("action.decode_data()")
    results["decode_transfer"]["how"] = "Action(..., bytes).decode_data()"

    token_abi = ABI((ROOT / "core" / "abi" / "eosio.token.abi.json").read_text())
    assert token_abi.encode("transfer", transfer) == packed
    results["abi_encode_transfer"] = timing.measure_statement('token_abi.encode("transfer", transfer)')
    results["abi_encode_transfer"]["how"] = 'abi.encode("transfer", dict)'
    assert token_abi.decode("transfer", packed) == transfer
    results["abi_decode_transfer"] = timing.measure_statement('token_abi.decode("transfer", packed)')
    results["abi_decode_transfer"]["how"] = 'abi.decode("transfer", bytes)'

    vote = Action("eosio", "voteproducer", [], inp["voteproducer"])
    checks["voteproducer_hex"] = vote.data.hex()
    assert vote.decode_data() == inp["voteproducer"]
    results["decode_voteproducer"] = timing.measure_statement("vote.decode_data()")
    results["decode_voteproducer"]["how"] = "Action(\"eosio\", \"voteproducer\", ..., bytes).decode_data()"

    items = inp["transfers"]
    data = packed_transfers(items)
    checks["transfers_sha256"] = hashlib.sha256(data).hexdigest()
    if packed_out is not None:
        pathlib.Path(packed_out).write_bytes(data)
    abi = token_abi_with_array_type()
    many = Action("eosio.token", "transfers", [], data)
    assert many.decode_data_with_abi(abi) == items
    results["decode_transfers"] = timing.measure_statement("many.decode_data_with_abi(abi)")
    results["decode_transfers"]["how"] = "Action(..., bytes).decode_data_with_abi(abi), type transfer[]"
    results["decode_transfers"]["bytes"] = len(data)

    text = pathlib.Path(inp["abi_file"]).read_text()
    results["abi_load"] = timing.measure_statement("ABI(text)")
    results["abi_load"]["how"] = "tovi.abi.ABI(json_text)"
    binary = bytes(ABI(text))
    results["abi_load_binary"] = timing.measure_statement("ABI.from_bytes(binary)")
    results["abi_load_binary"]["how"] = "tovi.abi.ABI.from_bytes(binary_document)"
    results["abi_load_binary"]["bytes"] = len(binary)

    results.update(sign_transaction(inp, checks))
    return results, checks


def sign_transaction(inp, checks):
    """Workload 8. Signing needs a linked transaction (chain ID and reference block from a
    node), and linking asks the node, so each operation builds and packs a fresh
    transaction and then signs one of the same content that was linked beforehand: the
    pack is done twice, which counts against tovi."""
    from devnode.process import NodeProcess

    header = inp["tx_header"]
    key = PrivateKey(inp["private_key"])
    transfers = [{**inp["transfer"], "memo": memo} for memo in inp["tx_memos"]]
    linked = []
    with NodeProcess() as node:
        client = tovi.api.APIClient(node.url)
        for t in transfers:
            tx = Transaction(transaction_dict(t, header))
            tx.link(client)
            linked.append(tx)
    pairs = list(zip(transfers, linked))

    def build_pack_sign():
        for t, ready in pairs:
            tx = Transaction(transaction_dict(t, header))
            bytes(tx)
            ready.sign(key)

    checks["tx_hex"] = bytes(Transaction(transaction_dict(transfers[0], header))).hex()
    r = timing.measure(build_pack_sign, len(pairs))
    r["how"] = ("Transaction(dict) + bytes(tx) + Transaction.sign(key) of an equal, linked transaction "
                "(sign packs again, hashes and signs)")
    return {"sign_transaction": r}


def object_graph_size(obj):
    """Bytes held by a Python object and everything it refers to, each object once."""
    seen, stack, total = set(), [obj], 0
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        total += sys.getsizeof(o)
        if isinstance(o, dict):
            stack.extend(o.keys())
            stack.extend(o.values())
        elif isinstance(o, (list, tuple)):
            stack.extend(o)
    return total


def rss_kib(field):
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def run_memory(packed_path):
    """Peak resident memory added by decoding the 10,000-transfer array, against the size
    of the Python objects it returns. The peak counts everything the process touched,
    the module's intermediate values included (tracemalloc would see only Python's own
    allocator)."""
    import gc

    # The packed array comes from a file: building it here would leave freed Python
    # memory behind for the decode to reuse, which would hide part of its cost.
    data = pathlib.Path(packed_path).read_bytes()
    abi = token_abi_with_array_type()
    action = Action("eosio.token", "transfers", [], data)
    gc.collect()
    # A small decode first, so one-time setup is not counted.
    Action("eosio.token", "transfers", [], b"\x00").decode_data_with_abi(abi)
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # restarts the peak at the current size
    before = rss_kib("VmRSS")
    decoded = action.decode_data_with_abi(abi)
    peak = rss_kib("VmHWM")
    after = rss_kib("VmRSS")
    size = object_graph_size(decoded)
    return {
        "decoded_objects_bytes": size,
        "rss_peak_increase_bytes": (peak - before) * 1024,
        "rss_retained_increase_bytes": (after - before) * 1024,
        "ratio_peak_to_objects": (peak - before) * 1024 / size,
    }


def option(name):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else None


def main():
    out = pathlib.Path(sys.argv[2])
    meta = {
        "library": "tovi",
        "version": tovi.__version__,
        "module": tovi.__file__,
        "python": sys.version.split()[0],
    }
    if "--memory" in sys.argv:
        report = {**meta, "memory": run_memory(sys.argv[1])}
    else:
        inp = inputs_module.load(sys.argv[1])
        results, checks = run_timings(inp, "--quick" in sys.argv, option("--packed"))
        report = {**meta, "results": results, "checks": checks}
    out.write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
