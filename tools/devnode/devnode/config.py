"""The node's configuration: chain ID, block clock settings, accounts, keys and tokens.

A configuration is a JSON object; members left out take their value from DEFAULT_CONFIG.
"""

import copy
import json
import os

from . import abi as abidoc
from .abivalues import AbiValues
from .codec import is_name

# The well-known development key pair; its private key is
# 5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3.
DEV_PUBLIC_KEY = "EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV"
DEV_PRIVATE_KEY = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3"

DEFAULT_CONFIG = {
    "chain_id": "5ef3e6cfcd512c47a77ea95b85d8a0c992dfad3a2f45de8fe7012ce048717163",
    "server_version_string": "v0.1.0-devnode",
    # The head block at start; blocks below it count as existing history.
    "start_block": 100,
    # How far the last irreversible block trails the head.
    "lib_lag": 2,
    # How many recent blocks a transaction may name as its reference block.
    "tapos_window": 7200,
    # Longest time a transaction may live, counted from the head block time.
    "max_transaction_lifetime": 3600,
    "default_key": DEV_PUBLIC_KEY,
    "accounts": [
        {"name": "eosio", "privileged": True},
        {"name": "eosio.token", "contract": "eosio.token"},
        {"name": "alice"},
        {"name": "bob"},
        {"name": "carol"},
        {"name": "dave"},
        {"name": "erin"},
        {"name": "tester"},
    ],
    "tokens": [
        {
            "contract": "eosio.token",
            "issuer": "eosio",
            "max_supply": "1000000000.0000 SYS",
            "balances": {"alice": "1000000.0000 SYS", "bob": "1000000.0000 SYS"},
        }
    ],
    # The token whose balance get_account shows as core_liquid_balance.
    "core_symbol": "SYS",
}

SUPPORTED_CONTRACTS = ("eosio.token",)


def load_config(source=None):
    """A full configuration from None (the defaults), a dict, or a path to a JSON file."""
    config = copy.deepcopy(DEFAULT_CONFIG)
    if source is None:
        return config
    if not isinstance(source, dict):
        with open(source, encoding="utf-8") as fh:
            source = json.load(fh)
    unknown = set(source) - set(DEFAULT_CONFIG)
    if unknown:
        raise ValueError(f"unknown configuration member(s): {', '.join(sorted(unknown))}")
    config.update(copy.deepcopy(source))
    chain_id = config["chain_id"]
    if not (isinstance(chain_id, str) and len(chain_id) == 64
            and all(c in "0123456789abcdefABCDEF" for c in chain_id)):
        raise ValueError("chain_id must be 64 hex digits")
    token_accounts = set()
    for entry in config["accounts"]:
        contract = entry.get("contract", "")
        if contract and contract not in SUPPORTED_CONTRACTS:
            raise ValueError(f"unsupported contract {contract!r} on {entry['name']}")
        if "abi" in entry:
            if contract:
                raise ValueError(f"{entry['name']} runs {contract}, whose ABI is its own; it takes no \"abi\"")
            # A file path, JSON text or the document: kept as the document, once its
            # types are known to resolve.
            try:
                entry["abi"] = AbiValues(abidoc.load(entry["abi"])).doc
            except abidoc.AbiError as exc:
                raise abidoc.AbiError(f"ABI of {entry['name']}: {exc}") from None
        if contract == "eosio.token":
            token_accounts.add(entry["name"])
    for token in config["tokens"]:
        if token["contract"] not in token_accounts:
            raise ValueError(f"token contract account {token['contract']!r} has no eosio.token contract")
    return config


def data_file_beside(abi_path):
    """The data file of an ABI file (table rows, return values): the same path with
    ".data.json" for its extension (token.abi -> token.data.json)."""
    root, _ = os.path.splitext(abi_path)
    return root + ".data.json"


def with_contracts(source, contracts):
    """The configuration `source` (as load_config takes it) in which each account of
    `contracts` (account name -> ABI: file path, JSON text or document) runs a contract
    known by that ABI; accounts not configured yet are added with the default key."""
    config = load_config(source)
    for account, abi in (contracts or {}).items():
        if not is_name(account):
            raise ValueError(f"invalid account name {account!r}")
        entry = next((e for e in config["accounts"] if e["name"] == account), None)
        if entry is None:
            entry = {"name": account}
            config["accounts"].append(entry)
        entry["abi"] = abi
        if isinstance(abi, str) and not abi.lstrip().startswith("{") and "data" not in entry:
            beside = data_file_beside(abi)
            if os.path.exists(beside):
                entry["data"] = beside
    return load_config(config)
