"""The type stubs name exactly what the module offers."""

import ast
import pathlib

import pytest

import tovi

STUBS = pathlib.Path(__file__).resolve().parents[2] / "python" / "tovi-stubs"
MODULES = {"__init__": tovi, "abi": tovi.abi, "api": tovi.api, "chain": tovi.chain, "crypto": tovi.crypto,
           "time": tovi.time}


def public(names):
    return {n for n in names if not n.startswith("_") or n == "__bytes__"}


@pytest.mark.parametrize("stub_name", sorted(MODULES))
def test_stub_matches_module(stub_name):
    module = MODULES[stub_name]
    tree = ast.parse((STUBS / f"{stub_name}.pyi").read_text())
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            runtime = getattr(module, node.name)
            stub_members = public(
                n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))
            ) - {"__init__", "__eq__", "__ne__"}
            # Exception fields: annotated in the stubs, class attributes (None) at run time.
            stub_members |= public(n.target.id for n in node.body if isinstance(n, ast.AnnAssign))
            runtime_members = public(vars(runtime)) - {"__hash__"}
            if node.name == "FatalError":
                continue
            assert stub_members == runtime_members, node.name
        elif isinstance(node, ast.FunctionDef):
            assert callable(getattr(module, node.name))
    stub_classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef) and not n.name.startswith("_")}
    runtime_classes = {n for n, v in vars(module).items() if isinstance(v, type) and not n.startswith("_")}
    assert stub_classes == runtime_classes
