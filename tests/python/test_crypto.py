import hashlib

import pytest

import tovi
from tovi.chain import Action
from tovi.crypto import PrivateKey, PublicKey, Signature

CRYPTO_ABI = (
    '{"version":"eosio::abi/1.1","structs":[{"name":"crypto","base":"","fields":['
    '{"name":"public_key","type":"public_key"},{"name":"signature","type":"signature"}]}]}'
)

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


def test_eosio_dev_and_value_semantics():
    a = PrivateKey.eosio_dev()
    b = a.eosio_dev()
    assert str(a).startswith("PVT_K1_") and str(a) == str(b)
    assert a is not b and a == b and not a != b
    assert a != PrivateKey(R1_PRIVATE) and a != str(a)
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)
    assert PublicKey(K1[2]) == PublicKey(K1[3]) and PublicKey(K1[2]) != K1[2]
    assert len({PublicKey(K1[2]), PublicKey(K1[3]), PublicKey(R1_PUBLIC)}) == 2
    assert PrivateKey.eosio_dev.__text_signature__ == "()"
    assert PrivateKey.__module__ == "tovi.crypto"
    assert a.public_key == PublicKey("EOS6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV")
    assert PrivateKey(K1[0]).public_key == PublicKey(K1[2])


@pytest.mark.parametrize("kind", ["K1", "R1"])
def test_generate_sign_verify_recover(kind):
    key = PrivateKey.generate(kind) if kind == "R1" else PrivateKey.generate()
    assert str(key).startswith(f"PVT_{kind}_") and key != PrivateKey.generate(kind=kind)
    public = key.public_key
    assert str(public).startswith(f"PUB_{kind}_")
    digest = hashlib.sha256(b"tovi").digest()
    for form in (digest, bytearray(digest), memoryview(digest)):
        signature = key.sign(form)
        assert str(signature).startswith(f"SIG_{kind}_")
        assert public.verify(form, signature) and signature.recover(form) == public
    assert not public.verify(bytes(32), signature)
    assert not PrivateKey.generate(kind).public_key.verify(digest, signature)
    again = Signature(str(signature))
    assert again == signature and hash(again) == hash(signature) and bytes(again) == bytes(signature)
    assert repr(again) == f"<tovi.Signature: {signature}>"
    # K1 signatures are deterministic, R1 signatures take a random nonce.
    assert (key.sign(digest) == signature) is (kind == "K1")


def test_private_key_signs_as_transactions_do(client):
    from tovi.chain import Transaction

    tx = Transaction({"actions": [{"account": "eosio.token", "name": "transfer",
                                   "authorization": [{"actor": "alice", "permission": "active"}],
                                   "data": {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": ""}}]})
    tx.link(client)
    chain_id = bytes.fromhex(client.get("/v1/chain/get_info")["chain_id"])
    digest = hashlib.sha256(chain_id + bytes(tx) + bytes(32)).digest()
    key = PrivateKey.eosio_dev()
    assert tx.sign(key).to_dict()["signatures"] == [str(key.sign(digest))]


@pytest.mark.parametrize("call, error, message", [
    (lambda: PrivateKey.eosio_dev().sign(bytes(31)), ValueError, "a digest has 32 bytes, not 31"),
    (lambda: PublicKey(K1[2]).verify("00" * 32, Signature(SIG_WA)), TypeError, None),
    (lambda: PublicKey(K1[2]).verify(bytes(32), Signature(SIG_WA)), ValueError,
     "not supported: verification of WebAuthn signatures"),
    (lambda: Signature(SIG_WA).recover(bytes(32)), ValueError, "not supported: key recovery of WebAuthn signatures"),
    (lambda: PrivateKey.generate("WA"), ValueError, "not supported: there are no WebAuthn private keys"),
    (lambda: PrivateKey.generate("k1"), ValueError, "unknown key type 'k1': \"K1\" or \"R1\""),
    (lambda: PrivateKey("PVT_K1_111111111111111111111111111111112omJse").public_key, ValueError,
     "invalid private key: the 32 bytes are not a secret of the curve (zero, or not below its order)"),
    (lambda: Signature("SIG_K1_" + "z" * 96), ValueError,
     "text too long for a signature: 103 characters, the longest valid one of its form has 102"),
    (lambda: Signature(PrivateKey.eosio_dev()), TypeError, None),
])
def test_key_operation_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    if message is not None:
        assert str(info.value) == message


# WebAuthn values as an independent implementation writes them: a P-256 point with user
# presence 1 and relying party "example.com"; a signature with authenticator data and
# client JSON.
PUB_WA = "PUB_WA_3jFc2NHqgCHfa4df33kBbqzair5C41fuWbYb9sKeQAsPcheNdmmcJMQAPAbSFQSs6xTM"
PUB_WA_HEX = "0203d169973e53a57519a5244973a16d926eab7889e9df554e330c21c3effa2c6c07010b6578616d706c652e636f6d"
SIG_WA = (
    "SIG_WA_GkUkVg7iKRo8xUftEQSUo4gmZyn2wASH9Y49DAwiroFYPzJnoMDiFk6ib4WdxS6UPfnVjwzVRuMLCD4SZVPwQrxV2nHqLS8sVgpbWx3Tc"
    "4rNpweSEEjz8V9Hnmc5VVzGFgzB9NpYZaMW5eFgLG2bX4XD3zVr4cpaWxJWfnbacdL4t4NVJMCJzVZVZLddXoLf2dnnTaQBf2YXiHDJnLvd354D"
    "WVuHfsDT9V2ngC2FaMSyeJkiZkHeUCa"
)


def test_webauthn_keys_and_signatures_read_and_print():
    key = PublicKey(PUB_WA)
    assert str(key) == PUB_WA and bytes(key).hex() == PUB_WA_HEX
    signature = Signature(SIG_WA)
    assert str(signature) == SIG_WA and bytes(signature)[0] == 2
    assert b'"origin":"https://example.com"' in bytes(signature)
    # Inside chain data: decoded from the bytes, written back to the same bytes.
    from tovi.abi import ABI

    abi = ABI(CRYPTO_ABI)
    data = bytes(key) + bytes(signature)
    decoded = Action("someone", "crypto", [], data).decode_data_with_abi(abi)
    assert decoded == {"public_key": PUB_WA, "signature": SIG_WA}


@pytest.mark.parametrize("make, text", [
    (PrivateKey, "PVT_K2_" + K1[0][7:]),
    (PrivateKey, K1[1][:-1] + "0"),
    (PrivateKey, K1[0][:-1]),
    (PublicKey, K1[1]),
    (PublicKey, " " + K1[0]),
    (Signature, "pvt_K1_" + K1[0][7:]),
])
def test_errors_never_show_private_key_characters(make, text):
    with pytest.raises(ValueError) as info:
        make(text)
    message = str(info.value)
    for secret in (K1[0][7:], K1[1]):
        assert not any(secret[i:i + 6] in message for i in range(len(secret) - 5)), message


HOLDER_ABI = (
    '{"version":"eosio::abi/1.1","structs":[{"name":"holder","base":"","fields":['
    '{"name":"k","type":"private_key"},{"name":"n","type":"uint8"}]},'
    '{"name":"outer","base":"","fields":[{"name":"h","type":"holder"},{"name":"m","type":"string"}]}]}'
)


def shows_none_of(secrets, text):
    return not any(s[i:i + 6] in text for s in secrets for i in range(len(s) - 5))


@pytest.mark.parametrize("type_name, value", [
    ("holder", K1[0]),                          # a key where a struct goes
    ("holder", [[K1[0]], 1]),                   # inside a list where a key goes
    ("holder", {"k": {K1[1]: 1}, "n": 1}),      # a member name
    ("outer", {"h": {"k": K1[0], "n": 300}, "m": K1[1]}),
    ("outer", [K1[1], "x"]),
], ids=["for-struct", "in-list", "member-name", "nested", "wif"])
def test_values_holding_private_keys_are_shown_without_them(type_name, value, caplog):
    # Error texts and the serializer's log events (which show whole values) alike.
    from tovi.abi import ABI

    abi = ABI(HOLDER_ABI)
    with caplog.at_level(5, logger="tovi"):
        with pytest.raises(ValueError) as info:
            abi.encode(type_name, value)
        good = abi.encode("outer", {"h": {"k": K1[0], "n": 1}, "m": K1[1]})
        assert abi.decode("outer", good) == {"h": {"k": K1[0], "n": 1}, "m": K1[1]}
    message = " ".join([str(info.value), *getattr(info.value, "__notes__", [])])
    assert shows_none_of((K1[0][7:], K1[1]), message), message
    logged = [r.getMessage() + str(getattr(r, "tovi_fields", "")) for r in caplog.records]
    assert any("outer" in text for text in logged)
    for text in logged:
        assert shows_none_of((K1[0][7:], K1[1]), text), text


@pytest.mark.parametrize("call", [
    lambda key: tovi.Name(key),
    lambda key: Action("eosio.token", "transfer", [(key, "active")], {}),
    lambda key: Action("eosio.token", "transfer", [], {"from": key, "to": "b", "quantity": "1.0000 EOS", "memo": ""}),
    lambda key: tovi.abi.ABI(HOLDER_ABI).encode("holder", {"k": K1[0], "n": key}),
], ids=["name", "actor", "account-field", "number-field"])
def test_a_key_given_in_the_wrong_place_is_not_repeated_back(call):
    for key in K1[:2]:
        with pytest.raises(ValueError) as info:
            call(key)
        message = " ".join([str(info.value), *getattr(info.value, "__notes__", [])])
        assert shows_none_of((K1[0][7:], K1[1]), message), message


def test_key_texts_are_bounded_before_decoding():
    with pytest.raises(ValueError) as info:
        PublicKey("EOS" + "z" * 1_000_000)
    assert str(info.value) == ("text too long for a public key: 1000003 characters, "
                               "the longest valid one of its form has 54")
