"""The docstrings of the tovi module, read from its type stubs.

The stubs in python/tovi-stubs hold the one text of every public docstring. This file
reads them and writes the C++ header the module is compiled with: for each public
module, class, function, method and property, its dotted name and the docstring the
object gets at run time (for callables, first the text-signature line CPython reads,
"name($self, a, b=None)\\n--\\n\\n", built from the stub's parameters). The tests and
the reference docs use the same reader, so help(), the stubs and the docs say the same.

    python tools/stubdocs.py python/tovi-stubs OUTPUT.hpp

Only the standard library is used: the build runs this with the interpreter it builds for.
"""

from __future__ import annotations

import ast
import copy
import dataclasses
import inspect
import pathlib
import sys

# Members CPython fills from type slots: their docstrings are CPython's own.
SLOT_DUNDERS = frozenset({
    "__new__", "__init__", "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__hash__",
    "__str__", "__repr__", "__bool__", "__len__", "__iter__", "__next__", "__aiter__", "__anext__",
    "__contains__", "__getitem__", "__call__", "__add__", "__sub__", "__mul__", "__truediv__", "__floordiv__",
    "__mod__", "__neg__", "__pos__", "__abs__", "__radd__", "__rsub__", "__rmul__", "__int__", "__float__", "__index__",
})


class StubError(Exception):
    """A stub that cannot give a runtime docstring (the message says what to change)."""


@dataclasses.dataclass
class Entry:
    name: str                    # dotted name, e.g. "tovi.chain.Action.decode_data"
    kind: str                    # module, class, function, method, staticmethod, classmethod, property,
                                 # data (a module attribute: documented in the reference docs only)
    doc: str                     # the cleaned docstring
    text_signature: str | None   # "decode_data($self)" for callables, None otherwise
    signature: str | None = None  # the annotated parameters, "(self, abi: ABI)", for the reference docs
    returns: str | None = None    # the return annotation, "Any"
    file: str = ""               # the stub file and line, for messages
    line: int = 0

    @property
    def runtime_doc(self) -> str:
        """The text CPython is given: the signature line, then the docstring."""
        if self.text_signature is None:
            return self.doc
        return f"{self.text_signature}\n--\n\n{self.doc}"


def module_name(path: pathlib.Path) -> str:
    return "tovi" if path.stem == "__init__" else f"tovi.{path.stem}"


def decorators(node: ast.FunctionDef) -> set[str]:
    names = set()
    for d in node.decorator_list:
        if isinstance(d, ast.Name):
            names.add(d.id)
        elif isinstance(d, ast.Attribute):
            names.add(d.attr)
    return names


def text_signature(node: ast.FunctionDef, shown_name: str, first: str | None, where: str) -> str:
    """CPython's text signature for a def of the stubs: parameters without annotations,
    defaults as written; `first` replaces the first parameter ("$self", "$type") or
    drops it (None with a bound first parameter is given as "")."""
    a = node.args
    parts: list[str] = []
    positional = a.posonlyargs + a.args
    defaults: list[ast.expr | None] = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    for i, (arg, default) in enumerate(zip(positional, defaults)):
        if i == 0 and first is not None:
            if first:
                parts.append(first)
            if i == len(a.posonlyargs) - 1:
                parts.append("/")
            continue
        parts.append(arg.arg + ("" if default is None else "=" + default_text(default, arg.arg, where)))
        if a.posonlyargs and i == len(a.posonlyargs) - 1:
            parts.append("/")
    if a.vararg:
        parts.append("*" + a.vararg.arg)
    elif a.kwonlyargs:
        parts.append("*")
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        parts.append(arg.arg + ("" if default is None else "=" + default_text(default, arg.arg, where)))
    if a.kwarg:
        parts.append("**" + a.kwarg.arg)
    # A first parameter given as "" (static methods through __new__) leaves a lone "/".
    if parts and parts[0] == "/":
        parts.pop(0)
    return f"{shown_name}({', '.join(parts)})"


def default_text(node: ast.expr, param: str, where: str) -> str:
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        raise StubError(f"{where}: give the default value of '{param}' itself, not '...': "
                        "the runtime signature shows it")
    try:
        value = ast.literal_eval(node)
    except ValueError:
        raise StubError(f"{where}: the default of '{param}' ({ast.unparse(node)}) must be a literal "
                        "for the runtime signature") from None
    if isinstance(value, str):  # the module's signature reader takes double quotes
        if '"' in value or "\\" in value:
            raise StubError(f"{where}: the default of '{param}' holds a quote or backslash")
        return f'"{value}"'
    return ast.unparse(node)


class Qualify(ast.NodeTransformer):
    """Writes the stub's own and imported class names with their module, so that the
    reference docs link them (`APIClient` in chain.pyi is `tovi.api.APIClient`)."""

    def __init__(self, names: dict[str, str]):
        self.names = names

    def visit_Name(self, node: ast.Name) -> ast.AST:
        full = self.names.get(node.id)
        return ast.parse(full, mode="eval").body if full else node


def qualified_names(tree: ast.Module, mod: str) -> dict[str, str]:
    names = {n.name: f"{mod}.{n.name}" for n in tree.body if isinstance(n, ast.ClassDef)}
    for n in tree.body:
        if isinstance(n, ast.ImportFrom) and n.level == 1:
            for alias in n.names:  # "from .api import APIClient", "from . import api"
                full = f"tovi.{n.module}.{alias.name}" if n.module else f"tovi.{alias.name}"
                names[alias.asname or alias.name] = full
    return names


def annotated(node: ast.FunctionDef, drop_first: bool, qualify: Qualify) -> tuple[str, str | None]:
    """The parameters with their annotations, for the reference docs."""
    node = qualify.visit(copy.deepcopy(node))
    args = node.args
    if drop_first:
        args = ast.arguments(**{f: getattr(args, f) for f in args._fields})
        if args.posonlyargs:
            args.posonlyargs = args.posonlyargs[1:]
        else:
            args.args = args.args[1:]
    fn = ast.FunctionDef(name="f", args=args, body=[ast.Pass()], decorator_list=[], returns=None,
                         type_params=[])
    text = ast.unparse(ast.fix_missing_locations(fn))
    params = text[len("def f"):text.rindex(":")]
    return params, (ast.unparse(node.returns) if node.returns is not None else None)


def docstring(node: ast.AST) -> str | None:
    doc = ast.get_docstring(node, clean=True)  # type: ignore[arg-type]
    return doc


def collect(stub_dir: pathlib.Path | str) -> dict[str, Entry]:
    """Every documented public object of the stubs, by dotted name."""
    stub_dir = pathlib.Path(stub_dir)
    entries: dict[str, Entry] = {}

    def add(entry: Entry) -> None:
        if entry.name in entries:
            raise StubError(f"{entry.file}:{entry.line}: {entry.name} is documented twice")
        entries[entry.name] = entry

    for path in sorted(stub_dir.glob("*.pyi")):
        tree = ast.parse(path.read_text(), str(path))
        mod = module_name(path)
        qualify = Qualify(qualified_names(tree, mod))
        rel = f"python/tovi-stubs/{path.name}"
        doc = docstring(tree)
        if doc is not None:
            add(Entry(mod, "module", doc, None, file=rel, line=1))
        for node, after in zip(tree.body, tree.body[1:] + [None]):
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and after is not None:
                # An attribute docstring: a string right after the annotated name.
                if isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant) and \
                        isinstance(after.value.value, str):
                    add(Entry(f"{mod}.{node.target.id}", "data", inspect.cleandoc(after.value.value), None, None,
                              ast.unparse(qualify.visit(copy.deepcopy(node.annotation))), rel, node.lineno))
            elif isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
                add_function(add, node, mod, rel, None, qualify)
            elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                add_class(add, node, mod, rel, qualify)
    return entries


def add_class(add, node: ast.ClassDef, mod: str, rel: str, qualify: Qualify) -> None:
    name = f"{mod}.{node.name}"
    where = f"{rel}:{node.lineno}"
    doc = docstring(node)
    if doc is None:
        raise StubError(f"{where}: class {node.name} has no docstring")
    ctor = next((n for n in node.body if isinstance(n, ast.FunctionDef) and n.name in ("__new__", "__init__")),
                None)
    sig = params = None
    if ctor is not None:
        sig = text_signature(ctor, node.name, "", where)
        params, _ = annotated(ctor, True, qualify)
    add(Entry(name, "class", doc, sig, params, None, rel, node.lineno))
    seen: set[str] = set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            if item.name.startswith("_") and not (item.name.startswith("__") and item.name.endswith("__")):
                continue
            if item.name in seen:  # overloads: the first one carries the docstring
                continue
            seen.add(item.name)
            if item.name in SLOT_DUNDERS and docstring(item) is None:
                continue
            add_function(add, item, name, rel, node.name, qualify)


def add_function(add, node: ast.FunctionDef, owner: str, rel: str, cls: str | None, qualify: Qualify) -> None:
    name = f"{owner}.{node.name}"
    where = f"{rel}:{node.lineno}"
    doc = docstring(node)
    if doc is None:
        raise StubError(f"{where}: {name} has no docstring")
    deco = decorators(node)
    if "overload" in deco:
        # One runtime signature cannot show several: the docstring only.
        add(Entry(name, "function" if cls is None else "method", doc, None, None, None, rel, node.lineno))
        return
    if "property" in deco:
        _, returns = annotated(node, True, qualify)
        add(Entry(name, "property", doc, None, None, returns, rel, node.lineno))
        return
    if cls is None:
        kind, first = "function", None
    elif "staticmethod" in deco:
        kind, first = "staticmethod", None
    elif "classmethod" in deco:
        kind, first = "classmethod", "$type"
    else:
        kind, first = "method", "$self"
    sig = text_signature(node, node.name, first, where)
    params, returns = annotated(node, first is not None, qualify)
    add(Entry(name, kind, doc, sig, params, returns, rel, node.lineno))


def cxx_string(text: str) -> str:
    out = []
    for line in text.splitlines(keepends=True):
        esc = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        esc = "".join(c if 32 <= ord(c) < 127 else f"\\u{ord(c):04x}" for c in esc)
        out.append(f'"{esc}"')
    return "\n        ".join(out) if out else '""'


def header(entries: dict[str, Entry]) -> str:
    lines = [
        "// Generated by tools/stubdocs.py from python/tovi-stubs: edit the docstrings there.",
        "#pragma once",
        "",
        '#include "support/signature.hpp"',
        "",
        "namespace tovi::py {",
        "",
        "// The docstring of a public object by its dotted name: Docstring<\"tovi.chain.Action\">::text",
        "// (for callables, the signature line first), ::attribute (the last name). A name the",
        "// stubs do not document stops the build here: add its docstring to the stub.",
        "template <FixedString Name>",
        "struct Docstring {",
        '    static_assert(sizeof(Name) == 0, "no docstring with this name in python/tovi-stubs");',
        "};",
        "",
    ]
    for e in entries.values():
        if e.kind == "data":
            continue
        lines += [
            "template <>",
            f'struct Docstring<"{e.name}"> {{',
            f'    static constexpr const char* attribute = "{e.name.rsplit(".", 1)[-1]}";',
            f"    static constexpr FixedString text{{{cxx_string(e.runtime_doc)}}};",
            "};",
        ]
    lines += ["", "}  // namespace tovi::py", ""]
    return "\n".join(lines)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        entries = collect(argv[1])
    except (StubError, SyntaxError) as e:
        print(f"stubdocs: {e}", file=sys.stderr)
        return 1
    out = pathlib.Path(argv[2])
    text = header(entries)
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        tmp = out.with_suffix(".tmp")
        tmp.write_text(text)
        tmp.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
