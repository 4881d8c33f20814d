import sys
import weakref

import pytest

import tovi


def test_version_and_submodules():
    assert tovi.__version__ == "0.2.18"
    for word in ("abi", "api", "chain", "crypto", "time"):
        sub = getattr(tovi, word)
        assert sub.__name__ == word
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
