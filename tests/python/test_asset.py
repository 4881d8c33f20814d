from decimal import Decimal

import pytest

from tovi import Asset, ExtendedAsset, Name, Symbol

MAX = 2**62 - 1
OUT_OF_RANGE = "amount out of range, max is 2^62-1"


def test_symbol():
    s = Symbol("4,EOS")
    assert (s.precision, s.code, str(s), repr(s)) == (4, "EOS", "4,EOS", "<tovi.Symbol: 4,EOS>")
    assert bytes(s).hex() == "04454f5300000000"
    assert s == Symbol(" 4,EOS ") and s != Symbol("3,EOS") and s != "4,EOS"
    assert len({s, Symbol("4,EOS"), Symbol("0,EOS")}) == 2
    with pytest.raises(ValueError, match="^given precision 19 should be <= max precision 18$"):
        Symbol("19,EOS")
    with pytest.raises(ValueError, match="^missing comma in symbol$"):
        Symbol("4EOS")
    with pytest.raises(TypeError):
        Symbol(4)


def test_asset_parts_and_forms():
    a = Asset("-1.2345 EOS")
    assert (a.units, a.precision, a.code, a.symbol) == (-12345, 4, "EOS", Symbol("4,EOS"))
    assert (str(a), repr(a)) == ("-1.2345 EOS", "<tovi.Asset: -1.2345 EOS>")
    assert bytes(a) == (-12345).to_bytes(8, "little", signed=True) + bytes(Symbol("4,EOS"))
    assert a.to_decimal() == Decimal("-1.2345") and str(a.to_decimal()) == "-1.2345"
    assert str(Asset("0.00 ABC").to_decimal()) == "0.00"
    assert Asset.from_units(-12345, "4,EOS") == a == Asset.from_units(-12345, Symbol("4,EOS"))
    with pytest.raises(ValueError, match="^could not parse amount for asset: invalid digit found in string$"):
        Asset("abc EOS")
    with pytest.raises(TypeError) as info:
        Asset.from_units(1.5, "4,EOS")
    assert info.value.__notes__ == ["while processing 'units'"]
    with pytest.raises(ValueError) as info:
        Asset.from_units(1, "4,")
    assert str(info.value) == "creating symbol from empty string"
    assert info.value.__notes__ == ["while processing 'symbol'"]


def test_equality_order_and_hash():
    one, two = Asset("1.0000 EOS"), Asset("2.0000 EOS")
    assert one < two <= two and two > one >= one and one != two
    assert sorted([two, one]) == [one, two]
    # Equal amounts of different symbols are different assets, and unordered.
    assert Asset("1.0 EOS") != Asset("1.00 EOS") and Asset("1.0000 EOS") != Asset("1.0000 SYS")
    assert one != "1.0000 EOS" and one != 10000
    with pytest.raises(TypeError, match="^assets of different symbols: 4,EOS and 4,SYS$"):
        one < Asset("1.0000 SYS")
    with pytest.raises(TypeError):
        one < 5
    assert len({one, Asset("1.0000 EOS"), two}) == 2


# Every operator at and past both ends of the range: never a wrapped amount.
@pytest.mark.parametrize("compute, expected", [
    (lambda: Asset("1.0000 EOS") + Asset("0.0001 EOS"), "1.0001 EOS"),
    (lambda: Asset("1.0000 EOS") - Asset("2.5000 EOS"), "-1.5000 EOS"),
    (lambda: -Asset("1.0000 EOS"), "-1.0000 EOS"),
    (lambda: Asset("1.5000 EOS") * -3, "-4.5000 EOS"),
    (lambda: 3 * Asset("1.5000 EOS"), "4.5000 EOS"),
    (lambda: Asset("1.0000 EOS") // 3, "0.3333 EOS"),
    (lambda: Asset("-1.0000 EOS") // 3, "-0.3334 EOS"),
    (lambda: Asset("1.0000 EOS") // -3, "-0.3334 EOS"),
    (lambda: Asset.from_units(1, "0,X") // 2**100, "0 X"),
    (lambda: Asset.from_units(-1, "0,X") // 2**100, "-1 X"),
    (lambda: Asset.from_units(0, "0,X") * 2**100, "0 X"),
    (lambda: Asset.from_units(MAX, "0,X") + Asset("0 X"), f"{MAX} X"),
    (lambda: -Asset.from_units(-MAX, "0,X"), f"{MAX} X"),
    (lambda: Asset.from_units(-MAX, "0,X") // -1, f"{MAX} X"),
    (lambda: Asset.from_units(MAX, "0,X") + Asset("1 X"), OUT_OF_RANGE),
    (lambda: Asset.from_units(-MAX, "0,X") - Asset("1 X"), OUT_OF_RANGE),
    (lambda: Asset.from_units(MAX, "0,X") - Asset.from_units(-MAX, "0,X"), OUT_OF_RANGE),
    (lambda: Asset.from_units(MAX, "0,X") * 2, OUT_OF_RANGE),
    (lambda: Asset("1 X") * 2**62, OUT_OF_RANGE),
    (lambda: Asset("1 X") * -(2**100), OUT_OF_RANGE),
    (lambda: Asset.from_units(MAX + 1, "0,X"), OUT_OF_RANGE),
    (lambda: Asset.from_units(-(2**64), "0,X"), OUT_OF_RANGE),
])
def test_arithmetic(compute, expected):
    if expected == OUT_OF_RANGE:
        with pytest.raises(ValueError, match=r"^amount out of range, max is 2\^62-1$"):
            compute()
    else:
        assert str(compute()) == expected


@pytest.mark.parametrize("compute, error, message", [
    (lambda: Asset("1.0000 EOS") + Asset("1.000 EOS"), TypeError, "assets of different symbols: 4,EOS and 3,EOS"),
    (lambda: Asset("1.0000 EOS") - Asset("1.0000 SYS"), TypeError, "assets of different symbols: 4,EOS and 4,SYS"),
    (lambda: Asset("1.0000 EOS") // 0, ZeroDivisionError, "asset divided by zero"),
    (lambda: Asset("1.0000 EOS") * 1.5, TypeError, None),
    (lambda: Asset("1.0000 EOS") * Asset("1.0000 EOS"), TypeError, None),
    (lambda: 1 // Asset("1.0000 EOS"), TypeError, None),
    (lambda: Asset("1.0000 EOS") + 1, TypeError, None),
])
def test_arithmetic_errors(compute, error, message):
    with pytest.raises(error) as info:
        compute()
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("value, expected", [
    (Decimal("1.5"), "1.5000 EOS"),
    (Decimal("-0.0001"), "-0.0001 EOS"),
    (Decimal("1.50000000"), "1.5000 EOS"),
    (Decimal("1E+3"), "1000.0000 EOS"),
    (Decimal("0E-30"), "0.0000 EOS"),
    (7, "7.0000 EOS"),
    (Decimal("461168601842738.7903"), "461168601842738.7903 EOS"),
    (Decimal("-461168601842738.7903"), "-461168601842738.7903 EOS"),
    (Decimal("461168601842738.7904"), OUT_OF_RANGE),
    (10**30, OUT_OF_RANGE),
    (Decimal("0.00001"), "amount 0.00001 needs more decimals than the symbol's precision 4"),
    (Decimal("NaN"), "not a finite decimal number: NaN"),
    (Decimal("-Infinity"), "not a finite decimal number: -Infinity"),
])
def test_from_decimal_is_exact(value, expected):
    if expected.endswith(" EOS"):
        asset = Asset.from_decimal(value, "4,EOS")
        assert str(asset) == expected and asset.to_decimal() == value
    else:
        with pytest.raises(ValueError) as info:
            Asset.from_decimal(value, Symbol("4,EOS"))
        assert str(info.value) == expected


@pytest.mark.parametrize("value", [1.5, 1.0, "1.5", True, None])
def test_from_decimal_refuses_what_could_round(value):
    with pytest.raises(TypeError, match="^a decimal.Decimal or an int is needed, not '.*'$"):
        Asset.from_decimal(value, "4,EOS")


def test_extended_asset():
    e = ExtendedAsset("1.0000 EOS", "eosio.token")
    assert e == ExtendedAsset(Asset("1.0000 EOS"), Name("eosio.token"))
    assert e != ExtendedAsset("1.0000 EOS", "other") and e != "1.0000 EOS@eosio.token"
    assert (e.quantity, e.contract) == (Asset("1.0000 EOS"), "eosio.token")
    assert (str(e), repr(e)) == ("1.0000 EOS@eosio.token", "<tovi.ExtendedAsset: 1.0000 EOS@eosio.token>")
    assert bytes(e) == bytes(Asset("1.0000 EOS")) + bytes(Name("eosio.token"))
    assert len({e, ExtendedAsset("1.0000 EOS", "eosio.token")}) == 1
    with pytest.raises(ValueError, match="^Name not properly normalized"):
        ExtendedAsset("1.0000 EOS", "Eosio")
    with pytest.raises(TypeError) as info:
        ExtendedAsset(1, "eosio.token")
    assert info.value.__notes__ == ["while processing 'quantity'"]
