"""The core's log events in Python's logging: one logger per target, records only for
loggers enabled at the level, configuration changes followed from one call to the next."""

import logging
import subprocess
import sys

import pytest

from tovi.chain import Action

TRANSFER = {"from": "alice", "to": "bob", "quantity": "1.0000 SYS", "memo": "hi"}


class Records(logging.Handler):
    def __init__(self):
        super().__init__(level=1)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def records():
    """A handler on the "tovi" logger; every tovi logger back to NOTSET afterwards."""
    handler = Records()
    top = logging.getLogger("tovi")
    top.addHandler(handler)
    yield handler.records
    top.removeHandler(handler)
    for name in ("tovi", "tovi.abi.serializer", "tovi.types.antelopevalue", "tovi.bytestream", "tovi.chain"):
        logging.getLogger(name).setLevel(logging.NOTSET)


def by_logger(records):
    return {r.name for r in records}


def test_records_reach_the_logger_of_their_target(records):
    logging.getLogger("tovi.types.antelopevalue").setLevel(logging.INFO)
    Action("eosio.token", "transfer", [], TRANSFER)
    assert by_logger(records) == {"tovi.types.antelopevalue"}
    first = records[0]
    assert (first.levelname, first.getMessage()) == ("INFO", 'from_variant typename=name v="alice"')
    assert first.tovi_fields == {"typename": "name", "v": '"alice"'}
    assert first.tovi_target == "tovi::types::antelopevalue"
    assert [r.tovi_fields["typename"] for r in records] == ["name", "name", "asset", "string"]


def test_levels_are_followed_from_call_to_call(records):
    packed = Action("eosio.token", "transfer", [], TRANSFER)
    assert records == []  # nothing is enabled below WARNING by default
    logging.getLogger("tovi.bytestream").setLevel(5)
    packed.decode_data()
    assert by_logger(records) == {"tovi.bytestream"}
    assert {r.levelname for r in records} == {"TRACE"}
    records.clear()
    # Enabling a parent enables its children; the spans of a thread travel with its events.
    logging.getLogger("tovi.bytestream").setLevel(logging.NOTSET)
    logging.getLogger("tovi").setLevel(logging.DEBUG)
    packed.decode_data()
    assert by_logger(records) == {"tovi.abi.serializer", "tovi.types.antelopevalue"}
    leaf = next(r for r in records if r.name == "tovi.types.antelopevalue")
    assert leaf.tovi_spans == []  # decoding opens no serializer span
    Action("eosio.token", "transfer", [], TRANSFER)
    nested = [r for r in records if r.name == "tovi.types.antelopevalue" and r.getMessage().startswith("from_variant")]
    assert nested and all(r.tovi_spans == ["encode_variant_", "encode_variant_"] for r in nested)
    records.clear()
    logging.getLogger("tovi").setLevel(logging.WARNING)
    packed.decode_data()
    assert records == []


def test_a_failed_packing_logs_only_what_the_call_did(records):
    logging.getLogger("tovi.types.antelopevalue").setLevel(logging.INFO)
    with pytest.raises(ValueError):
        Action("eosio.token", "transfer", [], {**TRANSFER, "memo": 5})
    # The error's path is found by encoding parts again; those encodings log nothing.
    assert [r.tovi_fields["v"] for r in records] == ['"alice"', '"bob"', '"1.0000 SYS"', "5"]


def test_nothing_is_printed_without_configuration(node):
    # A refused push logs its console output at WARN: with logging unconfigured, those
    # records go nowhere (no "last resort" printing).
    script = f"""
import tovi
from tovi.chain import push_action
from tovi.crypto import PrivateKey
try:
    push_action(tovi.api.APIClient({node.url!r}), "alice", PrivateKey.eosio_dev(), "eosio.token", "transfer",
                {{"from": "alice", "to": "bob", "quantity": "999999999.0000 SYS", "memo": "x"}})
except ValueError as e:
    assert str(e).startswith("Nodeos error"), e
import logging
assert logging.getLogger("tovi.chain").isEnabledFor(logging.WARNING)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


def test_every_call_follows_the_configuration_and_logging_keeps_its_caches():
    # Unpickling is the first call of the process here: it logs as configured, the same
    # as it does after other calls, and tovi leaves logging's own level caches alone.
    from tovi.chain import Transaction
    tx = Transaction({"expiration": "2024-01-02T03:04:05", "ref_block_num": 1, "ref_block_prefix": 2,
                      "actions": [{"account": "eosio.token", "name": "transfer", "authorization": [],
                                   "data": TRANSFER}]})
    script = """
import logging, pickle, sys
records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append(record.getMessage())
logging.getLogger("tovi").addHandler(Keep())
logging.getLogger("tovi").setLevel(1)
data = sys.stdin.buffer.read()
counts = []
for _ in range(2):
    records.clear()
    pickle.loads(data)
    counts.append(len(records))
import tovi
tovi.Name("alice")
records.clear()
pickle.loads(data)
counts.append(len(records))
caches = [logging.root._cache] + [l._cache for l in logging.Logger.manager.loggerDict.values()
                                  if isinstance(l, logging.Logger)]
assert all(isinstance(k, int) and isinstance(v, bool) for c in caches for k, v in c.items()), caches
print(counts)
"""
    import pickle
    done = subprocess.run([sys.executable, "-c", script], input=pickle.dumps(tx), capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    counts = eval(done.stdout)
    assert counts[0] > 0 and len(set(counts)) == 1, counts
