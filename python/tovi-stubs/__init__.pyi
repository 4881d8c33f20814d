from . import abi as abi, api as api, chain as chain, crypto as crypto, time as time

__version__: str

local: api.APIClient
vaulta: api.APIClient
jungle: api.APIClient

class FatalError(BaseException):
    """An internal invariant was broken or an unimplemented path was taken."""

class Name:
    """An account, action, table or permission name."""
    def __init__(self, name: str) -> None: ...
    def __bytes__(self) -> bytes: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: None  # type: ignore[assignment]
