"""A first look at tovi: account names, validated and packed the way the chain does."""

import tovi

print(f"tovi {tovi.__version__}")

for text in ("eosio", "eosio.token", "alice"):
    name = tovi.Name(text)
    print(f"{name!r:28} bytes={bytes(name).hex()}")

try:
    tovi.Name("Alice")
except ValueError as error:
    print(f"rejected: {error}")

print("Name('eosio') == 'eosio':", tovi.Name("eosio") == "eosio")
