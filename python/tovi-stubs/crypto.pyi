"""Public and private keys, and signatures."""

from collections.abc import Buffer
from typing import Literal, Self, final

@final
class PrivateKey:
    """A private key: signs digests and transactions.

    ``str()`` gives the key in ``PVT_K1_...`` form (the way to export it); ``repr()``
    never shows the key material, and no error message does. Two keys are equal when
    type and bytes are (compared in constant time); unhashable. The key's bytes are
    wiped from memory when the object is released.

    Args:
        key: The key text: ``PVT_K1_...``, ``PVT_R1_...`` or a legacy WIF text.

    Raises:
        ValueError: The text is not a private key (unknown prefix, bad base58,
            wrong length or checksum; there are no ``PVT_WA_`` keys).
    """
    def __new__(cls, key: str) -> Self: ...
    @staticmethod
    def eosio_dev() -> PrivateKey:
        """The well-known development key of local test chains (K1).

        It signs for the accounts of the local stand-in node; never use it on a
        public network.

        Returns:
            A new PrivateKey.
        """
    @staticmethod
    def generate(kind: Literal["K1", "R1"] = "K1") -> PrivateKey:
        """A new random key, from the operating system's secure random source.

        Args:
            kind: ``"K1"`` (secp256k1) or ``"R1"`` (P-256).

        Returns:
            A new PrivateKey.

        Raises:
            ValueError: Another kind (``"WA"`` included: WebAuthn keys live in
                authenticators), or the random source failed.
        """
    @property
    def public_key(self) -> PublicKey:
        """The public key of this key.

        Raises:
            ValueError: The bytes are no valid secret of the curve (zero, or not
                below its order).
        """
    def sign(self, digest: Buffer) -> Signature:
        """Signs a 32-byte digest as it is (it is not hashed again).

        K1 signatures are the chain's canonical ones, deterministic for a key and a
        digest, the same as transaction signatures; R1 signatures are ECDSA over
        P-256 with a random nonce and a low s. Both recover to ``public_key``.

        Args:
            digest: 32 bytes (any bytes-like object).

        Returns:
            A new Signature.

        Raises:
            ValueError: The digest does not have 32 bytes, or the key's bytes are no
                valid secret of the curve.
        """
    def __bytes__(self) -> bytes:
        """The binary form: the key-type byte (0 for K1, 1 for R1), then the 32 secret bytes.

        Returns:
            33 bytes.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class PublicKey:
    """A public key.

    ``str()`` gives the ``PUB_K1_...``, ``PUB_R1_...`` or ``PUB_WA_...`` form, also for a
    key given in the legacy ``EOS...`` form. Keys are equal when type and bytes are;
    hashable.

    Args:
        key: The key text: ``PUB_K1_...``, ``PUB_R1_...``, ``PUB_WA_...`` or legacy
            ``EOS...``.

    Raises:
        ValueError: The text is not a public key (unknown prefix, bad base58,
            wrong length or checksum, longer than the longest valid text).
    """
    def __new__(cls, key: str) -> Self: ...
    def verify(self, digest: Buffer, signature: Signature) -> bool:
        """Whether the signature over the 32-byte digest is this key's, as the chain checks it.

        The key recovered from the signature must be this key (same type too). A
        signature that recovers to no key is not valid.

        Args:
            digest: 32 bytes (any bytes-like object).
            signature: The signature.

        Returns:
            True or False.

        Raises:
            ValueError: The digest does not have 32 bytes, or the key or the
                signature is a WebAuthn one (not supported).
        """
    def __bytes__(self) -> bytes:
        """The binary form: the key-type byte (0 for K1, 1 for R1, 2 for WebAuthn), then the key.

        Returns:
            34 bytes for K1 and R1 keys; WebAuthn keys add the user-presence byte and
            the relying party's id.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Signature:
    """A signature.

    ``str()`` gives the ``SIG_K1_...``, ``SIG_R1_...`` or ``SIG_WA_...`` form.
    Signatures are equal when type and bytes are; hashable.

    Args:
        signature: The signature text.

    Raises:
        ValueError: The text is not a signature.
    """
    def __new__(cls, signature: str) -> Self: ...
    def recover(self, digest: Buffer) -> PublicKey:
        """The public key whose private key made this signature over the 32-byte digest.

        Args:
            digest: 32 bytes (any bytes-like object).

        Returns:
            A new PublicKey.

        Raises:
            ValueError: The digest does not have 32 bytes, the signature recovers to
                no key, or it is a WebAuthn signature (not supported).
        """
    def __bytes__(self) -> bytes:
        """The binary form: the key-type byte, then the recovery byte, r and s.

        Returns:
            66 bytes for K1 and R1 signatures; WebAuthn signatures add the
            authenticator data and the client's JSON.
        """
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
