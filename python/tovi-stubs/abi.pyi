"""Contract ABIs: load, validate and use an ABI document."""

from collections.abc import Buffer, Sequence
from typing import Any, Literal, Protocol, Self, final

class _ArrowArray(Protocol):
    # Any object that gives an Arrow array through the Arrow PyCapsule interface.
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

class _ArrowStream(Protocol):
    # Any object that gives a stream of Arrow arrays (a chunked array).
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

@final
class ABI:
    """A contract's ABI, read from its JSON document and validated.

    It packs and reads values of any of its types (:meth:`encode`, :meth:`decode`), and
    can be given to :class:`tovi.chain.Action` (``abi=``),
    :func:`tovi.chain.push_action` (``abi=``) and
    :meth:`tovi.chain.Action.decode_data_with_abi` for a contract whose ABI does not ship
    with tovi (eosio, eosio.token and core.vaulta do). ``repr()`` lists the ABI's tables.
    An ABI pickles through its binary form (so it can be shipped to worker processes
    once), and is checked again when unpickled.

    Args:
        abi_definition: The ABI document as JSON text (version ``"eosio::abi/1.x"``).

    Raises:
        ValueError: The text is not JSON, lacks a field, has an unsupported version,
            fails validation (an unknown type, a duplicate definition, a cycle), or
            would take more memory than an ABI of its size may ("ABI too large: ...":
            16 MiB and 24 bytes per byte of its binary form).
    """
    def __new__(cls, abi_definition: str) -> Self: ...
    @staticmethod
    def from_bytes(data: Buffer) -> ABI:
        """Reads an ABI document in its binary form, as nodes store it.

        This is the form ``/v1/chain/get_raw_abi`` returns (base64-encoded) and
        ``bytes(abi)`` gives back.

        Args:
            data: The binary document (any bytes-like object).

        Returns:
            The validated ABI.

        Raises:
            ValueError: The bytes are cut short or malformed, bytes follow the
                document, the document fails validation, or it would take more memory
                than an ABI of its size may ("ABI too large: ...").
        """
    def encode(self, type: str, value: Any, *, strict: bool | None = None) -> bytes:
        """Packs a value of one of the ABI's types into the chain's binary form.

        Args:
            type: Any type expression the ABI knows: a built-in type, an alias, a
                struct or a variant, with the suffixes ``[]`` (array), ``[N]`` (exactly
                N elements), ``?`` (optional).
            value: Python data: dicts for structs, lists for arrays,
                ``[type_name, value]`` for variants, None for an absent optional, and
                str, int, float or bool for the built-in types.
            strict: True: a member of a struct's dict that names none of its fields
                is refused; by default it is left out, as nodes and other clients do.
                None: the program's default (:func:`set_strict_default`).

        Returns:
            The packed value.

        Raises:
            ValueError: The type is unknown, or the value does not have its shape
                (a missing field, a list of another length for ``T[N]``, a number out
                of range...; with ``strict``, a member that names no field, with the
                struct's fields).
            OverflowError: An int needs more than 128 bits ("Python int larger than
                128 bits"), whatever the field's type.
        """
    def decode(self, type: str, data: Buffer) -> Any:
        """Reads a value of one of the ABI's types from its binary form.

        Args:
            type: A type expression, as for :meth:`encode`.
            data: The packed value (any bytes-like object); it must hold exactly one
                value.

        Returns:
            The value as Python data, in the form :meth:`tovi.chain.Action.decode_data`
            gives.

        Raises:
            ValueError: The type is unknown, the data is cut short or malformed, or
                bytes are left over after the value (the message says how many).
        """
    def decode_columns(
        self, type: str, payloads: Sequence[Buffer] | _ArrowArray | _ArrowStream, *,
        names_as: Literal["text", "uint64"] = "text",
    ) -> Columns:
        """Reads many values of one of the ABI's types into Arrow columns, one row each.

        The values are decoded as :meth:`decode` reads them, with the same checks, but
        straight into Arrow arrays: no value becomes a Python object. The result
        implements the Arrow PyCapsule interface, so pyarrow, polars, duckdb and pandas
        read it without a copy (``pyarrow.table(columns)``,
        ``polars.from_arrow(columns)``); tovi itself needs none of them. A struct type's
        fields are the columns; any other type gives one column ``value``. The Arrow
        type of each ABI type is listed in the documentation (Values in columns). Other
        threads run while the values are decoded.

        Args:
            type: A type expression, as for :meth:`encode`.
            payloads: The packed values, each a bytes-like object holding exactly one
                value; or an Arrow binary or large binary array (any object with
                ``__arrow_c_array__``, such as a ``pyarrow.Array``, or with
                ``__arrow_c_stream__``, such as a ``pyarrow.ChunkedArray``), read
                where it lies.
            names_as: ``"text"`` gives names as strings, ``"uint64"`` as their 64-bit
                value (half the memory, and faster).

        Returns:
            The rows, as :class:`Columns`.

        Raises:
            ValueError: The type is unknown or has no columnar form (it contains
                itself, or names a field twice), or a value is cut short, malformed or
                followed by more bytes: the message starts with the row's index and
                the place in it (``row 12: at quantity: ...``).
            TypeError: ``payloads`` is no sequence of bytes-like objects.
        """
    @property
    def actions(self) -> dict[str, str]:
        """Each action's name and the type of its data, in document order (a new dict)."""
    @property
    def tables(self) -> dict[str, str]:
        """Each table's name and the type of its rows, in document order (a new dict).

        A contract's tables have chain names; documents that are no contract's, such as
        a node's state-history ABI, may name tables with other texts
        (``"account_metadata"``), which are kept as written.
        """
    @property
    def structs(self) -> dict[str, dict[str, Any]]:
        """Each struct as ``{"base": name or "", "fields": [{"name", "type"}, ...]}``, in document order."""
    @property
    def types(self) -> dict[str, str]:
        """Each alias (``types``) and the type it names, in document order (a new dict)."""
    @property
    def variants(self) -> dict[str, list[str]]:
        """Each variant and its types in tag order, in document order (a new dict)."""
    @property
    def action_results(self) -> dict[str, str]:
        """Each action with a return value and the value's type, in document order (a new dict)."""
    def action_type(self, action: str) -> str | None:
        """The type of an action's data.

        Args:
            action: The action name.

        Returns:
            The type name, or None when the ABI declares no such action.
        """
    def table_type(self, table: str) -> str | None:
        """The type of a table's rows.

        Args:
            table: The table name.

        Returns:
            The type name, or None when the ABI declares no such table.
        """
    def result_type(self, action: str) -> str | None:
        """The type of an action's return value (the ABI's ``action_results``).

        Args:
            action: The action name.

        Returns:
            The type name, or None when the action has no return value in the ABI.
        """
    def to_json(self) -> str:
        """The ABI document as compact JSON text.

        Returns:
            The document, members in the order nodes use; :class:`ABI` reads it back.
        """
    def __bytes__(self) -> bytes:
        """The ABI document in its binary form, as nodes store it.

        Returns:
            The binary document; :meth:`from_bytes` reads it back.

        Raises:
            ValueError: A table is named by a text that is no chain name (the binary
                form holds a table name in 8 bytes).
        """

@final
class Columns:
    """Values decoded into Arrow arrays by ``ABI.decode_columns``: a table of rows.

    It implements the Arrow PyCapsule interface (a struct array of the rows and its
    schema, or a stream of that one array), and can be read any number of times; the
    readers share its buffers, which live as long as any of them holds them. It is not
    made directly.
    """
    @property
    def num_rows(self) -> int:
        """The number of rows (values decoded)."""
    def __arrow_c_schema__(self) -> object:
        """The schema of the rows, as an Arrow PyCapsule ("arrow_schema").

        Returns:
            A capsule holding a new ArrowSchema of a struct type.
        """
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        """The rows as one struct array, as Arrow PyCapsules.

        Args:
            requested_schema: Ignored: the columns have one form.

        Returns:
            The capsules ("arrow_schema", "arrow_array") of the schema and the array.
        """
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The rows as a stream of one struct array, as an Arrow PyCapsule.

        Args:
            requested_schema: Ignored: the columns have one form.

        Returns:
            A capsule ("arrow_array_stream") holding a new ArrowArrayStream.
        """

def set_strict_default(strict: bool) -> bool:
    """Set the default of ``strict`` for the whole program.

    Calls that leave ``strict`` to None (:meth:`ABI.encode`, :class:`tovi.chain.Action`,
    :func:`tovi.chain.push_action`) follow it: with True, a member of a struct's dict
    that names none of its fields is refused everywhere. It starts False.

    Args:
        strict: The new default.

    Returns:
        The default before the call.
    """
