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

const ClassDef<Name,
               constructor<"Name(name)", &Name::make>,
               str_slot<&name_str>,
               repr_slot<&name_repr>,
               equality<&name_equals>,
               method<"__bytes__($self)", &name_bytes>>
    name_class{"tovi.Name"};

}  // namespace

TypeSlot& Class<Name>::slot() {
    static TypeSlot slot(name_class.spec());
    return slot;
}

}  // namespace tovi::py
