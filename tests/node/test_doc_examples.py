"""Every Python block of README.md and docs/ on the real node, as tests/python/test_examples.py
runs them on the stand-in: each file on a fresh chain, `tovi.local` pointing at its
producer and TOVI_API_NODE at its API node (for retries, which a producer refuses)."""

import doctest
import importlib.util
import pathlib
import re

import pytest

import tovi
import tovi.api

# The stand-in's run of the same blocks: its way of finding them.
_spec = importlib.util.spec_from_file_location(
    "stand_in_examples", pathlib.Path(__file__).resolve().parents[1] / "python" / "test_examples.py")
_examples = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_examples)
FILES, ROOT, python_blocks = _examples.FILES, _examples.ROOT, _examples.python_blocks

WITH_BLOCKS = [path for path in FILES if list(python_blocks(path))]


@pytest.mark.parametrize("path", WITH_BLOCKS, ids=lambda p: str(p.relative_to(ROOT)))
def test_python_blocks_run_on_the_real_node(path, fresh_chain, monkeypatch):
    monkeypatch.setattr(tovi, "local", tovi.api.APIClient(fresh_chain.producer))
    monkeypatch.setenv("TOVI_API_NODE", fresh_chain.api)
    namespace = {"__name__": "__main__"}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS, verbose=False)
    rel = path.relative_to(ROOT)
    for line, body in python_blocks(path):
        name = f"{rel}:{line}"
        if re.search(r"^\s*>>>", body, re.MULTILINE):
            test = parser.get_doctest(body, namespace, name, str(path), line - 1)
            out = []
            result = runner.run(test, out=out.append, clear_globs=False)
            namespace.update(test.globs)
            assert result.failed == 0, f"{name}: the session's output differs on the real node\n" + "".join(out)
        else:
            exec(compile(body, name, "exec"), namespace)
