// Arguments that take a module object or its text: a Symbol or "4,EOS", an Asset or
// "1.0000 EOS", a Name or "eosio.token". A text is parsed as the class's constructor
// parses it; anything else is a TypeError naming the class.
#pragma once

#include "module.hpp"

namespace tovi::py {

struct SymbolArg {
    Symbol value;
};
struct AssetArg {
    Asset value;
};
struct NameArg {
    Name value;
};

template <class Arg>
struct ObjectOrText {
    using Storage = Arg;
    static bool fallback(const DefaultValue&, Storage&) { tovi::fatal("an object-or-text parameter has no default"); }
    static Arg get(Storage& s) { return s; }
};

template <>
struct ArgOf<SymbolArg> : ObjectOrText<SymbolArg> {
    static bool load(PyObject* obj, Storage& s);
};
template <>
struct ArgOf<AssetArg> : ObjectOrText<AssetArg> {
    static bool load(PyObject* obj, Storage& s);
};
template <>
struct ArgOf<NameArg> : ObjectOrText<NameArg> {
    static bool load(PyObject* obj, Storage& s);
};

// The hash of a value by its binary form (equal values, equal hashes).
Py_hash_t hash_of_binary(const Bytes& bytes);

}  // namespace tovi::py
