"""A local stand-in for an Antelope chain node, for tests and demos.

It serves the chain API a client needs (get_info, push_transaction, get_account,
get_currency_balance, get_table_rows, get_raw_abi, get_abi), checks pushed transactions
the way a real node does (decoding, expiry, reference block, duplicates, signatures
against the accounts' keys), runs the standard token contract on in-memory balances, and
runs contracts known only by their ABI (their actions print their arguments).
"""

from .config import DEFAULT_CONFIG, DEV_PRIVATE_KEY, DEV_PUBLIC_KEY, load_config
from .faults import MODES as FAULT_MODES
from .server import DevNode

__all__ = ["DevNode", "DEFAULT_CONFIG", "DEV_PRIVATE_KEY", "DEV_PUBLIC_KEY", "FAULT_MODES", "load_config"]
