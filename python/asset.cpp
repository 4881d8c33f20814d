// The top-level classes tovi.Symbol, tovi.Asset and tovi.ExtendedAsset: token symbols
// and amounts, with exact arithmetic whose range is checked.
#include "asset.hpp"

#include <algorithm>
#include <limits>

namespace tovi::py {

// Accepts either a Symbol object or a str that Symbol::make parses. It returns false when it
// fails, having raised the error, and on success writes the value into the storage.
bool ArgOf<SymbolArg>::load(PyObject* obj, Storage& s) {
    // An object of the class is used as it is. When the instance yields no value, the load fails
    // without trying the text path.
    if (As<Symbol> symbol(obj); symbol.instance()) {
        if (!symbol) return false;
        s.value = *symbol;
        return true;
    }
    // Anything that is neither a Symbol nor a str is refused here, before any parsing.
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "Symbol");
        return false;
    }
    std::string_view text;
    if (!str_view(obj, text)) return false;
    auto parsed = Symbol::make(text);
    // A parse failure is raised through raise_error, so the argument reports the same error as the
    // constructor does for the same text.
    if (!parsed) {
        raise_error(Op::Any, parsed.error());
        return false;
    }
    s.value = *parsed;
    return true;
}

// Follows the same path as the Symbol argument: an Asset object is taken as it is, and a str such
// as "1.0000 EOS" goes through Asset::from_string.
bool ArgOf<AssetArg>::load(PyObject* obj, Storage& s) {
    if (As<Asset> asset(obj); asset.instance()) {
        if (!asset) return false;
        s.value = *asset;
        return true;
    }
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "Asset");
        return false;
    }
    std::string_view text;
    if (!str_view(obj, text)) return false;
    auto parsed = Asset::from_string(text);
    if (!parsed) {
        raise_error(Op::Any, parsed.error());
        return false;
    }
    s.value = *parsed;
    return true;
}

// Follows the same path again for names. Name::make parses the text, for example "eosio.token".
bool ArgOf<NameArg>::load(PyObject* obj, Storage& s) {
    if (As<Name> name(obj); name.instance()) {
        if (!name) return false;
        s.value = *name;
        return true;
    }
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "Name");
        return false;
    }
    std::string_view text;
    if (!str_view(obj, text)) return false;
    auto parsed = Name::make(text);
    if (!parsed) {
        raise_error(Op::Any, parsed.error());
        return false;
    }
    s.value = *parsed;
    return true;
}

Py_hash_t hash_of_binary(const Bytes& bytes) {
    // The size is cast to Py_ssize_t because Py_HashBuffer takes a signed length.
    return Py_HashBuffer(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

namespace {

// ---- Symbol

Result<Symbol, InvalidSymbol> make_symbol(std::string_view text) { return Symbol::make(text); }
unsigned symbol_precision(const Symbol& s) { return s.decimals(); }
std::string symbol_code(const Symbol& s) { return s.code().to_string(); }
std::string symbol_text(const Symbol& s) { return s.to_string(); }

// Returns 0 for any object that is not a Symbol, so comparing with the text "4,EOS" gives False
// rather than NotImplemented. It returns -1 when a Symbol instance cannot be read, and otherwise 1
// or 0 from operator==.
int symbol_equals(const Symbol& mine, PyObject* other) {
    As<Symbol> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

// Symbols with the same binary form hash alike, which keeps hashing consistent with symbol_equals.
Py_hash_t symbol_hash(const Symbol& s) { return hash_of_binary(binary(s)); }

// str and repr both use symbol_text, and the constructor parses text with Symbol::make.
const ClassDef<Symbol,
               constructor<"tovi.Symbol", &make_symbol>,
               getter<"tovi.Symbol.precision", &symbol_precision>,
               getter<"tovi.Symbol.code", &symbol_code>,
               method<"tovi.Symbol.__bytes__", &binary<Symbol>>,
               pickling<&reduce_symbol>,
               str_slot<&symbol_text>,
               tagged_repr<&symbol_text>,
               equality<&symbol_equals>,
               hash_slot<&symbol_hash>>
    symbol_class{"tovi.Symbol"};

// ---- Asset

Result<Asset, InvalidAsset> make_asset(std::string_view text) { return Asset::from_string(text); }

// An int (or an object with __index__) held at the int64 bounds: every amount is far
// inside them, so the arithmetic gives the same answer, or the same range error, as
// with the exact value.
bool clamped_int64(PyObject* obj, std::int64_t& out) {
    // PyNumber_Index accepts int and __index__ objects and raises TypeError for float, so a float
    // amount never gets this far.
    Ref index(PyNumber_Index(obj));
    if (!index) return false;
    int overflow = 0;
    // The overflow flag is set instead of an error when the int lies outside long long. For
    // example, 2**70 gives overflow 1 and is clamped to INT64_MAX.
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is also a valid value, so only a pending exception marks a failure.
    if (v == -1 && PyErr_Occurred()) return false;
    out = overflow > 0 ? std::numeric_limits<std::int64_t>::max()
          : overflow < 0 ? std::numeric_limits<std::int64_t>::min()
                         : static_cast<std::int64_t>(v);
    return true;
}

// Turns an Asset result into a new tovi.Asset, or into a raised error and a null return.
PyObject* asset_result(Result<Asset, InvalidAsset> r) {
    if (!r) return raise_error(Op::Any, r.error());
    return make<Asset>(*r);
}

PyObject* asset_from_units(PyObject* units, SymbolArg symbol) {
    std::int64_t amount;
    // On failure, a note naming 'units' is added to the pending exception.
    if (!clamped_int64(units, amount)) {
        add_processing_note("units");
        return nullptr;
    }
    return asset_result(Asset::from_units(amount, symbol.value));
}

// The text of a Decimal or an int; floats and everything else are refused, so that no
// value is rounded on its way in.
PyObject* asset_from_decimal(PyObject* value, SymbolArg symbol) {
    // bool is excluded even though it subclasses int; otherwise True would be accepted as 1.
    bool usable = PyLong_Check(value) && !PyBool_Check(value);
    if (!usable) {
        // decimal.Decimal is looked up on each call that is not given a plain int.
        Ref decimal(PyImport_ImportModuleAttrString("decimal", "Decimal"));
        if (!decimal) return nullptr;
        const int is = PyObject_IsInstance(value, decimal.get());
        if (is < 0) return nullptr;
        usable = is == 1;
    }
    if (!usable) return raise_own(Op::Any, Failure::NotDecimal, value);
    // The value's str is what gets parsed. For example, int 3 gives "3", and Decimal("1.25") gives
    // "1.25".
    Ref text(PyObject_Str(value));
    if (!text) return nullptr;
    std::string_view view;
    if (!str_view(text.get(), view)) return nullptr;
    return asset_result(Asset::from_decimal(view, symbol.value));
}

std::int64_t asset_units(const Asset& a) { return a.amount(); }
Symbol asset_symbol(const Asset& a) { return a.symbol(); }
unsigned asset_precision(const Asset& a) { return a.symbol().decimals(); }
std::string asset_code(const Asset& a) { return a.symbol().code().to_string(); }
std::string asset_text(const Asset& a) { return a.to_string(); }

// Builds the Decimal from amount_string(), so no binary float sits between the units and the
// result.
PyObject* asset_to_decimal(const Asset& a) {
    Ref decimal(PyImport_ImportModuleAttrString("decimal", "Decimal"));
    if (!decimal) return nullptr;
    Ref text(new_str(a.amount_string()));
    if (!text) return nullptr;
    return PyObject_CallOneArg(decimal.get(), text.get());
}

Py_hash_t asset_hash(const Asset& a) { return hash_of_binary(binary(a)); }

Result<Asset, InvalidAsset> asset_negative(const Asset& a) { return a.negated(); }

// Returns NotImplemented unless both sides are Assets, so Python can try the reflected operation
// or raise TypeError. Failures from plus reach Python through asset_result.
PyObject* asset_add(PyObject* left, PyObject* right) {
    As<Asset> a(left), b(right);
    if (!a.instance() || !b.instance()) Py_RETURN_NOTIMPLEMENTED;
    if (!a || !b) return nullptr;
    return asset_result(a->plus(*b));
}

PyObject* asset_subtract(PyObject* left, PyObject* right) {
    As<Asset> a(left), b(right);
    if (!a.instance() || !b.instance()) Py_RETURN_NOTIMPLEMENTED;
    if (!a || !b) return nullptr;
    return asset_result(a->minus(*b));
}

// Either side may be the asset; the other is an int.
PyObject* asset_multiply(PyObject* left, PyObject* right) {
    // Because one slot serves both orders, the asset may be on either side. For 3 * a,
    // left_is_asset is false, factor is 3 and the asset is taken from the right.
    const bool left_is_asset = Class<Asset>::slot().is_instance(left);
    PyObject* factor = left_is_asset ? right : left;
    // Asset * Asset gives NotImplemented even if an Asset were index-like.
    if (!PyIndex_Check(factor) || Class<Asset>::slot().is_instance(factor)) Py_RETURN_NOTIMPLEMENTED;
    As<Asset> a(left_is_asset ? left : right);
    if (!a) return nullptr;
    std::int64_t n;
    // The factor is clamped first, so a huge int reaches times() at the int64 bound.
    if (!clamped_int64(factor, n)) return nullptr;
    return asset_result(a->times(n));
}

// Only asset // int is handled; int // asset and asset // asset return NotImplemented.
PyObject* asset_floor_divide(PyObject* left, PyObject* right) {
    As<Asset> a(left);
    if (!a.instance() || !PyIndex_Check(right) || Class<Asset>::slot().is_instance(right)) Py_RETURN_NOTIMPLEMENTED;
    if (!a) return nullptr;
    std::int64_t n;
    if (!clamped_int64(right, n)) return nullptr;
    return asset_result(a->floor_div(n));
}

// `==` and `!=` with any object (another type is simply unequal); the orderings
// between assets of one symbol, a TypeError across symbols, and NotImplemented for
// other types.
struct asset_comparison : EntryCounts {
    static constexpr int slots = 1;

    // The comparison body runs inside entry, which is given nullptr as its second argument.
    static PyObject* compare(PyObject* self, PyObject* other, int op) noexcept {
        return entry(
            [&]() -> PyObject* {
                As<Asset> mine(self);
                if (!mine) return nullptr;
                As<Asset> theirs(other);
                // Non-Asset operands give == False and != True. Orderings return NotImplemented,
                // so Python raises TypeError after trying the reflected comparison.
                if (!theirs.instance()) {
                    if (op == Py_EQ) Py_RETURN_FALSE;
                    if (op == Py_NE) Py_RETURN_TRUE;
                    Py_RETURN_NOTIMPLEMENTED;
                }
                if (!theirs) return nullptr;
                // Equality never calls compare(), so assets of different symbols are simply
                // unequal here instead of raising.
                if (op == Py_EQ || op == Py_NE) return PyBool_FromLong((*mine == *theirs) == (op == Py_EQ));
                // compare() returns a negative, zero or positive order, or an error that is raised
                // as the result.
                auto order = mine->compare(*theirs);
                if (!order) return raise_error(Op::Any, order.error());
                switch (op) {
                    case Py_LT: return PyBool_FromLong(*order < 0);
                    case Py_LE: return PyBool_FromLong(*order <= 0);
                    case Py_GT: return PyBool_FromLong(*order > 0);
                    case Py_GE: return PyBool_FromLong(*order >= 0);
                    // CPython passes only the six rich-comparison codes, so this branch is not
                    // reached.
                    default: tovi::fatal("invalid compareop");
                }
            },
            nullptr);
    }

    template <class Core>
    static void add(ClassBuilder& b) {
        // Installs compare as the type's tp_richcompare slot.
        b.add_slot(Py_tp_richcompare, bind_detail::as_slot(&compare));
    }
};

// Each binary slot returns NotImplemented for unsupported operand types. Range and symbol errors
// surface from the Asset operations through asset_result.
const ClassDef<Asset,
               constructor<"tovi.Asset", &make_asset>,
               static_method<"tovi.Asset.from_units", &asset_from_units>,
               static_method<"tovi.Asset.from_decimal", &asset_from_decimal>,
               getter<"tovi.Asset.units", &asset_units>,
               getter<"tovi.Asset.symbol", &asset_symbol>,
               getter<"tovi.Asset.precision", &asset_precision>,
               getter<"tovi.Asset.code", &asset_code>,
               method<"tovi.Asset.to_decimal", &asset_to_decimal>,
               method<"tovi.Asset.__bytes__", &binary<Asset>>,
               pickling<&reduce_asset>,
               str_slot<&asset_text>,
               tagged_repr<&asset_text>,
               asset_comparison,
               hash_slot<&asset_hash>,
               binary_slot<Py_nb_add, &asset_add>,
               binary_slot<Py_nb_subtract, &asset_subtract>,
               binary_slot<Py_nb_multiply, &asset_multiply>,
               binary_slot<Py_nb_floor_divide, &asset_floor_divide>,
               unary_slot<Py_nb_negative, &asset_negative>>
    asset_class{"tovi.Asset"};

// ---- ExtendedAsset

ExtendedAsset make_extended_asset(AssetArg quantity, NameArg contract) {
    // Each argument accepts either an object or its text, parsed as the matching class's
    // constructor would parse it.
    return ExtendedAsset{quantity.value, contract.value};
}

Asset extended_quantity(const ExtendedAsset& e) { return e.quantity; }
Name extended_contract(const ExtendedAsset& e) { return e.contract; }
// The text the chain's own tools write: "1.0000 EOS@eosio.token".
std::string extended_text(const ExtendedAsset& e) { return e.quantity.to_string() + "@" + e.contract.to_string(); }

// Uses the same rule as symbol_equals: 0 for other types, -1 when an ExtendedAsset instance cannot
// be read, otherwise the C++ equality.
int extended_equals(const ExtendedAsset& mine, PyObject* other) {
    As<ExtendedAsset> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

// The hash is taken over the binary form of quantity and contract together, so it matches
// extended_equals whenever equal values pack alike.
Py_hash_t extended_hash(const ExtendedAsset& e) { return hash_of_binary(binary(e)); }

const ClassDef<ExtendedAsset,
               constructor<"tovi.ExtendedAsset", &make_extended_asset>,
               getter<"tovi.ExtendedAsset.quantity", &extended_quantity>,
               getter<"tovi.ExtendedAsset.contract", &extended_contract>,
               method<"tovi.ExtendedAsset.__bytes__", &binary<ExtendedAsset>>,
               pickling<&reduce_extended_asset>,
               str_slot<&extended_text>,
               tagged_repr<&extended_text>,
               equality<&extended_equals>,
               hash_slot<&extended_hash>>
    extended_asset_class{"tovi.ExtendedAsset"};

}  // namespace

// The type is built from its spec on the first call, and C++ guarantees a one-time initialisation
// of the static. asset_multiply relies on this slot for its instance checks.
TypeSlot& Class<Symbol>::slot() {
    static TypeSlot slot(symbol_class.spec());
    return slot;
}

TypeSlot& Class<Asset>::slot() {
    static TypeSlot slot(asset_class.spec());
    return slot;
}

TypeSlot& Class<ExtendedAsset>::slot() {
    static TypeSlot slot(extended_asset_class.spec());
    return slot;
}

// Registers Symbol, Asset and ExtendedAsset in that order, stopping with -1 at the first failure.
// Otherwise it returns the result of the last registration.
int add_asset_classes(PyObject* module) {
    if (add_class<Symbol>(module) < 0) return -1;
    if (add_class<Asset>(module) < 0) return -1;
    return add_class<ExtendedAsset>(module);
}

}  // namespace tovi::py
