// The submodule tovi.abi: ABI, a contract ABI loaded from JSON text and validated.
#include "module.hpp"
#include "support/stack.hpp"

namespace tovi::py {
namespace {

PyObject* make_abi(std::string_view text) {
    if (!ensure_stack_for_json()) return nullptr;
    auto abi = ABI::from_str(text);
    if (!abi) return raise_error(Op::Any, abi.error());
    return make<ABI>(std::move(*abi));
}

// The prefix names tovi.api although the class lives in tovi.abi: that is the text
// this class has always shown.
std::string abi_repr(const ABI& abi) { return "<tovi.api.ABI: " + abi.debug_string() + ">"; }

const ClassDef<ABI,
               constructor<"tovi.abi.ABI", &make_abi>,
               repr_slot<&abi_repr>>
    abi_class{"tovi.abi.ABI"};

}  // namespace

TypeSlot& Class<ABI>::slot() {
    static TypeSlot slot(abi_class.spec());
    return slot;
}

int exec_abi(PyObject* module) { return add_class<ABI>(module); }

}  // namespace tovi::py
