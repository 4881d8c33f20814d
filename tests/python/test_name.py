import pytest

from tovi import Name


@pytest.mark.parametrize(
    "text, raw",
    [
        ("", bytes(8)),
        ("eosio", bytes.fromhex("0000000000ea3055")),
        ("eosio.token", bytes.fromhex("00a6823403ea3055")),
        ("zzzzzzzzzzzzj", b"\xff" * 8),
    ],
)
def test_text_bytes_and_repr(text, raw):
    n = Name(text)
    assert str(n) == text
    assert bytes(n) == raw
    assert repr(n) == f"<tovi.Name: {text}>"


@pytest.mark.parametrize(
    "text, message",
    [
        ("abcdefghijklmn", 'Name is longer than 13 characters: "abcdefghijklmn"'),
        ("a.", 'Name not properly normalized (given name: "a.", normalized: "a")'),
        ("Eosio", 'Name not properly normalized (given name: "Eosio", normalized: ".osio")'),
        # A long input is quoted cut, with its length.
        ("a" * 1000, 'Name is longer than 13 characters: "' + "a" * 100 + '\u2026" (1000 characters)'),
    ],
)
def test_invalid_names_raise_value_error(text, message):
    with pytest.raises(ValueError) as info:
        Name(text)
    assert str(info.value) == message


def test_argument_binding():
    assert str(Name(name="eosio")) == "eosio"
    with pytest.raises(TypeError) as info:
        Name(5)
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert info.value.__notes__ == ["while processing 'name'"]
    with pytest.raises(TypeError, match=r"Name\(\) missing 1 required positional argument: 'name'"):
        Name()
    with pytest.raises(TypeError, match=r"Name\(\) takes 1 positional argument but 2 were given"):
        Name("a", "b")
    with pytest.raises(TypeError, match=r"Name\(\) got an unexpected keyword argument 'nom'"):
        Name(nom="a")
    with pytest.raises(TypeError, match=r"Name\(\) got multiple values for argument 'name'"):
        Name("a", name="b")


def test_equality_rules():
    n = Name("eosio")
    assert n == Name("eosio")
    assert n == "eosio"
    assert "eosio" == n
    assert n != "eosio."
    assert n != "Eosio"
    assert (Name("a") == 3) is False
    assert (Name("a") != 3) is True
    assert n != Name("eosio.token")
    assert (n == "\ud800") is False  # a lone surrogate is unequal, not an encoding error


def test_no_ordering_and_unhashable():
    with pytest.raises(TypeError):
        Name("a") < Name("b")  # noqa: B015
    with pytest.raises(TypeError):
        hash(Name("a"))
    with pytest.raises(TypeError):
        {Name("a")}  # noqa: B018
    assert Name.__hash__ is None
