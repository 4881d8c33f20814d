"""The state-history feed: a websocket endpoint with the real node's ABI and messages.

It serves a chain of its own that it makes at start: every block holds token transfers
(as transaction traces with action traces) and the balances they change (as table
deltas of `contract_row`), so that a client can rebuild the balances from the feed
alone and compare them with `FeedChain.balances()`. Its modes reproduce what clients
meet on a real feed:

- fork: after sending block F the first time, the last D blocks (F-D+1..F) are
  replaced by blocks of another branch (other ids, other transfers) and the feed goes
  on from F-D+1, as a node does when it switches forks;
- drop: the connection closes right after block B has been sent the first time;
- stall: after block B the feed sends nothing for S seconds;
- acks: the feed checks the client's acks (never more than it was sent, and a client
  that has used up its window must ack before it gets more) and reports each breach.

Everything is encoded here, by hand from the ABI's layout, with this node's own
writer (codec.Writer): the feed shares no code with the client it tests.

Run: python tools/devnode ship --port 0 --blocks 3000 --fork 1200:5 --drop 2000
(the first line printed is "devnode state history on ws://HOST:PORT"; then one line
per event: "connect N", "request START END WINDOW HAVE" (START as the node reads it, from
the first held block it does not have), "fork F D", "drop B",
"violation TEXT", "close N").
"""

import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time

from . import abi as abi_doc
from .codec import Asset, Writer, symbol_code_from_text

ABI_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "abis", "ship.abi.json")
TOKEN_ABI_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "abis", "eosio.token.abi.json")
ACCOUNTS = ["alice", "bob", "carol", "dave", "erin", "frank"]
TOKEN = "eosio.token"
SYMBOL = (symbol_code_from_text("SYS") << 8) | 4  # 4,SYS
START_BALANCE = 1_000_000_0000
LIB_LAG = 10  # blocks between a block and the last irreversible one


# --- the chain ---------------------------------------------------------------------


class FeedChain:
    """Blocks 1..count of the main branch; a fork switches blocks above a height to a new
    branch. Transfers and balances follow from the block number and branch alone."""

    def __init__(self, count, chain_id=b"\x01" * 32, transfers_per_block=3):
        self.count = count
        self.chain_id = chain_id
        self.transfers_per_block = transfers_per_block
        # branch[n] is the branch block n belongs to; forks raise it above their point.
        self.branch = [0] * (count + 1)
        self.forks = 0
        self.lock = threading.Lock()

    def fork(self, first, last):
        """Blocks first..last are replaced by blocks of a new branch."""
        with self.lock:
            self.forks += 1
            for n in range(first, min(last, self.count) + 1):
                self.branch[n] = self.forks

    def block_id(self, n):
        if n == 0:
            return b"\x00" * 32
        tail = hashlib.sha256(self.chain_id + n.to_bytes(8, "big") + self.branch[n].to_bytes(4, "big")).digest()[:28]
        return n.to_bytes(4, "big") + tail

    def transfers(self, n):
        """The (from, to, amount, memo) of block n's transfers."""
        seed = hashlib.sha256(b"transfers" + n.to_bytes(8, "big") + self.branch[n].to_bytes(4, "big")).digest()
        out = []
        for i in range(self.transfers_per_block):
            a = seed[i] % len(ACCOUNTS)
            b = (a + 1 + seed[i + 8] % (len(ACCOUNTS) - 1)) % len(ACCOUNTS)
            amount = 1 + int.from_bytes(seed[i + 16:i + 18], "little")
            out.append((ACCOUNTS[a], ACCOUNTS[b], amount, f"block {n} #{i}"))
        return out

    def balances(self, upto=None):
        """Every account's balance after block `upto` (default: the last)."""
        balances = {a: START_BALANCE for a in ACCOUNTS}
        for n in range(1, (self.count if upto is None else upto) + 1):
            for frm, to, amount, _ in self.transfers(n):
                balances[frm] -= amount
                balances[to] += amount
        return balances

    # --- payloads, as the real node packs them

    def trx_id(self, n, i):
        return hashlib.sha256(self.block_id(n) + i.to_bytes(4, "little")).digest()

    def signed_block(self, n):
        w = Writer()
        w.u32(n * 2)  # block_timestamp_type: half-seconds
        w.name("eosio").u16(0).raw(self.block_id(n - 1)).raw(b"\x00" * 32).raw(b"\x00" * 32).u32(0)
        w.u8(0)  # new_producers: none
        w.varuint32(0)  # header_extensions
        w.u8(0).raw(b"\x00" * 65)  # producer_signature: K1
        transfers = self.transfers(n)
        w.varuint32(len(transfers))
        for i in range(len(transfers)):
            w.u8(0).u32(100).varuint32(12)  # executed, cpu, net words
            w.varuint32(0).raw(self.trx_id(n, i))  # transaction_variant: transaction_id
        w.varuint32(0)  # block_extensions
        return w.getvalue()

    def traces(self, n, sequence_base):
        w = Writer()
        transfers = self.transfers(n)
        w.varuint32(len(transfers))
        for i, (frm, to, amount, memo) in enumerate(transfers):
            data = Writer().name(frm).name(to).asset(Asset(amount, SYMBOL)).string(memo).getvalue()
            w.varuint32(0)  # transaction_trace_v0
            w.raw(self.trx_id(n, i)).u8(0).u32(100).varuint32(12).i64(50).u64(96).u8(0)
            receivers = [TOKEN, frm, to]
            w.varuint32(len(receivers))
            for k, receiver in enumerate(receivers):
                w.varuint32(1)  # action_trace_v1
                w.varuint32(k + 1).varuint32(0 if k == 0 else 1)
                w.u8(1).varuint32(0)  # receipt: action_receipt_v0
                w.name(receiver).raw(hashlib.sha256(data).digest()).u64(sequence_base + i * 3 + k).u64(1)
                w.varuint32(1).name(frm).u64(1).varuint32(1).varuint32(1)
                w.name(receiver)
                w.name(TOKEN).name("transfer").varuint32(1).name(frm).name("active").bytes_(data)
                w.u8(0).i64(10).string("").varuint32(0)
                w.u8(0).u8(0)  # except, error_code
                w.bytes_(b"")  # return_value
            w.u8(0).u8(0).u8(0).u8(0).u8(0)  # account_ram_delta, except, error_code, failed_dtrx_trace, partial
        return w.getvalue()

    def deltas(self, n, balances):
        """The accounts rows block n changed, with their balances after it."""
        changed = []
        for frm, to, _, _ in self.transfers(n):
            for a in (frm, to):
                if a not in changed:
                    changed.append(a)
        w = Writer()
        if n == 1:
            # The first block carries the account table, as a node's first block after a
            # fresh start carries every table: here, the token contract's ABI.
            with open(TOKEN_ABI_PATH, encoding="utf-8") as f:
                token_abi = abi_doc.to_binary(json.load(f))
            w.varuint32(2)
            w.varuint32(0).string("account").varuint32(1)
            w.u8(1).bytes_(Writer().varuint32(0).name(TOKEN).u32(0).bytes_(token_abi).getvalue())
        else:
            w.varuint32(1)
        w.varuint32(0).string("contract_row")  # table_delta_v0
        w.varuint32(len(changed))
        for account in changed:
            value = Writer().asset(Asset(balances[account], SYMBOL)).getvalue()
            row = (Writer().varuint32(0).name(TOKEN).name(account).name("accounts").u64(SYMBOL >> 8)
                   .name(account).bytes_(value).getvalue())
            w.u8(1).bytes_(row)
        return w.getvalue()


# --- websocket framing (RFC 6455, server side) ------------------------------------------


class Closed(Exception):
    pass


def _recv_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise Closed()
        out += chunk
    return bytes(out)


def read_frame(sock):
    """One whole message: (opcode, payload)."""
    payload = bytearray()
    while True:
        b0, b1 = _recv_exact(sock, 2)
        opcode, length = b0 & 0x0F, b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", _recv_exact(sock, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", _recv_exact(sock, 8))[0]
        mask = _recv_exact(sock, 4) if b1 & 0x80 else b"\x00" * 4
        data = _recv_exact(sock, length)
        payload += bytes(c ^ mask[i % 4] for i, c in enumerate(data)) if b1 & 0x80 else data
        if opcode == 8:
            raise Closed()
        if opcode in (9, 10):  # ping, pong: not part of a message
            if opcode == 9:
                sock.sendall(frame(10, data))
            payload = bytearray()
            continue
        if b0 & 0x80:
            return opcode, bytes(payload)


def frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    return head + payload


def handshake(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise Closed()
        data += chunk
    key = None
    for line in data.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    if key is None:
        sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        raise Closed()
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\nServer: devnode state_history\r\n\r\n")


# --- the feed ----------------------------------------------------------------------------


class ShipFeed:
    """Serves FeedChain over websockets, one thread per connection. `forks` is a list of
    (after_block, depth); `drops` and `stalls` name blocks after which the connection
    closes or goes silent (`stall_seconds`), each once."""

    def __init__(self, chain, host="127.0.0.1", port=0, forks=(), drops=(), stalls=(), stall_seconds=5.0,
                 check_acks=False, log=None, send_delay=0.0):
        self.chain = chain
        self.forks = sorted(forks)
        self.forks_done = set()
        self.drops = set(drops)
        self.stalls = set(stalls)
        self.stall_seconds = stall_seconds
        self.check_acks = check_acks
        self.send_delay = send_delay
        self.log = log or (lambda line: None)
        self.abi_text = open(ABI_PATH, encoding="utf-8").read()
        self.sent_once = set()  # blocks sent at least once, per branch: (n, branch)
        self.connections = 0
        self.violations = []
        self._lock = threading.Lock()
        self._listener = socket.create_server((host, port))
        self.url = f"ws://{host}:{self._listener.getsockname()[1]}"
        self._stop = False

    def serve_forever(self):
        while not self._stop:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self._stop = True
        self._listener.close()

    def violation(self, text):
        with self._lock:
            self.violations.append(text)
        self.log(f"violation {text}")

    def _serve(self, sock):
        with self._lock:
            self.connections += 1
            number = self.connections
        self.log(f"connect {number}")
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            handshake(sock)
            sock.sendall(frame(1, self.abi_text.encode("utf-8")))
            _Session(self, sock).run()
        except (Closed, OSError):
            pass
        finally:
            sock.close()
            self.log(f"close {number}")


class _Session:
    """One connection: requests in, blocks out within the client's window."""

    def __init__(self, feed, sock):
        self.feed = feed
        self.sock = sock
        self.budget = 0
        self.window = 0
        self.next_block = None
        self.end_block = 0
        self.fetch = (True, True, True)
        self.irreversible_only = False
        self.sent = 0
        self.acked = 0
        self.balances = None
        self.sequence = 0

    def run(self):
        self.sock.settimeout(0.005)
        while True:
            self._read_requests()
            if self.next_block is None or self.budget <= 0 or self.next_block >= self.end_block:
                continue
            if self.next_block > self.feed.chain.count:
                time.sleep(0.05)  # the chain's end: the head does not move on
                continue
            self._send_block(self.next_block)

    def _read_requests(self):
        try:
            opcode, payload = read_frame(self.sock)
        except socket.timeout:
            return
        self.sock.settimeout(None)
        try:
            self._request(payload)
        finally:
            self.sock.settimeout(0.005)

    def _request(self, payload):
        r = _Reader(payload)
        tag = r.varuint32()
        if tag == 0:  # get_status_request_v0
            self._send_status()
        elif tag in (1, 3):  # get_blocks_request_v0 / v1
            start, end, window = r.u32(), r.u32(), r.u32()
            have = [(r.u32(), r.take(32)) for _ in range(r.varuint32())]
            self.irreversible_only = r.u8() == 1
            self.fetch = (r.u8() == 1, r.u8() == 1, r.u8() == 1)
            # As the node: from the first held block whose id is not this chain's.
            for num, block_id in have:
                if num <= self.feed.chain.count and self.feed.chain.block_id(num) != block_id:
                    start = min(start, num)
            self.next_block, self.end_block, self.window, self.budget = max(start, 1), end, window, window
            self.feed.log(f"request {self.next_block} {end} {window} {len(have)}")
            self.balances = self.feed.chain.balances(self.next_block - 1)
        elif tag == 2:  # get_blocks_ack_request_v0
            n = r.u32()
            self.acked += n
            if self.feed.check_acks and self.acked > self.sent:
                self.feed.violation(f"acked {self.acked} of {self.sent} blocks sent")
            self.budget += n
        else:
            self.feed.violation(f"unknown request {tag}")

    def _send_status(self):
        chain = self.feed.chain
        head = chain.count
        w = Writer().varuint32(0)
        w.u32(head).raw(chain.block_id(head)).u32(head - LIB_LAG).raw(chain.block_id(head - LIB_LAG))
        w.u32(1).u32(head + 1).u32(1).u32(head + 1).raw(chain.chain_id)
        self.sock.sendall(frame(2, w.getvalue()))

    def _send_block(self, n):
        feed, chain = self.feed, self.feed.chain
        if self.sequence == 0:
            self.sequence = 1 + (n - 1) * chain.transfers_per_block * 3
        # The head runs a little ahead of the block sent; irreversibility trails it.
        head = min(chain.count, n + 2)
        lib = max(0, n - LIB_LAG) if not self.irreversible_only else n
        for frm, to, amount, _ in chain.transfers(n):
            self.balances[frm] -= amount
            self.balances[to] += amount
        w = Writer().varuint32(1)  # get_blocks_result_v0
        w.u32(head).raw(chain.block_id(head)).u32(lib).raw(chain.block_id(lib))
        w.u8(1).u32(n).raw(chain.block_id(n))
        w.u8(1).u32(n - 1).raw(chain.block_id(n - 1))
        fetch_block, fetch_traces, fetch_deltas = self.fetch
        for wanted, make in ((fetch_block, lambda: chain.signed_block(n)),
                             (fetch_traces, lambda: chain.traces(n, self.sequence)),
                             (fetch_deltas, lambda: chain.deltas(n, self.balances))):
            if wanted:
                w.u8(1).bytes_(make())
            else:
                w.u8(0)
        self.sequence += chain.transfers_per_block * 3
        if feed.send_delay:
            time.sleep(feed.send_delay)
        self.sock.sendall(frame(2, w.getvalue()))
        self.sent += 1
        self.budget -= 1
        self.next_block = n + 1
        key = (n, chain.branch[n])
        first_time = key not in feed.sent_once
        feed.sent_once.add(key)
        if not first_time:
            return
        if n in feed.stalls:
            feed.log(f"stall {n}")
            time.sleep(feed.stall_seconds)
        for at, depth in feed.forks:
            if at == n and (at, depth) not in feed.forks_done:
                feed.forks_done.add((at, depth))
                chain.fork(n - depth + 1, n)
                feed.log(f"fork {n} {depth}")
                # As the node: the replacing blocks come next on this connection.
                self.next_block = n - depth + 1
                self.balances = chain.balances(self.next_block - 1)
                self.sequence = 0
        if n in feed.drops:
            feed.drops.discard(n)
            feed.log(f"drop {n}")
            raise Closed()


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Closed()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def varuint32(self):
        shift = result = 0
        while True:
            b = self.u8()
            result |= (b & 0x7F) << shift
            if not b & 0x80:
                return result
            shift += 7


def main(argv=None):
    parser = argparse.ArgumentParser(prog="devnode ship", description="The state-history feed of a chain of its own.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port (default)")
    parser.add_argument("--blocks", type=int, default=1000, help="blocks in the chain (default 1000)")
    parser.add_argument("--fork", action="append", default=[], metavar="F:D",
                        help="after block F, replace the last D blocks (repeatable)")
    parser.add_argument("--drop", action="append", type=int, default=[], metavar="B",
                        help="close the connection after block B (repeatable)")
    parser.add_argument("--stall", action="append", type=int, default=[], metavar="B",
                        help="send nothing for --stall-seconds after block B (repeatable)")
    parser.add_argument("--stall-seconds", type=float, default=5.0)
    parser.add_argument("--check-acks", action="store_true", help="report acks beyond the blocks sent")
    parser.add_argument("--branch-from", type=int, metavar="N",
                        help="blocks from N on are of another branch than other feeds' (as a node on another fork)")
    parser.add_argument("--send-delay", type=float, default=0.0, help="seconds before each block")
    args = parser.parse_args(argv)
    forks = []
    for given in args.fork:
        at, sep, depth = given.partition(":")
        if not sep or not at.isdigit() or not depth.isdigit() or int(depth) < 1 or int(depth) >= LIB_LAG:
            parser.error(f"--fork takes F:D with 1 <= D < {LIB_LAG}, not {given!r}")
        forks.append((int(at), int(depth)))

    def log(line):
        print(line, flush=True)

    chain = FeedChain(args.blocks)
    if args.branch_from:
        chain.fork(args.branch_from, args.blocks)
    feed = ShipFeed(chain, args.host, args.port, forks=forks, drops=args.drop, stalls=args.stall,
                    stall_seconds=args.stall_seconds, check_acks=args.check_acks, log=log,
                    send_delay=args.send_delay)
    print(f"devnode state history on {feed.url}", flush=True)
    try:
        feed.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
