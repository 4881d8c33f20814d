"""Transaction and action traces in the shape a real node answers push_transaction with.

Notifications (require_recipient) appear as inline traces of the action that sent them,
as in a real node's answer.
"""

import hashlib


class Sequences:
    """The chain's receipt counters: one global, one per receiver, one per authorizer."""

    def __init__(self):
        self.global_seq = 0
        self.recv = {}
        self.auth = {}

    def snapshot(self):
        return self.global_seq, dict(self.recv), dict(self.auth)

    def restore(self, snap):
        self.global_seq, self.recv, self.auth = snap

    def receipt(self, receiver, action, has_code):
        self.global_seq += 1
        self.recv[receiver] = self.recv.get(receiver, 0) + 1
        auth_seq = []
        for level in action.authorization:
            self.auth[level.actor] = self.auth.get(level.actor, 0) + 1
            auth_seq.append([level.actor, self.auth[level.actor]])
        return {
            "receiver": receiver,
            "act_digest": hashlib.sha256(action.packed).hexdigest(),
            "global_sequence": self.global_seq,
            "recv_sequence": self.recv[receiver],
            "auth_sequence": auth_seq,
            "code_sequence": 1 if has_code else 0,
            "abi_sequence": 1 if has_code else 0,
        }


def action_trace(*, ordinal, creator, receipt, action, data_json, console, elapsed_us,
                 context_free, trx_id, block_num, block_time):
    return {
        "action_ordinal": ordinal,
        "creator_action_ordinal": creator,
        "closest_unnotified_ancestor_action_ordinal": creator,
        "receipt": receipt,
        "receiver": receipt["receiver"],
        "act": {
            "account": action.account,
            "name": action.name,
            "authorization": [level.to_json() for level in action.authorization],
            # Without a known argument struct a node shows the data as hex.
            "data": data_json if data_json is not None else action.data.hex(),
            "hex_data": action.data.hex(),
        },
        "context_free": context_free,
        "elapsed": elapsed_us,
        "console": console,
        "trx_id": trx_id,
        "block_num": block_num,
        "block_time": block_time,
        "producer_block_id": None,
        "account_ram_deltas": [],
        "except": None,
        "error_code": None,
        "return_value_hex_data": "",
        "inline_traces": [],
    }


def transaction_trace(*, trx_id, block_num, block_time, net_usage_words, elapsed_us, action_traces):
    return {
        "transaction_id": trx_id,
        "processed": {
            "id": trx_id,
            "block_num": block_num,
            "block_time": block_time,
            "producer_block_id": None,
            "receipt": {
                "status": "executed",
                "cpu_usage_us": max(100, elapsed_us),
                "net_usage_words": net_usage_words,
            },
            "elapsed": elapsed_us,
            "net_usage": net_usage_words * 8,
            "scheduled": False,
            "action_traces": action_traces,
            "account_ram_delta": None,
            "except": None,
            "error_code": None,
        },
    }
