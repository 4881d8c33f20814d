"""Every Python block of README.md and docs/ runs as a reader would run it.

The blocks of one file run in order in one namespace, against a fresh local node that
`tovi.local` points at for the run. A block written as a session (`>>>` lines) is run
by doctest and its shown results and errors must match; any other Python block runs
as a script and must not raise.
"""

import doctest
import pathlib
import re

import pytest

import tovi
import tovi.api

ROOT = pathlib.Path(__file__).resolve().parents[2]
FILES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
FENCE = re.compile(r"^(?P<indent> *)(?P<fence>```+|~~~+)(?P<info>[^\n]*)\n(?P<body>.*?)^(?P=indent)(?P=fence)\s*$",
                   re.MULTILINE | re.DOTALL)
PYTHON = {"python", "py", "pycon", "python3"}


def python_blocks(path):
    """(line number, text) of each Python block of a Markdown file."""
    text = path.read_text()
    for m in FENCE.finditer(text):
        info = m.group("info").strip().strip("{}").split()
        if info and info[0].lower() in PYTHON or info[:2] == ["code-block", "python"]:
            body = m.group("body")
            if m.group("indent"):
                body = re.sub(rf"^{m.group('indent')}", "", body, flags=re.MULTILINE)
            yield text.count("\n", 0, m.start("body")) + 1, body


def test_blocks_are_found():
    # A change of fence syntax must not turn this test into one that checks nothing.
    assert len(list(python_blocks(ROOT / "README.md"))) >= 1


@pytest.mark.parametrize("path", FILES, ids=lambda p: str(p.relative_to(ROOT)))
def test_python_blocks_run(path, fresh_node, monkeypatch):
    blocks = list(python_blocks(path))
    if not blocks:
        pytest.skip("no Python block")
    monkeypatch.setattr(tovi, "local", tovi.api.APIClient(fresh_node.url))
    namespace = {"__name__": "__main__"}
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS, verbose=False)
    rel = path.relative_to(ROOT)
    for line, body in blocks:
        name = f"{rel}:{line}"
        if re.search(r"^\s*>>>", body, re.MULTILINE):
            test = parser.get_doctest(body, namespace, name, str(path), line - 1)
            out = []
            result = runner.run(test, out=out.append, clear_globs=False)
            namespace.update(test.globs)  # the doctest ran on a copy
            assert result.failed == 0, f"{name}: the session's output differs\n" + "".join(out)
        else:
            exec(compile(body, name, "exec"), namespace)
