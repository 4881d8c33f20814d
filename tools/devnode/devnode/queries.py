"""Read-only chain API: accounts, token balances and contract tables."""

from . import params as P
from .blocks import format_time_ms
from .codec import name_to_int, symbol_code_from_text, symbol_code_text
from .errors import ChainError

_UNLIMITED = {"used": -1, "available": -1, "max": -1, "last_usage_update_time": "2000-01-01T00:00:00.000",
              "current_used": -1}


def get_account(chain, params):
    name = P.member(params, "account_name", "name")
    with chain.lock:
        account = chain.accounts.get(name)
        if account is None:
            raise ChainError("account_query_exception", f"unknown key (eosio::chain::name): {name}",
                             file="chain_plugin.cpp", line=2473, method="get_account")
        head = chain.blocks.head_num()
        answer = {
            "account_name": name,
            "head_block_num": head,
            "head_block_time": format_time_ms(chain.blocks.block_time_ms(head)),
            "privileged": account.privileged,
            "last_code_update": account.created if account.contract else "1970-01-01T00:00:00.000",
            "created": account.created,
        }
        core = _core_balance(chain, name)
        if core is not None:
            answer["core_liquid_balance"] = core
        answer.update({
            "ram_quota": -1,
            "net_weight": -1,
            "cpu_weight": -1,
            "net_limit": dict(_UNLIMITED),
            "cpu_limit": dict(_UNLIMITED),
            "ram_usage": 2724,
            "permissions": [account.permissions[p].to_json()
                            for p in sorted(account.permissions, key=name_to_int)],
            "total_resources": None,
            "self_delegated_bandwidth": None,
            "refund_request": None,
            "voter_info": None,
            "rex_info": None,
            "subjective_cpu_bill_limit": dict(_UNLIMITED),
            "eosio_any_linked_actions": [],
        })
        return answer


def _core_balance(chain, owner):
    code = symbol_code_from_text(chain.config["core_symbol"])
    for contract in chain.contracts.values():
        for asset in contract.balances_of(owner):
            if asset.code == code:
                return str(asset)
    return None


def _contract(chain, code, table):
    contract = chain.contracts.get(code)
    if contract is None:
        raise ChainError("contract_table_query_exception", f"Table {table} is not specified in the ABI",
                         file="chain_plugin.cpp", line=2290, method="get_table_type")
    return contract


def get_currency_balance(chain, params):
    code = P.member(params, "code", "name")
    account = P.member(params, "account", "name")
    symbol = P.member(params, "symbol", "str", "")
    with chain.lock:
        balances = _contract(chain, code, "accounts").balances_of(account)
    return [str(b) for b in balances if not symbol or symbol_code_text(b.code) == symbol.strip()]
