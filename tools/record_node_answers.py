"""Records the real node's answers to the requests of tools/localchain/localchain/answers.py
into tests/data/node_answers.json (run again when the node changes):

    .venv/bin/python tools/record_node_answers.py        # NODEOS or ../shared/node

A fresh chain is bootstrapped as `make test-node` does. Values that differ from run to run
(IDs, times, block numbers) are kept as recorded: the stand-in's test compares shapes."""

import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "localchain"))

from localchain import LocalChain  # noqa: E402
from localchain.answers import collect  # noqa: E402


def main():
    with LocalChain() as chain:
        chain.bootstrap()
        chain.wait_api_node()
        answers = collect(chain.producer, read_only_url=chain.api)
    out = ROOT / "tests" / "data" / "node_answers.json"
    out.write_text(json.dumps(answers, indent=1, sort_keys=True) + "\n")
    print(f"{len(answers)} answers in {out.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
