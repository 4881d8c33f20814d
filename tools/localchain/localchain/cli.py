"""Command line: start and bootstrap a chain, print its endpoints, run until Ctrl-C."""

import argparse
import signal
import sys

from .chain import LocalChain, NodeNotFound, find_node


def main(argv=None):
    parser = argparse.ArgumentParser(prog="localchain", description=__doc__)
    parser.add_argument("--node", help="the node folder (default: NODEOS, else ../shared/node)")
    parser.add_argument("--find", action="store_true", help="print the node folder and exit (1 when there is none)")
    parser.add_argument("--no-api-node", action="store_true", help="start the producer alone")
    parser.add_argument("--empty", action="store_true", help="do not bootstrap: only eosio exists")
    parser.add_argument("--contract", action="append", default=[], metavar="ACCOUNT=WASM,ABI",
                        help="create ACCOUNT (development key) and deploy this contract on it; repeatable")
    args = parser.parse_args(argv)
    try:
        folder = find_node(args.node)
    except NodeNotFound as e:
        print(e, file=sys.stderr)
        return 1
    if args.find:
        print(folder)
        return 0
    # SIGTERM ends the run as Ctrl-C does: the nodes are stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt))
    with LocalChain(folder, api_node=not args.no_api_node) as chain:
        try:
            if not args.empty:
                chain.bootstrap()
            for spec in args.contract:
                account, _, files = spec.partition("=")
                wasm, _, abi = files.partition(",")
                chain.create_account(account)
                chain.deploy(account, wasm, abi)
            print(f"producer {chain.producer}", flush=True)
            if chain.api:
                print(f"api node {chain.api}", flush=True)
            print(f"state history ws://127.0.0.1:{chain.ship_port}", flush=True)
            signal.pause()
        except KeyboardInterrupt:
            pass
    return 0
