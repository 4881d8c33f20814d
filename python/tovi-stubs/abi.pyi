"""Contract ABIs: load, validate and use an ABI document."""

from typing import Self, final

@final
class ABI:
    """A contract's ABI, read from its JSON document and validated.

    Give it to :meth:`tovi.chain.Action.decode_data_with_abi` to decode the arguments
    of a contract whose ABI does not ship with tovi (eosio, eosio.token and
    core.vaulta do). ``repr()`` lists the ABI's tables.

    Args:
        abi_definition: The ABI document as JSON text (version ``"eosio::abi/1.x"``).

    Raises:
        ValueError: The text is not JSON, lacks a field, has an unsupported version,
            or fails validation (an unknown type, a duplicate definition, a cycle).
    """
    def __new__(cls, abi_definition: str) -> Self: ...
