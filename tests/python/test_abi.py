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
