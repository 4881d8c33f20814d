"""tovi against the chain's real node: signing with K1 and R1 keys, several signers,
refusals, retries through the API node, finality, ABIs from the node, every action of the
node's container and table test contracts (bytes and JSON both ways), table rows in JSON
and binary on every index, action return values and read-only transactions."""

import base64
import json
import decimal
import hashlib
import random

import pytest
from conftest import CONTRACTS, contract_abi_json
from localchain.chain import authority

import tovi
from tovi.abi import ABI
from tovi.api import APIClient
from tovi.chain import Action, PushError, Transaction, push_action, wait_for
from tovi.crypto import PrivateKey

SYS = "eosio.token"


def balance(client, account):
    (amount,) = client.call("/v1/chain/get_currency_balance", {"code": SYS, "account": account, "symbol": "SYS"}) or ["0.0000 SYS"]
    return tovi.Asset(amount)


def transfer(frm, to, quantity, memo=""):
    return Action(SYS, "transfer", (frm, "active"), {"from": frm, "to": to, "quantity": quantity, "memo": memo})


def signed_body(tx, *keys):
    """The push body of `tx` signed by every key (one signature each)."""
    bodies = [tx.sign(key).to_dict() for key in keys]
    return {**bodies[0], "signatures": [b["signatures"][0] for b in bodies]}


@pytest.fixture(scope="module")
def funded(chain):
    """Accounts whose keys are an R1 key, a K1 key, and both at threshold 2."""
    r1, k1 = PrivateKey.generate("R1"), PrivateKey.generate("K1")
    chain.create_account("ronekey", str(r1.public_key))
    chain.create_account("konekey", str(k1.public_key))
    chain.create_account("twosigners")
    both = authority(r1.public_key, k1.public_key, threshold=2)
    for permission, parent in (("active", "owner"), ("owner", "")):
        chain.push(Action("eosio", "updateauth", ("twosigners", "owner"),
                          {"account": "twosigners", "permission": permission, "parent": parent, "auth": both},
                          abi=chain._system_abi()))
    chain.push(*(transfer("alice", who, "100.0000 SYS") for who in ("ronekey", "konekey", "twosigners")))
    return {"r1": r1, "k1": k1}


@pytest.mark.parametrize("kind", ["k1", "r1"])
def test_transfers_signed_with_k1_and_r1_keys_execute(chain, funded, kind):
    account = {"k1": "konekey", "r1": "ronekey"}[kind]
    before = balance(chain.client, "carol")
    for i in range(4):  # R1 nonces are random: several signatures, every one accepted
        tx = Transaction({"actions": [transfer(account, "carol", "1.0000 SYS", f"{kind} {i}").to_dict()]})
        tx.link(chain.client)
        answer = tx.sign(funded[kind]).send()
        assert answer["processed"]["receipt"]["status"] == "executed"
        assert answer["transaction_id"] == hashlib.sha256(bytes(tx)).hexdigest()
    push_action(chain.client, account, funded[kind], SYS, "transfer",
                {"from": account, "to": "carol", "quantity": "1.0000 SYS", "memo": "one call"})
    assert balance(chain.client, "carol") - before == tovi.Asset("5.0000 SYS")


def test_two_signers_are_needed_for_a_threshold_of_two(chain, funded):
    tx = Transaction({"actions": [transfer("twosigners", "carol", "1.0000 SYS", "both").to_dict()]})
    tx.link(chain.client)
    with pytest.raises(PushError) as refused:
        tx.sign(funded["r1"]).send()
    assert (refused.value.code, refused.value.name) == (3090003, "unsatisfied_authorization")
    answer = chain.client.call("/v1/chain/push_transaction", signed_body(tx, funded["r1"], funded["k1"]))
    assert answer["processed"]["receipt"]["status"] == "executed"


def refusal(call):
    with pytest.raises(PushError) as info:
        call()
    e = info.value
    assert isinstance(e, ValueError) and isinstance(e, tovi.api.HTTPError)
    assert e.chain_error["code"] == e.code and e.chain_error["name"] == e.name
    assert {"code", "name", "what", "details"} <= set(e.chain_error) or {"code", "name", "message", "stack"} <= set(e.chain_error)
    return e


def test_refusals_carry_the_nodes_code_and_name(chain, funded):
    def linked(*actions, **fields):
        tx = Transaction({"actions": [a.to_dict() for a in actions], **fields})
        tx.link(chain.client)
        return tx

    overdrawn = transfer("alice", "bob", "9999999.0000 SYS", "too much")
    cases = {
        "assert": (lambda: linked(overdrawn).sign(chain.key).send(), 3050003, "eosio_assert_message_exception"),
        "assert, one call": (lambda: push_action(chain.client, "alice", chain.key, SYS, "transfer", overdrawn.decode_data()),
                             3050003, "eosio_assert_message_exception"),
        "missing authority": (lambda: linked(transfer("alice", "bob", "1.0000 SYS")).sign(funded["k1"]).send(),
                              3090003, "unsatisfied_authorization"),
        "net usage": (lambda: linked(transfer("alice", "bob", "1.0000 SYS"), max_net_usage_words=1).sign(chain.key).send(),
                      3080002, "tx_net_usage_exceeded"),
        "deferred": (lambda: linked(transfer("alice", "bob", "1.0000 SYS"), delay_sec=10).sign(chain.key).send(),
                     3040000, "transaction_exception"),
    }
    tx = linked(transfer("alice", "bob", "0.0001 SYS", "once"))
    signed = tx.sign(chain.key)
    signed.send()
    cases["duplicate"] = (signed.send, 3040008, "tx_duplicate")
    failures = {}
    for kind, (call, code, name) in cases.items():
        e = refusal(call)
        if (e.code, e.name) != (code, name):
            failures[kind] = (e.code, e.name)
        # The node's error once, never the request body (which holds the signatures).
        text = str(e)
        if "packed_trx" in text or "SIG_K1_" in text or not text.startswith("Nodeos error: "):
            failures[kind + " text"] = text
        if e.status != 500 or not (e.url or "").startswith(chain.producer + "/v1/chain/"):
            failures[kind + " fields"] = (e.status, e.url)
    assert failures == {}, "\n".join(f"{k}: {v}" for k, v in failures.items() if "text" not in k)


def test_retries_through_the_api_node_then_irreversible(chain):
    api = chain.api_client
    tx = Transaction({"actions": [transfer("alice", "bob", "1.0000 SYS", "retried").to_dict()]})
    tx.link(api)
    signed = tx.sign(chain.key)
    with pytest.raises(PushError) as producer_refuses:  # a producer keeps no retry storage
        tx.link(chain.client)
        tx.sign(chain.key).send(retry_blocks=3)
    assert producer_refuses.value.name == "unsupported_feature"
    answer = signed.send(retry_blocks=3)
    assert answer["processed"]["receipt"]["status"] == "executed"
    status = wait_for(api, answer["transaction_id"], timeout=60.0)
    assert status["state"] == "IRREVERSIBLE"
    assert wait_for(chain.client, answer["transaction_id"], until="executed")["state"] in {"IN_BLOCK", "IRREVERSIBLE"}


def test_abis_from_the_node_and_their_hash_cache(chain):
    account = "abicache"
    chain.create_account(account)
    first_doc = contract_abi_json("get_table_test")
    chain.deploy(account, *chain.contract("get_table_test"))
    client = APIClient(chain.producer)
    first = client.get_abi(account)
    assert bytes(first) == bytes(ABI(chain.contract("get_table_test")[1]))
    raw = chain.client.call("/v1/chain/get_raw_abi", {"account_name": account})
    assert bytes(first) == base64.b64decode(raw["abi"] + "=" * (-len(raw["abi"]) % 4))
    assert raw["abi_hash"] == hashlib.sha256(bytes(first)).hexdigest()
    # The node leaves the ABI out when the hash it is given is the present one.
    same = chain.client.call("/v1/chain/get_raw_abi", {"account_name": account, "abi_hash": raw["abi_hash"]})
    assert "abi" not in same or not same["abi"]
    assert client.get_abi(account, refresh=True).to_json() == first.to_json()
    # Redeployed with another ABI: the cached document's hash no longer matches, so the
    # node sends the new one.
    chain.deploy(account, *chain.contract("get_table_seckey_test"))
    renewed = client.get_abi(account)
    assert bytes(renewed) == bytes(ABI(chain.contract("get_table_seckey_test")[1]))
    assert bytes(client.get_abi(account)) == bytes(renewed)
    assert first_doc["version"] == "eosio::abi/1.2"


# ---- every action of the container and table contracts, with random values

def random_value(doc, type_name, rng, depth=0):
    types = {t["new_type_name"]: t["type"] for t in doc.get("types", [])}
    structs = {s["name"]: s for s in doc["structs"]}
    while type_name in types:
        type_name = types[type_name]
    if type_name.endswith("[]"):
        return [random_value(doc, type_name[:-2], rng, depth + 1) for _ in range(rng.randrange(0 if depth else 1, 4))]
    if type_name.endswith("?"):
        return None if rng.random() < 0.3 else random_value(doc, type_name[:-1], rng, depth + 1)
    if type_name in structs:
        struct = structs[type_name]
        base = random_value(doc, struct["base"], rng, depth) if struct["base"] else {}
        return {**base, **{f["name"]: random_value(doc, f["type"], rng, depth + 1) for f in struct["fields"]}}
    leaves = {
        "uint16": lambda: rng.randrange(1 << 16),
        "uint64": lambda: rng.randrange(1 << 64),
        "string": lambda: "".join(rng.choice("abcdefghij é€") for _ in range(rng.randrange(12))),
        "name": lambda: "".join(rng.choice("abcdefghijklmnopqrstuvwxyz12345") for _ in range(rng.randrange(1, 13))),
    }
    return leaves[type_name]()


def same_by_value(ours, theirs):
    """The node's JSON against tovi's decode: numbers by value (the node writes wide ones
    as strings), float128 with or without "0x"."""
    if isinstance(ours, dict):
        return isinstance(theirs, dict) and ours.keys() == theirs.keys() and all(
            same_by_value(ours[k], theirs[k]) for k in ours)
    if isinstance(ours, list):
        return isinstance(theirs, list) and len(ours) == len(theirs) and all(map(same_by_value, ours, theirs))
    if isinstance(ours, (int, float)) and not isinstance(ours, bool):
        return decimal.Decimal(str(theirs)) == decimal.Decimal(str(ours))
    if isinstance(ours, str) and isinstance(theirs, str) and theirs.startswith("0x"):
        return ours == theirs[2:]
    if isinstance(ours, str) and isinstance(theirs, (int, float)):
        return decimal.Decimal(ours) == decimal.Decimal(str(theirs))
    return ours == theirs


def run_actions(chain, account, values):
    abi = chain.abis[account]
    compared = 0
    for i, (action_name, data) in enumerate(values):
        action = Action(account, action_name, (account, "active"), data, abi=abi)
        # Equal random values would make equal transactions in one block: a field tells them apart.
        answer = chain.push(action, max_net_usage_words=10000 + i)
        act = answer["processed"]["action_traces"][0]["act"]
        assert act["hex_data"] == action.data.hex(), action_name
        decoded = abi.decode(action_name, action.data)
        assert same_by_value(decoded, act["data"]), (action_name, decoded, act["data"])
        assert same_by_value(action.decode_data_with_abi(abi), act["data"])
        compared += 1
    return compared


def test_every_container_action_packs_and_reads_as_the_node_does(chain):
    account = "nestedcont"
    doc = contract_abi_json(CONTRACTS[account])
    rng = random.Random(23)
    values = []
    for action in doc["actions"]:
        for _ in range(3):
            data = random_value(doc, action["type"], rng)
            if "user" in data:
                data["user"] = account  # the contract asks for the user's authority
            values.append((action["name"], data))
    assert run_actions(chain, account, values) == len(doc["actions"]) * 3


def test_table_actions_and_rows_in_json_and_binary(chain):
    account = "gettabletest"
    abi = chain.abis[account]
    rng = random.Random(5)
    values = [("addnumobj", {"input": rng.randrange(1, 1 << 40)}) for _ in range(4)]
    values += [("addhashobj", {"hashinput": f"text {rng.random()}"}) for _ in range(3)]
    values += [("modifynumobj", {"id": 0}), ("erasenumobj", {"id": 1})]
    run_actions(chain, account, values)
    chain.wait_blocks(1)
    for table, row_type in (("numobjs", "numobj"), ("hashobjs", "hashobj")):
        check_rows(chain, account, table, row_type, abi, 1)


def check_rows(chain, account, table, row_type, abi, index_position, **query):
    q = {"code": account, "scope": account, "table": table, "limit": 100, "index_position": index_position, **query}
    rows = chain.client.call("/v1/chain/get_table_rows", {**q, "json": True})["rows"]
    binary = chain.client.call("/v1/chain/get_table_rows", {**q, "json": False})["rows"]
    assert rows and len(rows) == len(binary)
    for row, hex_row in zip(rows, binary):
        packed = bytes.fromhex(hex_row)
        assert abi.encode(row_type, row) == packed  # the node's JSON ("0x" float128 too) packs to its bytes
        assert same_by_value(abi.decode(row_type, packed), row)
    return rows


def test_rows_on_primary_and_secondary_indexes(chain):
    account = "seckeytest"
    abi = chain.abis[account]
    names = ["alpha", "bravo", "charlie", "delta", "echo"]
    for i, nm in enumerate(names):
        chain.push(Action(account, "addnumobj", (account, "active"), {"input": 5 - i, "nm": nm}, abi=abi))
    chain.wait_blocks(1)
    primary = check_rows(chain, account, "numobjs", "numobj", abi, 1)
    for position, key_type, field in ((2, "i64", "sec64"), (3, "i128", "sec128"), (4, "float64", "secdouble"),
                                      (6, "name", "nm")):
        rows = check_rows(chain, account, "numobjs", "numobj", abi, position, key_type=key_type)
        assert len(rows) == len(primary)
        keys = [int.from_bytes(bytes(tovi.Name(r[field])), "little") if field == "nm" else decimal.Decimal(str(r[field]))
                for r in rows]
        assert keys == sorted(keys), field
    float128 = check_rows(chain, account, "numobjs", "numobj", abi, 5, key_type="float128")
    assert all(r["secldouble"].startswith("0x") for r in float128)


def test_action_return_values(chain):
    account = "actresults"
    abi = chain.abis[account]
    answer = chain.push(Action(account, "actionresret", (account, "active"), {}, abi=abi))
    trace = answer["processed"]["action_traces"][0]
    assert trace["return_value_data"] == 10
    assert trace["return_value_hex_data"] == abi.encode("int32", 10).hex()
    answer = chain.push(Action(account, "retlim", (account, "active"), {}, abi=abi))
    trace = answer["processed"]["action_traces"][0]
    returned = bytes.fromhex(trace["return_value_hex_data"])
    assert abi.decode("bytes", returned) == trace["return_value_data"]
    with pytest.raises(PushError) as over:
        chain.push(Action(account, "retoverlim", (account, "active"), {}, abi=abi))
    assert over.value.name == "action_return_value_exception"


def test_read_only_transactions_on_the_api_node(chain):
    account = "actresults"
    abi = chain.abis[account]
    tx = Transaction({"actions": [Action(account, "actionresret", [], {}, abi=abi).to_dict()]})
    tx.link(chain.api_client)
    body = tx.sign(chain.key).to_dict()
    body["signatures"] = []
    answer = chain.api_client.call("/v1/chain/send_read_only_transaction", {"transaction": body})
    assert answer["processed"]["action_traces"][0]["return_value_data"] == 10
    with pytest.raises(tovi.api.HTTPError) as producer:
        chain.client.call("/v1/chain/send_read_only_transaction", {"transaction": body})
    assert producer.value.status is not None


def test_an_abi_with_bitset_is_stored_and_read_as_the_node_reads_it(fresh_chain):
    """The node stores an ABI that uses `bitset`; where it reads the type, its JSON is
    tovi's. A node that cannot read it shows the whole action's data as hex."""
    doc = {"version": "eosio::abi/1.3",
           "structs": [{"name": "votes", "base": "", "fields": [{"name": "strong", "type": "bitset"}]}],
           "actions": [{"name": "vote", "type": "votes", "ricardian_contract": ""}]}
    abi = ABI(json.dumps(doc))
    fresh_chain.create_account("bits")
    system = fresh_chain._system_abi()
    fresh_chain.push(Action("eosio", "setabi", ("bits", "active"), {"account": "bits", "abi": bytes(abi).hex()},
                            abi=system))
    served = fresh_chain.client.call("/v1/chain/get_abi", {"account_name": "bits"})["abi"]
    assert served["structs"][0]["fields"][0]["type"] == "bitset"
    answer = fresh_chain.push(Action("bits", "vote", ("bits", "active"), {"strong": "110001011"}, abi=abi))
    act = answer["processed"]["action_traces"][0]["act"]
    assert act["hex_data"] == "098b01"
    if isinstance(act["data"], str):
        pytest.skip("this node does not read bitset: it shows the data as hex")
    assert act["data"] == abi.decode("votes", bytes.fromhex(act["hex_data"]))


def test_read_only_and_dry_runs_as_results(chain):
    account = "actresults"
    abi = chain.abis[account]
    ran = chain.api_client.send_read_only_transaction(Action(account, "actionresret", [], {}, abi=abi))
    assert ran.succeeded and ran.failure is None
    assert ran.return_value == 10 and ran.return_values == [10]
    assert ran.traces[0]["return_value_data"] == 10  # the node's own reading agrees
    assert ran.cpu_usage_us == 0 and ran.elapsed_us > 0 and ran.net_usage > 0
    assert ran.to_dict()["transaction_id"] == ran.transaction_id
    # Read-only runs are not held to the return value limit of transactions.
    big = chain.api_client.send_read_only_transaction([Action(account, "retoverlim", [], {}, abi=abi)])
    assert big.return_values == [big.traces[0]["return_value_data"]] and len(big.return_value) > 2 * 256
    # The producer does not serve read-only transactions.
    with pytest.raises(tovi.api.HTTPError, match="unsupported_feature"):
        chain.client.send_read_only_transaction(Action(account, "actionresret", [], {}, abi=abi))
    # A dry run needs an authorization but no signature, and keeps nothing.
    tx = Transaction({"actions": [Action(account, "retlim", ("alice", "active"), {}, abi=abi).to_dict()]})
    dry = chain.client.compute_transaction(tx)
    assert dry.succeeded and dry.cpu_usage_us > 0
    assert dry.return_value == dry.traces[0]["return_value_data"] and len(bytes.fromhex(dry.return_value)) == 254
    assert tx.chain_id is None  # the caller's transaction was linked as a copy
    # A failed run is a result with the node's error, not an exception.
    over = chain.client.compute_transaction([Action(account, "retoverlim", ("alice", "active"), {}, abi=abi)])
    assert not over.succeeded and over.failure["name"] == "action_return_value_exception"
    assert over.cpu_usage_us is None and over.return_values == [None]
    refused = chain.client.compute_transaction(Action(account, "actionresret", [], {}, abi=abi))
    assert refused.failure["name"] == "tx_no_auths" and refused.traces == []


def test_typed_answers_read_the_real_nodes(chain):
    info = chain.client.get_info()
    assert info.chain_id == chain.client.get("/v1/chain/get_info")["chain_id"]
    assert info.head_block_num > 0 and info.head_block_time is not None
    assert info.last_irreversible_block_time is not None
    # An authority of keys and of another account's permission, as the chain stores it.
    chain.create_account("twoofthem", active=authority(PrivateKey.eosio_dev().public_key, threshold=2, accounts=[("alice", "active", 1)]))
    account = chain.client.get_account("twoofthem")
    active = account.permission("active")
    assert active.threshold == 2 and active.parent == "owner"
    assert active.keys == [(PrivateKey.eosio_dev().public_key, 1)]
    assert active.accounts == [(tovi.chain.PermissionLevel("alice", "active"), 1)] and active.waits == []
    assert account.core_liquid_balance is None  # the bios contract sets no core symbol
    assert account.cpu_limit.max == account.to_dict()["cpu_limit"]["max"]
    assert chain.client.get_currency_balance(SYS, "alice", "SYS") == [balance(chain.client, "alice")]
