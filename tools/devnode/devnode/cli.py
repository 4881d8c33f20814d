"""Command line: run the node in the foreground until interrupted."""

import argparse
import errno
import sys

from .config import with_contracts
from .faults import MODES
from .server import DevNode


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["ship"]:  # the state-history feed (ship.py)
        from .ship import main as ship_main
        return ship_main(argv[1:])
    parser = argparse.ArgumentParser(prog="devnode", description="Local stand-in for an Antelope chain node.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8888, help="port to listen on; 0 picks a free one (default 8888)")
    parser.add_argument("--config", help="JSON configuration file (members override the defaults)")
    parser.add_argument("--contract", action="append", default=[], metavar="NAME=FILE",
                        help="account NAME runs a contract known by the ABI in FILE (JSON): its actions "
                             "succeed and print their arguments; repeatable")
    parser.add_argument("--fault", choices=MODES, default="none", help="start with this fault mode on")
    parser.add_argument("--fault-path", help="limit the fault to this request path")
    parser.add_argument("--no-gzip", action="store_true", help="never compress answers")
    parser.add_argument("--mirrors", type=int, default=0, metavar="N",
                        help="also serve the same chain on N more free ports (faults of their own)")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args(argv)
    contracts = {}
    for given in args.contract:
        name, sep, path = given.partition("=")
        if not sep or not name or not path:
            parser.error(f"--contract takes NAME=FILE, not {given!r}")
        contracts[name] = path
    try:
        config = with_contracts(args.config, contracts)
    except (OSError, ValueError) as exc:
        parser.error(str(exc))

    node = DevNode(args.host, args.port, config, fault=args.fault, fault_path=args.fault_path,
                   gzip=not args.no_gzip, verbose=args.verbose)
    try:
        node.bind()
    except OSError as exc:
        # A port in use is the usual case: an earlier node still running.
        hint = " (another program, perhaps an earlier devnode, listens there: stop it, or pick another" \
               " port with --port, 0 for a free one)" if exc.errno == errno.EADDRINUSE else ""
        parser.exit(1, f"devnode: cannot listen on {args.host}:{args.port}: {exc.strerror}{hint}\n")
    info = node.chain.info()
    print(f"devnode listening on {node.url} (chain {info['chain_id']})", flush=True)
    for _ in range(args.mirrors):
        print(f"devnode also listening on {node.add_listener()}", flush=True)
    try:
        node.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
