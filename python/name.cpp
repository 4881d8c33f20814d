// tovi.Name: account, action and permission names.
#include "module.hpp"

namespace tovi::py {
namespace {

PyObject* name_str(const Name& name) { return to_py(name); }

PyObject* name_repr(Self<Name> self) {
    char buf[13];
    return class_repr(self.object, std::string_view(buf, self.value.write_text(buf)));
}

PyObject* name_bytes(const Name& name) {
    const std::uint64_t v = name.value();  // the binary form: little-endian, as the host
    return new_bytes(std::span(reinterpret_cast<const std::uint8_t*>(&v), 8));
}

// A str compares with the text form (not parsed); another Name by value.
int name_equals(const Name& mine, PyObject* other) {
    if (PyUnicode_Check(other)) {
        std::string_view text;
        const int usable = comparable_text(other, text);
        return usable <= 0 ? usable : mine.equals_text(text);
    }
    As<Name> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    return mine == *theirs;
}

// Names are ordered as the chain orders them (tables, permission lists): by value.
int name_order(const Name& mine, PyObject* other, int& sign) {
    As<Name> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    sign = mine.value() < theirs->value() ? -1 : mine.value() > theirs->value() ? 1 : 0;
    return 1;
}

// The hash of the text form: a Name equals its text, so both must hash alike.
Py_hash_t name_hash(const Name& name) {
    char buf[13];
    Ref text(PyUnicode_FromStringAndSize(buf, static_cast<Py_ssize_t>(name.write_text(buf))));
    if (!text) {
        PyErr_Clear();
        return static_cast<Py_hash_t>(name.value() >> 1);
    }
    return PyObject_Hash(text.get());
}

// A Name object, not its text (results of type Name are text elsewhere).
PyObject* name_from_int(std::uint64_t value) { return make<Name>(Name(value)); }
std::uint64_t name_value(const Name& name) { return name.value(); }

const ClassDef<Name,
               constructor<"tovi.Name", &Name::make>,
               static_method<"tovi.Name.from_int", &name_from_int>,
               getter<"tovi.Name.value", &name_value>,
               unary_slot<Py_nb_int, &name_value>,
               pickling<&reduce_name>,
               str_slot<&name_str>,
               repr_slot<&name_repr>,
               equality<&name_equals, &name_order>,
               hash_slot<&name_hash>,
               method<"tovi.Name.__bytes__", &name_bytes>>
    name_class{"tovi.Name"};

}  // namespace

TypeSlot& Class<Name>::slot() {
    static TypeSlot slot(name_class.spec());
    return slot;
}

}  // namespace tovi::py
