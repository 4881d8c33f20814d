import pytest

import tovi
from tovi.crypto import PrivateKey, PublicKey

# (private text, WIF, public text, legacy public text, private hex, public hex)
K1 = (
    "PVT_K1_2wkBET2rRgE8pahuaczxKbhPFFp7gb6Kvp7zHyaJMz1j8qE1M4",
    "5Km2kuu7vtFDPpxywn4u3NLpbr5jKpTB3jsuDU2KYEqetqj84qw",
    "PUB_K1_7krJyjdBTieurtDf38RBLmvq6iQcmgt7EjGZV4JFt4CQxMRE2j",
    "EOS7krJyjdBTieurtDf38RBLmvq6iQcmgt7EjGZV4JFt4CQyumk8G",
    "00fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
    "000379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
)
R1_PRIVATE = "PVT_R1_1111111111111111111111111111111AKEJuV"
R1_PUBLIC = "PUB_R1_7eQ5VMbyuk3TvqS38ngVGHbqeuHyK9ASXEw5kmDburVcEgJC8Z"


def test_public_key_forms():
    private, _, public, legacy, _, public_hex = K1
    for text in (public, legacy):
        key = PublicKey(text)
        assert str(key) == public
        assert repr(key) == f"<tovi.PublicKey: {public}>"
        assert bytes(key).hex() == public_hex
    r1 = PublicKey(R1_PUBLIC)
    assert str(r1) == R1_PUBLIC
    assert bytes(r1)[0] == 1 and len(bytes(r1)) == 34


def test_private_key_forms_and_secret_repr():
    private, wif, _, _, private_hex, _ = K1
    for text in (private, wif):
        key = PrivateKey(text)
        assert str(key) == private
        assert bytes(key).hex() == private_hex
        assert repr(key) == "<tovi.PrivateKey: PVT_K1_...>"
        assert private[7:] not in repr(key)
    assert repr(PrivateKey(R1_PRIVATE)) == "<tovi.PrivateKey: PVT_R1_...>"
    assert len(bytes(PrivateKey(R1_PRIVATE))) == 33


@pytest.mark.parametrize(
    "cls, text, message",
    [
        (PublicKey, "PUB_K2_abc", "not crypto data: PUB_K2_abc"),
        (PublicKey, "", "not crypto data: "),
        (
            PublicKey,
            "PUB_K1_0",
            "error while decoding base58 data: provided string contained invalid character '0' at byte 0",
        ),
        (PrivateKey, "PVT_X", "not crypto data: PVT_X"),
        (
            PublicKey,
            "EOS",
            "not crypto data: Invalid length for decoded base58 crypto data, needs to be at least 5, is 0",
        ),
    ],
)
def test_invalid_keys(cls, text, message):
    with pytest.raises(ValueError) as info:
        cls(text)
    assert str(info.value) == message


def test_argument_errors_and_fatal_paths():
    with pytest.raises(TypeError) as info:
        PublicKey(5)
    assert info.value.__notes__ == ["while processing 'key'"]
    with pytest.raises(TypeError):
        PrivateKey()
    # WebAuthn texts are data like any other: a short one is an ordinary ValueError.
    with pytest.raises(ValueError, match="needs to be at least 5"):
        PublicKey("PUB_WA_abc")
    with pytest.raises(ValueError, match="^not supported: there are no WebAuthn private keys$"):
        PrivateKey("PVT_WA_abc")


def test_eosio_dev_and_identity_semantics():
    a = PrivateKey.eosio_dev()
    b = a.eosio_dev()
    assert str(a).startswith("PVT_K1_") and str(a) == str(b)
    assert a is not b and a != b
    assert hash(a) != hash(b) or a is b
    assert PublicKey(K1[2]) != PublicKey(K1[2])
    assert PrivateKey.eosio_dev.__text_signature__ == "()"
    assert PrivateKey.__module__ == "tovi.crypto"
