"""Where a transaction stands: /v1/chain/send_transaction2 (push with node-side retries,
failures answered as traces) and /v1/chain/get_transaction_status.

A transaction the node accepted runs in the block after the head: it is LOCALLY_APPLIED
until that block is the head, then IN_BLOCK, then IRREVERSIBLE once the last
irreversible block (trailing the head by `lib_lag`) reaches it. One refused through
send_transaction2 with return_failure_trace is FAILED. Any other ID is UNKNOWN.
"""

import datetime
import hashlib
import zlib

from . import params as P
from .blocks import format_time_ms, format_time_sec
from .codec import DecodeError
from .errors import ChainError, bad_request
from .traces import transaction_trace
from .transaction import unpack_transaction

# Beyond this many tracked transactions the oldest are forgotten.
MAX_TRACKED = 200_000


class Tracker:
    """Transaction ID (bytes) -> (block number or None if failed, expiration in seconds or None)."""

    def __init__(self):
        self._entries = {}

    def executed(self, trx_id, block_num, expiration):
        self._entries[trx_id] = (block_num, expiration)
        self._trim()

    def failed(self, trx_id, expiration):
        # A refusal (a duplicate, say) never hides that the transaction went through before.
        if self._entries.get(trx_id, (None, None))[0] is None:
            self._entries[trx_id] = (None, expiration)
            self._trim()

    def get(self, trx_id):
        return self._entries.get(trx_id)

    def _trim(self):
        while len(self._entries) > MAX_TRACKED:
            del self._entries[next(iter(self._entries))]


def send_transaction2(chain, params):
    if not isinstance(params, dict):
        raise bad_request("Unable to parse valid input from POST body")
    trx = params.get("transaction")
    if not isinstance(trx, dict):
        raise bad_request("Missing parameter 'transaction'" if trx is None
                          else "Invalid value for parameter 'transaction': expected an object")
    return_failure_trace = P.member(params, "return_failure_trace", "bool", True)
    P.member(params, "retry_trx", "bool", False)
    num_blocks = P.member(params, "retry_trx_num_blocks", "int", 0)
    if not 0 <= num_blocks <= 0xFFFF:
        raise bad_request("Invalid value for parameter 'retry_trx_num_blocks': expected uint16")
    try:
        return chain.push_transaction(trx)
    except ChainError as err:
        # Malformed requests are refused as such; a transaction the chain refused comes
        # back as its trace, with the error in "except".
        if not return_failure_trace or err.status != 500:
            raise
        trx_id, expiration = _identify(trx)
        with chain.lock:
            if err.name != "tx_duplicate":
                chain.tracked.failed(trx_id, expiration)
            head = chain.blocks.head_num()
            block_time = format_time_ms(chain.blocks.block_time_ms(head + 1))
        return failure_trace(trx_id.hex(), head + 1, block_time, err)


def failure_trace(trx_id, block_num, block_time, err):
    now = datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3]
    stack = [{"context": {"level": "error", "file": d["file"], "line": d["line_number"], "method": d["method"],
                          "hostname": "", "thread_name": "nodeos", "timestamp": now},
              "format": d["message"], "data": {}} for d in err.details]
    trace = transaction_trace(trx_id=trx_id, block_num=block_num, block_time=block_time, net_usage_words=0,
                              elapsed_us=0, action_traces=[])
    trace["processed"]["receipt"] = None
    trace["processed"]["except"] = {"code": err.code, "name": err.name, "message": err.to_json()["error"]["what"],
                                    "stack": stack}
    return trace


def _identify(trx):
    """The ID and expiration (or None) of a transaction the chain refused."""
    packed = bytes.fromhex(trx.get("packed_trx", ""))  # checked already: the chain refused it, not its hex
    if trx.get("compression") in (True, 1, "zlib"):
        try:
            packed = zlib.decompress(packed)
        except zlib.error:
            pass
    try:
        expiration = unpack_transaction(packed).expiration
    except (DecodeError, ValueError):
        expiration = None
    return hashlib.sha256(packed).digest(), expiration


def get_transaction_status(chain, params):
    text = P.member(params, "id", "str")
    if len(text) != 64 or any(c not in "0123456789abcdefABCDEF" for c in text):
        raise bad_request("Invalid value for parameter 'id': expected a transaction ID (64 hex digits)")
    with chain.lock:
        blocks = chain.blocks
        head = blocks.head_num()
        lib = blocks.lib_num(head)
        entry = chain.tracked.get(bytes.fromhex(text))
    answer = {"state": "UNKNOWN"}
    if entry is not None:
        block_num, expiration = entry
        if block_num is None:
            answer["state"] = "FAILED"
        else:
            answer["state"] = ("LOCALLY_APPLIED" if head < block_num else
                               "IRREVERSIBLE" if lib >= block_num else "IN_BLOCK")
            answer.update(block_number=block_num, block_id=blocks.block_id(block_num).hex(),
                          block_timestamp=format_time_ms(blocks.block_time_ms(block_num)))
        if expiration is not None:
            answer["expiration"] = format_time_sec(expiration)
    earliest = max(1, head - 7200)
    answer.update(
        head_number=head, head_id=blocks.block_id(head).hex(),
        head_timestamp=format_time_ms(blocks.block_time_ms(head)),
        irreversible_number=lib, irreversible_id=blocks.block_id(lib).hex(),
        irreversible_timestamp=format_time_ms(blocks.block_time_ms(lib)),
        earliest_tracked_block_id=blocks.block_id(earliest).hex(), earliest_tracked_block_number=earliest,
        last_tracked_block_id=blocks.block_id(head).hex(),
    )
    return answer


ROUTES = {
    "/v1/chain/send_transaction2": lambda chain, params: (202, send_transaction2(chain, params)),
    "/v1/chain/get_transaction_status": lambda chain, params: (200, get_transaction_status(chain, params)),
}
