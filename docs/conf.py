"""Sphinx configuration of tovi's reference docs (make docs).

The API pages come from the module's own docstrings (autodoc on the built module);
the signatures get their types from the stubs in python/tovi-stubs, which hold the
same docstrings (tools/stubdocs.py)."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))

import stubdocs  # noqa: E402
import tovi  # noqa: E402

project = "tovi"
author = "the tovi maintainers"
copyright = "2026, the tovi maintainers"
release = version = tovi.__version__

extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon", "sphinx.ext.intersphinx", "myst_parser"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "_generated"]
myst_heading_anchors = 3

html_theme = "furo"
html_title = f"tovi {release}"
html_static_path: list[str] = []

autodoc_default_options = {"undoc-members": False}
napoleon_google_docstring = True
napoleon_numpy_docstring = False
napoleon_use_rtype = False
# No network while building: references to the standard library stay plain text.
intersphinx_mapping: dict[str, tuple[str, str | None]] = {}

nitpicky = True
# Names of the standard library and typing: no inventory to link them to without a network.
nitpick_ignore = [("py:class", n) for n in ("Any", "Self", "datetime.datetime", "decimal.Decimal", "Buffer",
                                            "asyncio.Future", "asyncio.CancelledError",
                                            # private aliases of the stubs, shown by name
                                            "tovi.abi._ArrowArray", "tovi.abi._ArrowStream", "tovi.chain._PermissionLike",
                                            "_PermissionLike")]

STUBS = stubdocs.collect(ROOT / "python" / "tovi-stubs")


def write_api_members():
    """The API page's directives, in the stubs' order: each module's docstring, then its
    classes (with their members), functions and attributes. A name documented in the
    stubs is on the page without anyone listing it."""
    out = []
    for name, e in STUBS.items():
        if e.kind == "module":
            out += [f"## {name}", "", "```{eval-rst}", f".. automodule:: {name}", "```", ""]
        elif STUBS.get(name.rsplit(".", 1)[0], e).kind == "module":  # a module's own class, function, attribute
            out += ["```{eval-rst}"]
            if e.kind == "class":
                members = [m.rsplit(".", 1)[1] for m in STUBS if m.startswith(name + ".")]
                directive = "autoexception" if issubclass(resolve(name), BaseException) else "autoclass"
                out += [f".. {directive}:: {name}"] + ([f"   :members: {', '.join(members)}"] if members else [])
            elif e.kind == "function":
                out += [f".. autofunction:: {name}"]
            else:
                out += [f".. py:data:: {name}", f"   :type: {e.returns}", "", *("   " + line if line else ""
                                                                               for line in e.doc.splitlines())]
            out += ["```", ""]
    target = pathlib.Path(__file__).parent / "_generated" / "api-members.md"
    target.parent.mkdir(exist_ok=True)
    text = "\n".join(out)
    if not target.exists() or target.read_text() != text:
        target.write_text(text)


def resolve(name):
    obj = tovi
    for part in name.split(".")[1:]:
        obj = getattr(obj, part)
    return obj


write_api_members()


def typed_signature(app, what, name, obj, options, signature, return_annotation):
    """The stub's annotated parameters in place of the runtime text signature."""
    entry = STUBS.get(name)
    if entry is None or entry.signature is None:
        return None
    returns = None if entry.kind == "class" else entry.returns
    return entry.signature, returns


def check_docstring(app, what, name, obj, options, lines):
    """The page must show what help() shows: the stubs are the docstrings' only source."""
    entry = STUBS.get(name)
    if entry is not None and what != "module" and not "".join(lines).strip():
        raise RuntimeError(f"{name} has no runtime docstring although python/tovi-stubs gives one")


def setup(app):
    app.connect("autodoc-process-signature", typed_signature)
    app.connect("autodoc-process-docstring", check_docstring)
