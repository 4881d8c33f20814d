import pytest

from tovi.abi import ABI


def test_minimal_document_and_repr():
    abi = ABI('{"version":"eosio::abi/1.2"}')
    assert repr(abi).startswith("<tovi.api.ABI: ABI { typedefs: {}")
    assert str(abi) == repr(abi)
    assert repr(ABI(abi_definition='{"version":"eosio::abi/1.0"}')).startswith("<tovi.api.ABI: ")
    assert ABI.__module__ == "tovi.abi"


@pytest.mark.parametrize(
    "text, fragment",
    [
        ("{}", "missing field `version`"),
        ('{"version":"eosio::abi/2.0"}', 'unsupported ABI version: "eosio::abi/2.0"'),
        (
            '{"version":"eosio::abi/1.1","structs":[{"name":"a","base":"","fields":[]},'
            '{"name":"a","base":"","fields":[]}]}',
            "integrity error: duplicate struct definition detected",
        ),
        (
            '{"version":"eosio::abi/1.1","structs":[{"name":"s","base":"","fields":[{"name":"f","type":"nope"}]}]}',
            "integrity error: invalid type used in field 's::f': `nope`",
        ),
    ],
)
def test_invalid_documents(text, fragment):
    with pytest.raises(ValueError) as info:
        ABI(text)
    assert fragment in str(info.value)


def test_argument_errors():
    with pytest.raises(TypeError):
        ABI()
    with pytest.raises(TypeError):
        ABI(5)


# ---- values of any type, binary documents

import base64  # noqa: E402
import json  # noqa: E402
import pathlib  # noqa: E402
import pickle  # noqa: E402

TEST_ABI_TEXT = (pathlib.Path(__file__).resolve().parents[1] / "data" / "testcontract.abi.json").read_text()


@pytest.fixture(scope="module")
def contract_abi():
    return ABI(TEST_ABI_TEXT)


@pytest.mark.parametrize(
    "type_name, value, hex_text",
    [
        ("uint8[4]", [1, 2, 3, 4], "01020304"),
        ("point[2]", [{"x": 1, "y": 2}, {"x": -1, "y": 0}], "0100000002000000ffffffff00000000"),
        ("shape[2]", [["uint64", 5], ["string", "a"]], "030500000000000000020161"),
        ("string?[2]", ["a", None], "01016100"),
        ("uint16[]?", [1, 2], "01020100 0200".replace(" ", "")),
        ("uint16[]?", None, "00"),
        ("uint8[2][]", [[1, 2], [3, 4]], "0201020304"),
        ("account_list", ["bob"], "010000000000000e3d"),
        ("labeled_point", {"x": 1, "y": 2, "label": "p"}, "01000000020000000170"),
        ("shape", ["labeled_point", {"x": 0, "y": 0, "label": ""}], "01000000000000000000"),
        ("int128", -1, "ff" * 16),
        ("int128", "-1", "ff" * 16),
    ],
)
def test_encode_and_decode_type_forms(contract_abi, type_name, value, hex_text):
    packed = contract_abi.encode(type_name, value)
    assert packed.hex() == hex_text
    decoded = contract_abi.decode(type_name, packed)
    assert contract_abi.encode(type_name, decoded) == packed
    assert contract_abi.decode(type_name, bytearray(packed)) == decoded
    assert contract_abi.decode(type_name, memoryview(packed)) == decoded


def test_float128_reads_the_nodes_prefixed_form_and_writes_bare_digits():
    import tovi

    abi = ABI('{"version":"eosio::abi/1.1","structs":[{"name":"row","base":"","fields":'
              '[{"name":"f","type":"float128"},{"name":"fs","type":"float128[]"}]}]}')
    digits = "000102030405060708090a0b0c0d0e0f"
    was = tovi._direct_codec(True)
    try:
        for direct in (True, False):  # Python objects read directly, and through their JSON form
            tovi._direct_codec(direct)
            bare = abi.encode("row", {"f": digits, "fs": [digits]})
            assert bytes.hex(bare) == digits + "01" + digits
            assert abi.encode("row", {"f": "0x" + digits, "fs": ["0x" + digits.upper()]}) == bare
            assert abi.decode("row", bare) == {"f": digits, "fs": [digits]}
            with pytest.raises(ValueError, match="Invalid character 'x' at position 3"):
                abi.encode("row", {"f": "0x0x" + digits[4:], "fs": []})
    finally:
        tovi._direct_codec(was)


# A record without its binary extension (amount).
SHORT_RECORD = {"owner": "alice", "place": {"x": 1, "y": 2, "label": "l"}, "shape": ["uint64", 1], "note": None,
                "friends": [], "scores": [7], "digest": [1, 2, 3, 4], "corners": [{"x": 1, "y": 1}, {"x": 2, "y": 2}]}


def test_binary_extension_at_the_end_of_a_struct(contract_abi):
    record = SHORT_RECORD
    without = contract_abi.encode("record", record)
    assert contract_abi.decode("record", without) == record
    with_amount = contract_abi.encode("record", {**record, "amount": "1.0000 SYS"})
    assert with_amount.startswith(without) and len(with_amount) == len(without) + 16
    assert contract_abi.decode("record", with_amount)["amount"] == "1.0000 SYS"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda a: a.encode("nothing", 1), "encode error: unknown ABI type: `nothing`"),
        (lambda a: a.encode("point", 5), "encode error: unexpected input while encoding struct 'point': 5"),
        (lambda a: a.encode("point", {"x": 1}), "encode error: missing field 'y' in input object while processing struct 'point'"),
        (lambda a: a.encode("uint8", 256), "cannot convert variant to AntelopeValue: 256"),
        (lambda a: a.encode("uint8[4]", [1, 2, 3]), "encode error: sized array type uint8[4] takes exactly 4 elements, got 3"),
        (lambda a: a.encode("point[2]", [{"x": 1, "y": 1}] * 3), "takes exactly 2 elements, got 3"),
        # Only at the end of the bytes can an extension be left out: the next element
        # would be read as it.
        (lambda a: a.encode("record[]", [SHORT_RECORD]),
         "encode error: missing field 'amount' in input object while processing struct 'record'"),
        # An instant past the calendar has no text that would encode back.
        (lambda a: a.decode("time_point", (2**60).to_bytes(8, "little")),
         "time point outside the calendar (years -32767 to 32767): 1152921504606846976 microseconds since 1970"),
        (lambda a: a.decode("nothing", b"\x00"), "decode error: do not know how to deserialize type: nothing"),
        (lambda a: a.decode("uint8[4]", b"\x01\x02"), "cannot deserialize array item from stream"),
        (lambda a: a.decode("hi", bytes(8) + b"\x01\x02\x03"), "decode error: 3 bytes left over after the value of type `hi`"),
        (lambda a: a.decode("uint8", b"\x01\x02"), "decode error: 1 byte left over after the value of type `uint8`"),
    ],
)
def test_encode_and_decode_errors(contract_abi, call, message):
    with pytest.raises(ValueError) as info:
        call(contract_abi)
    assert message in str(info.value)


def test_encode_and_decode_argument_types(contract_abi):
    with pytest.raises(TypeError):
        contract_abi.encode(5, 1)
    with pytest.raises(TypeError):
        contract_abi.decode("uint8", "01")
    with pytest.raises(TypeError):
        contract_abi.decode("uint8")


def test_binary_form_and_json_text_round_trip(contract_abi):
    data = bytes(contract_abi)
    back = ABI.from_bytes(data)
    assert bytes(back) == data
    assert back.to_json() == contract_abi.to_json()
    assert bytes(ABI(contract_abi.to_json())) == data
    doc = json.loads(contract_abi.to_json())
    assert list(doc) == ["version", "types", "structs", "actions", "tables", "ricardian_clauses", "error_messages",
                         "abi_extensions", "variants", "action_results"]
    assert doc["error_messages"] == [{"error_code": 7, "error_msg": "never raised"}]
    assert ABI.from_bytes(bytearray(data)).to_json() == contract_abi.to_json()
    # Extensions too: binary -> JSON -> ABI -> binary keeps them.
    extended = ABI.from_bytes(b"\x0eeosio::abi/1.2" + bytes(6) + b"\x01\xff\xff\x02\x00\xff" + bytes(2))
    assert json.loads(extended.to_json())["abi_extensions"] == [[65535, "00ff"]]
    assert bytes(ABI(extended.to_json())) == bytes(extended)
    # The shipped system ABI, through both forms.
    from tovi.chain import Action
    system = ABI(json.dumps(json.loads((pathlib.Path(__file__).resolve().parents[2] / "core" / "abi" / "eosio.abi.json")
                                       .read_text())))
    assert bytes(ABI.from_bytes(bytes(system))) == bytes(system)
    assert Action("eosio", "buyrambytes", [], {"payer": "a", "receiver": "b", "bytes": 8}).decode_data_with_abi(
        ABI.from_bytes(bytes(system))) == {"payer": "a", "receiver": "b", "bytes": 8}


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", "cannot deserialize version of the ABI definition from stream"),
        (b"\x0eeosio::abi/1.2\x01", "cannot deserialize types[0] of the ABI definition from stream"),
        (b"\x0eeosio::abi/1.2" + bytes(9) + b"\x00", "1 byte left over after the ABI definition"),
        (b"\x0eeosio::abi/9.9" + bytes(7), 'unsupported ABI version: "eosio::abi/9.9"'),
        (b"\x02\xff\xfe", "cannot deserialize version of the ABI definition from stream: cannot decode bytes as utf-8"),
    ],
)
def test_garbled_binary_documents(data, message):
    with pytest.raises(ValueError) as info:
        ABI.from_bytes(data)
    assert message in str(info.value)


def test_every_cut_of_a_binary_document_fails_cleanly(contract_abi):
    data = bytes(contract_abi)
    for n in range(len(data)):
        try:
            ABI.from_bytes(data[:n])
        except ValueError:
            pass
    with pytest.raises(TypeError):
        ABI.from_bytes("00")


def test_values_that_take_no_bytes_cannot_multiply():
    abi = ABI(json.dumps({"version": "eosio::abi/1.2",
                          "types": [{"new_type_name": "a", "type": "e[]"}, {"new_type_name": "b", "type": "a[]"}],
                          "structs": [{"name": "e", "base": "", "fields": []}]}))
    # 25 bytes announcing 8 arrays of a million empty structs each.
    with pytest.raises(ValueError, match="^decode error: too many values: more than 1000000 beyond one per byte"):
        abi.decode("b", b"\x08" + b"\xc0\x84\x3d" * 8)
    with pytest.raises(ValueError, match="too many values"):
        abi.decode("e[1000000][1000000]", b"")
    assert abi.decode("b", b"\x02\x01\x00") == [[{}], []]


LETTERS = str.maketrans("0123456789", "abcdefghij")


def test_memory_of_a_load_is_bounded_by_its_size():
    # 100,000 empty structs (1 MB) would take about 55 bytes a byte: refused, from the bytes
    # as from the text. A large document of a real contract's shape (structs of a few
    # fields, actions, tables: 1.9 MB, 5.3 MB as text) takes about 10 and loads from both.
    tiny = {"version": "eosio::abi/1.1", "structs": [{"name": f"s{i}", "base": "", "fields": []} for i in range(100_000)]}
    binary = b"\x0eeosio::abi/1.1\x00\xa0\x8d\x06" + b"".join(
        bytes([len(s["name"])]) + s["name"].encode() + b"\x00\x00" for s in tiny["structs"]) + bytes(7)
    for load in (lambda: ABI.from_bytes(binary), lambda: ABI(json.dumps(tiny))):
        with pytest.raises(ValueError, match=f"^ABI too large: loading its {len(binary)} bytes would take more than "
                                             r"the \d+ bytes of memory an ABI of that size may take \(16 MiB and 24 "
                                             r"bytes per byte of its binary form\)$"):
            load()
    n = 20_000
    fields = [{"name": name, "type": t} for name, t in (("owner", "name"), ("quantity", "asset"), ("memo", "string"),
                                                          ("created", "time_point_sec"), ("flags", "uint32[]"))]
    large = {"version": "eosio::abi/1.1",
             "structs": [{"name": f"record{i}", "base": "", "fields": fields} for i in range(n)],
             "actions": [{"name": "act" + str(i).translate(LETTERS), "type": f"record{i}", "ricardian_contract": ""}
                         for i in range(0, n, 7)],
             "tables": [{"name": "tab" + str(i).translate(LETTERS), "index_type": "i64", "key_names": [],
                         "key_types": [], "type": f"record{i}"} for i in range(0, n, 11)]}
    loaded = ABI(json.dumps(large))
    assert len(bytes(loaded)) > 1_000_000
    assert ABI.from_bytes(bytes(loaded)).encode("record5", {"owner": "a", "quantity": "1.0000 SYS", "memo": "",
                                                             "created": "2020-01-01T00:00:00", "flags": []})


def test_long_suffix_chains_load():
    for suffix in ("?", "[]", "[2]"):
        ABI(json.dumps({"version": "eosio::abi/1.2", "structs": [
            {"name": "s", "base": "", "fields": [{"name": "f", "type": "uint8" + suffix * 200000}]}]}))


def test_errors_inside_large_values_name_their_place(contract_abi):
    from tovi.chain import Action
    with pytest.raises(ValueError) as info:
        contract_abi.encode("point[2]", [{"x": 1, "y": 2}, {"x": "q", "y": 1}])
    assert info.value.__notes__ == ["at value[1].x"]
    with pytest.raises(ValueError) as info:
        contract_abi.encode("uint8[2]?", [1, "x"])
    assert info.value.__notes__ == ["at value[1]"]
    with pytest.raises(ValueError) as info:
        Action("testcontract", "record", [], {"owner": "alice", "place": {"x": 1, "y": 2, "label": 5}}, abi=contract_abi)
    assert info.value.__notes__ == ["at data.place.label"]


def test_introspection_gives_the_document_tables_in_order():
    doc = {"version": "eosio::abi/1.2",
           "types": [{"new_type_name": "account", "type": "name"}, {"new_type_name": "amount", "type": "uint64"}],
           "structs": [{"name": "base", "base": "", "fields": [{"name": "id", "type": "uint64"}]},
                       {"name": "greet", "base": "base", "fields": [{"name": "who", "type": "account"},
                                                                   {"name": "opt", "type": "choice?"}]}],
           "actions": [{"name": "zeta", "type": "greet", "ricardian_contract": ""},
                       {"name": "alpha", "type": "base", "ricardian_contract": ""}],
           "tables": [{"name": "greets", "type": "greet", "index_type": "i64", "key_names": [], "key_types": []}],
           "variants": [{"name": "choice", "types": ["amount", "string"]}],
           "action_results": [{"name": "zeta", "result_type": "amount"}]}
    abi = ABI(json.dumps(doc))
    assert abi.actions == {"zeta": "greet", "alpha": "base"} and list(abi.actions) == ["zeta", "alpha"]
    assert abi.tables == {"greets": "greet"}
    assert abi.types == {"account": "name", "amount": "uint64"}
    assert abi.variants == {"choice": ["amount", "string"]}
    assert abi.action_results == {"zeta": "amount"}
    assert abi.structs == {"base": {"base": "", "fields": [{"name": "id", "type": "uint64"}]},
                           "greet": {"base": "base", "fields": [{"name": "who", "type": "account"},
                                                                {"name": "opt", "type": "choice?"}]}}
    assert (abi.action_type("zeta"), abi.table_type("greets"), abi.result_type("zeta")) == ("greet", "greet", "amount")
    assert (abi.action_type("nosuch"), abi.table_type("Not A Name"), abi.result_type("alpha")) == (None, None, None)
    abi.actions["zeta"] = "changed"  # a copy: the ABI stays as it is
    assert abi.action_type("zeta") == "greet"


def test_the_nodes_state_history_abi_keeps_table_names_that_are_no_chain_names():
    text = (pathlib.Path(__file__).parent.parent / "data" / "ship_abi.json").read_text()
    abi = ABI(text)
    assert list(abi.tables)[:3] == ["account", "account_metadata", "code"]
    assert (abi.table_type("contract_row"), abi.table_type("account"), abi.table_type("no_such")) == \
        ("contract_row", "account", None)
    assert ABI(abi.to_json()).tables == abi.tables
    with pytest.raises(ValueError, match="table name `account_metadata` is not a chain name"):
        bytes(abi)
    # What the binary form cannot hold, a pickle carries as the JSON text.
    assert pickle.loads(pickle.dumps(abi)).to_json() == abi.to_json()
    request = abi.encode("request", ["get_blocks_ack_request_v0", {"num_messages": 3}])
    assert abi.decode("request", request) == ["get_blocks_ack_request_v0", {"num_messages": 3}]


BITSET_ABI = ABI(json.dumps({
    "version": "eosio::abi/1.3",
    "structs": [{"name": "votes", "base": "", "fields": [
        {"name": "strong", "type": "bitset"}, {"name": "weak", "type": "bitset?"},
        {"name": "rounds", "type": "bitset[]"}]}],
}))


@pytest.mark.parametrize(
    "text, hex_text",
    [
        ("110001011", "098b01"),  # highest bit first in the text; byte 0 holds bits 0-7, lowest first
        ("", "00"),
        ("1", "0101"),
        ("10000000", "0880"),
        ("000000001", "090100"),
        ("1" * 17, "11ffff01"),
    ],
)
def test_bitset_both_ways(text, hex_text):
    assert BITSET_ABI.encode("bitset", text).hex() == hex_text
    assert BITSET_ABI.decode("bitset", bytes.fromhex(hex_text)) == text
    value = {"strong": text, "weak": None, "rounds": [text, "01"]}
    data = BITSET_ABI.encode("votes", value)
    assert data.hex() == hex_text + "00" + "02" + hex_text + "0201"
    assert BITSET_ABI.decode("votes", data) == value


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: BITSET_ABI.encode("bitset", "1021"),
         "invalid bitset: a bitset is written with '0' and '1' only (position 2)"),
        (lambda: BITSET_ABI.encode("bitset", [True, False]), 'to Antelope type "bitset"'),
        (lambda: BITSET_ABI.encode("bitset", 5), 'to Antelope type "bitset"'),
        # Bits past the count are written as 0; a 1 there is not a bitset's binary form.
        (lambda: BITSET_ABI.decode("bitset", bytes.fromhex("090102")), "bitset of 9 bits has bits set past its size"),
        (lambda: BITSET_ABI.decode("bitset", bytes.fromhex("09ff")), "stream ended"),
    ],
)
def test_bitset_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert message in str(info.value)
