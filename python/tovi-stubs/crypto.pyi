"""Public and private keys."""

from typing import Self, final

@final
class PrivateKey:
    """A private key: signs transactions.

    ``str()`` gives the key in ``PVT_K1_...`` form (the way to export it); ``repr()``
    never shows the key material. Two objects of the same key are not equal: the
    class has no comparison.

    Args:
        key: The key text: ``PVT_K1_...``, ``PVT_R1_...`` or a legacy WIF text.

    Raises:
        ValueError: The text is not a private key (unknown prefix, bad base58,
            wrong length or checksum).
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
    def __bytes__(self) -> bytes:
        """The binary form: the key-type byte (0 for K1, 1 for R1), then the 32 secret bytes.

        Returns:
            33 bytes.
        """

@final
class PublicKey:
    """A public key.

    ``str()`` gives the ``PUB_K1_...`` or ``PUB_R1_...`` form, also for a key given in
    the legacy ``EOS...`` form. The class has no comparison.

    Args:
        key: The key text: ``PUB_K1_...``, ``PUB_R1_...`` or legacy ``EOS...``.

    Raises:
        ValueError: The text is not a public key (unknown prefix, bad base58,
            wrong length or checksum).
    """
    def __new__(cls, key: str) -> Self: ...
    def __bytes__(self) -> bytes:
        """The binary form: the key-type byte (0 for K1, 1 for R1), then the 33 key bytes.

        Returns:
            34 bytes.
        """
