"""Typed answers of get_info, get_account and get_currency_balance, read against the
stand-in node; to_dict keeps each answer as the node gave it."""

import pytest

import tovi
import tovi.api
from tovi.crypto import PrivateKey
from tovi.time import TimePoint


def test_chain_info(client):
    info = client.get_info()
    raw = info.to_dict()
    assert raw == client.get("/v1/chain/get_info") | {k: raw[k] for k in ("head_block_num", "head_block_id",
                                                                           "head_block_time", "last_irreversible_block_num",
                                                                           "last_irreversible_block_id",
                                                                           "last_irreversible_block_time")}
    assert info.chain_id == raw["chain_id"] and isinstance(info.head_block_num, int)
    assert info.head_block_time == TimePoint(raw["head_block_time"])
    assert info.last_irreversible_block_num <= info.head_block_num
    assert isinstance(info.last_irreversible_block_time, TimePoint)
    assert info.block_cpu_limit == raw["block_cpu_limit"]


def test_account_resources_permissions_and_keys(client):
    account = client.get_account("alice")
    raw = account.to_dict()
    assert repr(account) == "<tovi.api.Account: alice>" and account.account_name == "alice"
    assert account.core_liquid_balance == tovi.Asset("1000000.0000 SYS")
    assert isinstance(account.created, TimePoint) and account.privileged is False
    assert account.cpu_limit.max == raw["cpu_limit"]["max"] and account.net_limit.to_dict() == raw["net_limit"]
    assert account.ram_usage == raw["ram_usage"]
    assert [p.name for p in account.permissions] == [p["perm_name"] for p in raw["permissions"]]
    active = account.permission("active")
    assert (active.parent, active.threshold) == ("owner", 1)
    assert active.keys == [(PrivateKey.eosio_dev().public_key, 1)]
    assert active.accounts == [] and active.waits == []
    assert active.to_dict() == raw["permissions"][0]
    with pytest.raises(KeyError, match="account has no permission 'nope'"):
        account.permission("nope")
    with pytest.raises(tovi.api.HTTPError, match="unknown key"):
        client.get_account("nobody")
    with pytest.raises(ValueError):
        client.get_account("Not A Name")


def test_currency_balances(client):
    assert client.get_currency_balance("eosio.token", "alice") == [tovi.Asset("1000000.0000 SYS")]
    assert client.get_currency_balance("eosio.token", "alice", "SYS") == [tovi.Asset("1000000.0000 SYS")]
    assert client.get_currency_balance("eosio.token", "alice", "EOS") == []
    with pytest.raises(ValueError):
        client.get_currency_balance("eosio.token", "alice", "sys")


def test_awaited_answers_are_the_same_objects(fresh_node, client):
    import asyncio

    from tovi.aio import AsyncAPIClient

    async def main():
        aclient = AsyncAPIClient(fresh_node.url)
        with pytest.raises(ValueError):
            aclient.get_account("Not A Name")
        return await asyncio.gather(aclient.get_info(), aclient.get_account("alice"),
                                    aclient.get_currency_balance("eosio.token", "alice", "SYS"))

    info, account, balances = asyncio.run(main())
    assert isinstance(info, tovi.api.ChainInfo) and info.chain_id == client.get_info().chain_id
    assert account.to_dict()["permissions"] == client.get_account("alice").to_dict()["permissions"]
    assert balances == client.get_currency_balance("eosio.token", "alice", "SYS")
