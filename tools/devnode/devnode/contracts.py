"""Accounts' ABIs and the contracts known only by their ABI, and the node endpoints that
serve ABIs (get_raw_abi, get_abi).

An account has an ABI when it runs the built-in token contract (the standard token ABI,
shipped beside this module) or when the configuration gives it one ("abi": a file path,
JSON text or the document itself; the command line's `--contract NAME=FILE`). A contract
known only by its ABI accepts every action its ABI declares, reads the arguments with the
ABI and prints them as its console output: "<action> <arguments as compact JSON>".
"""

import base64
import functools
import hashlib
import json
import os
from dataclasses import dataclass, field

from . import abi as abidoc
from . import params as P
from .abivalues import AbiValues, compact_json
from .codec import DecodeError, Writer
from .errors import ChainError, bad_request, contract_assert
from .tables import TableRow, uint64_key
from .token import unknown_action
from .transaction import Action, Authorization

_ABI_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "abis")
EMPTY_HASH = "0" * 64


@functools.cache
def builtin_abi(contract):
    """The ABI document of a built-in contract."""
    return abidoc.load(os.path.join(_ABI_DIR, f"{contract}.abi.json"))


@dataclass
class AccountAbi:
    doc: dict        # the JSON document, every member present
    binary: bytes    # its binary form, as the node stores it
    values: AbiValues

    @property
    def hash(self):
        return abidoc.abi_hash(self.binary)

    def table_type(self, table):
        return next(t["type"] for t in self.doc["tables"] if t["name"] == table)

    @classmethod
    def of(cls, doc):
        doc = abidoc.normalize(doc)
        return cls(doc, abidoc.to_binary(doc), AbiValues(doc))


def account_abis(config):
    """account name -> AccountAbi for every configured account that has an ABI."""
    out = {}
    for entry in config["accounts"]:
        if entry.get("contract"):
            out[entry["name"]] = AccountAbi.of(builtin_abi(entry["contract"]))
        elif "abi" in entry:
            out[entry["name"]] = AccountAbi.of(entry["abi"])
    return out


def code_hash(account_abi_or_none, account):
    """A stand-in for the hash of the account's code: zeros without a contract."""
    if account_abi_or_none is None:
        return EMPTY_HASH
    return hashlib.sha256(b"devnode contract " + account.encode()).hexdigest()


def contract_data(config):
    """account name -> its contract's data (ContractData) for every account with an ABI
    of its own; empty data where none is given."""
    return {entry["name"]: ContractData.of(entry.get("data"), entry["name"])
            for entry in config["accounts"] if "abi" in entry}


@dataclass
class ContractData:
    """What a contract known only by its ABI holds and does, since no code runs it: its
    table rows, and what its actions return and send inline.

    The document: {"tables": {table: {scope: [row, ...]}}, "actions": {action: {"return_value": hex, "inline":
    [{"account", "name", "authorization": [{"actor", "permission"}], "data": hex}, ...]}}}, a row being
    {"key": primary key, "data": the binary row in hex, "payer": name, "secondary": [one key per secondary index,
    as get_table_rows bounds take them]}."""

    tables: dict
    actions: dict = field(default_factory=dict)  # action -> (return value bytes or None, [inline Action])

    @classmethod
    def of(cls, source, account):
        if source is None:
            return cls({})
        doc = source
        if isinstance(source, str):
            with open(source, encoding="utf-8") as f:
                doc = json.load(f)
        try:
            tables = {}
            for table, scopes in doc.get("tables", {}).items():
                for scope, rows in scopes.items():
                    tables.setdefault(table, {})[uint64_key(scope, "scope")] = [
                        TableRow(uint64_key(row["key"], "key"), bytes.fromhex(row["data"]), None,
                                 row.get("payer", account), list(row.get("secondary", []))) for row in rows]
            actions = {}
            for name, does in doc.get("actions", {}).items():
                returned = does.get("return_value")
                actions[name] = (bytes.fromhex(returned) if returned is not None else None,
                                 [_inline_action(a) for a in does.get("inline", [])])
        except (KeyError, TypeError, ValueError, AttributeError, ChainError) as exc:
            raise ValueError(f"data of {account}: not a contract data document ({exc})") from None
        return cls(tables, actions)


def _inline_action(doc):
    """An inline action of a data document as the chain holds it (its packed form too)."""
    auths = [Authorization(a["actor"], a["permission"]) for a in doc.get("authorization", [])]
    data = bytes.fromhex(doc.get("data", ""))
    w = Writer().name(doc["account"]).name(doc["name"]).varuint32(len(auths))
    for a in auths:
        w.name(a.actor).name(a.permission)
    return Action(doc["account"], doc["name"], auths, data, w.bytes_(data).getvalue())


class AbiContract:
    """A contract whose every declared action succeeds and prints its arguments, and
    whose tables hold the rows its data gives."""

    def __init__(self, account, account_abi, data=None):
        self.account = account
        self.abi = account_abi
        self.data = data or ContractData({})

    def snapshot(self):
        return None  # no state

    def restore(self, snap):
        pass

    def balances_of(self, owner):
        return []  # holds no tokens

    def table_index(self, table, scope):
        """The rows its data gives for a table of its ABI in one scope; None for a table
        the ABI does not declare."""
        if not any(t["name"] == table for t in self.abi.doc["tables"]):
            return None
        try:
            key = uint64_key(scope, "scope")
        except ChainError:
            return []
        return list(self.data.tables.get(table, {}).get(key, []))

    def scopes(self):
        return [(scope, table, rows[0].payer if rows else self.account, len(rows))
                for table, scopes in self.data.tables.items() for scope, rows in scopes.items() if rows]

    def returns(self, action_name):
        """(return value bytes or None, its JSON or None, [inline Action]) of an action, as
        the contract's data gives them; the JSON is the ABI's `action_results` reading."""
        returned, inline = self.data.actions.get(action_name, (None, []))
        value = None
        result_type = self.abi.values.action_result_type(action_name)
        if returned is not None and result_type is not None:
            try:
                value = self.abi.values.decode(result_type, returned, allow_extra=False)
            except DecodeError:
                value = None
        return returned, value, inline

    def run(self, ctx, action):
        """(console text, arguments as JSON) of one action; ChainError when it fails."""
        type_name = self.abi.values.action_type(action.name)
        if type_name is None:
            raise unknown_action()
        try:
            args = self.abi.values.decode(type_name, action.data)
        except DecodeError as exc:
            raise contract_assert(f"cannot read the arguments of {action.name}: {exc}") from None
        return f"{action.name} {compact_json(args)}", args


# --- endpoints -------------------------------------------------------------------------

def _account(chain, params):
    name = P.member(params, "account_name", "name")
    if name not in chain.accounts:
        raise ChainError("account_query_exception", f"unknown key (eosio::chain::name): {name}",
                         file="chain_plugin.cpp", line=2473, method="get_raw_abi")
    return name


def get_raw_abi(chain, params):
    """{"account_name", "code_hash", "abi_hash", "abi"}: `abi` is the base64 of the binary
    ABI (empty for an account without one), left out when the request's `abi_hash`
    already names it."""
    name = _account(chain, params)
    known = P.member(params, "abi_hash", "str", None)
    if known is not None and not (len(known) == 64 and all(c in "0123456789abcdefABCDEF" for c in known)):
        raise bad_request("Invalid value for parameter 'abi_hash': expected 64 hex digits")
    account_abi = chain.abis.get(name)
    binary = account_abi.binary if account_abi is not None else b""
    digest = abidoc.abi_hash(binary)
    answer = {"account_name": name, "code_hash": code_hash(account_abi, name), "abi_hash": digest}
    if known is None or known.lower() != digest:
        answer["abi"] = base64.b64encode(binary).decode("ascii")
    return answer


def get_abi(chain, params):
    """{"account_name", "abi"}: the ABI as a JSON document; no `abi` without one."""
    name = _account(chain, params)
    account_abi = chain.abis.get(name)
    answer = {"account_name": name}
    if account_abi is not None:
        answer["abi"] = json.loads(json.dumps(account_abi.doc))  # a copy the caller may keep
    return answer


ROUTES = {
    "/v1/chain/get_raw_abi": lambda chain, params: (200, get_raw_abi(chain, params)),
    "/v1/chain/get_abi": lambda chain, params: (200, get_abi(chain, params)),
}
