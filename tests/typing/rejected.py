"""Uses the stubs must reject. Each line carries the error mypy must report for it;
under --strict an ignore that is not needed is itself an error, so a line the stubs
let through fails the check."""

import tovi
from tovi.chain import Action, Transaction
from tovi.crypto import PrivateKey


class MyName(tovi.Name):  # type: ignore[misc]  # final class
    pass


def wrong_arguments(tx: Transaction, action: Action) -> None:
    tovi.Name(5)  # type: ignore[arg-type]
    tx.link("http://127.0.0.1:8888")  # type: ignore[arg-type]
    tx.sign(str(PrivateKey.eosio_dev()))  # type: ignore[arg-type]
    action.decode_data_with_abi("{}")  # type: ignore[arg-type]
    tovi.abi.ABI.from_bytes("00")  # type: ignore[arg-type]
    Action("a", "b", [], {}, abi="{}")  # type: ignore[arg-type]
    tovi.time.TimePointSec((2024, 1, 2, 3, 4))  # type: ignore[arg-type]
    tovi.api.APIClient("http://127.0.0.1:8888", 5.0)  # type: ignore[call-arg]  # settings are keyword-only
    tovi.chain.wait_for(tovi.local, "ab", until="final")  # type: ignore[arg-type]
    tovi.ship.BlockStream("ws://127.0.0.1:8080", window="8")  # type: ignore[arg-type]


def no_such_thing(tx: Transaction) -> None:
    tx.actions = []  # type: ignore[misc]  # read-only property
    tovi.Name("a").extra = 1  # type: ignore[attr-defined]
    tovi.Name("a") < "b"  # type: ignore[operator]  # names order against names only
    tx.sign("5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3")  # type: ignore[arg-type]  # a key, not its text


def value_misuse() -> None:
    tovi.Asset("1.0000 EOS") * 1.5  # type: ignore[operator]
    tovi.Asset.from_decimal(1.5, "4,EOS")  # type: ignore[arg-type]
    PrivateKey.generate("WA")  # type: ignore[arg-type]


async def awaited_rejected() -> None:
    import tovi.aio

    tovi.aio.AsyncAPIClient("http://127.0.0.1:8888", 5.0)  # type: ignore[call-arg]  # settings are keyword-only
    abi: str = await tovi.aio.AsyncAPIClient("http://a").get_abi("eosio")  # type: ignore[assignment]
    tovi.aio.AsyncAPIClient("http://a").wait_for("ab", until="final")  # type: ignore[arg-type]
    tovi.aio.AsyncAPIClient("http://a").link("tx")  # type: ignore[arg-type]
