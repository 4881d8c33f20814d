"""The node's state and the road of a pushed transaction: decode, validate, authorize,
execute atomically, answer with a trace."""

import json
import threading
import time
import zlib

from . import params as P
from .accounts import build_accounts, satisfying_keys
from .blocks import BlockClock, format_time_ms, format_time_sec, wall_clock_ms
from .codec import Asset, DecodeError
from .config import load_config
from .errors import KINDS, ChainError, bad_request
from .keys import CryptoError, parse_signature, public_key_text, recover_public_key
from .contracts import AbiContract, account_abis, contract_data
from .token import TokenContract
from .traces import Sequences, action_trace, transaction_trace
from .transaction import signing_digest, transaction_id, unpack_context_free_data, unpack_transaction
from .finality import Tracker

# A compressed transaction may not grow beyond this when inflated.
MAX_INFLATED_BYTES = 16 * 1024 * 1024


class ApplyContext:
    """What a contract may ask of the chain while one action runs."""

    def __init__(self, chain, action):
        self.chain = chain
        self.action = action
        self.notified = []

    def has_auth(self, account):
        return any(level.actor == account for level in self.action.authorization)

    def require_auth(self, account):
        if not self.has_auth(account):
            raise ChainError("missing_auth_exception", f"missing authority of {account}",
                             file="apply_context.cpp", line=229, method="require_authorization")

    def require_recipient(self, account):
        if account != self.action.account and account not in self.notified:
            self.notified.append(account)

    def is_account(self, account):
        return account in self.chain.accounts


class Chain:
    def __init__(self, config=None, clock=wall_clock_ms):
        self.config = load_config(config)
        self.chain_id = bytes.fromhex(self.config["chain_id"])
        self.abis = account_abis(self.config)  # account -> AccountAbi; ABIs never change
        self.data = contract_data(self.config)  # account -> ContractData; reset() restores it
        self.blocks = BlockClock(self.chain_id, self.config["start_block"], self.config["lib_lag"], clock)
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        """Back to the configured accounts and balances; forgets seen transactions."""
        with self.lock:
            self.accounts = build_accounts(self.config)
            self.contracts = {name: TokenContract(name) if acc.contract == "eosio.token"
                              else AbiContract(name, self.abis[name], self.data.get(name))
                              for name, acc in self.accounts.items() if acc.contract or name in self.abis}
            for tok in self.config["tokens"]:
                max_supply = Asset.parse(tok["max_supply"])
                balances = {owner: Asset.parse(text) for owner, text in tok.get("balances", {}).items()}
                if any(b.symbol != max_supply.symbol for b in balances.values()):
                    raise ValueError(f"balances of {max_supply} must use its symbol")
                self.contracts[tok["contract"]].seed(tok["issuer"], max_supply, balances)
            self.seen = {}  # transaction ID -> expiration (seconds)
            self.tracked = Tracker()  # where each transaction stands (get_transaction_status)
            self.info_overrides = {}  # get_info members replaced (None: removed) by tests
            self.sequences = Sequences()

    # --- chain information -----------------------------------------------------

    def info(self):
        answer = self._info()
        for key, value in getattr(self, "info_overrides", {}).items():
            if value is None:
                answer.pop(key, None)
            else:
                answer[key] = value
        return answer

    def _info(self):
        head = self.blocks.head_num()
        lib = self.blocks.lib_num(head)
        version = self.config["server_version_string"]
        return {
            "server_version": "d3v0n0de",
            "chain_id": self.chain_id.hex(),
            "head_block_num": head,
            "last_irreversible_block_num": lib,
            "last_irreversible_block_id": self.blocks.block_id(lib).hex(),
            "head_block_id": self.blocks.block_id(head).hex(),
            "head_block_time": format_time_ms(self.blocks.block_time_ms(head)),
            "head_block_producer": "eosio",
            "virtual_block_cpu_limit": 200000000,
            "virtual_block_net_limit": 1048576000,
            "block_cpu_limit": 200000,
            "block_net_limit": 1048576,
            "server_version_string": version,
            "fork_db_head_block_num": head,
            "fork_db_head_block_id": self.blocks.block_id(head).hex(),
            "server_full_version_string": version,
            "total_cpu_weight": 0,
            "total_net_weight": 0,
            "earliest_available_block_num": 1,
            "last_irreversible_block_time": format_time_ms(self.blocks.block_time_ms(lib)),
        }

    # --- push_transaction --------------------------------------------------------

    def push_transaction(self, body):
        started = time.perf_counter()
        trx, packed_trx, packed_cfd, sigs = self._unpack_body(body)

        self._check_shape(trx)
        trx_id = transaction_id(packed_trx)
        digest = signing_digest(self.chain_id, packed_trx, packed_cfd)
        keys = self._recover_keys(sigs, digest)

        with self.lock:
            head = self.blocks.head_num()
            head_ms = self.blocks.block_time_ms(head)
            self._check_expiration(trx, head_ms)
            self._check_tapos(trx, head)
            self._check_referenced_accounts(trx)
            self._check_duplicate(trx_id, head_ms)
            self._check_authorization(trx, keys)

            block_num = head + 1
            block_time = format_time_ms(self.blocks.block_time_ms(block_num))
            snaps = [(c, c.snapshot()) for c in self.contracts.values()]
            seq_snap = self.sequences.snapshot()
            try:
                traces, ordinal = [], [0]
                for cf, actions in ((True, trx.context_free_actions), (False, trx.actions)):
                    for action in actions:
                        traces.append(self._run_action(action, cf, ordinal, trx_id.hex(), block_num, block_time))
            except ChainError:
                for contract, snap in snaps:
                    contract.restore(snap)
                self.sequences.restore(seq_snap)
                raise
            self.seen[trx_id] = trx.expiration
            self.tracked.executed(trx_id, block_num, trx.expiration)

        net_bytes = len(packed_trx) + len(packed_cfd) + 66 * len(sigs) + 3
        return transaction_trace(
            trx_id=trx_id.hex(), block_num=block_num, block_time=block_time,
            net_usage_words=(net_bytes + 7) // 8,
            elapsed_us=int((time.perf_counter() - started) * 1e6),
            action_traces=traces)

    # --- send_read_only_transaction, compute_transaction -------------------------

    def run_transaction(self, params, *, read_only):
        """A transaction run and forgotten: read-only (no authorization needed, nothing
        billed) or a dry run (compute_transaction: authorizations named but not checked).
        As the node, it answers with the trace whatever the outcome: a failure is the
        trace's "except", the action traces listed flat by action ordinal (the actions of
        the transaction first, then what each sent, in the order it ran), with the return
        values the contracts' data gives."""
        started = time.perf_counter()
        body = params.get("transaction") if isinstance(params, dict) else None
        if not isinstance(body, dict):
            raise bad_request("Invalid value for parameter 'transaction': expected a signed transaction's body")
        trx, packed_trx, packed_cfd, sigs = self._unpack_body(body)
        trx_id = transaction_id(packed_trx).hex()
        net_bytes = len(packed_trx) + len(packed_cfd) + 66 * len(sigs) + 3
        with self.lock:
            head = self.blocks.head_num()
            block_num = head + 1
            block_time = format_time_ms(self.blocks.block_time_ms(block_num))
            snaps = [(c, c.snapshot()) for c in self.contracts.values()]
            seq_snap = self.sequences.snapshot()
            traces, failure = {}, None
            try:
                if read_only:
                    self._check_shape_read_only(trx)
                else:
                    self._check_shape(trx)
                self._check_expiration(trx, self.blocks.block_time_ms(head))
                self._check_tapos(trx, head)
                self._check_referenced_accounts(trx)
                roots = [(True, a) for a in trx.context_free_actions] + [(False, a) for a in trx.actions]
                next_ordinal = [len(roots)]
                for ordinal, (cf, action) in enumerate(roots, start=1):
                    self._run_in_place(action, action.account, cf, ordinal, 0, next_ordinal, traces,
                                       dict(trx_id=trx_id, block_num=block_num, block_time=block_time), 0)
            except ChainError as exc:
                failure = exc
            finally:
                for contract, snap in snaps:
                    contract.restore(snap)
                self.sequences.restore(seq_snap)
        action_traces = [traces[o] for o in sorted(traces)] if failure is None else []
        for trace in action_traces:
            if read_only:
                trace["receipt"].update(global_sequence=0, recv_sequence=0, auth_sequence=[])
        elapsed = int((time.perf_counter() - started) * 1e6)
        receipt = None
        if failure is None:
            receipt = {"status": "executed", "cpu_usage_us": 0 if read_only else max(100, elapsed),
                       "net_usage_words": 0 if read_only else (net_bytes + 7) // 8}
        return {
            "transaction_id": trx_id,
            "processed": {
                "id": trx_id, "block_num": block_num, "block_time": block_time, "producer_block_id": None,
                "receipt": receipt, "elapsed": elapsed, "net_usage": net_bytes if failure is None else 0,
                "scheduled": False, "action_traces": action_traces, "account_ram_delta": None,
                "except": None if failure is None else _except_object(failure),
                "error_code": None if failure is None else "10000000000000000000",
            },
        }

    def _check_shape_read_only(self, trx):
        if not trx.actions:
            raise ChainError("tx_no_action", "transaction must have at least one action",
                             file="transaction_context.cpp", line=298, method="init")

    # Inline actions may send inline actions; a data document that loops is cut here.
    MAX_INLINE_DEPTH = 8

    def _run_in_place(self, action, receiver, context_free, ordinal, creator, next_ordinal, traces, common, depth,
                      notified_data=None):
        started = time.perf_counter()
        contract = self.contracts.get(receiver)
        console, data_json, notified, returned, value, inline = "", notified_data, [], None, None, []
        if receiver == action.account and contract is not None:
            ctx = ApplyContext(self, action)
            console, data_json = contract.run(ctx, action)
            notified = ctx.notified
            if hasattr(contract, "returns"):
                returned, value, inline = contract.returns(action.name)
        trace = action_trace(ordinal=ordinal, creator=creator,
                             receipt=self.sequences.receipt(receiver, action, contract is not None),
                             action=action, data_json=data_json, console=console,
                             elapsed_us=int((time.perf_counter() - started) * 1e6), context_free=context_free,
                             **common)
        trace["receiver"] = receiver
        del trace["inline_traces"]
        if returned is not None:
            trace["return_value_hex_data"] = returned.hex()
            if value is not None:
                trace["return_value_data"] = value
        traces[ordinal] = trace
        if depth >= self.MAX_INLINE_DEPTH:
            return
        # What an action sends is scheduled (numbered) before any of it runs.
        sent = [(action, r, data_json) for r in notified] + [(a, a.account, None) for a in inline]
        numbered = []
        for item in sent:
            next_ordinal[0] += 1
            numbered.append((next_ordinal[0], item))
        for child, (child_action, child_receiver, child_data) in numbered:
            self._run_in_place(child_action, child_receiver, False, child, ordinal, next_ordinal, traces, common,
                               depth + 1, child_data)

    def _unpack_body(self, body):
        """(transaction, packed transaction, packed context-free data, signatures) of a
        signed transaction's body."""
        signatures = P.member(body, "signatures", "list[str]", [])
        compression = body.get("compression", False)
        packed_trx = _hex_member(body, "packed_trx", required=True)
        # Both spellings of the context-free data member are taken.
        cfd_key = "packed_context_free_data" if "packed_context_free_data" in body else "packed_content_free_data"
        packed_cfd = _hex_member(body, cfd_key, required=False)

        if compression in (True, 1, "zlib"):
            try:
                packed_trx = _inflate(packed_trx)
                packed_cfd = _inflate(packed_cfd) if packed_cfd else b""
            except (zlib.error, ValueError) as exc:
                raise ChainError("tx_decompression_error", f"zlib decompression failed: {exc}",
                                 file="transaction.cpp", line=300, method="zlib_decompress") from None
        elif compression not in (False, 0, "none"):
            raise ChainError("unknown_transaction_compression",
                             f"Unknown transaction compression algorithm {json.dumps(compression)}",
                             file="transaction.cpp", line=338, method="get_raw_transaction")

        try:
            trx = unpack_transaction(packed_trx)
            unpack_context_free_data(packed_cfd)
        except DecodeError as exc:
            raise ChainError("unpack_exception", f"Unable to unpack packed transaction: {exc}",
                             file="transaction.cpp", line=389, method="local_unpack_transaction") from None

        sigs = []
        for text in signatures:
            try:
                sigs.append(parse_signature(text))
            except CryptoError as exc:
                raise ChainError("assert_exception", f"invalid signature {text!r}: {exc}",
                                 file="signature.cpp", line=41, method="parse_base58") from None
        return trx, packed_trx, packed_cfd, sigs

    def _check_shape(self, trx):
        if not trx.actions:
            raise ChainError("tx_no_action", "transaction must have at least one action",
                             file="transaction_context.cpp", line=298, method="init")
        if trx.delay_sec:
            raise ChainError("transaction_exception", "transaction cannot be delayed",
                             file="transaction_context.cpp", line=310, method="init_for_input_trx")
        if trx.extensions:
            raise ChainError("invalid_transaction_extension",
                             f"Transaction extension with id type {trx.extensions[0][0]} is not supported",
                             file="transaction.cpp", line=120, method="validate_and_extract_extensions")
        if any(a.authorization for a in trx.context_free_actions):
            raise ChainError("cfa_irrelevant_auth", "context-free actions cannot require authorization",
                             file="transaction_context.cpp", line=301, method="init")
        if not any(a.authorization for a in trx.actions):
            raise ChainError("tx_no_auths", "transaction must have at least one authorization",
                             file="transaction_context.cpp", line=303, method="init")

    def _check_expiration(self, trx, head_ms):
        exp = format_time_sec(trx.expiration)
        ref = format_time_ms(head_ms)
        if trx.expiration * 1000 <= head_ms:
            raise ChainError("expired_tx_exception",
                             f"transaction has expired, expiration is {exp} and pending block time is {ref}",
                             file="controller.cpp", line=3187, method="validate_expiration")
        lifetime = self.config["max_transaction_lifetime"]
        if trx.expiration * 1000 > head_ms + lifetime * 1000:
            raise ChainError("tx_exp_too_far_exception",
                             "Transaction expiration is too far in the future relative to the reference time "
                             f"of {ref}, expiration is {exp} and the maximum transaction lifetime is "
                             f"{lifetime} seconds",
                             file="controller.cpp", line=3192, method="validate_expiration")

    def _check_tapos(self, trx, head):
        num = self.blocks.find_ref_block(trx.ref_block_num, head, self.config["tapos_window"])
        if num is None or self.blocks.ref_block_prefix(num) != trx.ref_block_prefix:
            raise ChainError("invalid_ref_block_exception",
                             "Transaction's reference block did not match. Is this transaction from a different fork?",
                             file="controller.cpp", line=3201, method="validate_tapos")

    def _check_referenced_accounts(self, trx):
        for action in trx.context_free_actions + trx.actions:
            if action.account not in self.accounts:
                raise _trx_exception(f"action's code account '{action.account}' does not exist")
            for level in action.authorization:
                account = self.accounts.get(level.actor)
                if account is None:
                    raise _trx_exception(f"action's authorizing actor '{level.actor}' does not exist")
                if level.permission not in account.permissions:
                    raise _trx_exception("action's authorizations include a non-existent permission: "
                                         + json.dumps(level.to_json(), separators=(",", ":")))

    def _check_duplicate(self, trx_id, head_ms):
        for old in [k for k, exp in self.seen.items() if exp * 1000 <= head_ms]:
            del self.seen[old]
        if trx_id in self.seen:
            raise ChainError("tx_duplicate", f"duplicate transaction {trx_id.hex()}",
                             file="controller.cpp", line=3210, method="record_transaction")

    def _recover_keys(self, sigs, digest):
        keys = set()
        for sig in sigs:
            try:
                key = recover_public_key(sig, digest)
            except CryptoError as exc:
                raise ChainError("assert_exception", str(exc), file="elliptic_secp256k1.cpp", line=164,
                                 method="public_key") from None
            if key in keys:
                raise ChainError("tx_duplicate_sig",
                                 "transaction includes more than one signature signed using the same key "
                                 f"associated with public key: {public_key_text(key)}",
                                 file="transaction.cpp", line=104, method="get_signature_keys")
            keys.add(key)
        return keys

    def _check_authorization(self, trx, keys):
        used = set()
        for action in trx.actions:
            for level in action.authorization:
                permission = self.accounts[level.actor].permissions[level.permission]
                satisfied = satisfying_keys(permission, keys)
                if satisfied is None:
                    raise ChainError(
                        "unsatisfied_authorization",
                        "transaction declares authority '"
                        + json.dumps(level.to_json(), separators=(",", ":"))
                        + "', but does not have signatures for it.",
                        file="authorization_manager.cpp", line=595, method="check_authorization")
                used |= satisfied
        irrelevant = keys - used
        if irrelevant:
            listed = json.dumps(sorted(public_key_text(k) for k in irrelevant), separators=(",", ":"))
            raise ChainError("tx_irrelevant_sig", f"transaction bears irrelevant signatures from these keys: {listed}",
                             file="authorization_manager.cpp", line=608, method="check_authorization")

    def _run_action(self, action, context_free, ordinal, trx_id, block_num, block_time):
        started = time.perf_counter()
        contract = self.contracts.get(action.account)
        console, data_json, notified = "", None, []
        if contract is not None:
            ctx = ApplyContext(self, action)
            console, data_json = contract.run(ctx, action)
            notified = ctx.notified
        # Accounts without a contract accept any action and do nothing, as on a real chain.
        ordinal[0] += 1
        root_ordinal = ordinal[0]
        common = dict(action=action, data_json=data_json, context_free=context_free, trx_id=trx_id,
                      block_num=block_num, block_time=block_time)
        root = action_trace(ordinal=root_ordinal, creator=0,
                            receipt=self.sequences.receipt(action.account, action, contract is not None),
                            console=console, elapsed_us=int((time.perf_counter() - started) * 1e6), **common)
        for receiver in notified:
            ordinal[0] += 1
            root["inline_traces"].append(action_trace(
                ordinal=ordinal[0], creator=root_ordinal,
                receipt=self.sequences.receipt(receiver, action, receiver in self.contracts),
                console="", elapsed_us=1, **common))
        return root


def _except_object(error):
    """A ChainError as the "except" member of a trace."""
    return {"code": error.code, "name": error.name, "message": KINDS[error.name][1],
            "stack": [{"context": {"level": "error", "file": d["file"], "line": d["line_number"], "method": d["method"],
                                   "hostname": "", "thread_name": "nodeos", "timestamp": format_time_ms(int(time.time() * 1000))},
                       "format": d["message"], "data": {}} for d in error.details]}


def _trx_exception(message):
    return ChainError("transaction_exception", message, file="transaction_context.cpp", line=741,
                      method="validate_referenced_accounts")


def _inflate(data, limit=MAX_INFLATED_BYTES):
    inflater = zlib.decompressobj()
    out = inflater.decompress(data, limit)
    if inflater.unconsumed_tail:
        raise ValueError(f"more than {limit} bytes once decompressed")
    return out + inflater.flush()


def _hex_member(body, key, required):
    value = P.member(body, key, "str") if required else P.member(body, key, "str", "")
    if len(value) % 2 or any(c not in "0123456789abcdefABCDEF" for c in value):
        raise bad_request(f"Invalid value for parameter '{key}': not a hex string")
    return bytes.fromhex(value)
