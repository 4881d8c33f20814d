"""Runs generated cases through tovi and the peer and compares the outcomes."""

import collections
import json
import time
from dataclasses import dataclass, field

import known
from abigen import describe


@dataclass
class Outcome:
    ok: bool
    text: str  # the bytes in hex, or the refusal's message

    def __str__(self):
        return self.text if self.ok else f"refused: {self.text}"


def tovi_encoder(abi_json):
    """A function (type, value, action) -> Outcome over tovi's ABI of that document (with
    an action name: the value packed as that action's arguments); raises ValueError when
    tovi refuses the document itself."""
    import tovi.abi
    import tovi.chain

    abi = tovi.abi.ABI(abi_json)

    def encode(type_, value, action=""):
        try:
            if action:
                return Outcome(True, tovi.chain.Action("someone", action, [], value, abi=abi).data.hex())
            return Outcome(True, abi.encode(type_, value).hex())
        except ValueError as exc:
            return Outcome(False, str(exc))
        except tovi.FatalError as exc:  # documented for float128 from a number
            return Outcome(False, f"fatal error: {exc}")

    return encode


def peer_outcomes(peer, batch):
    answers = peer("encode", abi=batch.peer_abi,
                   cases=[{"type": c.peer_type, "value": c.peer_value, "action": c.action} for c in batch.cases])
    return [Outcome(True, a["hex"]) if "hex" in a else Outcome(False, a["error"]) for a in answers]


@dataclass
class Tally:
    """What a run saw: cases by outcome, explained differences by entry."""
    cases: int = 0
    same_bytes: int = 0
    both_refuse: int = 0
    faulty_cases: int = 0
    action_cases: int = 0
    known: collections.Counter = field(default_factory=collections.Counter)
    batches: int = 0
    started: float = field(default_factory=time.monotonic)

    def report(self):
        lines = [f"{self.cases} cases in {self.batches} ABIs, {time.monotonic() - self.started:.1f} s: "
                 f"{self.same_bytes} same bytes, {self.both_refuse} refused by both "
                 f"({self.faulty_cases} cases held a deliberate fault, {self.action_cases} were actions' "
                 f"arguments), "
                 f"{sum(self.known.values())} known differences"]
        lines += [f"  {n:6d}  {key}" for key, n in sorted(self.known.items(), key=lambda kv: -kv[1])]
        return "\n".join(lines)


def compare(batch, tovi_results, peer_results, tally):
    """Counts each case; returns the descriptions of the cases nothing explains."""
    failures = []
    tally.batches += 1
    for case, t, p in zip(batch.cases, tovi_results, peer_results):
        tally.cases += 1
        tally.faulty_cases += not case.valid
        tally.action_cases += bool(case.action)
        if t.ok and p.ok and t.text == p.text:
            tally.same_bytes += 1
            continue
        if not t.ok and not p.ok:
            if case.valid:
                failures.append(f"a valid value refused by both\n{describe(batch, case)}\ntovi: {t}\npeer: {p}")
            tally.both_refuse += 1
            continue
        entry = known.explain(case, t.ok, p.ok, False)
        if entry is None:
            failures.append(f"tovi and the peer disagree\n{describe(batch, case)}\ntovi: {t}\npeer: {p}")
        else:
            tally.known[entry.id] += 1
    return failures


def run_batch(peer, batch, tally):
    try:
        encode = tovi_encoder(json.dumps(batch.abi))
    except ValueError as exc:
        return [f"tovi refuses a valid ABI: {exc}\n{json.dumps(batch.abi)}"]
    return compare(batch, [encode(c.type, c.value, c.action) for c in batch.cases], peer_outcomes(peer, batch), tally)
