"""Errors in the shape a real node answers with.

A failed request gets an HTTP status and a body such as
{"code": 500, "message": "Internal Service Error",
 "error": {"code": 3050003, "name": "eosio_assert_message_exception",
           "what": "eosio_assert_message assertion failure",
           "details": [{"message": ..., "file": ..., "line_number": ..., "method": ...}]}}
"""

# name -> (code, what); the chain's own exception catalogue, as far as the node uses it.
KINDS = {
    "exception": (0, "unspecified"),
    "parse_error_exception": (4, "Parse Error"),
    "assert_exception": (10, "Assert Exception"),
    "chain_type_exception": (3010000, "chain type exception"),
    "packed_transaction_type_exception": (3010010, "Invalid packed transaction"),
    "unpack_exception": (3015013, "Unpack data exception"),
    "transaction_exception": (3040000, "Transaction exception"),
    "tx_decompression_error": (3040001, "Error decompressing transaction"),
    "tx_no_action": (3040002, "Transaction should have at least one normal action"),
    "tx_no_auths": (3040003, "Transaction should have at least one required authority"),
    "cfa_irrelevant_auth": (3040004, "Context-free action should have no required authority"),
    "expired_tx_exception": (3040005, "Expired Transaction"),
    "tx_exp_too_far_exception": (3040006, "Transaction Expiration Too Far"),
    "invalid_ref_block_exception": (3040007, "Invalid Reference Block"),
    "tx_duplicate": (3040008, "Duplicate transaction"),
    "unknown_transaction_compression": (3040014, "Unknown transaction compression"),
    "invalid_transaction_extension": (3040015, "Invalid transaction extension"),
    "eosio_assert_message_exception": (3050003, "eosio_assert_message assertion failure"),
    "eosio_assert_code_exception": (3050004, "eosio_assert_code assertion failure"),
    "account_query_exception": (3060002, "Account Query Exception"),
    "contract_table_query_exception": (3060003, "Contract Table Query Exception"),
    "tx_duplicate_sig": (3090001, "Duplicate signature included"),
    "tx_irrelevant_sig": (3090002, "Irrelevant signature included"),
    "unsatisfied_authorization": (3090003,
                                  "Provided keys, permissions, and delays do not satisfy declared authorizations"),
    "missing_auth_exception": (3090004, "Missing required authority"),
    "unknown_block_exception": (3100002, "Unknown block"),
    "invalid_http_request": (3200006, "invalid http request"),
}

# HTTP status -> the "message" member a real node puts beside it.
STATUS_MESSAGES = {400: "Invalid Request", 404: "Not Found", 500: "Internal Service Error"}


class ChainError(Exception):
    """A failure reported to the client as a node error object."""

    def __init__(self, name, message, *, status=500, file="controller.cpp", line=0, method="",
                 extra_details=()):
        super().__init__(message)
        if name not in KINDS:
            raise ValueError(f"unknown error kind {name}")
        self.name = name
        self.message = message
        self.status = status
        self.details = [{"message": message, "file": file, "line_number": line, "method": method}]
        self.details.extend(extra_details)

    @property
    def code(self):
        return KINDS[self.name][0]

    def to_json(self):
        code, what = KINDS[self.name]
        return {
            "code": self.status,
            "message": STATUS_MESSAGES.get(self.status, "Internal Service Error"),
            "error": {"code": code, "name": self.name, "what": what, "details": self.details},
        }


def contract_assert(message):
    """What a contract's failed check (`check(cond, "message")`) turns into."""
    return ChainError(
        "eosio_assert_message_exception", f"assertion failure with message: {message}",
        file="cf_system.cpp", line=14, method="eosio_assert",
        extra_details=[{"message": "pending console output: ", "file": "apply_context.cpp",
                        "line_number": 124, "method": "exec_one"}])


def bad_request(message):
    return ChainError("invalid_http_request", message, status=400, file="http_plugin.cpp",
                      line=245, method="parse_params")
