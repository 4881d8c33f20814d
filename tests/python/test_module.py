import importlib.metadata
import pathlib
import re
import sys
import tomllib
import weakref

import pytest

import tovi

ROOT = pathlib.Path(__file__).resolve().parents[2]


def project_version():
    """The version written once, in project() of CMakeLists.txt, read there by the rule
    pyproject.toml gives the wheel's build for the package version."""
    rule = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["metadata"]["version"]
    found = re.search(rule["regex"], (ROOT / rule["input"]).read_text())
    assert found, f"pyproject.toml's version rule finds nothing in {rule['input']}"
    return found["value"]


def installed_distribution():
    """The installed package tovi was imported from (a wheel's), or None (a build folder)."""
    try:
        dist = importlib.metadata.distribution("tovi")
    except importlib.metadata.PackageNotFoundError:
        return None
    module = pathlib.Path(tovi.__file__).resolve()
    return dist if any(pathlib.Path(dist.locate_file(f)).resolve() == module for f in dist.files or ()) else None


def test_version_and_submodules():
    assert tovi.__version__ == project_version()
    if (dist := installed_distribution()) is not None:
        assert dist.version == tovi.__version__
    for word in ("abi", "aio", "api", "chain", "crypto", "ship", "time"):
        sub = getattr(tovi, word)
        assert sub.__name__ == f"tovi.{word}"
        assert sys.modules[f"tovi.{word}"] is sub


def test_dotted_imports_work():
    import tovi.time  # noqa: F401

    assert sys.modules["tovi.time"] is tovi.time


def test_classes_are_final_and_carry_signatures():
    assert tovi.Name.__module__ == "tovi"
    assert tovi.Name.__qualname__ == "Name"
    assert tovi.Name.__text_signature__ == "(name)"
    with pytest.raises(TypeError):
        type("X", (tovi.Name,), {})
    assert not hasattr(tovi.Name("a"), "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(tovi.Name("a"))


def test_fatal_error_is_not_an_exception():
    assert issubclass(tovi.FatalError, BaseException)
    assert not issubclass(tovi.FatalError, Exception)


def test_second_interpreter_is_refused():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed, match="ImportError"):
            interp.exec("import tovi")
    finally:
        interp.close()
