"""The node's processes and the bootstrap of a fresh chain through tovi."""

import contextlib
import ctypes
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import tovi
from tovi.abi import ABI
from tovi.api import APIClient
from tovi.chain import Action, Transaction
from tovi.crypto import PrivateKey, PublicKey

# The chain's well-known development key: the node produces with it, and eosio holds it.
DEV_PUBLIC_KEY = "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"
DEV_PRIVATE_KEY = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3"

# What bootstrap() makes, the same as the stand-in node's defaults (tools/devnode): these
# accounts with the development key, token SYS with 1000000.0000 for alice and bob.
ACCOUNTS = ("alice", "bob", "carol", "dave", "erin", "tester")
TOKEN_SUPPLY = "1000000000.0000 SYS"
TOKEN_BALANCES = {"alice": "1000000.0000 SYS", "bob": "1000000.0000 SYS"}

_REPOSITORY = pathlib.Path(__file__).resolve().parents[3]


class NodeNotFound(RuntimeError):
    """No node folder: neither NODEOS nor ../shared/node beside the repository."""


def find_node(path=None):
    """The node's folder (the `nodeos` binary with `config/` and `contracts/` beside it),
    from `path`, else the environment variable NODEOS (the folder or the binary in it),
    else ../shared/node beside this repository. Raises NodeNotFound."""
    candidates = [path] if path else [os.environ.get("NODEOS") or _REPOSITORY.parent / "shared" / "node"]
    for candidate in candidates:
        folder = pathlib.Path(candidate).resolve()
        if folder.is_file():
            folder = folder.parent
        if (folder / "nodeos").is_file() and os.access(folder / "nodeos", os.X_OK) and (folder / "config").is_dir():
            return folder
        raise NodeNotFound(f"no node at {candidate} (a folder with nodeos, config/ and contracts/; set NODEOS)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # The nodes end with the process that started them, even when it is killed outright.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def authority(*keys, threshold=1, accounts=()):
    """An authority of keys (weight 1 each) and of account permissions
    ((actor, permission, weight)), in the order the chain requires."""
    keys = sorted({str(PublicKey(str(k))) for k in keys}, key=lambda k: bytes(PublicKey(k)))
    return {"threshold": threshold, "keys": [{"key": k, "weight": 1} for k in keys],
            "accounts": [{"permission": {"actor": a, "permission": p}, "weight": w}
                         for a, p, w in sorted(accounts, key=lambda a: (bytes(tovi.Name(a[0])), bytes(tovi.Name(a[1]))))],
            "waits": []}


class _Process:
    def __init__(self, name, nodeos, data, args, port):
        self.name, self.port, self.folder = name, port, data / name
        self.folder.mkdir(parents=True)
        self.log = self.folder / "nodeos.log"
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen([str(nodeos), "--data-dir", str(self.folder / "data"), *args],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         preexec_fn=_die_with_parent)
        self.url = f"http://127.0.0.1:{port}"

    def wait_up(self, seconds=30.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"the {self.name} node exited ({self.proc.returncode}); its log:\n{self.tail()}")
            try:
                with urllib.request.urlopen(self.url + "/v1/chain/get_info", timeout=2) as answer:
                    if answer.status == 200:
                        return
            except (OSError, urllib.error.URLError):
                pass
            time.sleep(0.1)
        raise RuntimeError(f"the {self.name} node did not answer within {seconds:.0f} s; its log:\n{self.tail()}")

    def tail(self, lines=20):
        try:
            return "\n".join(self.log.read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)  # the node's clean shutdown
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class LocalChain:
    """A producer (a block every 0.5 s) and, with `api_node`, a non-producing API node
    that follows it (it serves read-only transactions and send_transaction2 with
    retries, which a producer refuses), on free loopback ports, in a new data folder.

    `start()` (or `with LocalChain() as chain:`) starts them on a chain that holds only
    `eosio`; `bootstrap()` makes it usable; `stop()` ends both and removes the folder
    (`keep_data=True` keeps it, for the nodes' logs)."""

    def __init__(self, node=None, *, api_node=True, keep_data=False):
        self.node_dir = find_node(node)
        self.contracts_dir = self.node_dir / "contracts"
        self.api_node = api_node
        self.keep_data = keep_data
        self.key = PrivateKey(DEV_PRIVATE_KEY)
        self.data = None
        self.processes = []
        self.producer = self.api = None
        self.client = self.api_client = None
        self.ship_port = None

    # ---- processes

    def start(self):
        self.data = pathlib.Path(tempfile.mkdtemp(prefix="localchain-"))
        try:
            config = self.data / "config"  # the node writes into its config folder
            shutil.copytree(self.node_dir / "config", config)
            for path in config.rglob("*"):
                path.chmod(path.stat().st_mode | 0o200)
            # The API node's file names the default producer port as its peer: on a shared
            # machine that may be another chain's node. Its peer is given below instead.
            ro = config / "config-ro.ini"
            ro.write_text("".join(line for line in ro.read_text().splitlines(keepends=True)
                                  if not line.startswith("p2p-peer-address")))
            http, p2p, self.ship_port = free_port(), free_port(), free_port()
            producer = self._start_node("producer", config, "config.ini", http, p2p, [
                "--state-history-endpoint", f"127.0.0.1:{self.ship_port}"])
            self.producer = producer.url
            self.client = APIClient(self.producer)
            if self.api_node:
                api = self._start_node("api", config, "config-ro.ini", free_port(), free_port(), [
                    "--p2p-peer-address", f"127.0.0.1:{p2p}"])
                self.api = api.url
                self.api_client = APIClient(self.api)
        except BaseException:
            self.stop()
            raise
        return self

    def _start_node(self, name, config, config_file, http, p2p, extra):
        """Starts one nodeos of this chain on the given ports and waits until it answers."""
        process = _Process(name, self.node_dir / "nodeos", self.data, [
            "--config-dir", str(config), "--config", config_file,
            "--http-server-address", f"127.0.0.1:{http}", "--p2p-listen-endpoint", f"127.0.0.1:{p2p}", *extra], http)
        self.processes.append(process)
        process.wait_up()
        return process

    def stop(self):
        """Ends the nodes (each waited for) and removes the data folder; safe to call twice."""
        for process in reversed(self.processes):
            process.stop()
        self.processes = []
        if self.data is not None and not self.keep_data:
            shutil.rmtree(self.data, ignore_errors=True)
            self.data = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def log_tail(self, lines=20):
        return "\n".join(f"--- {p.name} node ---\n{p.tail(lines)}" for p in self.processes)

    # ---- chain helpers

    def head(self, client=None):
        return (client or self.client).get("/v1/chain/get_info")["head_block_num"]

    def wait_blocks(self, count=1, client=None, timeout=30.0):
        """Waits until the head has moved `count` blocks."""
        start = self.head(client)
        deadline = time.monotonic() + timeout
        while self.head(client) < start + count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"the head did not move {count} blocks within {timeout:.0f} s")
            time.sleep(0.1)

    def wait_api_node(self, timeout=30.0):
        """Waits until the API node has the block the producer is making now (the one
        that holds what was just pushed)."""
        if self.api_client is None:
            return
        target = self.head() + 1
        deadline = time.monotonic() + timeout
        while self.head(self.api_client) < target:
            if time.monotonic() > deadline:
                raise TimeoutError("the API node did not follow the producer")
            time.sleep(0.1)

    def push(self, *actions, key=None, client=None, **fields):
        """Sends one transaction of these actions (tovi Actions), signed with `key`
        (default: the development key), with other transaction `fields` if given
        (max_net_usage_words=...); returns the node's answer."""
        tx = Transaction({"actions": [a.to_dict() for a in actions], **fields})
        tx.link(client or self.client)
        return tx.sign(key or self.key).send()

    def contract(self, name):
        """(wasm bytes, ABI JSON text) of one of the node folder's contracts."""
        return (self.contracts_dir / f"{name}.wasm").read_bytes(), (self.contracts_dir / f"{name}.abi").read_text()

    def deploy(self, account, wasm, abi, *, key=None):
        """Sets the code and the ABI of `account` in one transaction authorized by
        account@active. `wasm`: bytes or a file path; `abi`: a tovi ABI, its JSON text or a
        file path (.abi or .json)."""
        if not isinstance(wasm, (bytes, bytearray)):
            wasm = pathlib.Path(wasm).read_bytes()
        if not isinstance(abi, ABI):
            text = abi
            if isinstance(abi, os.PathLike) or (isinstance(abi, str) and not abi.lstrip().startswith("{")):
                text = pathlib.Path(abi).read_text()
            abi = ABI(text)
        auth = (account, "active")
        system = self._system_abi()
        self.push(Action("eosio", "setcode", auth, {"account": account, "vmtype": 0, "vmversion": 0,
                                                    "code": bytes(wasm).hex()}, abi=system),
                  Action("eosio", "setabi", auth, {"account": account, "abi": bytes(abi).hex()}, abi=system),
                  key=key)
        return abi

    def create_account(self, name, *keys, owner=None, active=None, creator="eosio"):
        """newaccount: owner and active hold `keys` (default: the development key), unless
        `owner`/`active` give whole authorities (see authority())."""
        default = authority(*(keys or (DEV_PUBLIC_KEY,)))
        self.push(Action("eosio", "newaccount", (creator, "active"),
                         {"creator": creator, "name": name, "owner": owner or default, "active": active or default},
                         abi=self._system_abi()))

    def _system_abi(self):
        # The boot and bios contracts declare setcode, setabi, newaccount and updateauth
        # as the system contract does; bios is read once.
        if not hasattr(self, "_bios_abi"):
            self._bios_abi = ABI(self.contract("eosio.bios")[1])
        return self._bios_abi

    # ---- bootstrap

    def activate_features(self):
        """Schedules PREACTIVATE_FEATURE on the producer, deploys eosio.boot, then
        activates every other feature the node supports, dependencies first."""
        features = self.client.call("/v1/producer/get_supported_protocol_features", {})
        by_digest = {f["feature_digest"]: f for f in features}
        codename = {f["feature_digest"]: f["specification"][0]["value"] for f in features}
        (pre,) = [d for d, name in codename.items() if name == "PREACTIVATE_FEATURE"]
        self.client.call("/v1/producer/schedule_protocol_feature_activations", {"protocol_features_to_activate": [pre]})
        wasm, abi_text = self.contract("eosio.boot")
        boot = ABI(abi_text)
        # The scheduled feature takes effect in a block to come: until then setcode is refused.
        deadline = time.monotonic() + 30
        while True:
            try:
                self.deploy("eosio", wasm, boot)
                break
            except ValueError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.25)
        active = {pre}
        pending = [d for d in by_digest if d not in active]
        while pending:
            ready = [d for d in pending if all(dep in active for dep in by_digest[d]["dependencies"])]
            if not ready:
                raise RuntimeError(f"features whose dependencies are never met: {[codename[d] for d in pending]}")
            self.push(*(Action("eosio", "activate", ("eosio", "active"), {"feature_digest": d}, abi=boot)
                        for d in ready))
            self.wait_blocks(2)
            active.update(ready)
            pending = [d for d in pending if d not in active]

    def bootstrap(self, accounts=ACCOUNTS, token=True):
        """Features, eosio.bios, the accounts (development key) and, with `token`, the
        eosio.token contract with SYS issued to alice and bob as the stand-in node has it."""
        self.activate_features()
        self.deploy("eosio", *self.contract("eosio.bios"))
        for name in accounts:
            self.create_account(name)
        if token:
            self.create_account("eosio.token")
            self.deploy("eosio.token", *self.contract("eosio.token"))
            self.push(Action("eosio.token", "create", ("eosio.token", "active"),
                             {"issuer": "eosio", "maximum_supply": TOKEN_SUPPLY}))
            total = sum(tovi.Asset(q).units for q in TOKEN_BALANCES.values())
            symbol = tovi.Asset(TOKEN_SUPPLY).symbol
            self.push(Action("eosio.token", "issue", ("eosio", "active"),
                             {"to": "eosio", "quantity": str(tovi.Asset.from_units(total, symbol)), "memo": ""}),
                      *(Action("eosio.token", "transfer", ("eosio", "active"),
                               {"from": "eosio", "to": to, "quantity": q, "memo": ""}) for to, q in TOKEN_BALANCES.items()))
        self.wait_api_node()
        return self

    def info(self):
        return json.dumps({"producer": self.producer, "api": self.api, "ship": f"ws://127.0.0.1:{self.ship_port}",
                           "data": str(self.data)})


@contextlib.contextmanager
def bootstrapped(node=None, **kwargs):
    """A started and bootstrapped LocalChain for the `with` block."""
    with LocalChain(node, **kwargs) as chain:
        chain.bootstrap()
        yield chain
