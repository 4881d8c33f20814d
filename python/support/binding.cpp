/*
 * Binds the arguments of a Python call to the parameter slots of a signature, and holds the
 * converters that are too long to sit in the header. Both bind_args forms work the same way. They
 * refuse too many positionals first, copy the positionals into out and null the rest. Then they
 * place each keyword by name and finally require every required slot to be filled. Every binding
 * error is a TypeError worded by display, too_many_positional, missing or place_keyword.
 */
#include "support/binding.hpp"

#include <string>

namespace tovi::py {
namespace {

// "Transaction.sign" or "push_action", as CPython names a callable in its messages.
std::string display(const Params& p) {
    std::string out;
    if (p.owner != nullptr) {
        out += p.owner;
        out += '.';
    }
    out += p.name;
    return out;
}

// A key that is not a str never matches and sets no error; place_keyword reports it later.
bool matches(PyObject* key, const char* name) {
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

// How many keyword-only parameters the keywords name (for the too-many message).
template <class Keys>
Py_ssize_t keyword_only_given(const Params& p, Keys&& each_key) {
    // each_key hides whether keywords come from a kwnames tuple or a dict; keys naming a
    // positional parameter are not counted.
    Py_ssize_t n = 0;
    each_key([&](PyObject* key) {
        for (Py_ssize_t i = p.positional; i < p.count; ++i)
            if (matches(key, p.names[i])) ++n;
    });
    return n;
}

bool too_many_positional(const Params& p, Py_ssize_t given, Py_ssize_t kwonly_given) {
    // With positional 3 and only the first required, at_least is 1, so sig reads "from 1 to 3" and
    // is always plural.
    Py_ssize_t at_least = 0;
    for (Py_ssize_t i = 0; i < p.positional; ++i)
        if (p.required[i]) ++at_least;
    std::string sig;
    bool plural;
    if (at_least < p.positional) {
        sig = "from " + std::to_string(at_least) + " to " + std::to_string(p.positional);
        plural = true;
    } else {
        sig = std::to_string(p.positional);
        plural = p.positional != 1;
    }
    std::string kwonly;
    // For given 3 and kwonly_given 1 the text becomes "3 positional arguments (and 1 keyword-only
    // argument) were given".
    if (kwonly_given > 0) {
        kwonly = " positional argument";
        if (given != 1) kwonly += 's';
        kwonly += " (and " + std::to_string(kwonly_given) + " keyword-only argument";
        if (kwonly_given != 1) kwonly += 's';
        kwonly += ')';
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd%s %s given", display(p).c_str(),
                 sig.c_str(), plural ? "s" : "", given, kwonly.c_str(),
                 given == 1 && kwonly_given == 0 ? "was" : "were");
    // Always false, so callers can return the call directly.
    return false;
}

// "missing 2 required positional arguments: 'a' and 'b'", CPython's way of listing.
bool missing(const Params& p, PyObject** out, bool keyword_only) {
    // Positional parameters occupy [0, positional) and keyword-only ones [positional, count).
    const Py_ssize_t begin = keyword_only ? p.positional : 0;
    const Py_ssize_t end = keyword_only ? p.count : p.positional;
    Py_ssize_t n = 0;
    for (Py_ssize_t i = begin; i < end; ++i)
        if (out[i] == nullptr && p.required[i]) ++n;
    if (n == 0) return true;
    std::string names;
    Py_ssize_t seen = 0;
    for (Py_ssize_t i = begin; i < end; ++i) {
        if (out[i] != nullptr || !p.required[i]) continue;
        // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'".
        if (seen > 0) names += n == 2 ? " and " : (seen == n - 1 ? ", and " : ", ");
        names += '\'';
        names += p.names[i];
        names += '\'';
        ++seen;
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required %s argument%s: %s", display(p).c_str(), n,
                 keyword_only ? "keyword-only" : "positional", n == 1 ? "" : "s", names.c_str());
    return false;
}

// Places one keyword argument; false with TypeError set when it does not fit.
bool place_keyword(const Params& p, PyObject* key, PyObject* value, PyObject** out) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", display(p).c_str());
        return false;
    }
    for (Py_ssize_t i = 0; i < p.count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, p.names[i]) != 0) continue;
        // A slot already filled by position or by an earlier keyword means the same parameter was
        // given twice.
        if (out[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", display(p).c_str(),
                         p.names[i]);
            return false;
        }
        out[i] = value;
        return true;
    }
    // %U formats the key object itself, so a name not in the signature is shown as passed.
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", display(p).c_str(), key);
    return false;
}

// The && stops at the first failure, so when both kinds are missing only the positional message is
// raised.
bool check_complete(const Params& p, PyObject** out) { return missing(p, out, false) && missing(p, out, true); }

}  // namespace

bool bind_args(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    // Strips the PY_VECTORCALL_ARGUMENTS_OFFSET flag so nargs is a plain count.
    nargs = PyVectorcall_NARGS(nargs);
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    // The count is checked before out is written, so out is left untouched on this error.
    if (nargs > p.positional)
        return too_many_positional(p, nargs, keyword_only_given(p, [&](auto&& each) {
                                       for (Py_ssize_t k = 0; k < nkw; ++k) each(PyTuple_GET_ITEM(kwnames, k));
                                   }));
    Py_ssize_t i = 0;
    for (; i < nargs; ++i) out[i] = args[i];
    for (; i < p.count; ++i) out[i] = nullptr;
    // Keyword values follow the positionals in args, in kwnames order.
    for (Py_ssize_t k = 0; k < nkw; ++k)
        if (!place_keyword(p, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    return check_complete(p, out);
}

bool varargs_not_by_keyword(const Params& p, Py_ssize_t index, PyObject* kwnames) {
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // Non-str keys are skipped here; bind_args raises for them afterwards.
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, p.names[index]) == 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", display(p).c_str(), key);
            return false;
        }
    }
    return true;
}

bool bind_args(const Params& p, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > p.positional)
        return too_many_positional(p, nargs, keyword_only_given(p, [&](auto&& each) {
                                       Py_ssize_t pos = 0;
                                       PyObject *key, *value;
                                       // kwargs is null when the call passed no keywords.
                                       if (kwargs != nullptr)
                                           while (PyDict_Next(kwargs, &pos, &key, &value)) each(key);
                                   }));
    Py_ssize_t i = 0;
    for (; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    for (; i < p.count; ++i) out[i] = nullptr;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!place_keyword(p, key, value, out)) return false;
    }
    return check_complete(p, out);
}

bool ArgOf<PyObject*>::fallback(const DefaultValue& d, Storage& s) {
    switch (d.kind) {
        // None, True and False are used directly without owning a reference; the other kinds make
        // a new object owned by s.owned for the call.
        case DefaultValue::Kind::None: s.obj = Py_None; return true;
        case DefaultValue::Kind::True: s.obj = Py_True; return true;
        case DefaultValue::Kind::False: s.obj = Py_False; return true;
        case DefaultValue::Kind::EmptyTuple: s.owned = Ref(PyTuple_New(0)); break;
        case DefaultValue::Kind::Int: s.owned = Ref(PyLong_FromLongLong(d.int_value)); break;
        case DefaultValue::Kind::Float: s.owned = Ref(PyFloat_FromDouble(d.float_value)); break;
        case DefaultValue::Kind::Str: s.owned = Ref(PyUnicode_FromStringAndSize(d.text, static_cast<Py_ssize_t>(d.text_size))); break;
        // Reaching Required is a binding fault and is fatal.
        case DefaultValue::Kind::Required: tovi::fatal("a required parameter has no default");
    }
    s.obj = s.owned.get();
    // Null here means the object creation failed with its exception already set.
    return s.obj != nullptr;
}

bool ArgOf<std::string_view>::load(PyObject* obj, Storage& s) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        return false;
    }
    // The view comes from str_view, which also reports a failed UTF-8 conversion.
    return str_view(obj, s);
}

bool ArgOf<BytesLike>::Storage::acquire(PyObject* obj) {
    // held_ is set only after a successful acquire, so the destructor never releases a buffer it
    // does not have.
    if (PyObject_GetBuffer(obj, &view_, PyBUF_SIMPLE) < 0) return false;
    held_ = true;
    return true;
}

bool load_integer(PyObject* obj, long long min, unsigned long long max, bool is_signed, long long& as_signed,
                  unsigned long long& as_unsigned) {
    // PyNumber_Index accepts only objects with __index__; a float fails here with TypeError.
    Ref index(PyNumber_Index(obj));
    if (!index) return false;
    int overflow = 0;
    // A nonzero overflow means the value does not fit a long long; v is then -1 with no error set.
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow == 0) {
        // For an 8-bit unsigned T, min 0 and max 255: 300 and -1 both fail here.
        if (v < min || (v >= 0 && static_cast<unsigned long long>(v) > max)) {
            PyErr_Format(PyExc_OverflowError, "int out of range (%lld to %llu)", min, max);
            return false;
        }
        as_signed = v;
        as_unsigned = static_cast<unsigned long long>(v);
        return true;
    }
    // Only unsigned targets can take values above the long long range. For example, 2**63 for a
    // 64-bit unsigned is read by PyLong_AsUnsignedLongLong, and only as_unsigned is written.
    if (overflow > 0 && !is_signed) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) && u <= max) {
            as_unsigned = u;
            return true;
        }
        // The conversion's own OverflowError is cleared so the message below, with its range, is
        // the one raised.
        PyErr_Clear();
    }
    PyErr_Format(PyExc_OverflowError, "int out of range (%lld to %llu)", min, max);
    return false;
}

}  // namespace tovi::py
