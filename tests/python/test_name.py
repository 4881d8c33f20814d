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


def test_names_are_keys_hashed_as_their_text_and_ordered_by_value():
    assert hash(Name("eosio")) == hash("eosio") and hash(Name("")) == hash("")
    accounts = {Name("alice"), Name("bob"), "alice"}
    assert accounts == {Name("alice"), Name("bob")} and "bob" in accounts
    balances = {Name("alice"): 1}
    assert balances["alice"] == 1 and balances[Name("alice")] == 1
    # By value: a 13th character counts least, dots sort first.
    names = ["zzzzzzzzzzzzj", "a", "a.b", "a1", "eosio.token", "eosio", "", "zzzzzzzzzzzz1"]
    assert [str(n) for n in sorted(map(Name, names))] == sorted(names, key=lambda t: Name(t).value)
    assert Name("a") < Name("b") <= Name("b") and Name("b") >= Name("a") > Name("")
    with pytest.raises(TypeError):
        Name("a") < "b"  # noqa: B015  (a text is no value: parse it first)