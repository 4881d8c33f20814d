"""tovi end to end: two token transfers on a local node.

Uses tovi.local (http://127.0.0.1:8888) and the development key. When nothing listens
on that port, the local stand-in node of this repository is started for the run.
"""

import contextlib
import pathlib
import socket
import sys

import tovi
from tovi.chain import Action, Transaction, push_action
from tovi.crypto import PrivateKey

ROOT = pathlib.Path(__file__).resolve().parents[1]


def port_in_use(host, port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


@contextlib.contextmanager
def local_node():
    if port_in_use("127.0.0.1", 8888):
        print("using the node already listening on 127.0.0.1:8888")
        yield
        return
    sys.path.insert(0, str(ROOT / "tools" / "devnode"))
    from devnode.process import NodeProcess

    with NodeProcess(port=8888):
        print("started the local stand-in node on 127.0.0.1:8888")
        yield


def balances(client):
    return {
        who: client.call("/v1/chain/get_currency_balance", {"code": "eosio.token", "account": who, "symbol": "SYS"})
        for who in ("alice", "bob")
    }


def main():
    client = tovi.local
    key = PrivateKey.eosio_dev()
    print(f"tovi {tovi.__version__}, client {client}, key {key!r}")
    with local_node():
        info = client.get("/v1/chain/get_info")
        print(f"chain {info['chain_id'][:16]}..., head block {info['head_block_num']}")
        print("balances before:", balances(client))

        # One call: build the action, link, sign, send, and read the trace.
        push_action(client, "alice", key, "eosio.token", "transfer",
                    {"from": "alice", "to": "bob", "quantity": "1.2500 SYS", "memo": "push_action"})
        print("pushed 1.2500 SYS from alice to bob")

        # Step by step: an Action, a Transaction, link, sign, send.
        action = Action("eosio.token", "transfer", ("bob", "active"),
                        {"from": "bob", "to": "alice", "quantity": "0.5000 SYS", "memo": "step by step"})
        tx = Transaction({"actions": [action.to_dict()]})
        tx.link(client)
        signed = tx.sign(key)
        answer = signed.send()
        trace = answer["processed"]["action_traces"][0]
        print(f"sent transaction {answer['transaction_id'][:16]}..., {trace['act']['name']} "
              f"{answer['processed']['receipt']['status']}")

        print("balances after: ", balances(client))


if __name__ == "__main__":
    main()
