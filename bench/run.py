"""`make bench`: the same workloads through tovi and through the libraries users would
pick instead, in one run on one machine; prints a table and writes it as JSON to
bench/results/<timestamp>.json and bench/results/latest.json.

    python bench/run.py [--build build/bench] [--quick] [--push-count N] [--no-push] [--no-tables]

Peers: @wharfkit/antelope under node (bench/node, exact version in its lock file) and
pyntelope (pure Python, from PyPI). Both are installed on first use and skipped with a
message when they cannot be installed (offline). Only ratios measured in the same run
mean anything: absolute rates move from machine to machine."""

import argparse
import datetime
import json
import os
import pathlib
import platform
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE / "python"))

import inputs as inputs_module  # noqa: E402

PYNTELOPE = "pyntelope==0.8.6"
# Quiet, and quick to give up when there is no network.
PIP_OPTIONS = ["-q", "--disable-pip-version-check", "--timeout", "15", "--retries", "1"]

# Goals: tovi against each peer on workloads 1-6 and 8 (GOAL_NODE, GOAL_PY), higher for
# the ABI codec from Python (workloads 3-5) and for loading an ABI (workload 6).
GOAL_NODE, GOAL_PY = 3.0, 30.0
GOAL_PEERS = {3: (25.0, 100.0), 4: (25.0, 100.0), 5: (25.0, 100.0), 6: (6.0, GOAL_PY)}
GOAL_TEXT = 1.5  # JSON text packed where it lies, against the same text through a JsonValue tree
GOAL_SIGN = 1.3  # tovi's signing against the bare library calls times the attempts
GOAL_MEMORY = 1.2  # peak memory of the large decode against the objects it returns
GOAL_SHIP_COLUMNS = 1e6  # workload 10: action traces a second into Arrow columns, one core
# The Python rows against the core's rows of the same workload (JSON values in and
# out): packing from a dict at least half the core's rate from a parsed JSON value,
# decoding to Python objects at least the core's rate into a JSON value.
GOAL_VS_CORE = {
    ("Pack transfer args from plain data", "core (from parsed JSON)"): 0.5,
    ("Decode transfer args to plain data", "core (to JSON value)"): 1.0,
    ("Decode voteproducer, 30 producers", "core (to JSON value)"): 1.0,
    ("Decode 10,000 transfers (transfer[])", "core (to JSON value)"): 1.0,
}

# Chain data in columns (workloads 12 and 13, bench/python/columns_workloads.py): a pyarrow
# Table through ABI.decode_columns against ABI.decode + pyarrow.Table.from_pylist, for
# transfers and for voteproducer (a list column); the columns' peak memory against the
# dicts'; the Dask recipe on DASK_WORKERS worker processes against one.
GOAL_COLUMNS = {"transfers": 8.0, "voteproducer": 5.0}
GOAL_COLUMNS_MEMORY = 0.25
GOAL_DASK = 5.0
DASK_WORKERS = 8

# Reference figures the core should beat on this kind of machine (seconds per
# operation, or bytes per second).
REFERENCE = {
    "pack_transfer_s": 0.37e-6,
    "unpack_transfer_s": 0.78e-6,
    "abi_load_s": 0.29e-3,
    "unpack_transfers_bps": 50e6,
    "pack_transfers_bps": 170e6,
}


def say(text):
    print(f"[bench] {text}", flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---- peers: installed on first use ---------------------------------------------------


def ensure_node_peer():
    """node_modules of bench/node from its lock file; None with a reason when impossible."""
    node, npm = shutil.which("node"), shutil.which("npm")
    if not node or not npm:
        return None, "node or npm not found"
    folder = HERE / "node"
    if not (folder / "node_modules" / "@wharfkit" / "antelope" / "package.json").exists():
        say("installing @wharfkit/antelope from bench/node/package-lock.json (npm ci)")
        r = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=folder,
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            return None, "npm ci failed (offline?): " + (r.stderr.strip().splitlines() or ["?"])[-1]
    return node, None


def _pyntelope_works(python, env):
    r = subprocess.run([python, "-c", "import pyntelope.types as t; bytes(t.Name('eosio'))"], env=env,
                       capture_output=True, text=True)
    return r.returncode == 0


def ensure_pyntelope(build):
    """(python, env, note) to run the pyntelope harness with; python None when impossible.
    First tried on the project's Python 3.14, in a folder of its own so the project's
    virtualenv stays as it is; then on the host's python3 in a virtualenv."""
    site = build / "pyntelope-py314"
    env = {**os.environ, "PYTHONPATH": str(site)}
    if _pyntelope_works(sys.executable, env):
        return sys.executable, env, None
    say(f"installing {PYNTELOPE} for Python {platform.python_version()} into {site}")
    r = subprocess.run([sys.executable, "-m", "pip", "install", *PIP_OPTIONS, "--upgrade", "--target", str(site),
                        PYNTELOPE], capture_output=True, text=True, timeout=600)
    if r.returncode == 0 and _pyntelope_works(sys.executable, env):
        return sys.executable, env, None
    reason = (r.stderr.strip().splitlines() or ["import failed"])[-1]
    host = shutil.which("python3")
    venv = ROOT / "build" / "bench-venv"
    if host is None:
        return None, None, f"pyntelope could not be installed on Python 3.14 ({reason}) and there is no host python3"
    say(f"pyntelope could not be installed or imported on Python 3.14 ({reason}); "
        f"trying the host's python3 in {venv}")
    vpy = venv / "bin" / "python"
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if not (vpy.exists() and _pyntelope_works(str(vpy), env)):
        try:
            if not vpy.exists():
                run([host, "-m", "venv", str(venv)], capture_output=True)
            run([str(vpy), "-m", "pip", "install", *PIP_OPTIONS, PYNTELOPE], capture_output=True, timeout=600)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            return None, None, f"pyntelope could not be installed (offline?): {e}"
    if not _pyntelope_works(str(vpy), env):
        return None, None, "pyntelope installed but does not import"
    version = subprocess.run([str(vpy), "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True).stdout.strip()
    return str(vpy), env, f"pyntelope runs under the host's Python {version}, not 3.14"


# ---- the harnesses --------------------------------------------------------------------


def run_json(cmd, out, env=None, cwd=None):
    run(cmd, env=env, cwd=cwd)
    return json.loads(pathlib.Path(out).read_text())


def tovi_env(build):
    # The Release build of the module first, ahead of the development build's .pth entry.
    return {**os.environ, "PYTHONPATH": str(build / "python")}


CORE_FILTER = ("workload_|^encode_transfer$|^decode_transfer$|^encode_transfers$|^decode_transfers$"
               "|^encode_transfers_text$|^encode_transfers_text_via_tree$"
               "|^decode_transfers_text$|^decode_transfers_text_via_tree$"
               "|^from_str/eosio$|^from_bin/eosio$")


def run_core(build, inputs_path, work, quick):
    exe = build / "bench" / "tovi_core_bench"
    out = work / "core.json"
    cmd = [str(exe), f"--benchmark_filter={CORE_FILTER}", f"--benchmark_out={out}", "--benchmark_out_format=json",
           # As many samples as the Python harnesses take (timing.SAMPLES), of the same
           # length, so that the fastest of them has had the same chances on a busy machine.
           "--benchmark_repetitions=" + ("1" if quick else "12"), "--benchmark_min_time=" + ("0.05" if quick else "0.1")]
    run(cmd, env={**os.environ, "TOVI_BENCH_INPUTS": str(inputs_path)}, stdout=subprocess.DEVNULL)
    data = json.loads(out.read_text())
    best = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        seconds = b["real_time"] * scale
        if name not in best or seconds < best[name]["seconds_per_iteration"]:
            best[name] = {"seconds_per_iteration": seconds,
                          **{k: b[k] for k in ("items_per_second", "bytes_per_second", "attempts", "tovi_s", "bare_s",
                                               "bare_call_s") if k in b}}
    return best


def best_core(runs):
    """Per benchmark, the entry of the run that took the least time."""
    best = {}
    for run_ in runs:
        for name, entry in run_.items():
            if name not in best or entry["seconds_per_iteration"] < best[name]["seconds_per_iteration"]:
                best[name] = entry
    return best


def best_harness(runs):
    """A harness's output with, per workload, the result of the fastest run; None for none."""
    if not runs:
        return None
    merged = {**runs[-1], "results": {}}
    for run_ in runs:
        for key, result in run_["results"].items():
            if key not in merged["results"] or result["ops_per_sec"] > merged["results"][key]["ops_per_sec"]:
                merged["results"][key] = result
    return merged


# ---- the table ------------------------------------------------------------------------


def per_second(core, name, items=1):
    b = core.get(name)
    if b is None:
        return None
    if "items_per_second" in b:
        return b["items_per_second"]
    return items / b["seconds_per_iteration"]


def fmt_rate(v):
    if v is None:
        return "—"
    if v >= 1e6:
        return f"{v / 1e6:.2f} M"
    if v >= 1e3:
        return f"{v / 1e3:.1f} k"
    if v >= 10:
        return f"{v:.0f}"
    return f"{v:.2f}"


def fmt_ratio(tovi, peer):
    if tovi is None or peer is None:
        return "—"
    return f"{tovi / peer:.1f}×"


def build_rows(t, node, py, core):
    """One row per workload and layer: (label, layer, tovi/s, node/s, py/s, goal?)."""
    tr, nr, pr = (t or {}).get("results", {}), (node or {}).get("results", {}), (py or {}).get("results", {})

    def rate(r, key):
        return r.get(key, {}).get("ops_per_sec")

    rows = []

    def add(workload, label, layer, tovi, key=None, goal=True, node_v=None, py_v=None):
        n = node_v if node_v is not None else (rate(nr, key) if key else None)
        p = py_v if py_v is not None else (rate(pr, key) if key else None)
        rows.append({"workload": workload, "label": label, "layer": layer, "tovi": tovi, "node": n, "pyntelope": p,
                     "goal": goal})

    add(1, "Name text → value → text", "Python", rate(tr, "name"), "name")
    add(1, "Name text → value → text", "core", per_second(core, "workload_name"), "name", goal=False)
    add(2, "Asset text → value → text", "core", per_second(core, "workload_asset"), "asset")
    add(2, "Asset text → value → text", "Python (Asset class)", rate(tr, "asset_class"), "asset", goal=False)
    add(2, "Asset text → value → text", "Python (ABI type asset)", rate(tr, "asset"), "asset", goal=False)
    add(3, "Pack transfer args from plain data", "Python", rate(tr, "pack_transfer"), "pack_transfer")
    add(3, "Pack transfer args from plain data", "Python (ABI.encode)", rate(tr, "abi_encode_transfer"),
        "pack_transfer", goal=False)
    add(3, "Pack transfer args from plain data", "core (from parsed JSON)", per_second(core, "encode_transfer"),
        "pack_transfer", goal=False)
    add(3, "Pack transfer args from plain data", "core (from JSON text)",
        per_second(core, "workload_pack_transfer_text"), "pack_transfer", goal=False)
    add(3, "Pack 10,000 transfers from JSON text", "core (text read where it lies)",
        per_second(core, "encode_transfers_text"), goal=False)
    add(3, "Pack 10,000 transfers from JSON text", "core (text → JsonValue tree → bytes)",
        per_second(core, "encode_transfers_text_via_tree"), goal=False)
    add(4, "Decode transfer args to plain data", "Python", rate(tr, "decode_transfer"), "decode_transfer")
    add(4, "Decode transfer args to plain data", "Python (ABI.decode)", rate(tr, "abi_decode_transfer"),
        "decode_transfer", goal=False)
    add(4, "Decode transfer args to plain data", "core (to JSON value)", per_second(core, "decode_transfer"),
        "decode_transfer", goal=False)
    add(5, "Decode voteproducer, 30 producers", "Python", rate(tr, "decode_voteproducer"), "decode_voteproducer")
    add(5, "Decode voteproducer, 30 producers", "core (to JSON value)",
        per_second(core, "workload_decode_voteproducer"), "decode_voteproducer", goal=False)
    add(5, "Decode 10,000 transfers (transfer[])", "Python", rate(tr, "decode_transfers"), "decode_transfers")
    add(5, "Decode 10,000 transfers (transfer[])", "core (to JSON value)", per_second(core, "decode_transfers"),
        "decode_transfers", goal=False)
    add(5, "Decode 10,000 transfers to JSON text", "core (text written as read)",
        per_second(core, "decode_transfers_text"), goal=False)
    add(5, "Decode 10,000 transfers to JSON text", "core (bytes → JsonValue tree → text)",
        per_second(core, "decode_transfers_text_via_tree"), goal=False)
    add(6, "Load eosio ABI (135 kB JSON)", "Python", rate(tr, "abi_load"), "abi_load")
    add(6, "Load eosio ABI (135 kB JSON)", "core", per_second(core, "from_str/eosio"), "abi_load", goal=False)
    add(6, "Load eosio ABI (its binary form)", "Python", rate(tr, "abi_load_binary"), goal=False)
    add(6, "Load eosio ABI (its binary form)", "core", per_second(core, "from_bin/eosio"), goal=False)
    sign = core.get("workload_sign")
    add(7, "Sign a 32-byte digest (K1)", "core", 1 / sign["tovi_s"] if sign else None, "sign_digest", goal=False)
    add(8, "Build, pack, digest, sign a transfer tx", "Python", rate(tr, "sign_transaction"), "sign_transaction")
    add(8, "Build, pack, digest, sign a transfer tx", "core", per_second(core, "workload_sign_transaction"),
        "sign_transaction", goal=False)
    return rows


def goal_checks(rows, core, memory, t, node, py):
    checks = []
    for r in rows:
        if not r["goal"]:
            continue
        node_need, py_need = GOAL_PEERS.get(r["workload"], (GOAL_NODE, GOAL_PY))
        for peer, need in (("node", node_need), ("pyntelope", py_need)):
            shown = "wharfkit" if peer == "node" else peer
            if r["tovi"] is None or r[peer] is None:
                continue
            ratio = r["tovi"] / r[peer]
            checks.append({"goal": f"W{r['workload']} {r['label']}: ≥{need:g}× {shown}", "value": f"{ratio:.1f}×",
                           "met": ratio >= need})
    for (label, core_layer), need in GOAL_VS_CORE.items():
        python = next((r for r in rows if r["label"] == label and r["layer"] == "Python"), None)
        base = next((r for r in rows if r["label"] == label and r["layer"] == core_layer), None)
        if python is None or base is None or python["tovi"] is None or base["tovi"] is None:
            continue
        ratio = python["tovi"] / base["tovi"]
        checks.append({"goal": f"W{python['workload']} {label}: Python ≥{need:g}× the {core_layer}",
                       "value": f"{ratio:.2f}×", "met": ratio >= need})
    text = next((r for r in rows if r["layer"] == "core (text read where it lies)"), None)
    tree = next((r for r in rows if r["layer"] == "core (text → JsonValue tree → bytes)"), None)
    if text and tree and text["tovi"] and tree["tovi"]:
        ratio = text["tovi"] / tree["tovi"]
        checks.append({"goal": f"W3 Pack 10,000 transfers from JSON text: read where it lies ≥{GOAL_TEXT:g}× "
                               "through a JsonValue tree", "value": f"{ratio:.2f}×", "met": ratio >= GOAL_TEXT})
    sign = core.get("workload_sign")
    if sign:
        limit = sign["bare_call_s"] * sign["attempts"]
        ratio = sign["tovi_s"] / limit
        checks.append({"goal": f"W7 signing ≤{GOAL_SIGN:g}× bare call × attempts",
                       "value": f"{ratio:.2f}× ({sign['tovi_s'] * 1e6:.1f} µs against "
                                f"{sign['bare_call_s'] * 1e6:.1f} µs × {sign['attempts']:.2f})",
                       "met": ratio <= GOAL_SIGN})
    if memory:
        m = memory["memory"]
        checks.append({"goal": f"Memory: decoding 10,000 transfers peaks ≤{GOAL_MEMORY:g}× the decoded objects",
                       "value": f"{m['ratio_peak_to_objects']:.2f}× ({m['rss_peak_increase_bytes'] / 1e6:.1f} MB "
                                f"peak for {m['decoded_objects_bytes'] / 1e6:.1f} MB of objects)",
                       "met": m["ratio_peak_to_objects"] <= GOAL_MEMORY})
        for a in memory.get("abi_memory", []):
            checks.append({"goal": f"Memory: loading a {a['bytes'] / 1e6:.1f} MB {a['form']} ABI of {a['shape']} "
                                   f"peaks within its bound ({a['bound'] / 1e6:.0f} MB)",
                           "value": f"{a['peak'] / 1e6:.1f} MB, {a['outcome'].split(':')[0]}",
                           "met": a["peak"] <= a["bound"]})
    return checks


COLUMNS_LABELS = {"transfers": "{rows:,} transfers to a pyarrow Table",
                  "voteproducer": "{rows:,} voteproducer (30 producers) to a pyarrow Table"}


def columns_rows(columns, dask):
    """Workloads 12 and 13, tovi only, as rows of the table (rows per second)."""
    rows = []
    for key, label in COLUMNS_LABELS.items():
        r = (columns or {}).get("results", {}).get(key)
        if not r:
            continue
        for route, layer in (("columns", "Python (ABI.decode_columns)"),
                             ("columns_uint64", "Python (decode_columns, names as uint64)"),
                             ("dicts", "Python (ABI.decode + Table.from_pylist)")):
            rows.append({"workload": 12, "label": label.format(rows=r[route]["rows"]), "layer": layer,
                         "tovi": r[route]["ops_per_sec"], "node": None, "pyntelope": None, "goal": False})
    if dask:
        d = dask["dask"]
        for n in (1, d["workers"]):
            rows.append({"workload": 13, "label": f"Dask recipe: {d['rows']:,} transfers to Parquet",
                         "layer": f"{n} worker process{'es' if n > 1 else ''}",
                         "tovi": d[f"workers_{n}"]["rows_per_sec"], "node": None, "pyntelope": None, "goal": False})
    return rows


def columns_goals(columns, memory, dask):
    checks = []
    for key, need in GOAL_COLUMNS.items():
        r = (columns or {}).get("results", {}).get(key)
        if r:
            ratio = r["columns"]["ops_per_sec"] / r["dicts"]["ops_per_sec"]
            checks.append({"goal": f"W12 {COLUMNS_LABELS[key].format(rows=r['columns']['rows'])}: decode_columns "
                                   f"≥{need:g}× ABI.decode + Table.from_pylist", "value": f"{ratio:.1f}×",
                           "met": ratio >= need})
    if memory:
        c, d = memory["columns"], memory["dicts"]
        ratio = c["rss_peak_increase_bytes"] / d["rss_peak_increase_bytes"]
        checks.append({"goal": f"W12 memory: {c['rows']:,} transfers in columns peak ≤{GOAL_COLUMNS_MEMORY:g}× "
                               "their dicts", "value": f"{ratio:.3f}× ({c['rss_peak_increase_bytes'] / 1e6:.1f} MB "
                                                       f"against {d['rss_peak_increase_bytes'] / 1e6:.1f} MB)",
                       "met": ratio <= GOAL_COLUMNS_MEMORY})
    if dask:
        d = dask["dask"]
        ratio = d[f"workers_{d['workers']}"]["rows_per_sec"] / d["workers_1"]["rows_per_sec"]
        checks.append({"goal": f"W13 Dask recipe: {d['workers']} worker processes ≥{GOAL_DASK:g}× one worker's rate",
                       "value": f"{ratio:.1f}× ({d['rows_checked']:,} rows read back and checked; load average "
                                f"{d['load_average_after']:.1f} on {d['cpus']} CPUs after the run)",
                       "met": ratio >= GOAL_DASK})
    return checks


def orientation(core):
    """The core against the reference figures."""
    out = []

    def seconds(name):
        b = core.get(name)
        return b and b["seconds_per_iteration"]

    def row(what, ours, ref, unit, lower_is_better=True):
        if ours is None:
            return
        met = ours <= ref if lower_is_better else ours >= ref
        out.append({"what": what, "tovi": ours, "reference": ref, "unit": unit, "met": met})

    row("pack a transfer from parsed JSON", seconds("encode_transfer"), REFERENCE["pack_transfer_s"], "s")
    row("pack a transfer from JSON text", seconds("workload_pack_transfer_text"), REFERENCE["pack_transfer_s"], "s")
    row("unpack a transfer", seconds("decode_transfer"), REFERENCE["unpack_transfer_s"], "s")
    row("load the eosio ABI", seconds("from_str/eosio"), REFERENCE["abi_load_s"], "s")
    for name, key, what in (("decode_transfers", "unpack_transfers_bps", "unpack 10,000 transfers"),
                            ("encode_transfers", "pack_transfers_bps", "pack 10,000 transfers")):
        b = core.get(name)
        if b and "bytes_per_second" in b:
            row(what, b["bytes_per_second"], REFERENCE[key], "B/s", lower_is_better=False)
    return out


def fmt_time(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.2f} µs"
    return f"{seconds * 1e9:.0f} ns"


def render(report):
    lines = []
    meta = report["meta"]
    lines.append(f"Run {meta['time']} on {meta['machine']}; tovi {meta.get('tovi_version', '?')} "
                 f"(Release build) on Python {meta.get('tovi_python', '?')}; "
                 f"{meta.get('node_peer', 'node peer skipped')}; {meta.get('py_peer', 'pyntelope skipped')}.")
    lines.append("")
    lines.append("| # | workload | tovi layer | tovi /s | wharfkit /s | pyntelope /s | tovi ÷ wharfkit | tovi ÷ pyntelope |")
    lines.append("|---|---|---|---:|---:|---:|---:|---:|")
    for r in report["rows"]:
        lines.append(f"| {r['workload']} | {r['label']} | {r['layer']} | {fmt_rate(r['tovi'])} | {fmt_rate(r['node'])} "
                     f"| {fmt_rate(r['pyntelope'])} | {fmt_ratio(r['tovi'], r['node'])} "
                     f"| {fmt_ratio(r['tovi'], r['pyntelope'])} |")
    sign = report.get("signing")
    if sign:
        lines.append("")
        lines.append(f"Workload 7, core, taking turns on the same digests: bare libsecp256k1 sign + serialize "
                     f"{fmt_time(sign['bare_call_s'])} a call, {fmt_time(sign['bare_canonical_s'])} a signature with "
                     f"the canonical retries ({sign['attempts']:.2f} calls per signature); tovi "
                     f"PrivateKey::sign_digest {fmt_time(sign['tovi_s'])}.")
    push = report.get("push")
    if push:
        s = push["step_by_step"]
        parts = ", ".join(f"{k} {v:.2f} ms" for k, v in s["per_transfer_ms"].items())
        lines.append("")
        lines.append(f"Workload 9, {s['transfers']} transfers pushed one after another to the local node "
                     f"(tovi only): {s['transfers_per_sec']:.0f} transfers/s step by step ({parts}; tovi's own "
                     f"CPU {s['client_cpu_seconds'] / s['transfers'] * 1e3:.2f} ms a transfer), "
                     f"{push['push_action']['transfers_per_sec']:.0f} transfers/s through push_action. "
                     f"A bare get_info round trip takes {push['get_info_round_trip_ms']:.2f} ms. "
                     f"The node is {push['node']}: checking the signature in Python is most of each send.")
        reads = push.get("concurrent_reads")
        if reads:
            lines.append("")
            lines.append(f"Workload 9, {reads['requests']} get_account reads all in flight at once: "
                         f"{reads['aio_requests_per_sec']:.0f} requests/s awaited from one asyncio loop in one "
                         f"thread (tovi.aio), {reads['pool_requests_per_sec']:.0f} requests/s with APIClient in a "
                         f"pool of {reads['pool_threads']} threads.")
    ship = report.get("ship")
    if ship:
        lines.append("")
        lines.append(f"Workload 10, {ship['blocks']} blocks of devnode's state-history feed ({ship['actions']} action "
                     f"traces) held in memory and read back: {fmt_rate(ship['objects_blocks_per_sec'])} blocks/s, "
                     f"{fmt_rate(ship['objects_actions_per_sec'])} actions/s into Python objects (Block.traces(), "
                     f"transfer data read with the token ABI); {fmt_rate(ship['columns_actions_per_sec'])} "
                     f"actions/s into Arrow columns (ABI.decode_columns over Block.raw_actions()), "
                     f"{fmt_rate(ship['cut_actions_per_sec'])} actions/s for the cutting alone. Streamed at "
                     f"{fmt_rate(ship['streamed_blocks_per_sec'])} blocks/s from the feed (its Python encoding "
                     f"is most of that).")
    tables = report.get("tables")
    if tables:
        lines.append("")
        lines.append(f"Workload 11, a table of {tables['rows']:,} token `accounts` rows (tovi only): binary rows "
                     f"decoded with ABI.decode {fmt_rate(tables['decode_rows_per_sec'])} rows/s, into columns "
                     f"{fmt_rate(tables['decode_columns_rows_per_sec'])} rows/s; the node's JSON rows read through "
                     f"`call` (one page of every row, the node writing the JSON) "
                     f"{fmt_rate(tables['json_call_rows_per_sec'])} rows/s, its binary rows "
                     f"{fmt_rate(tables['binary_call_rows_per_sec'])} rows/s. A full scan through the local node "
                     f"with APIClient.table (pages of {tables['scan_page_size']}): "
                     f"{fmt_rate(tables['scan_rows_per_sec'])} rows/s forward, "
                     f"{fmt_rate(tables['reverse_scan_rows_per_sec'])} rows/s in reverse (the stand-in node's own "
                     f"paging, in Python, is most of it).")
    lines.append("")
    lines.append("Goals:")
    for g in report["goals"]:
        lines.append(f"- {'met' if g['met'] else 'MISSED'}: {g['goal']}: {g['value']}")
    if report["orientation"]:
        lines.append("")
        lines.append("Core against the reference figures for this kind of machine:")
        for o in report["orientation"]:
            if o["unit"] == "s":
                text = f"{fmt_time(o['tovi'])} (reference {fmt_time(o['reference'])})"
            else:
                text = f"{o['tovi'] / 1e6:.0f} MB/s (reference {o['reference'] / 1e6:.0f} MB/s)"
            lines.append(f"- {'faster' if o['met'] else 'SLOWER'}: {o['what']}: {text}")
    notes = report.get("notes", [])
    if notes:
        lines.append("")
        lines.extend(f"- {n}" for n in notes)
    return "\n".join(lines)


# ---- main -----------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build" / "bench"), help="the Release build folder")
    ap.add_argument("--quick", action="store_true", help="shorter samples, for a smoke run")
    ap.add_argument("--push-count", type=int, default=1000)
    ap.add_argument("--no-push", action="store_true", help="leave out workload 9")
    ap.add_argument("--no-tables", action="store_true", help="leave out workload 11")
    ap.add_argument("--no-py-peer", action="store_true", help="leave out the Python peer")
    ap.add_argument("--no-dask", action="store_true", help="leave out workload 13 (the Dask recipe)")
    ap.add_argument("--rounds", type=int, default=None,
                    help="how many times each library's workloads run, taking turns (default 2, 1 with --quick)")
    ap.add_argument("--update-readme", action="store_true",
                    help="put the new table into README.md's Performance section")
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    work = build / "bench-run"
    work.mkdir(parents=True, exist_ok=True)
    inputs_path = inputs_module.write(work / "inputs.json")
    quick = ["--quick"] if args.quick else []
    notes = []
    meta = {"time": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "machine": f"{platform.machine()}, {os.cpu_count()} CPUs, load average "
                       f"{os.getloadavg()[0]:.1f} at the start"}

    # The libraries take turns, round after round, and each figure is the best of its
    # rounds: this machine has slower spells that can last through one library's whole
    # run, and a second turn, later, gives each library the same chance to miss them.
    rounds = args.rounds or (1 if args.quick else 2)
    node_exe, why = ensure_node_peer()
    if not node_exe:
        say(f"skipping the node peer: {why}")
        notes.append(f"@wharfkit/antelope skipped: {why}")
    py_exe, py_env, py_note = (None, None, "left out (--no-py-peer)") if args.no_py_peer else ensure_pyntelope(build)
    if not py_exe:
        say(f"skipping pyntelope: {py_note}")
        notes.append(f"pyntelope skipped: {py_note}")
    elif py_note:
        notes.append(py_note)

    cores, tovis, nodes, pys = [], [], [], []
    for n in range(1, rounds + 1):
        of = f" (round {n} of {rounds})" if rounds > 1 else ""
        say("core benchmarks (tovi_core_bench)" + of)
        cores.append(run_core(build, inputs_path, work, args.quick))
        say("tovi, Python" + of)
        tovis.append(run_json([sys.executable, str(HERE / "python" / "tovi_workloads.py"), str(inputs_path),
                               str(work / "tovi.json"), "--packed", str(work / "transfers.bin"), *quick],
                              work / "tovi.json", env=tovi_env(build)))
        if node_exe:
            say("@wharfkit/antelope, node" + of)
            nodes.append(run_json([node_exe, str(HERE / "node" / "bench.mjs"), str(inputs_path),
                                   str(work / "node.json"), *quick], work / "node.json"))
        if py_exe:
            say("pyntelope, Python" + of)
            pys.append(run_json([py_exe, str(HERE / "python" / "pyntelope_workloads.py"), str(inputs_path),
                                 str(work / "pyntelope.json"), *quick], work / "pyntelope.json", env=py_env))
    core, tovi, node, py = best_core(cores), best_harness(tovis), best_harness(nodes), best_harness(pys)
    meta.update(tovi_version=tovi["version"], tovi_python=tovi["python"], rounds=rounds)
    if node:
        meta["node_peer"] = f"@wharfkit/antelope {node['version']} on node {node['node']}"
    if py:
        meta["py_peer"] = f"pyntelope {py['version']} on Python {py['python']}"
    memory = run_json([sys.executable, str(HERE / "python" / "tovi_workloads.py"), str(work / "transfers.bin"),
                       str(work / "memory.json"), "--memory"], work / "memory.json", env=tovi_env(build))
    say("ABI loads: memory of 7 MB documents of each costly shape")
    memory["abi_memory"] = run_json([sys.executable, str(HERE / "python" / "abi_memory.py"), str(work / "abi_memory.json")],
                                    work / "abi_memory.json", env=tovi_env(build))["abi_memory"]

    say("chain data in columns (workload 12)")
    columns_script = [sys.executable, str(HERE / "python" / "columns_workloads.py")]
    columns = run_json([*columns_script, str(work / "columns.json"), *quick], work / "columns.json",
                       env=tovi_env(build))
    columns_memory = {route: run_json([*columns_script, str(work / f"columns-{route}.json"), "--memory", route, *quick],
                                      work / f"columns-{route}.json", env=tovi_env(build))["memory"]
                      for route in ("columns", "dicts")}
    dask = None
    if args.no_dask:
        notes.append("Workload 13 (Dask) left out (--no-dask)")
    else:
        say(f"workload 13: the Dask recipe on 1 and {DASK_WORKERS} worker processes")
        dask = run_json([*columns_script, str(work / "dask.json"), "--dask", str(DASK_WORKERS), *quick],
                        work / "dask.json", env=tovi_env(build))

    # Every library must have produced the same bytes from the same inputs.
    for peer in (node, py):
        if peer is None:
            continue
        for k, v in peer["checks"].items():
            if tovi["checks"].get(k) != v:
                notes.append(f"{peer['library']} packs {k} differently from tovi")

    push = None
    if not args.no_push:
        count = min(args.push_count, 200) if args.quick else args.push_count
        say(f"workload 9: {count} transfers to the local node")
        push = run_json([sys.executable, str(HERE / "python" / "push.py"), str(work / "push.json"), str(count)],
                        work / "push.json", env=tovi_env(build))

    say("workload 10: a recorded state-history feed read back")
    ship = run_json([sys.executable, str(HERE / "python" / "ship.py"), str(work / "ship.json"),
                     "500" if args.quick else "2000"], work / "ship.json", env=tovi_env(build))

    tables = None
    if not args.no_tables:
        count = 2000 if args.quick else 10_000
        say(f"workload 11: a table of {count} rows through the local node")
        tables = run_json([sys.executable, str(HERE / "python" / "tables.py"), str(work / "tables.json"), str(count)],
                          work / "tables.json", env=tovi_env(build))

    rows = build_rows(tovi, node, py, core) + columns_rows(columns, dask)
    report = {
        "meta": meta,
        "rows": rows,
        "goals": goal_checks(rows, core, memory, tovi, node, py) + columns_goals(columns, columns_memory, dask),
        "orientation": orientation(core),
        "core": core,
        "tovi": tovi,
        "memory": memory["memory"],
        "abi_memory": memory["abi_memory"],
        "wharfkit": node,
        "pyntelope": py,
        "push": push,
        "ship": ship,
        "tables": tables,
        "columns": {"timings": columns, "memory": columns_memory, "dask": dask},
        "notes": notes,
    }
    report["goals"].append({"goal": f"W10 action traces into Arrow columns ≥{GOAL_SHIP_COLUMNS / 1e6:g} M/s",
                            "value": f"{ship['columns_actions_per_sec'] / 1e6:.2f} M/s",
                            "met": ship["columns_actions_per_sec"] >= GOAL_SHIP_COLUMNS})
    if "workload_sign" in core:
        s = core["workload_sign"]
        report["signing"] = {"bare_call_s": s["bare_call_s"], "bare_canonical_s": s["bare_s"],
                             "attempts": s["attempts"], "tovi_s": s["tovi_s"]}
    report["notes"] += [
        "Python figures: best of several samples, garbage collection off while sampling and a single operation "
        "run as a statement in a loop of its own (as timeit does); "
        "node figures: the same loop after a warm-up. Core figures: Google Benchmark, fastest repetition. "
        f"The libraries take turns for {rounds} round(s); each figure is the best of its rounds.",
        "pyntelope has no ABI-driven codec: its harness builds and slices each field with its typed classes. "
        "Its Asset.from_bytes fails (or returns a wrong amount) on 4-decimal assets, so its transfer decodes read "
        "the amount and symbol with its Int64 and Symbol types and write the asset text in the harness. It refuses "
        "negative asset amounts, so the inputs have none.",
        "wharfkit's decodes include Serializer.objectify, to return plain data like the Python libraries.",
        "Workload 2's goal row is the core figure; of the Python rows, one goes through the Asset class, the "
        "other packs and decodes the ABI type asset through an Action.",
        "Workloads 12 and 13 are tovi's own routes against each other. Workload 12: a Table through "
        "ABI.decode_columns (Arrow buffers handed over without a copy) against ABI.decode + "
        "pyarrow.Table.from_pylist; the memory is the peak resident memory added while decoding, the result "
        "kept, each route in a fresh process. Workload 13: examples/dask_columns.py on a LocalCluster of "
        "single-threaded worker processes, each reading its row groups of one Parquet file of payloads, decoding "
        "and writing its Parquet files; timed from submission to the last file written (cluster started and "
        "warmed up first), the better of two runs; the machine's other load shares its cores.",
        "Workload 8 from Python: Transaction.sign needs a linked transaction (linking asks the node), so each "
        "operation builds and packs a new transaction from plain data and signs an equal one linked beforehand "
        "(the pack is done twice).",
    ]
    text = render(report)
    print()
    print(text)
    report["table_markdown"] = text
    results = HERE / "results"
    results.mkdir(exist_ok=True)
    stamp = meta["time"].replace(":", "").replace("-", "")
    for path in (results / f"{stamp}.json", results / "latest.json"):
        path.write_text(json.dumps(report, indent=1, ensure_ascii=False) + "\n")
    say(f"written bench/results/{stamp}.json and bench/results/latest.json")
    if args.update_readme:
        update_readme(text)


README_START, README_END = "<!-- bench table: start -->", "<!-- bench table: end -->"


def update_readme(text):
    """Replaces the run line, the table, the lines on workloads 7 and 9 and the goals in
    README.md."""
    readme = ROOT / "README.md"
    content = readme.read_text()
    start, end = content.find(README_START), content.find(README_END)
    if start < 0 or end < start:
        say("README.md has no bench table markers: left as it is")
        return
    lines = text.splitlines()
    keep = [lines[0], ""] + [line for line in lines if line.startswith("|")] + [""]
    for line in lines:
        if line.startswith(("Workload 7", "Workload 9")):
            keep += [line, ""]
    keep += ["Goals in this run:"] + [line for line in lines if line.startswith(("- met: ", "- MISSED: "))]
    body = "\n".join(keep)
    readme.write_text(content[: start + len(README_START)] + "\n" + body + "\n" + content[end:])
    say("README.md: Performance table updated")


if __name__ == "__main__":
    main()
