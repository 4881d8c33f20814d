"""Differential tests: random ABIs and values, encoded by tovi and by an independent
implementation; both must give the same bytes or both refuse (known.py lists the known
differences). The hypothesis profile (tests/conftest.py) sets the number of cases, a
batch of BATCH cases an example; DIFF_CASES, when set, sets it for the run with tovi."""

import base64
import json
import os

import pytest
from abigen import batches
from hypothesis import given, settings
from runner import Outcome, Tally, compare, peer_outcomes, run_batch

from devnode import DevNode, abi

# The number of cases of the run with tovi when set (make test-diff); else the profile
# decides.
CASES = int(os.environ.get("DIFF_CASES") or 0)
BATCH = 10
TEST_ABI = os.path.join(os.path.dirname(__file__), "..", "data", "testcontract.abi.json")


def _settings(cases=0):
    """The profile's settings for `cases` cases, BATCH to an example; without a count,
    as many batches as the profile has examples."""
    batches = max(1, cases // BATCH) if cases else settings().max_examples
    # The short round is the same every time; a long one explores.
    return settings(max_examples=batches, database=None, derandomize=batches * BATCH <= 1000)


def test_encodings_agree(peer, report):
    import tovi.abi

    if not hasattr(tovi.abi.ABI, "encode"):
        pytest.skip("ABI.encode not available")
    tally = Tally()

    @_settings(CASES)
    @given(batches(BATCH))
    def check(batch):
        failures = run_batch(peer, batch, tally)
        assert not failures, f"{len(failures)} case(s), the first:\n{failures[0]}"

    check()
    report("differential run: " + tally.report())


def test_peer_side_alone(peer, report):
    """The generator and the peer without tovi, against a stand-in that accepts exactly
    the valid cases (and writes the peer's bytes): the peer's refusals of valid values
    and its acceptance of faulty ones must each be a known difference."""
    tally = Tally()

    @_settings()
    @given(batches(BATCH))
    def check(batch):
        results = peer_outcomes(peer, batch)
        stand_in = [Outcome(True, p.text if p.ok else "(bytes)") if case.valid else Outcome(False, "faulty")
                    for case, p in zip(batch.cases, results)]
        failures = compare(batch, stand_in, results, tally)
        assert not failures, f"{len(failures)} case(s), the first:\n{failures[0]}"

    check()
    report("peer alone: " + tally.report())


def test_peer_reads_the_local_node_binary_abi(peer):
    """The local node's binary ABI writer against the peer's reader (which drops error
    messages and ABI extensions)."""
    with DevNode(contracts={"testcontract": TEST_ABI}) as node:
        doc = node.chain.abis["testcontract"].doc
        raw = base64.b64decode(node.dispatch("/v1/chain/get_raw_abi",
                                             json.dumps({"account_name": "testcontract"}).encode())[1]["abi"])
    seen = peer("abi_from_binary", hex=raw.hex())
    expected = {k: v for k, v in doc.items() if k not in ("error_messages", "abi_extensions")}
    assert {k: seen[k] for k in expected} == expected
    assert abi.from_binary(bytes.fromhex(peer("abi_to_binary", abi=doc)["hex"])) == {
        **doc, "error_messages": [], "abi_extensions": []}
