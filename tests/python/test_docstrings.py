"""Docstrings: the stubs in python/tovi-stubs are their one source (tools/stubdocs.py
turns them into the header the module is built with). The module must show exactly
the stubs' text and signatures, every public name must have one, and each docstring
follows the house form: a one-line summary, then Args, Returns and Raises sections."""

import ast
import inspect
import pathlib
import re
import sys
import types

import pytest

import tovi

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import stubdocs  # noqa: E402

ENTRIES = stubdocs.collect(ROOT / "python" / "tovi-stubs")
MODULES = [tovi, tovi.abi, tovi.api, tovi.chain, tovi.crypto, tovi.time]
FIX = ("rebuild the module (make build) after editing python/tovi-stubs; if it still differs, python/*.cpp "
       "gives a text of its own instead of doc(\"<dotted name>\") (see HACKING.md)")


def resolve(name):
    parts = name.split(".")
    obj = tovi
    for part in parts[1:]:
        obj = inspect.getattr_static(obj, part) if isinstance(obj, type) else getattr(obj, part)
    return obj


def runtime_public_names():
    """Dotted names of the module's own public modules, classes, functions, methods and
    properties (not the slots CPython documents itself)."""
    own = (types.BuiltinFunctionType, types.MethodDescriptorType, types.GetSetDescriptorType, staticmethod,
           classmethod, types.ClassMethodDescriptorType)
    for module in MODULES:
        prefix = module.__name__
        yield prefix
        for attr, value in vars(module).items():
            if attr.startswith("_"):
                continue
            if isinstance(value, type) and value.__module__ == prefix:
                yield f"{prefix}.{attr}"
                for member, descr in vars(value).items():
                    if isinstance(descr, own) and (not member.startswith("_") or member == "__bytes__"):
                        yield f"{prefix}.{attr}.{member}"
            elif isinstance(value, types.BuiltinFunctionType):
                yield f"{prefix}.{attr}"


def test_every_public_name_has_a_stub_docstring():
    missing = sorted(set(runtime_public_names()) - set(ENTRIES))
    assert not missing, f"no docstring in python/tovi-stubs for: {', '.join(missing)}; add one there (see HACKING.md)"


@pytest.mark.parametrize("name", sorted(n for n, e in ENTRIES.items() if e.kind != "data"))
def test_runtime_docstring_is_the_stubs(name):
    entry = ENTRIES[name]
    obj = resolve(name)
    if isinstance(obj, staticmethod):
        obj = obj.__func__
    assert inspect.cleandoc(obj.__doc__ or "") == entry.doc, f"{name}: the module's docstring differs: {FIX}"
    if entry.kind in ("class", "function", "method", "staticmethod", "classmethod"):
        expected = None if entry.text_signature is None else entry.text_signature[entry.text_signature.index("("):]
        assert obj.__text_signature__ == expected, (
            f"{name}: the call signature in python/*.cpp is {obj.__text_signature__}, the stub's "
            f"({entry.file}:{entry.line}) is {expected}: make them agree")
        if expected is not None:
            inspect.signature(obj)  # the text signature parses


SECTION = re.compile(r"^(Args|Returns|Raises):$", re.MULTILINE)


def sections(doc):
    """{section name: its text} of a Google-style docstring."""
    found = {}
    matches = list(SECTION.finditer(doc))
    for m, nxt in zip(matches, matches[1:] + [None]):
        found[m.group(1)] = doc[m.end():nxt.start() if nxt else len(doc)]
    return [m.group(1) for m in matches], found


@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_docstring_form(name):
    entry = ENTRIES[name]
    where = f"{entry.file}:{entry.line} ({name})"
    lines = entry.doc.splitlines()
    assert lines and lines[0].strip().endswith("."), f"{where}: the first line is a one-sentence summary"
    assert len(lines) == 1 or lines[1] == "", f"{where}: a blank line follows the summary"
    order, found = sections(entry.doc)
    assert order == sorted(order, key=["Args", "Returns", "Raises"].index) and len(set(order)) == len(order), \
        f"{where}: sections come once each, in the order Args, Returns, Raises"
    if entry.signature is not None:
        a = ast.parse(f"def f{entry.signature}: pass").body[0].args
        params = [p.arg for p in a.posonlyargs + a.args]
        params += [f"*{a.vararg.arg}"] if a.vararg else []
        params += [p.arg for p in a.kwonlyargs]
        params += [f"**{a.kwarg.arg}"] if a.kwarg else []
        documented = re.findall(r"^    (\*{0,2}\w+):", found.get("Args", ""), re.MULTILINE)
        assert documented == params, f"{where}: Args lists {documented}, the parameters are {params}"
    if entry.kind in ("function", "method", "staticmethod", "classmethod") and entry.returns not in (None, "None"):
        assert "Returns" in found, f"{where}: a Returns section says what comes back"

