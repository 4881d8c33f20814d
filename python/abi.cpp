// The submodule tovi.abi: ABI, a contract ABI loaded from JSON text or its binary form,
// validated, and able to pack and read any value of its types.
#include "codec/codec.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "support/stack.hpp"
#include "tovi/abi/serializer.hpp"

namespace tovi::py {
namespace {

PyObject* make_abi(std::string_view text) {
    if (!ensure_stack_for_json()) return nullptr;
    auto abi = ABI::from_str(text);
    if (!abi) return raise_error(Op::Any, abi.error());
    return make<ABI>(std::move(*abi));
}

PyObject* abi_from_bytes(BytesLike data) {
    auto abi = ABI::from_bin(data.data);
    if (!abi) return raise_error(Op::Any, abi.error());
    return make<ABI>(std::move(*abi));  // moved in: an ABI is large to copy
}

Bytes abi_bytes(const ABI& abi) {
    Bytes out;
    abi.to_bin(out);
    return out;
}

std::string abi_to_json(const ABI& abi) { return abi.to_json(); }

// Python data packed as the type, on the same path as an action's arguments.
PyObject* abi_encode(const ABI& abi, std::string_view type, PyObject* value, std::optional<bool> strict) {
    Bytes out;
    auto packed = codec::encode(abi, type, value, out, codec::strict_or_default(strict));
    if (packed) return to_py(out);
    if (packed.error().kind == ABIError::Kind::SourceError) return nullptr;
    raise_error(Op::Any, packed.error());
    add_path_note("value", packed.error().path);
    return nullptr;
}

// All of `data` read as the type; bytes left after the value are an error.
PyObject* abi_decode(const ABI& abi, std::string_view type, BytesLike data) {
    auto value = codec::decode(abi, type, data.data, true);
    if (value) return *value;
    if (value.error().kind == ABIError::Kind::SourceError) return nullptr;
    return raise_error(Op::Any, value.error());
}

// The prefix names tovi.api although the class lives in tovi.abi: that is the text
// this class has always shown.
std::string abi_repr(const ABI& abi) { return "<tovi.api.ABI: " + abi.debug_string() + ">"; }

const ClassDef<ABI,
               constructor<"tovi.abi.ABI", &make_abi>,
               static_method<"tovi.abi.ABI.from_bytes", &abi_from_bytes>,
               method<"tovi.abi.ABI.encode", &abi_encode>,
               method<"tovi.abi.ABI.decode", &abi_decode>,
               method<"tovi.abi.ABI.to_json", &abi_to_json>,
               method<"tovi.abi.ABI.__bytes__", &abi_bytes>,
               pickling<&reduce_abi>,
               repr_slot<&abi_repr>>
    abi_class{"tovi.abi.ABI"};

}  // namespace

TypeSlot& Class<ABI>::slot() {
    static TypeSlot slot(abi_class.spec());
    return slot;
}

bool set_strict_default(bool strict) { return codec::set_strict_default(strict); }

using set_strict_default_function = function<"tovi.abi.set_strict_default", &set_strict_default>;

int exec_abi(PyObject* module) {
    if (add_class<ABI>(module) < 0) return -1;
    return add_function(module, set_strict_default_function::def());
}

}  // namespace tovi::py
