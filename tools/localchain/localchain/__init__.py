"""A fresh chain of the chain's real node (`nodeos`), started on free ports and
bootstrapped through tovi: protocol features, the boot and bios contracts, accounts, the
token contract. For integration tests of tovi and of one's own contracts.

    from localchain import LocalChain

    with LocalChain() as chain:            # finds the node through NODEOS or ../shared/node
        chain.bootstrap()                  # features, eosio.bios, eosio.token, alice and bob
        chain.deploy("mycontract", "build/mycontract.wasm", "build/mycontract.abi")
        tovi.chain.push_action(chain.client, "alice", chain.key, "mycontract", "hi", {...})
"""

from .chain import DEV_PRIVATE_KEY, DEV_PUBLIC_KEY, LocalChain, NodeNotFound, find_node

__all__ = ["LocalChain", "NodeNotFound", "find_node", "DEV_PRIVATE_KEY", "DEV_PUBLIC_KEY"]
